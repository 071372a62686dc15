/* Successful full upgrades on a NOR-flash and on an eMMC-boot model. */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Upgrade;

TEST_F(Upgrade, NorModelSucceeds) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    auto r = Run(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0") << Dump();
    EXPECT_TRUE(Subsequence(Values('A'), {0, 10})) << Dump();
    EXPECT_TRUE(Subsequence(Values('P'), {0, 10, 20, 60, 100})) << Dump();
    EXPECT_TRUE(Subsequence(Values('C'), {0, 70, 100})) << Dump();
    std::vector<int> p = Values('P');
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << Dump();
    ExpectFlash(true);
    ExpectStaged(true);
    EXPECT_TRUE(box_.ReadFile("/volume1/VorlUpgrade.tar.gz") ==
                box_.ReadFile("/volume1/upd@te/hda1.tgz") ||
                !box_.Exists("/volume1/upd@te/hda1.tgz"));
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    EXPECT_TRUE(Logged("Congratulations!! The update has been completed!! Do configupdate when next bootup."))
        << Dump();
    EXPECT_NE(box_.ReadFile("/var/log/vorlupdate.log")
                  .find("\tCongratulations!! The update has been completed!! Do configupdate when next bootup."),
              std::string::npos);
    // The System-Migration copy on the root partition passes the -a check.
    EXPECT_TRUE(box_.Exists("/dev/md0:/.vorl/patch/zImage"));
    EXPECT_TRUE(box_.Exists("/dev/md0:/.vorl/patch/checksum.vorl"));
    ExpectNoMountsLeft();
}

}  // namespace
