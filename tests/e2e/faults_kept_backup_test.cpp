/* A run stopped between its first erase and its end leaves b@ckup as the
 * only copy of the old partitions, marked as such.  The next run keeps that
 * copy once it matches its mark: when it fails, its rollback brings back the
 * flash of before the stopped run, byte for byte, boot loader and FIS
 * directory included; when it succeeds, the flash is new and b@ckup goes.
 * A kept copy that does not match its mark is never written. */
#include <functional>

#include "faults_e2e.h"

namespace {

using faults_e2e::FaultRig;
using faults_e2e::KillAt;

constexpr char kBackup[] = "/volume1/upd@te/b@ckup";
constexpr char kMark[] = "/volume1/upd@te/b@ckup/write_in_progress";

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

struct KeptCase {
    const char *name;
    bool bootLoader;    /* the patch brings a new RedBoot.msys */
    const char *killAt; /* strace prefix of the stopped run */
    const char *reached;
    Rerun rerun;
};

void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

const KeptCase kKeptCases[] = {
    {"mid-write, rerun fails", false, "write:200", "Try to Write MTD Partition", Rerun::FailsWrite},
    {"mid-write, rerun succeeds", false, "write:200", "Try to Write MTD Partition",
     Rerun::Succeeds},
    /* RedBoot is written first: the rerun finds it new, does not plan it,
     * and still puts the old one back. */
    {"new boot loader written, rerun fails", true, "write:200", "Finish updating [RedBoot]",
     Rerun::FailsWrite},
    /* The flash is wholly new and verified, the payload is not staged. */
    {"payload phase, rerun's staging fails", false, "rename:2",
     "==== Finish flash update ====", Rerun::FailsStage},
    {"payload phase, rerun succeeds", true, "rename:2",
     "==== Finish flash update ====", Rerun::Succeeds},
};

using KeptBackupRuns = faults_e2e::RowRig<KeptCase>;

TEST_P(KeptBackupRuns, RerunPlansFromAndRollsBackToTheKeptBackup) {
    APPLIANCE_REQUIRE_FLASH();
    const KeptCase &c = GetParam();
    timeoutSeconds_ = 120;
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string chipBefore = box_.ChipBytes();
    appliance::PatchContents patch;
    if (c.bootLoader) patch.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
    std::string call = c.killAt;
    size_t colon = call.find(':');
    auto r = Go(patch, {}, KillAt(call.substr(0, colon), std::stoi(call.substr(colon + 1))));
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
    ASSERT_TRUE(Logged(c.reached)) << Dump();
    EXPECT_NE(box_.ChipBytes(), chipBefore) << "stopped before it wrote anything";
    EXPECT_TRUE(box_.Exists(kMark));

    /* Same patch directory as the stopped run left it. */
    if (c.rerun == Rerun::FailsWrite) box_.FlashControl("fail-write mtd2 0 3");
    if (c.rerun == Rerun::FailsStage) box_.RemoveFile("/volume1/upd@te/hda1.tgz");
    r = Go(patch, {}, "", false);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_TRUE(Logged("of an interrupted flash write: it is not backed up again")) << Dump();
    EXPECT_NE(box_.ReadFile("/var/log/vorlupdate.log")
                  .find("Keep the backup of an interrupted flash update."),
              std::string::npos);
    EXPECT_FALSE(Logged("szCmd=")) << "the kept backup was saved over" << Dump();
    switch (c.rerun) {
        case Rerun::Succeeds:
            EXPECT_EQ(r.exitStatus, 0) << r.err << Dump();
            EXPECT_EQ(Last(), "R:0") << Dump();
            ExpectFlash(true);
            ExpectStaged(true);
            break;
        case Rerun::FailsWrite:
        case Rerun::FailsStage:
            EXPECT_EQ(r.exitStatus, c.rerun == Rerun::FailsWrite ? 20 : 26) << r.err << Dump();
            EXPECT_EQ(Last(), c.rerun == Rerun::FailsWrite ? "P:-20" : "C:-26") << Dump();
            EXPECT_TRUE(box_.ChipBytes() == chipBefore)
                << "the chip differs from before the stopped run" << Dump();
            ExpectStaged(false);
            break;
    }
    EXPECT_FALSE(box_.Exists(kBackup)) << Dump();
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

}  // namespace
