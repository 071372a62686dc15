/* A power cut (SIGKILL to the updater and every process of the run, in
 * whatever session: faults_e2e::kPowerCut) at many points of a run: from a
 * tool it starts (a stub, or the n-th call of a wrapped tool) or at the
 * n-th call of a system call (strace).  The run leaves a whole progress
 * record of the phase it was in and never a result it did not reach, whole
 * key-value files and no temporary file beside them; the next run on the
 * same appliance then upgrades it fully.  Killed in the payload phase, a next
 * run that fails instead puts the chip back as it was before the killed
 * run, byte for byte. */
#include <map>

#include "faults_e2e.h"

namespace {

using faults_e2e::FaultRig;
using faults_e2e::KillAt;

using Args = std::vector<std::string>;
using Patch = appliance::PatchContents;

constexpr char kBackup[] = "/volume1/upd@te/b@ckup";
/* A script of the patch that cuts the power as it runs. */
const std::string kCutScript = std::string("#!/bin/sh\nexec ") + faults_e2e::kPowerCut + "\n";

enum class KilledFlash {
    Untouched, /* killed before the first erase */
    New,       /* killed after the flash was written */
    Either,    /* killed in the middle of it */
};

struct KillCase {
    const char *name;
    FaultRig::KillSetup setup;
    /* The last record: a phase letter ("A", "P", "C") for any value of
     * that phase, or a whole record ("P:35"). */
    const char *last;
    KilledFlash flash;
    bool reinstall;           /* the killed run moved the system archive: unpack the patch again */
    const char *reached = ""; /* logged by the killed run before it died */
    int staged = 0;           /* payload items in place: 1 VorlUpgrade.tar.gz, 2 and the packages */
    bool rootLeftMounted = false; /* /tmpRoot is still mounted when the killed run ends */
    bool completed = false;       /* killed after the success record */
    bool extract = false;         /* both runs with -x: the system archive extracted by xz */
};

/* The kill points of the wrapped tools assume the order of tool calls that
 * GoodRunCallsTheToolsTheKillPointsAssume checks. */
template <int Call>
void KillAtRm(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("rm", Call);
}
template <int Call>
void KillAtDd(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("dd", Call);
}
template <int Call>
void KillAtMkdir(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("mkdir", Call);
}
template <int Call>
void KillAtMount(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("mount", Call);
}
template <int Call>
void KillAtCp(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("cp", Call);
}
template <int Call>
void KillAtUmount(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("umount", Call);
}
template <int Call>
void KillAtMv(FaultRig &r, Patch &, std::string &) {
    r.WrapTools("mv", Call);
}

const KillCase kCases[] = {
    {"in the analysis (sfdisk)",
     [](FaultRig &r, Patch &, std::string &) {
         r.box_.Stub("/sbin/sfdisk", "", 0, std::string("exec ") + faults_e2e::kPowerCut);
     },
     "A", KilledFlash::Untouched, false},
    /* A process in a session of its own whose parent is gone goes too. */
    {"while updater_manutil runs, a child of it in a session of its own",
     [](FaultRig &, Patch &p, std::string &) {
         p.manutil = std::string("#!/bin/sh\n/usr/bin/setsid -f /bin/sleep 60\nexec ") +
                     faults_e2e::kPowerCut + "\n";
     },
     "A", KilledFlash::Untouched, false},
    {"while the boot loader script runs",
     [](FaultRig &, Patch &p, std::string &) { p.ubootScript = kCutScript; }, "P",
     KilledFlash::Untouched, false},
    {"at a progress record",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("flock", 9); }, "P",
     KilledFlash::Untouched, false},
    {"as the flash backup starts (rm 1)", KillAtRm<1>, "P:20", KilledFlash::Untouched, true},
    {"in the middle of the flash backup (dd 3)", KillAtDd<3>, "P:35", KilledFlash::Untouched, true},
    {"while the flash is saved (dd of rd.gz)",
     [](FaultRig &r, Patch &, std::string &) { r.KillWhen("/bin/dd", "*mtd2*bs=16384*"); }, "P",
     KilledFlash::Untouched, false},
    /* The copies are on the disk, the mark is not: the next run backs up
     * afresh. */
    {"as the backup's mark is put in place (rename 1)",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("rename", 1); }, "P",
     KilledFlash::Untouched, false},
    {"at an erase of the flash",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("ioctl", 40); }, "P",
     KilledFlash::Either, false, "Try to Erase MTD Partition"},
    {"while a flash image is written",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("write", 200); }, "P",
     KilledFlash::Either, false, "Try to Write MTD Partition"},
    {"while the rollback restores the flash",
     [](FaultRig &r, Patch &, std::string &) {
         r.flashFault_ = "fail-write mtd2 0 3";
         r.KillWhen("/bin/dd", "*bs=131072*");
     },
     "P", KilledFlash::Either, false, "VORLMTDErasePartition(/dev/mtd1)"},
    {"after the flash write (mkdir 2)", KillAtMkdir<2>, "C:0", KilledFlash::New, true},
    {"mounting the root partition (mount 1)", KillAtMount<1>, "C:0", KilledFlash::New, true},
    {"clearing the System-Migration directory (rm 2)", KillAtRm<2>, "C:0", KilledFlash::New, true,
     "", false, true},
    {"making the System-Migration directory (mkdir 3)", KillAtMkdir<3>, "C:0", KilledFlash::New,
     true, "", false, true},
    {"copying the first System-Migration image (cp 1)", KillAtCp<1>, "C:0", KilledFlash::New, true,
     "", false, true},
    {"copying the System-Migration images (cp 2)", KillAtCp<2>, "C:0", KilledFlash::New, true, "",
     false, true},
    {"copying the last System-Migration image (cp 3)", KillAtCp<3>, "C:0", KilledFlash::New, true,
     "", false, true},
    {"unmounting the root partition (umount 1)", KillAtUmount<1>, "C:0", KilledFlash::New, true, "",
     false, true},
    {"staging the system archive (mv 1)", KillAtMv<1>, "C:0", KilledFlash::New, true},
    {"at the first rename (recovery copy list)",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("rename", 2); }, "C",
     KilledFlash::Either, false},
    {"in the middle of the payload staging (mv 2)", KillAtMv<2>, "C:40", KilledFlash::New, true, "",
     true},
    {"staging the index database (mv 3)", KillAtMv<3>, "C:50", KilledFlash::New, true, "", 2},
    {"staging the last payload item (mv 4)", KillAtMv<4>, "C:60", KilledFlash::New, true, "", 2},
    /* The hidden file the archive was to be extracted into stays for the
     * next run to clear. */
    {"extracting the system archive (xz, -x)",
     [](FaultRig &r, Patch &, std::string &) { r.KillWhen("/usr/bin/xz", "-cd*"); }, "C:0",
     KilledFlash::New, false, "", false, false, false, true},
    {"while the payload is staged (mv of the packages)",
     [](FaultRig &r, Patch &, std::string &) { r.KillWhen("/bin/mv", "*packages*"); }, "C",
     KilledFlash::Either, true, "==== Finish flash update ====", true},
    {"at the rename of the staged system archive",
     [](FaultRig &, Patch &, std::string &pre) { pre = KillAt("rename", 3); }, "C",
     KilledFlash::Either, true, "successfully backup image for System Migration"},
    /* The success record is written before the backup goes: the upgrade is
     * complete, b@ckup stays behind until the next run. */
    {"removing the flash backup (rm 3)", KillAtRm<3>, "R:0", KilledFlash::New, true, "", true,
     false, true},
    {"while the eMMC boot images are installed",
     [](FaultRig &r, Patch &, std::string &) {
         r.Emmc();
         r.KillWhen("/bin/cp", "*upd@te/rd.bin*");
     },
     "P", KilledFlash::Untouched, false},
};

/* A row and the next run after its kill: one without a fault, or (for a
 * kill in the payload phase, where the flash is already new) one whose
 * staging fails and rolls back to the kept backup. */
struct KillRun {
    const KillCase *c;
    bool rerunFails;
};

void PrintTo(const KillRun &k, std::ostream *os) {
    *os << k.c->name << (k.rerunFails ? ", rerun fails" : "");
}

std::vector<KillRun> KillRuns() {
    std::vector<KillRun> runs;
    for (const KillCase &c : kCases) runs.push_back({&c, false});
    for (const KillCase &c : kCases) {
        if (c.last[0] == 'C') runs.push_back({&c, true});
    }
    return runs;
}

using KillFaults = faults_e2e::RowRig<KillRun>;

TEST_P(KillFaults, LeaveAWholeRecordAndTheNextRunUpgrades) {
    APPLIANCE_REQUIRE_FLASH();
    const KillCase &c = *GetParam().c;
    const bool rerunFails = GetParam().rerunFails;
    Patch patch;
    const std::vector<std::string> args =
        c.extract ? std::vector<std::string>{"-x"} : std::vector<std::string>{};
    appliance::RunResult r;
    std::string chipBefore;
    ASSERT_NO_FATAL_FAILURE(RunKilled(c.setup, patch, &r, &chipBefore, args));
    if (wrapped_) {
        EXPECT_NE(WrapJournal().find("killed"), std::string::npos) << WrapJournal() << Dump();
    }
    /* The killed run: its last record is whole, of the phase it was in, and
     * no result was claimed that it did not reach. */
    ExpectWholeRecord();
    if (strchr(c.last, ':') != nullptr) {
        EXPECT_EQ(Last(), c.last) << Dump();
    } else {
        EXPECT_EQ(Last().substr(0, 2), std::string(c.last) + ":") << Dump();
    }
    EXPECT_GE(std::stoi(Last().substr(2)), 0) << Dump();
    EXPECT_EQ(Logged("Congratulations!!"), c.completed) << Dump();
    EXPECT_FALSE(Logged("Failed to accomplish the update!")) << Dump();
    if (*c.reached) {
        EXPECT_TRUE(Logged(c.reached)) << c.reached << "\n" << Dump();
    }
    /* Key-value files are whole: no temporary file beside them, a message
     * that ends its line. */
    for (const std::string &name : box_.ListDir("/tmp")) {
        EXPECT_EQ(name.find("update.message."), std::string::npos) << name;
        EXPECT_EQ(name.find("update.progress."), std::string::npos) << name;
    }
    std::string message = box_.ReadFile("/tmp/update.message");
    if (!message.empty()) {
        EXPECT_EQ(message.back(), '\n') << message;
    }
    if (c.completed) {
        ExpectStaged(true);
    } else if (c.reinstall) {
        /* Each name is complete or absent. */
        EXPECT_EQ(box_.Exists("/volume1/VorlUpgrade.tar.gz"), c.staged >= 1);
        EXPECT_EQ(box_.Exists("/volume1/VorlUpgradePackages"), c.staged >= 2);
        if (c.staged >= 2) {
            EXPECT_TRUE(box_.Exists("/volume1/VorlUpgradePackages/Base.spk"));
        }
    } else {
        ExpectStaged(false);
    }
    if (c.flash != KilledFlash::Either) ExpectFlash(c.flash == KilledFlash::New);
    EXPECT_EQ(box_.ReadFile(faults_e2e::kProcsAfter), "") << "processes left";
    const std::string killedMounts = box_.ReadFile(upgrade_e2e::kMountsAfter);
    if (wrapped_) {
        EXPECT_EQ(killedMounts.find(" /tmpRoot ") != std::string::npos, c.rootLeftMounted)
            << killedMounts;
    }

    /* The next run, with every tool in place again; a mount the killed run
     * left is still there on a real appliance. */
    box_.FlashControl("clear");
    Sfdisk(2048, 4980480, 9000000);
    for (const char *tool : {"/bin/dd", "/bin/mv", "/bin/cp", "/usr/bin/xz"}) {
        if (box_.Exists(faults_e2e::ToolPath(tool) + ".real")) {
            box_.WriteFile(faults_e2e::ToolPath(tool), faults_e2e::HostFile(tool), 0755);
        }
    }
    if (wrapped_) WrapTools();
    if (c.rootLeftMounted) {
        box_.Stub("/usr/sbin/premount", "", 0,
                  "/bin/mkdir -p /tmpRoot && /bin/mount /dev/md0 /tmpRoot");
        before_run_ = "/usr/sbin/premount && ";
    }
    patch.manutil.clear();
    patch.ubootScript.clear();
    if (!c.reinstall) {
        /* Same patch directory as the killed run left it. */
        box_.RemoveFile("/volume1/upd@te/updater_manutil");
        box_.RemoveFile("/volume1/upd@te/uboot_do_upd.sh");
    }
    if (rerunFails) {
        /* The flash is new, the old one is only in the kept backup. */
        EXPECT_TRUE(box_.Exists(std::string(kBackup) + "/write_in_progress")) << Dump();
    }
    if (c.reinstall) {
        /* Unpacking the patch again replaces its directory: b@ckup goes
         * back in as the killed run left it. */
        std::map<std::string, std::string> kept;
        for (const std::string &name : box_.ListDir(kBackup)) {
            kept[name] = box_.ReadFile(std::string(kBackup) + "/" + name);
        }
        ASSERT_TRUE(box_.InstallPatch(patch, upgrade_e2e::kPatchDir));
        if (!kept.empty()) box_.MakeDir(kBackup);
        for (const auto &[name, bytes] : kept) {
            box_.WriteFile(std::string(kBackup) + "/" + name, bytes);
        }
    }
    if (rerunFails) box_.RemoveFile("/volume1/upd@te/hda1.tgz");
    r = Go(patch, args, "", false);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    if (rerunFails) {
        EXPECT_EQ(r.exitStatus, 26) << r.err << Dump();
        EXPECT_EQ(Last(), "C:-26") << Dump();
        EXPECT_TRUE(box_.ChipBytes() == chipBefore)
            << "the chip differs from before the killed run" << Dump();
        ExpectStaged(false);
    } else {
        EXPECT_EQ(r.exitStatus, 0) << r.err << Dump() << "\nmounts of the killed run:\n"
                                   << killedMounts;
        EXPECT_EQ(Last(), "R:0") << Dump();
        ExpectFlash(true);
        ExpectBootPartition(true);
        ExpectStaged(true, c.extract);
    }
    EXPECT_FALSE(box_.Exists(kBackup)) << Dump();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, KillFaults, ::testing::ValuesIn(KillRuns()),
                         [](const ::testing::TestParamInfo<KillRun> &param) {
                             return faults_e2e::Sanitize(param.param.c->name) +
                                    (param.param.rerunFails ? "_rerun_fails" : "");
                         });

/* The kill points at the wrapped tools assume this order of tool calls in
 * a good run of the default patch: cksum 1-3 (the images against
 * checksum.vorl), rm 1, mkdir 1, dd 1-5 (flash backup), cksum 4 (one run
 * over the copies, for the backup's mark), the flash write (no tool),
 * mkdir 2, mount 1 (/tmpRoot), rm 2, mkdir 3, cp 1-3 (System-Migration
 * copy), umount 1, mv 1-4 (payload staging), rm 3 (the backup removed). */
class KillPoints : public ::testing::Test, public FaultRig {
protected:
    using FaultRig::Go;
};

TEST_F(KillPoints, GoodRunCallsTheToolsTheKillPointsAssume) {
    APPLIANCE_REQUIRE_FLASH();
    timeoutSeconds_ = 120;
    ASSERT_NO_FATAL_FAILURE(Boot());
    WrapTools();
    auto r = Go(Patch{});
    ASSERT_EQ(r.exitStatus, 0) << r.err << Dump();
    EXPECT_EQ(WrapJournal(),
              "cksum 1\ncksum 2\ncksum 3\n" /* the images against checksum.vorl */
              "rm 1\nmkdir 1\ndd 1\ndd 2\ndd 3\ndd 4\ndd 5\n"
              "cksum 4\n" /* the copies, for the mark */
              "mkdir 2\nmount 1\nrm 2\nmkdir 3\n"
              "cp 1\ncp 2\ncp 3\numount 1\nmv 1\nmv 2\nmv 3\nmv 4\nrm 3\n");
    ExpectFlash(true);
}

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
    EXPECT_EQ(
        box_.ReadFile("/tmp/update.message"),
        "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all "
        "files and restore to factory default.\"\n");
}

}  // namespace
