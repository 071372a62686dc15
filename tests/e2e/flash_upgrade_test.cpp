/* The flash phase driven by the real updater: a failed write or a failed
 * payload stage puts the flash back byte for byte; a group update takes no
 * backup and rolls nothing back. */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Upgrade;

class FlashUpgrade : public Upgrade {
protected:
    bool BackupTaken() const { return Logged("szCmd=[/bin/rm -rf ") || Logged("command=[/bin/dd if=\"/dev/mtd"); }
};

TEST_F(FlashUpgrade, FailedWriteOfTheSecondPartitionRollsBack) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.FlashControl("fail-write mtd2 0 3"); /* rd.gz, after zImage was written */
    auto r = Run(appliance::PatchSpec{});
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "P:-20") << Dump();
    EXPECT_TRUE(Logged("Finish updating [zImage]")) << Dump();
    EXPECT_TRUE(Logged("Try to Update [rd.gz] 3 counts failed ...")) << Dump();
    EXPECT_TRUE(Logged("fail to patch new binaries!!")) << Dump();
    EXPECT_FALSE(Logged("UPDTRollBack() fail")) << Dump();
    ExpectFlash(false); /* every partition and FIS entry as before */
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    ExpectStaged(false);
}

TEST_F(FlashUpgrade, FailedPayloadStageRollsTheWrittenFlashBack) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.hda1 = false; /* staging needs hda1.tgz */
    auto r = Run(patch);
    EXPECT_EQ(r.exitStatus, 26) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "C:-26") << Dump();
    EXPECT_TRUE(Logged("Finish updating [vendor]")) << Dump();
    ExpectFlash(false);
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
}

TEST_F(FlashUpgrade, GroupUpdateTakesNoBackupAndRollsNothingBack) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.FlashControl("fail-write mtd2 0 3");
    auto r = Run(appliance::PatchSpec{}, {"-g"});
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_FALSE(BackupTaken()) << Dump();
    EXPECT_FALSE(Logged("skip recoverying")) << Dump();
    /* zImage keeps the new image, rd.gz is left as the failed write left it. */
    EXPECT_TRUE(box_.PartitionBytes("zImage") ==
                upgrade_e2e::Written(patch_.images.at("zImage"), before_.at("zImage").size()));
    EXPECT_FALSE(box_.PartitionBytes("rd.gz") == before_.at("rd.gz"));
}

TEST_F(FlashUpgrade, MovedPartitionWithoutItsImageLeavesTheFlashAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.images.erase("rd.bin");
    patch.images["zImage"] = appliance::NewImage("zImage", 0x200001); /* one block more */
    auto r = Run(patch);
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("NEED RESIZE THE PARTITION")) << Dump();
    EXPECT_TRUE(Logged("partition [rd.gz] must be rewritten but image")) << Dump();
    EXPECT_FALSE(Logged("Try to Erase")) << Dump();
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes);
    }
    ExpectFlash(false);
}

}  // namespace
