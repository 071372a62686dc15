/* Planning, writing, verifying and rolling back the flash partitions inside
 * the simulated appliance, against the flash simulator. */
#include "flash_e2e.h"

namespace {

using flash_e2e::FindFis;
using flash_e2e::FlashPhase;
using flash_e2e::SameFis;
using flash_e2e::Written;

constexpr uint32_t kZImageSize = 0x200000;
constexpr uint32_t kRdSize = 0x590000; /* not a multiple of 512 KiB */

TEST_F(FlashPhase, WritesEveryChangedImageAndItsFisEntry) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << r.out << Dump();

    const std::map<std::string, std::string> files = {
        {"RedBoot", "RedBoot.msys"}, {"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}};
    auto fis = box_.FisEntries();
    for (const auto &[part, file] : files) {
        SCOPED_TRACE(part);
        const std::string &image = patch.images.at(file);
        const std::string now = box_.PartitionBytes(part);
        EXPECT_TRUE(now == Written(image, before_[part].size())) << "partition differs";
        const auto *e = FindFis(fis, part);
        const auto *old = FindFis(fisBefore_, part);
        ASSERT_TRUE(e && old);
        EXPECT_EQ(e->dataLength, image.size());
        EXPECT_EQ(e->flashBase, old->flashBase);
        EXPECT_EQ(e->size, old->size);
        /* The backup holds the partition as it was. */
        EXPECT_TRUE(box_.ReadFile(std::string(kPatchDir) + "/b@ckup/mtd_" + part) == before_[part]);
    }
    EXPECT_TRUE(box_.PartitionBytes("RedBoot Config") == before_["RedBoot Config"]);
    /* rd.gz: 11 ranges of 512 KiB, then its 64 KiB tail in erase-size steps. */
    EXPECT_TRUE(Journaled("erase mtd2 0x500000 0x80000")) << Dump();
    EXPECT_TRUE(Journaled("erase mtd2 0x580000 0x10000")) << Dump();
    EXPECT_FALSE(Journaled("erase mtd2 0x580000 0x80000")) << Dump();
    EXPECT_FALSE(Logged("Try to Update")) << Dump();
    EXPECT_TRUE(Logged("Finish updating [rd.gz]")) << Dump();
}

TEST_F(FlashPhase, IdenticalBootLoaderAndMissingFilesAreNotWritten) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.images.clear();
    /* The boot loader as it is on the flash, without the erased tail: the
     * same CRC once padded with 0xFF to the partition size. */
    std::string boot = before_["RedBoot"];
    boot.erase(boot.find_last_not_of('\xFF') + 1);
    patch.images["RedBoot.msys"] = boot;
    patch.images["zImage"] = appliance::NewImage("zImage", 0x100000);
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << r.out << Dump();
    EXPECT_TRUE(Logged("Skipping")) << Dump();
    EXPECT_FALSE(Journaled("erase mtd0")) << Dump();
    for (const char *part : {"RedBoot", "rd.gz", "vendor"}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == before_[part]);
        auto fis = box_.FisEntries();
        const auto *now = FindFis(fis, part);
        const auto *old = FindFis(fisBefore_, part);
        ASSERT_TRUE(now && old);
        EXPECT_EQ(now->dataLength, old->dataLength);
    }
    const auto *oldRd = FindFis(fisBefore_, "rd.gz");
    ASSERT_TRUE(oldRd);
    char plan[128];
    snprintf(plan, sizeof(plan), "plan rd.gz start=0x240000 size=0x590000 datalen=0x%X update=0\n",
             oldRd->dataLength);
    EXPECT_NE(r.out.find(plan), std::string::npos) << plan << r.out;
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch.images["zImage"], kZImageSize));
    EXPECT_FALSE(box_.Exists("/tmp/imgbuff.tmp"));

    /* A boot loader that differs in one byte is written. */
    std::string changed = boot;
    changed[100] = static_cast<char>(changed[100] ^ 0x40);
    patch.images["RedBoot.msys"] = changed;
    r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << r.out << Dump();
    EXPECT_TRUE(box_.PartitionBytes("RedBoot") == Written(changed, 0x40000));
}

TEST_F(FlashPhase, BlockTotalOverTheFlashSizeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.images["zImage"] = appliance::NewImage("zImage", 0x400000);
    patch.images["rd.bin"] = appliance::NewImage("rd.bin", 0x400000);
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, 19) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("the binary size exceeds flash size limit")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

TEST_F(FlashPhase, VerifyFailureIsRetriedFromTheErase) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.FlashControl("flip-read mtd1 1"); /* the first read-back of zImage is wrong */
    auto r = Flash(appliance::PatchSpec{}, /*group=*/true);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("compare file")) << Dump();
    EXPECT_TRUE(Logged("Try to Erase MTD Partition(/dev/mtd1), [1/3]")) << Dump();
    EXPECT_FALSE(Logged("Try to Erase MTD Partition(/dev/mtd1), [2/3]")) << Dump();
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch_.images["zImage"], kZImageSize));
}

TEST_F(FlashPhase, GroupUpdateThreeFailedAttemptsNoBackupNoRollback) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.FlashControl("fail-write mtd1 0 3"); /* every write attempt of zImage fails */
    auto r = Flash(appliance::PatchSpec{}, /*group=*/true);
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("Try to Erase MTD Partition(/dev/mtd1), [2/3]")) << Dump();
    EXPECT_TRUE(Logged("Try to Update [zImage] 3 counts failed ...")) << Dump();
    /* The FIS entry changes only after a verified write. */
    EXPECT_FALSE(Journaled("fis \"zImage\"")) << Dump();
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
    /* Group update: no backup taken, nothing rolled back. */
    EXPECT_FALSE(box_.Exists(std::string(kPatchDir) + "/b@ckup"));
    EXPECT_EQ(r.out.find("rollback"), std::string::npos) << r.out;
    EXPECT_FALSE(box_.PartitionBytes("zImage") == before_["zImage"]);
    EXPECT_TRUE(box_.PartitionBytes("rd.gz") == before_["rd.gz"]);
}

TEST_F(FlashPhase, RollbackRestoresEveryPartitionByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    /* zImage is written and verified, rd.gz (the second of three) fails. */
    box_.FlashControl("fail-write mtd2 0 3");
    auto r = Flash(appliance::PatchSpec{});
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("Finish updating [zImage]")) << Dump();
    EXPECT_TRUE(Logged("Try to Update [rd.gz] 3 counts failed ...")) << Dump();
    EXPECT_NE(r.out.find("rollback OK"), std::string::npos) << r.out << Dump();
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << "partition differs";
    }
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
    EXPECT_TRUE(Journaled("fis \"zImage\"")) << Dump(); /* it was written, then put back */
}

TEST_F(FlashPhase, ResizeMovesTheFollowingPartition) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1); /* one block more */
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << r.out << Dump();
    EXPECT_TRUE(Logged("NEED RESIZE THE PARTITION")) << Dump();
    auto fis = box_.FisEntries();
    const auto *z = FindFis(fis, "zImage");
    const auto *rd = FindFis(fis, "rd.gz");
    const auto *oldRd = FindFis(fisBefore_, "rd.gz");
    ASSERT_TRUE(z && rd && oldRd);
    EXPECT_EQ(z->size, kZImageSize + 0x10000);
    EXPECT_EQ(z->dataLength, kZImageSize + 1);
    EXPECT_EQ(rd->flashBase, oldRd->flashBase + 0x10000);
    EXPECT_EQ(rd->size, kRdSize - 0x10000);
    EXPECT_EQ(rd->dataLength, patch.images["rd.bin"].size());
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch.images["zImage"], z->size));
    EXPECT_TRUE(box_.PartitionBytes("rd.gz") == Written(patch.images["rd.bin"], rd->size));
    EXPECT_TRUE(box_.PartitionBytes("vendor") == Written(patch.images["vendor"], 0x10000));
}

TEST_F(FlashPhase, MovedPartitionWithoutItsImageIsRefusedBeforeAnyErase) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchSpec patch;
    patch.images.erase("rd.bin");
    patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1);
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << r.out << Dump();
    EXPECT_TRUE(Logged("partition [rd.gz] must be rewritten but image")) << Dump();
    EXPECT_FALSE(Logged("Try to Erase")) << Dump();
    EXPECT_NE(r.out.find("rollback OK"), std::string::npos) << r.out;
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << "partition differs";
    }
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
}

}  // namespace

namespace {

/* An image shorter than the planned length is a failed copy and a failed
 * verify, never a success. */
TEST_F(FlashPhase, CopyAndVerifyOfAShortImageFail) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string image = appliance::NewImage("zImage", 40000); /* not a chunk multiple */
    box_.WriteFile("/tmp/image", image);
    box_.WriteFile("/usr/sbin/flash_driver", driver_, 0755);
    /* NOR flash: erase (mtd-utils) before each copy. */
    auto r = box_.Run({"/bin/sh", "-c",
                       "d=/usr/sbin/flash_driver; e='mtd_debug erase /dev/mtd1 0 65536';"
                       "$d verify /tmp/image /dev/mtd1 40000;"
                       "$e >/dev/null && $d copy /tmp/image /dev/mtd1 40001;"
                       "$e >/dev/null && $d copy /tmp/image /dev/mtd1 40000;"
                       "$d verify /tmp/image /dev/mtd1 40001; $d verify /tmp/image /dev/mtd1 40000"});
    ASSERT_TRUE(r.Ok()) << r.setupError << r.err;
    EXPECT_EQ(r.out,
              "verify 40000 -1\n"   /* the old zImage differs */
              "copy 40001 -1\n"     /* one byte short */
              "copy 40000 0\n"
              "verify 40001 -1\n"
              "verify 40000 0\n")
        << r.out;
}

}  // namespace
