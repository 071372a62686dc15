/* Planning, writing, verifying and rolling back the flash partitions: the
 * real updater in the simulated appliance, against the flash simulator. */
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
    appliance::PatchContents patch;
    patch.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();

    const std::map<std::string, std::string> files = {{"RedBoot", "RedBoot.msys"},
                                                      {"zImage", "zImage"},
                                                      {"rd.gz", "rd.bin"},
                                                      {"vendor", "vendor"}};
    auto fis = box_.FisEntries();
    for (const auto &[part, file] : files) {
        SCOPED_TRACE(part);
        const std::string &image = patch.images.at(file);
        EXPECT_TRUE(box_.PartitionBytes(part) == Written(image, before_[part].size()))
            << "partition differs";
        const auto *e = FindFis(fis, part);
        const auto *old = FindFis(fisBefore_, part);
        ASSERT_TRUE(e && old);
        EXPECT_EQ(e->dataLength, image.size());
        EXPECT_EQ(e->flashBase, old->flashBase);
        EXPECT_EQ(e->size, old->size);
        EXPECT_TRUE(Logged("command=[/bin/dd if=\"/dev/mtd") &&
                    Logged("b@ckup/mtd_" + part + "\" bs=16384]"))
            << Dump();
    }
    EXPECT_TRUE(box_.PartitionBytes("RedBoot Config") == before_["RedBoot Config"]);
    /* rd.gz: 11 ranges of 512 KiB, then its 64 KiB tail in erase-size steps. */
    EXPECT_TRUE(Journaled("erase mtd2 0x500000 0x80000")) << Dump();
    EXPECT_TRUE(Journaled("erase mtd2 0x580000 0x10000")) << Dump();
    EXPECT_FALSE(Journaled("erase mtd2 0x580000 0x80000")) << Dump();
    /* The FIS entry is written after the data. */
    auto write = std::find(journal_.begin(), journal_.end(), "write mtd2 0x0 0x300000");
    auto entry = std::find_if(journal_.begin(), journal_.end(), [](const std::string &l) {
        return l.rfind("fis \"rd.gz\"", 0) == 0;
    });
    EXPECT_TRUE(write != journal_.end() && entry != journal_.end() && write < entry) << Dump();
    EXPECT_FALSE(Logged("Try to Update")) << Dump();
    /* The write moves the progress from P 60 to P 100. */
    std::vector<int> p = Values('P');
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << Dump();
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](int v) { return v > 60 && v < 100; })) << Dump();
}

TEST_F(FlashPhase, IdenticalBootLoaderAndMissingFilesAreNotWritten) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.images.clear();
    /* The boot loader as it is on the flash, without the erased tail: the
     * same CRC once padded with 0xFF to the partition size. */
    std::string boot = before_["RedBoot"];
    boot.erase(boot.find_last_not_of('\xFF') + 1);
    patch.images["RedBoot.msys"] = boot;
    patch.images["zImage"] = appliance::NewImage("zImage", 0x100000);
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("Skipping /volume1/upd@te/RedBoot.msys due to the checksum matches"))
        << Dump();
    EXPECT_FALSE(Journaled("erase mtd0")) << Dump();
    auto fis = box_.FisEntries();
    for (const char *part : {"RedBoot", "rd.gz", "vendor"}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == before_[part]);
        const auto *now = FindFis(fis, part);
        const auto *old = FindFis(fisBefore_, part);
        ASSERT_TRUE(now && old);
        EXPECT_EQ(now->dataLength, old->dataLength);
    }
    const auto *oldRd = FindFis(fisBefore_, "rd.gz");
    ASSERT_TRUE(oldRd);
    char plan[160];
    snprintf(plan, sizeof(plan),
             "PATCHINFO: part[rd.gz] file[rd.bin] start = [0x00240000] size[0x%d] "
             "datalen=[0x%08X] nblock[0]",
             static_cast<int>(kRdSize), oldRd->dataLength);
    EXPECT_TRUE(Logged(plan)) << plan << Dump();
    EXPECT_TRUE(Logged("file [/volume1/upd@te/rd.bin] not included in the patch package"))
        << Dump();
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch.images["zImage"], kZImageSize));
    EXPECT_FALSE(box_.Exists("/tmp/imgbuff.tmp"));

    /* A boot loader that differs in one byte is written. */
    std::string changed = boot;
    changed[100] = static_cast<char>(changed[100] ^ 0x40);
    patch.images["RedBoot.msys"] = changed;
    r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(box_.PartitionBytes("RedBoot") == Written(changed, 0x40000));
    EXPECT_FALSE(box_.Exists("/tmp/imgbuff.tmp"));
}

TEST_F(FlashPhase, BlockTotalOverTheFlashSizeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.images["zImage"] = appliance::NewImage("zImage", 0x400000);
    patch.images["rd.bin"] = appliance::NewImage("rd.bin", 0x400000);
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, 19) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("the binary size exceeds flash size limit")) << Dump();
    EXPECT_TRUE(Logged("fail to initialize patch info ")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

TEST_F(FlashPhase, VerifyFailureIsRetriedFromTheErase) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    /* A group update takes no backup, so the first read of zImage is the
     * read-back of the verify: make it wrong. */
    box_.FlashControl("flip-read mtd1 1");
    auto r = Flash(appliance::PatchContents{}, /*group=*/true);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("compare file [/volume1/upd@te/zImage] vs [/dev/mtd1] error at offset 0x0"))
        << Dump();
    EXPECT_TRUE(Logged("Try to Erase MTD Partition(/dev/mtd1), [1/3]")) << Dump();
    EXPECT_FALSE(Logged("Try to Erase MTD Partition(/dev/mtd1), [2/3]")) << Dump();
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch_.images["zImage"], kZImageSize));
}

TEST_F(FlashPhase, FailedEraseRangeFailsTheAttemptAndIsRetried) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.FlashControl("fail-erase mtd1 1"); /* the first range of zImage */
    auto r = Flash(appliance::PatchContents{}, /*group=*/true);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("UPDTDoPatch: VORLMTDErasePartitionRange() 0 - 524288 fail")) << Dump();
    EXPECT_TRUE(Logged("UPDTDoPatch: VORLMTDErasePartition() fail")) << Dump();
    EXPECT_TRUE(Logged("Try to Erase MTD Partition(/dev/mtd1), [1/3]")) << Dump();
    EXPECT_FALSE(Logged("Try to Erase MTD Partition(/dev/mtd1), [2/3]")) << Dump();
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch_.images["zImage"], kZImageSize));
}

TEST_F(FlashPhase, GroupUpdateThreeFailedAttemptsNoBackupNoRollback) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.FlashControl("fail-write mtd1 0 3"); /* every write attempt of zImage fails */
    auto r = Flash(appliance::PatchContents{}, /*group=*/true);
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "P:-20") << Dump();
    EXPECT_TRUE(Logged("Try to Erase MTD Partition(/dev/mtd1), [2/3]")) << Dump();
    EXPECT_TRUE(Logged("Try to Update [zImage] 3 counts failed ...")) << Dump();
    /* The FIS entry changes only after a verified write. */
    EXPECT_FALSE(Journaled("fis \"zImage\"")) << Dump();
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
    /* Group update: no backup taken, nothing rolled back. */
    EXPECT_FALSE(Logged("szCmd=[")) << Dump();
    EXPECT_FALSE(Logged("command=[/bin/dd")) << Dump();
    EXPECT_FALSE(Logged("skip recoverying")) << Dump();
    EXPECT_FALSE(box_.PartitionBytes("zImage") == before_["zImage"]);
    EXPECT_TRUE(box_.PartitionBytes("rd.gz") == before_["rd.gz"]);
}

TEST_F(FlashPhase, FailedWriteOfTheSecondPartitionRollsBackByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    /* zImage is written and verified, rd.gz (the second of three) fails. */
    box_.FlashControl("fail-write mtd2 0 3");
    auto r = Flash(appliance::PatchContents{});
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "P:-20") << Dump();
    EXPECT_TRUE(Logged("Finish updating [zImage]")) << Dump();
    EXPECT_TRUE(Logged("Try to Update [rd.gz] 3 counts failed ...")) << Dump();
    EXPECT_TRUE(Logged("fail to patch new binaries!!")) << Dump();
    EXPECT_FALSE(Logged("UPDTRollBack() fail")) << Dump();
    EXPECT_TRUE(Journaled("fis \"zImage\"")) << Dump(); /* written, then put back */
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << "partition differs";
    }
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    ExpectStaged(false);
}

TEST_F(FlashPhase, FailedPayloadStageRollsTheWrittenFlashBack) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.hda1 = false; /* staging needs hda1.tgz */
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, 26) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "C:-26") << Dump();
    EXPECT_TRUE(Logged("Finish updating [vendor]")) << Dump();
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << "partition differs";
    }
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
}

TEST_F(FlashPhase, ResizeMovesTheFollowingPartition) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1); /* one block more */
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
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
    EXPECT_TRUE(Journaled("resize mtd1 0x40000 0x210000")) << Dump();
    EXPECT_TRUE(Journaled("resize mtd2 0x250000 0x580000")) << Dump();
    EXPECT_TRUE(box_.PartitionBytes("zImage") == Written(patch.images["zImage"], z->size));
    EXPECT_TRUE(box_.PartitionBytes("rd.gz") == Written(patch.images["rd.bin"], rd->size));
    EXPECT_TRUE(box_.PartitionBytes("vendor") == Written(patch.images["vendor"], 0x10000));
}

/* rd.gz gives zImage a block, so it moves; its image is not in the patch,
 * so it could not be written again at its new place.  The write is refused
 * before the first erase and the flash stays as it was. */
TEST_F(FlashPhase, MovedPartitionWithoutItsImageIsRefusedBeforeAnyErase) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.images.erase("rd.bin");
    patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1);
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("NEED RESIZE THE PARTITION")) << Dump();
    EXPECT_TRUE(Logged("partition [rd.gz] must be rewritten but image")) << Dump();
    EXPECT_FALSE(Logged("Try to Erase")) << Dump();
    EXPECT_FALSE(Logged("UPDTRollBack() fail")) << Dump();
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << "partition differs";
    }
    EXPECT_TRUE(SameFis(box_.FisEntries(), fisBefore_));
}

/* An image shorter than the planned length is a failed copy and a failed
 * verify, never a success (UPDTCopyFile / UPDTVerifyFile on their own,
 * through the flash_driver test tool). */
TEST_F(FlashPhase, CopyAndVerifyOfAShortImageFail) {
    const std::string driver = flash_e2e::DriverBinary();
    if (driver.empty()) GTEST_SKIP() << "the flash_driver test tool is not built";
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string image = appliance::NewImage("zImage", 40000); /* not a chunk multiple */
    box_.WriteFile("/tmp/image", image);
    box_.WriteFile("/usr/sbin/flash_driver", driver, 0755);
    /* NOR flash: erase (mtd-utils) before each copy. */
    auto r =
        box_.Run({"/bin/sh", "-c",
                  "d=/usr/sbin/flash_driver; e='mtd_debug erase /dev/mtd1 0 65536';"
                  "$d verify /tmp/image /dev/mtd1 40000;"
                  "$e >/dev/null && $d copy /tmp/image /dev/mtd1 40001;"
                  "$e >/dev/null && $d copy /tmp/image /dev/mtd1 40000;"
                  "$d verify /tmp/image /dev/mtd1 40001; $d verify /tmp/image /dev/mtd1 40000"});
    ASSERT_TRUE(r.Ok()) << r.setupError << r.err;
    EXPECT_EQ(r.out,
              "verify 40000 -1\n" /* the old zImage differs */
              "copy 40001 -1\n"   /* one byte short */
              "copy 40000 0\n"
              "verify 40001 -1\n"
              "verify 40000 0\n")
        << r.out;
}

}  // namespace
