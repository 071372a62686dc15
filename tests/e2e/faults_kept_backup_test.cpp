/* A run killed while it writes the flash leaves b@ckup as the only copy of
 * the old partitions, marked as such.  The next run keeps that copy: when
 * it fails, its rollback brings back the flash of before the killed run,
 * byte for byte; when it succeeds, the flash is new and b@ckup goes. */
#include "faults_e2e.h"

namespace {

using faults_e2e::FaultRig;
using faults_e2e::KillAt;

constexpr char kMark[] = "/volume1/upd@te/b@ckup/write_in_progress";

class KeptBackup : public ::testing::Test, public FaultRig {
protected:
    using FaultRig::Go;
    void SetUp() override { APPLIANCE_REQUIRE_FLASH(); }
};

TEST_F(KeptBackup, RunAfterAKilledFlashWriteKeepsItsBackup) {
    struct Case {
        const char *name;
        const char *rerunFault; /* flash simulator command for the second run */
        int wantStatus;
        const char *wantLast;
    };
    const Case cases[] = {
        {"rerun fails", "fail-write mtd2 0 3", 20, "P:-20"},
        {"rerun succeeds", "", 0, "R:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box_.SetFlash(layout_); /* a fresh chip for each row */
        ASSERT_NO_FATAL_FAILURE(Boot());
        const std::string chipBefore = box_.ChipBytes();
        appliance::PatchContents patch;

        auto r = Go(patch, {}, KillAt("write", 200));
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        ASSERT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
        ASSERT_TRUE(Logged("Try to Write MTD Partition")) << Dump();
        EXPECT_NE(box_.ChipBytes(), chipBefore) << "killed before it wrote anything";
        EXPECT_TRUE(box_.Exists(kMark));

        /* Same patch directory as the killed run left it. */
        if (*c.rerunFault) box_.FlashControl(c.rerunFault);
        r = Go(patch, {}, "", false);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, c.wantStatus) << r.err << Dump();
        EXPECT_EQ(Last(), c.wantLast) << Dump();
        EXPECT_TRUE(Logged("of an interrupted flash write: it is not backed up again")) << Dump();
        EXPECT_NE(box_.ReadFile("/var/log/vorlupdate.log")
                      .find("Keep the backup of an interrupted flash update."),
                  std::string::npos);
        if (c.wantStatus == 0) {
            ExpectFlash(true);
            ExpectStaged(true);
        } else {
            ExpectFlash(false);
            EXPECT_TRUE(box_.ChipBytes() == chipBefore)
                << "the chip differs from before the killed run";
            ExpectStaged(false);
        }
        EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup")) << Dump();
        ExpectNothingLeft();
        box_.FlashControl("clear");
    }
}

TEST_F(KeptBackup, VerifiedWriteAndCompletedRollbackLeaveNoMark) {
    /* Killed after the write was verified: the next run backs the flash up
     * afresh (there is nothing to keep). */
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    auto r = Go(patch, {}, KillAt("rename", 1)); /* the recovery copy, phase C */
    ASSERT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
    EXPECT_TRUE(box_.Exists("/volume1/upd@te/b@ckup"));
    EXPECT_FALSE(box_.Exists(kMark));

    /* A rollback that completes removes the mark with b@ckup. */
    box_.FlashControl("fail-write mtd2 0 3");
    r = Go(patch, {}, "", false);
    EXPECT_EQ(r.exitStatus, 20) << r.err << Dump();
    EXPECT_FALSE(Logged("of an interrupted flash write")) << Dump();
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
}

}  // namespace
