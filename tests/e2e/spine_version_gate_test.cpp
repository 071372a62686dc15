/* The version gate as the full upgrade applies it on a running system: the
 * intermediate release in /tmp/update.message, the "Upgrade from version"
 * line in /var/log/vorlupdate.log, and the recovery copy the run leaves on
 * the root partition passing -a. */
#include <string>
#include <vector>

#include "e2e/spine_e2e.h"
#include "upgrade_e2e.h"

namespace {

class SpineGate : public upgrade_e2e::Upgrade {};

TEST_F(SpineGate, SystemsTooOldForThePatchGetTheReleaseToInstallFirst) {
    struct Case {
        int major, minor, build;
        const char *wantMessage; /* nullptr: no message */
        int wantStatus;
    };
    const Case cases[] = {
        {2, 0, 1000, "Please upgrade to NXM 2.1 first.", 20},
        {4, 2, 3000, "Please upgrade to NXM 4.3 first.", 20},
        {4, 3, 4000, "Please upgrade to NXM 5.0 first.", 20},
        {5, 2, 5564, "Please upgrade to NXM 5.2-5565 first.", 20},
        {6, 0, 7320, "Please upgrade to NXM 6.0-7321 first.", 20},
        {7, 1, 42218, nullptr, 10}, /* the patch's own build */
    };
    ASSERT_NO_FATAL_FAILURE(Boot());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "-" +
                     std::to_string(c.build));
        box_.RemoveFile("/tmp/update.message");
        sys_.major = c.major;
        sys_.minor = c.minor;
        sys_.build = c.build;
        box_.SetSystemVersion(sys_);
        appliance::RunResult r = Run(appliance::PatchContents{});
        EXPECT_EQ(r.exitStatus, c.wantStatus) << r.setupError << r.err << Dump();
        EXPECT_EQ(Last(), "A:-" + std::to_string(c.wantStatus)) << Dump();
        if (c.wantMessage) {
            EXPECT_EQ(box_.ReadFile("/tmp/update.message"),
                      std::string("extramsg=\"") + c.wantMessage + "\"\n");
        } else {
            EXPECT_FALSE(box_.Exists("/tmp/update.message"));
        }
        EXPECT_EQ(box_.ReadFile("/var/log/vorlupdate.log").find("Upgrade from version"),
                  std::string::npos);
        ExpectFlash(false);
    }
}

TEST_F(SpineGate, PassingTheGateIsLoggedAndTheRecoveryCopyChecksOut) {
    ASSERT_NO_FATAL_FAILURE(Boot()); /* NXM 7.0-41890 */
    appliance::RunResult r = Run(appliance::PatchContents{});
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    std::string history = box_.ReadFile("/var/log/vorlupdate.log");
    EXPECT_NE(history.find("\tUpgrade from version 7.0.41890 to version 7.1.42218\n"),
              std::string::npos)
        << history;

    r = box_.Run({"/bin/sh", "-c",
                  "mkdir -p /mnt/root && mount /dev/md0 /mnt/root && "
                  "/volume1/upd@te/updater -a /mnt/root; rc=$?; umount /mnt/root; exit $rc"});
    std::vector<std::string> log = spine_e2e::UpdaterLog(box_);
    EXPECT_EQ(r.exitStatus, 0) << r.setupError << r.err << spine_e2e::Joined(log);
    EXPECT_FALSE(spine_e2e::Has(log, "fail to verify recover patch")) << spine_e2e::Joined(log);
}

}  // namespace
