/* SIGKILL of the updater at many points of a run: from a tool it starts
 * (kill -9 $PPID) or at the n-th call of a system call (strace).  The run
 * leaves a whole progress record of the phase it was in and never a
 * result; the next run on the same appliance then upgrades it fully. */
#include "faults_e2e.h"

namespace {

using faults_e2e::FaultRig;
using faults_e2e::KillAt;

using Args = std::vector<std::string>;
using Patch = appliance::PatchSpec;

struct KillCase {
    const char *name;
    void (*setup)(FaultRig &rig, Patch &patch, std::string &prefix);
    const char *phase;   /* letter of the last record ("A", "P", "C") */
    bool flashUntouched; /* killed before the first erase */
    bool reinstall;      /* the killed run moved the system archive: unpack the patch again */
    const char *reached = ""; /* logged by the killed run before it died */
    bool archiveStaged = false; /* VorlUpgrade.tar.gz is in place */
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

const KillCase kCases[] = {
    {"in the analysis (sfdisk)",
     [](FaultRig &r, Patch &, std::string &) { r.box_.Stub("/sbin/sfdisk", "", 0, "kill -9 $PPID; exit 0"); },
     "A", true, false},
    {"while updater_manutil runs",
     [](FaultRig &, Patch &p, std::string &) { p.manutil = "#!/bin/sh\nkill -9 $PPID\n"; }, "A", true,
     false},
    {"while the boot loader script runs",
     [](FaultRig &, Patch &p, std::string &) { p.ubootScript = "#!/bin/sh\nkill -9 $PPID\n"; }, "P", true,
     false},
    {"at a progress record", [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("flock", 9); },
     "P", true, false},
    {"while the flash is saved (dd of rd.gz)",
     [](FaultRig &r, Patch &, std::string &) { r.KillWhen("/bin/dd", "*mtd2*bs=16384*"); }, "P", true,
     false},
    {"at an erase of the flash", [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("ioctl", 40); },
     "P", false, false, "Try to Erase MTD Partition"},
    {"while a flash image is written",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("write", 200); }, "P", false, false,
     "Try to Write MTD Partition"},
    {"while the rollback restores the flash",
     [](FaultRig &r, Patch &, std::string &) {
         r.flashFault_ = "fail-write mtd2 0 3";
         r.KillWhen("/bin/dd", "*bs=131072*");
     },
     "P", false, false, "VORLMTDErasePartition(/dev/mtd1)"},
    {"at the first rename (recovery copy list)",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("rename", 1); }, "C", false, false},
    {"while the payload is staged (mv of the packages)",
     [](FaultRig &r, Patch &, std::string &) { r.KillWhen("/bin/mv", "*packages*"); }, "C", false, true,
     "==== Finish flash update ====", true},
    {"at the rename of the staged system archive",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("rename", 2); }, "C", false, true,
     "successfully backup image for System Migration"},
    {"while the eMMC boot images are installed",
     [](FaultRig &r, Patch &, std::string &) {
         r.Emmc();
         r.KillWhen("/bin/cp", "*upd@te/rd.bin*");
     },
     "P", true, false},
};

class KillFaults : public ::testing::TestWithParam<KillCase>, public FaultRig {
protected:
    using FaultRig::Go;
};

TEST_P(KillFaults, LeaveAWholeRecordAndTheNextRunUpgrades) {
    APPLIANCE_REQUIRE_FLASH();
    const KillCase &c = GetParam();
    Patch patch;
    std::string prefix;
    c.setup(*this, patch, prefix);
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Go(patch, {}, prefix);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_FALSE(r.timedOut) << Dump();
    EXPECT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
    /* The killed run: its last record is whole, of the phase it was in, and
     * no result was ever claimed. */
    ExpectWholeRecord();
    EXPECT_EQ(Last().substr(0, 2), std::string(c.phase) + ":") << Dump();
    EXPECT_GE(std::stoi(Last().substr(2)), 0) << Dump();
    EXPECT_FALSE(Logged("Congratulations!!")) << Dump();
    EXPECT_FALSE(Logged("Failed to accomplish the update!")) << Dump();
    if (*c.reached) {
        EXPECT_TRUE(Logged(c.reached)) << c.reached << "\n" << Dump();
    }
    if (c.reinstall) {
        /* Each name is complete or absent. */
        EXPECT_EQ(box_.Exists("/volume1/VorlUpgrade.tar.gz"), c.archiveStaged);
        EXPECT_FALSE(box_.Exists("/volume1/VorlUpgradePackages"));
    } else {
        ExpectStaged(false);
    }
    if (c.flashUntouched) ExpectFlash(false);
    EXPECT_EQ(box_.ReadFile(faults_e2e::kProcsAfter), "") << "processes left";
    const std::string killedMounts = box_.ReadFile(upgrade_e2e::kMountsAfter);

    /* The next run, with every tool in place again. */
    box_.FlashControl("clear");
    Sfdisk(2048, 4980480, 9000000);
    for (const char *tool : {"/bin/dd", "/bin/mv", "/bin/cp"}) {
        if (box_.Exists(faults_e2e::ToolPath(tool) + ".real")) {
            box_.WriteFile(faults_e2e::ToolPath(tool), faults_e2e::HostFile(tool), 0755);
        }
    }
    patch.manutil.clear();
    patch.ubootScript.clear();
    if (!c.reinstall) {
        /* Same patch directory as the killed run left it. */
        box_.RemoveFile("/volume1/upd@te/updater_manutil");
        box_.RemoveFile("/volume1/upd@te/uboot_do_upd.sh");
    }
    r = Go(patch, {}, "", c.reinstall);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_EQ(r.exitStatus, 0) << r.err << Dump() << "\nmounts of the killed run:\n" << killedMounts;
    EXPECT_EQ(Last(), "R:0") << Dump();
    ExpectFlash(true);
    ExpectBootPartition(true);
    ExpectStaged(true);
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, KillFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase> &param) {
                             return faults_e2e::Sanitize(param.param.name);
                         });

/* Killed as the message file is rewritten (at the rename of its
 * temporary file over it): the message file is there, created empty
 * before the rewrite, never half written; the next run writes it whole. */
class KillAtMessage : public ::testing::Test, public FaultRig {
protected:
    using FaultRig::Go;
};

TEST_F(KillAtMessage, LeavesNoHalfMessage) {
    APPLIANCE_REQUIRE_FLASH();
    Patch patch;
    Sfdisk(2048, 530082, 1333332);
    patch.extractsize = 351192; /* one KiB too many: result 16 with a message */
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Go(patch, {}, KillAt("rename", 1));
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
    EXPECT_EQ(Last(), "A:0") << Dump();
    ExpectWholeRecord();
    EXPECT_EQ(box_.ReadFile("/tmp/update.message"), "") << "half-written message";
    std::vector<std::string> temps;
    for (const auto &n : box_.ListDir("/tmp")) {
        if (n.rfind("update.message.", 0) == 0) temps.push_back(n);
    }
    EXPECT_EQ(temps.size(), 1u) << "the killed rewrite leaves its temporary file";
    EXPECT_EQ(box_.ReadFile(upgrade_e2e::kMountsAfter).find(" /tmpRoot "), std::string::npos);

    r = Go(patch, {}, "", false);
    EXPECT_EQ(r.exitStatus, 16) << r.err << Dump();
    EXPECT_EQ(Last(), "A:-16") << Dump();
    EXPECT_EQ(box_.ReadFile("/tmp/update.message"),
              "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all "
              "files and restore to factory default.\"\n");
}

}  // namespace
