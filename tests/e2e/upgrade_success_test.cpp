/* Successful full upgrades on a NOR-flash and on an eMMC-boot model. */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Upgrade;

TEST_F(Upgrade, NorModelSucceeds) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    // Lines of other files whose names contain an image's name.
    patch.checksumOverrides["zImage.old"] = "1 2 zImage.old";
    patch.checksumOverrides["ZIMAGE"] = "3 4 ZIMAGE";
    auto r = Run(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0") << Dump();
    EXPECT_TRUE(Subsequence(Values('A'), {0, 10})) << Dump();
    EXPECT_TRUE(Subsequence(Values('P'), {0, 10, 20, 60, 100})) << Dump();
    EXPECT_TRUE(Subsequence(Values('C'), {0, 70, 100})) << Dump();
    ExpectProgressForward();
    std::vector<int> p = Values('P');
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << Dump();
    ExpectFlash(true);
    ExpectStaged(true);
    EXPECT_TRUE(box_.ReadFile("/volume1/VorlUpgrade.tar.gz") ==
                    box_.ReadFile("/volume1/upd@te/hda1.tgz") ||
                !box_.Exists("/volume1/upd@te/hda1.tgz"));
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    EXPECT_TRUE(Logged(
        "Congratulations!! The update has been completed!! Do configupdate when next bootup."))
        << Dump();
    EXPECT_NE(box_.ReadFile("/var/log/vorlupdate.log")
                  .find("\tCongratulations!! The update has been completed!! Do configupdate when "
                        "next bootup."),
              std::string::npos);
    // The System-Migration copy on the root partition passes the -a check.
    EXPECT_TRUE(box_.Exists("/dev/md0:/.vorl/patch/zImage"));
    std::string recover = box_.ReadFile("/dev/md0:/.vorl/patch/checksum.vorl");
    std::string want;
    for (const char *name : {"zImage", "rd.bin", "vendor"}) {
        auto [crc, size] = appliance::Cksum(patch.images.at(name));
        want += std::to_string(crc) + " " + std::to_string(size) + " " + name + "\n";
        EXPECT_TRUE(box_.ReadFile(std::string("/dev/md0:/.vorl/patch/") + name) ==
                    patch.images.at(name));
    }
    EXPECT_EQ(recover, want);
    ExpectNoMountsLeft();
}

}  // namespace
