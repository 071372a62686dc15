/* A run stopped between its first erase and its end leaves b@ckup as the
 * only copy of the old partitions, marked as such.  The next run keeps that
 * copy once it matches its mark: when it fails, its rollback brings back the
 * flash of before the stopped run, byte for byte, boot loader and FIS
 * directory included; when it succeeds, the flash is new and b@ckup goes.
 * A kept copy that does not match its mark is never written. */
#include <functional>
#include <set>
#include <sstream>

#include "faults_e2e.h"

namespace {

using faults_e2e::FaultRig;
using faults_e2e::KillAt;

constexpr char kBackup[] = "/volume1/upd@te/b@ckup";
constexpr char kMark[] = "/volume1/upd@te/b@ckup/write_in_progress";
constexpr char kBootMark[] = "/volume1/vorlb@ckup/write_in_progress";

class KeptBackup : public ::testing::Test, public FaultRig {
protected:
    using FaultRig::Go;
    void SetUp() override { APPLIANCE_REQUIRE_FLASH(); }
};

enum class Rerun {
    Succeeds,   /* R:0, the new flash, no b@ckup */
    FailsWrite, /* P:-20 at the write of rd.gz, rolled back to the first run's flash */
    FailsStage, /* C:-26 at the staging, rolled back likewise */
};

using Patch = appliance::PatchContents;

struct KeptCase {
    const char *name;
    /* Makes the first run stop: the model, the patch, a prefix for it. */
    FaultRig::KillSetup setup;
    const char *reached; /* logged by the stopped run */
    Rerun rerun;
    bool flashWritten = true; /* the stopped run changed the NOR flash */
    bool bootMarked = true;   /* eMMC: it stopped after vorlb@ckup and its mark were made */
};

void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

void WithBootLoader(Patch &p) {
    p.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
}
template <int Call>
void AtWrite(FaultRig &, Patch &, std::string &pre) {
    pre = KillAt("write", Call);
}
/* rename 1 is the mark, rename 2 the recovery copy's list (phase C). */
void InThePayloadPhase(FaultRig &, Patch &, std::string &pre) { pre = KillAt("rename", 2); }
/* Killed as the install copies one image into the boot partition: the
 * images before it are new, it and those after it old. */
template <const char *Image>
void AtBootImageCopy(FaultRig &r, Patch &, std::string &) {
    r.Emmc();
    r.KillWhen("/bin/cp", std::string("*upd@te/") + Image + "\\ *");
}
constexpr char kZImage[] = "zImage";
constexpr char kRdBin[] = "rd.bin";
constexpr char kVendor[] = "vendor";
/* Killed as the boot partition is mounted, before anything is saved. */
void AtBootMount(FaultRig &r, Patch &, std::string &) {
    r.Emmc();
    r.KillWhen("/bin/mount", "*sda4*");
}
/* Killed as the boot partition's new checksum list is renamed into place
 * (rename 1 is vorlb@ckup's mark): every image new, the list the old one,
 * the new one hidden beside it. */
void AtBootChecksumList(FaultRig &r, Patch &, std::string &pre) {
    r.Emmc();
    pre = KillAt("rename", 2);
}
/* The boot partition holds the new zImage and the old rd.gz. */
void InTheBootImageInstall(FaultRig &r, Patch &p, std::string &pre) {
    AtBootImageCopy<kRdBin>(r, p, pre);
}

const KeptCase kKeptCases[] = {
    {"mid-write, rerun fails", AtWrite<200>, "Try to Write MTD Partition", Rerun::FailsWrite},
    {"mid-write, rerun succeeds", AtWrite<200>, "Try to Write MTD Partition", Rerun::Succeeds},
    /* RedBoot is written first: the rerun finds it new, does not plan it,
     * and still puts the old one back. */
    {"new boot loader written, rerun fails",
     [](FaultRig &r, Patch &p, std::string &pre) {
         WithBootLoader(p);
         AtWrite<200>(r, p, pre);
     },
     "Finish updating [RedBoot]", Rerun::FailsWrite},
    /* The flash is wholly new and verified, the payload is not staged. */
    {"payload phase, rerun's staging fails", InThePayloadPhase,
     "==== Finish flash update ====", Rerun::FailsStage},
    {"payload phase, rerun succeeds",
     [](FaultRig &r, Patch &p, std::string &pre) {
         WithBootLoader(p);
         InThePayloadPhase(r, p, pre);
     },
     "==== Finish flash update ====", Rerun::Succeeds},
    {"eMMC install, rerun fails", InTheBootImageInstall, "Restoring", Rerun::FailsWrite, false},
    {"eMMC install, rerun succeeds", InTheBootImageInstall, "", Rerun::Succeeds, false},
    {"eMMC install at its first image, rerun fails", AtBootImageCopy<kZImage>, "Restoring",
     Rerun::FailsWrite, false},
    {"eMMC install at its first image, rerun succeeds", AtBootImageCopy<kZImage>, "",
     Rerun::Succeeds, false},
    {"eMMC install at its last image, rerun fails", AtBootImageCopy<kVendor>, "Restoring",
     Rerun::FailsWrite, false},
    {"eMMC install at its last image, rerun succeeds", AtBootImageCopy<kVendor>, "",
     Rerun::Succeeds, false},
    {"eMMC boot partition mount, rerun fails", AtBootMount, "Restoring", Rerun::FailsWrite, false,
     false},
    {"eMMC boot partition mount, rerun succeeds", AtBootMount, "", Rerun::Succeeds, false, false},
    {"eMMC install at its checksum list, rerun fails", AtBootChecksumList, "Restoring",
     Rerun::FailsWrite, false},
    {"eMMC install at its checksum list, rerun succeeds", AtBootChecksumList, "", Rerun::Succeeds,
     false},
    {"eMMC model mid-write, rerun's staging fails",
     [](FaultRig &r, Patch &p, std::string &pre) {
         r.Emmc();
         AtWrite<200>(r, p, pre);
     },
     "Try to Write MTD Partition", Rerun::FailsStage},
};

using KeptBackupRuns = faults_e2e::RowRig<KeptCase>;

TEST_P(KeptBackupRuns, RerunPlansFromAndRollsBackToTheKeptBackup) {
    APPLIANCE_REQUIRE_FLASH();
    const KeptCase &c = GetParam();
    Patch patch;
    appliance::RunResult r;
    std::string chipBefore;
    ASSERT_NO_FATAL_FAILURE(RunKilled(c.setup, patch, &r, &chipBefore));
    const bool emmc = !oldBoot_.empty();
    if (c.flashWritten) {
        ASSERT_TRUE(Logged(c.reached)) << Dump();
        EXPECT_NE(box_.ChipBytes(), chipBefore) << "stopped before it wrote anything";
        EXPECT_TRUE(box_.Exists(kMark));
    }
    if (emmc) {
        EXPECT_EQ(box_.Exists(kBootMark), c.bootMarked) << Dump();
    }

    /* Same patch directory as the stopped run left it. */
    for (const char *tool : {"/bin/cp", "/bin/mount"}) {
        if (box_.Exists(faults_e2e::ToolPath(tool) + ".real")) {
            box_.WriteFile(faults_e2e::ToolPath(tool), faults_e2e::HostFile(tool), 0755);
        }
    }
    if (c.rerun == Rerun::FailsWrite) box_.FlashControl("fail-write mtd2 0 3");
    if (c.rerun == Rerun::FailsStage) box_.RemoveFile("/volume1/upd@te/hda1.tgz");
    r = Go(patch, {}, "", false);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    if (c.flashWritten) {
        EXPECT_TRUE(Logged("of an interrupted flash write: it is not backed up again")) << Dump();
        EXPECT_NE(box_.ReadFile("/var/log/vorlupdate.log")
                      .find("Keep the backup of an interrupted flash update."),
                  std::string::npos);
        EXPECT_FALSE(Logged("szCmd=")) << "the kept backup was saved over" << Dump();
    }
    if (emmc) {
        EXPECT_EQ(Logged("of an interrupted boot image install: it is not backed up again"),
                  c.bootMarked)
            << Dump();
    }
    if (c.rerun == Rerun::FailsWrite && !c.flashWritten) {
        /* The write fails; only the boot partition was the stopped run's. */
        EXPECT_TRUE(Logged(c.reached)) << Dump();
    }
    switch (c.rerun) {
        case Rerun::Succeeds:
            EXPECT_EQ(r.exitStatus, 0) << r.err << Dump();
            EXPECT_EQ(Last(), "R:0") << Dump();
            ExpectFlash(true);
            ExpectBootPartition(true);
            ExpectStaged(true);
            break;
        case Rerun::FailsWrite:
        case Rerun::FailsStage:
            EXPECT_EQ(r.exitStatus, c.rerun == Rerun::FailsWrite ? 20 : 26) << r.err << Dump();
            EXPECT_EQ(Last(), c.rerun == Rerun::FailsWrite ? "P:-20" : "C:-26") << Dump();
            EXPECT_TRUE(box_.ChipBytes() == chipBefore)
                << "the chip differs from before the stopped run" << Dump();
            ExpectBootPartition(false);
            ExpectStaged(false);
            break;
    }
    EXPECT_FALSE(box_.Exists(kBackup)) << Dump();
    EXPECT_FALSE(box_.Exists(kBootMark)) << Dump();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, KeptBackupRuns, ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<KeptCase> &param) {
                             return faults_e2e::Sanitize(param.param.name);
                         });

/* A kept copy that no longer matches the mark (damaged, missing, or a mark
 * that lists something else) is refused before anything is erased: the
 * flash stays as the stopped run left it, b@ckup and its mark stay. */
TEST_F(KeptBackup, KeptBackupThatDoesNotMatchItsMarkIsNeverWritten) {
    struct Case {
        const char *name;
        std::function<void(FaultRig &)> damage;
    };
    const Case cases[] = {
        {"a copy with a changed byte",
         [](FaultRig &r) {
             std::string copy = r.box_.ReadFile(std::string(kBackup) + "/mtd_zImage");
             copy[100] = static_cast<char>(copy[100] ^ 1);
             r.box_.WriteFile(std::string(kBackup) + "/mtd_zImage", copy);
         }},
        {"a copy cut short",
         [](FaultRig &r) {
             std::string copy = r.box_.ReadFile(std::string(kBackup) + "/mtd_vendor");
             r.box_.WriteFile(std::string(kBackup) + "/mtd_vendor", copy.substr(0, 4096));
         }},
        {"a copy missing",
         [](FaultRig &r) { r.box_.RemoveFile(std::string(kBackup) + "/mtd_rd.gz"); }},
        {"an empty mark", [](FaultRig &r) { r.box_.WriteFile(kMark, ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box_.SetFlash(layout_);
        ASSERT_NO_FATAL_FAILURE(Boot());
        appliance::PatchContents patch;
        auto r = Go(patch, {}, KillAt("write", 200));
        ASSERT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
        c.damage(*this);
        const std::string chipStopped = box_.ChipBytes();
        const std::string mark = box_.ReadFile(kMark);

        r = Go(patch, {}, "", false);
        EXPECT_EQ(r.exitStatus, 15) << r.err << Dump();
        EXPECT_EQ(Last(), "P:-15") << Dump();
        EXPECT_TRUE(Logged("does not match its mark")) << Dump();
        EXPECT_TRUE(Logged("it does not hold what its mark records; nothing is erased")) << Dump();
        EXPECT_EQ(box_.FlashJournal(), std::vector<std::string>{}) << Dump();
        EXPECT_TRUE(box_.ChipBytes() == chipStopped);
        EXPECT_EQ(box_.ReadFile(kMark), mark);
        ExpectStaged(false);
        ExpectNothingLeft();
    }
}

TEST_F(KeptBackup, MarkListsEveryCopyWithItsChecksumAndGoesOnlyAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    /* Stopped at the end of the flash phase: the mark is still there. */
    auto r = Go(patch, {}, KillAt("rename", 2));
    ASSERT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
    ASSERT_TRUE(Logged("==== Finish flash update ====")) << Dump();
    std::string want;
    for (const char *part : {"RedBoot", "zImage", "rd.gz", "vendor", "FIS directory"}) {
        const auto [crc, size] = appliance::Cksum(before_.at(part));
        want += std::to_string(crc) + " " + std::to_string(size) + " mtd_" + part + "\n";
        EXPECT_TRUE(box_.ReadFile(std::string(kBackup) + "/mtd_" + part) == before_.at(part))
            << part;
    }
    EXPECT_EQ(box_.ReadFile(kMark), want);
}

/* Power lost while the run is stopped: the volume as its disk holds it
 * (read with O_DIRECT right after the kill, so nothing of the page cache
 * that was not forced out), mounted again with its journal replayed, as
 * the next boot would.  The backup the mark vouches for is there whole,
 * and the next run on that disk completes the upgrade. */
TEST_F(KeptBackup, PowerLossLeavesTheMarkedBackupOnTheDisk) {
    struct Case {
        const char *name;
        const char *syscall;
        int when; /* 0: the first re-window of the write, right after the mark */
    };
    const Case cases[] = {
        {"at the write's first flash request", "ioctl", 0},
        {"in the middle of the write", "write", 200},
        {"in the payload phase", "rename", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box_.SetFlash(layout_);
        ASSERT_NO_FATAL_FAILURE(Boot());
        appliance::PatchContents patch;
        int when = c.when;
        if (when == 0) {
            /* The ioctls of a good run, to find the first re-window. */
            auto r = Go(patch, {}, faults_e2e::TraceCalls("/tmp/ioctls", "ioctl"));
            ASSERT_EQ(r.exitStatus, 0) << r.err << Dump();
            std::istringstream in(box_.ReadFile("/tmp/ioctls"));
            box_.RemoveFile("/tmp/ioctls");
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                /* 0x40084D16, as strace names it (it takes 'M' for the
                 * mixer's type byte) or as a plain request. */
                if (line.find("MIXER_WRITE(22)") != std::string::npos ||
                    line.find("0x4d, 0x16") != std::string::npos) {
                    when = n;
                    break;
                }
            }
            ASSERT_GT(when, 0);
            ASSERT_TRUE(box_.Run({"/bin/sh", "-c", "rm -rf /volume1/VorlUpgrade*"}).Ok());
            box_.SetFlash(layout_);
            ASSERT_NO_FATAL_FAILURE(Boot());
        }
        ASSERT_TRUE(box_.InstallPatch(patch, "/volume1/upd@te"));
        const std::string script =
            "dev=$(awk '$2 == \"/volume1\" {print $1}' /proc/mounts)\n"
            /* The patch was unpacked long before the power went. */
            "sync -f /volume1/upd@te\n" +
            KillAt(c.syscall, when) +
            "/volume1/upd@te/updater\n"
            "echo killed=$?\n"
            "dd if=$dev of=/tmp/cut.img bs=1M iflag=direct status=none || exit 90\n"
            "umount /volume1 || exit 91\n"
            "mount -o loop /tmp/cut.img /volume1 || exit 92\n"
            "cd /volume1/upd@te/b@ckup && echo \"mark:\" && cat write_in_progress && "
            "echo copies: && for f in mtd_*; do cksum \"$f\"; done\n"
            "cd /\n"
            "/volume1/upd@te/updater; echo rerun=$?\n"
            "ls /volume1/upd@te | grep -c b@ckup\n"
            "umount /volume1; rm -f /tmp/cut.img\n";
        auto r = box_.Run({"/bin/sh", "-c", script});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        syslog_.clear();
        for (const auto &l : box_.Syslog()) syslog_.push_back(l.text);
        EXPECT_NE(r.out.find("killed=137"), std::string::npos) << r.out;
        /* The mark lists every copy, and every copy is whole. */
        size_t mark = r.out.find("mark:\n"), copies = r.out.find("copies:\n");
        ASSERT_NE(mark, std::string::npos) << r.out << r.err;
        ASSERT_NE(copies, std::string::npos) << r.out << r.err;
        std::string listed = r.out.substr(mark + 6, copies - mark - 6);
        std::string found = r.out.substr(copies + 8, r.out.find("rerun=") - copies - 8);
        auto lines = [](const std::string &text) {
            std::multiset<std::string> set;
            std::istringstream in(text);
            for (std::string l; std::getline(in, l);) set.insert(l);
            return set;
        };
        EXPECT_EQ(lines(listed), lines(found));
        for (const char *part : {"RedBoot", "zImage", "rd.gz", "vendor", "FIS directory"}) {
            const auto [crc, size] = appliance::Cksum(before_.at(part));
            EXPECT_NE(
                listed.find(std::to_string(crc) + " " + std::to_string(size) + " mtd_" + part),
                std::string::npos)
                << part << "\n"
                << listed;
        }
        EXPECT_NE(r.out.find("rerun=0"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("rerun=0\n0\n"), std::string::npos)
            << "b@ckup left: " << r.out << Dump();
        ExpectFlash(true);
    }
}

}  // namespace
