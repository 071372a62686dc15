/* -a: the recovery copy of the boot images under a root, checked with the
 * real /usr/bin/cksum inside the simulated appliance. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "appliance.h"
#include "e2e/spine_e2e.h"

namespace {

using spine_e2e::Has;
using spine_e2e::Joined;
using spine_e2e::kUpdater;
using spine_e2e::UpdaterLog;

constexpr char kCopy[] = "/mnt/root/.vorl/patch";

std::string Line(const std::string &name, const std::string &bytes) {
    auto [crc, size] = appliance::Cksum(bytes);
    return std::to_string(crc) + " " + std::to_string(size) + " " + name + "\n";
}

TEST(SpineRecoveryCheck, CompleteChangedMissingAndNoList) {
    APPLIANCE_REQUIRE();
    const std::string kernel = appliance::NewImage("zImage", 200000);
    const std::string ramdisk = appliance::NewImage("rd.bin", 300000);
    const std::string oldRamdisk = appliance::NewImage("rd.bin.old", 1000);
    const std::string list =
        Line("zImage", kernel) + Line("rd.bin", ramdisk) + Line("rd.bin.old", oldRamdisk);

    struct Case {
        const char *name;
        std::function<void(appliance::Appliance &)> change;
        int wantStatus;
        const char *wantLog; /* besides the "fail to verify" line, or nullptr */
    };
    const Case cases[] = {
        {"complete", [](appliance::Appliance &) {}, 0, nullptr},
        {"changed file",
         [&](appliance::Appliance &b) {
             std::string changed = ramdisk;
             changed[1234] ^= 0x01;
             b.WriteFile(std::string(kCopy) + "/rd.bin", changed);
         },
         255, "checksum of [rd.bin] differs"},
        {"rd.bin missing while rd.bin.old is there",
         [](appliance::Appliance &b) { b.RemoveFile(std::string(kCopy) + "/rd.bin"); }, 255,
         "file [rd.bin] listed in "},
        {"no list",
         [](appliance::Appliance &b) { b.RemoveFile(std::string(kCopy) + "/checksum.vorl"); }, 255,
         "fail to open checksum list /mnt/root/.vorl/patch/checksum.vorl"},
        {"empty list",
         [](appliance::Appliance &b) { b.WriteFile(std::string(kCopy) + "/checksum.vorl", ""); },
         255, "lists no file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        spine_e2e::Basic(box);
        box.WriteFile(std::string(kCopy) + "/zImage", kernel);
        box.WriteFile(std::string(kCopy) + "/rd.bin", ramdisk);
        box.WriteFile(std::string(kCopy) + "/rd.bin.old", oldRamdisk);
        box.WriteFile(std::string(kCopy) + "/checksum.vorl", list);
        c.change(box);
        appliance::RunResult r = box.Run({kUpdater, "-a", "/mnt/root"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        std::vector<std::string> log = UpdaterLog(box);
        EXPECT_EQ(r.exitStatus, c.wantStatus) << r.err << Joined(log);
        EXPECT_EQ(Has(log, "fail to verify recover patch at /mnt/root/.vorl/patch"),
                  c.wantStatus != 0)
            << Joined(log);
        if (c.wantLog) {
            EXPECT_TRUE(Has(log, c.wantLog)) << Joined(log);
        }
        EXPECT_FALSE(box.Exists("/tmp/update.progress"));
    }
}

}  // namespace
