/* Mapping the MTD partitions by name and reading the partition list: the
 * real updater in the simulated appliance. */
#include "flash_e2e.h"

namespace {

using flash_e2e::FlashPhase;

appliance::PatchContents NoImages() {
    appliance::PatchContents p;
    p.images.clear();
    return p;
}

std::string BackupLine(int mtd, const std::string &name) {
    return "command=[/bin/dd if=\"/dev/mtd" + std::to_string(mtd) +
           "\" of=\"/volume1/upd@te/b@ckup/mtd_" + name + "\" bs=16384]";
}

TEST_F(FlashPhase, MapsEveryName) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Flash(NoImages());
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("This is junior, gszDevMtdPartition=[/dev/mtd5]")) << Dump();
    EXPECT_TRUE(Logged("number of partitions = [6]")) << Dump();
    EXPECT_TRUE(Logged("[rd.gz]  0x00240000  0x00590000  0x")) << Dump();
    /* Every mapped partition is saved from its own device. */
    EXPECT_TRUE(Logged(BackupLine(0, "RedBoot"))) << Dump();
    EXPECT_TRUE(Logged(BackupLine(1, "zImage"))) << Dump();
    EXPECT_TRUE(Logged(BackupLine(2, "rd.gz"))) << Dump();
    EXPECT_TRUE(Logged(BackupLine(3, "vendor"))) << Dump();
    EXPECT_TRUE(Logged(BackupLine(5, "FIS directory"))) << Dump();
    EXPECT_FALSE(Logged("b@ckup/mtd_RedBoot Config")) << Dump(); /* not in the map */
    EXPECT_FALSE(ChipTouched()) << Dump();
}

TEST_F(FlashPhase, RedBootMatchesALowerNumberedRedBootConfig) {
    /* "RedBoot Config" becomes mtd0 and "RedBoot" mtd4; each keeps its place
     * on the chip.  The prefix rule maps "RedBoot" to the lower number. */
    std::swap(layout_.partitions[0], layout_.partitions[4]);
    ASSERT_EQ(layout_.partitions[0].name, "RedBoot Config");
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Flash(NoImages());
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged(BackupLine(0, "RedBoot"))) << Dump();
    EXPECT_FALSE(Logged(BackupLine(4, "RedBoot"))) << Dump();
}

TEST_F(FlashPhase, MissingPartitionEndsTheMapping) {
    layout_.partitions.erase(layout_.partitions.begin() + 3); /* no "vendor" */
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Flash(NoImages());
    EXPECT_EQ(r.exitStatus, kResultMapFailed) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("find mtd partition [vendor] by name fail")) << Dump();
    EXPECT_TRUE(Logged("fail to map all device partition")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

TEST_F(FlashPhase, EmptyFisDirectoryIsAnUnreadablePartitionList) {
    /* The FIS directory partition erased: its first slot starts with 0xFF. */
    for (auto &p : layout_.partitions) {
        if (p.isFis) {
            p.isFis = false;
            p.data.clear();
        }
    }
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Flash(appliance::PatchContents{});
    EXPECT_EQ(r.exitStatus, 18) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("fail to get partition info")) << Dump();
    EXPECT_FALSE(Logged("number of partitions = [")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

}  // namespace
