/* Mapping the MTD partitions by name and reading the partition list, inside
 * the simulated appliance. */
#include "flash_e2e.h"

namespace {

using flash_e2e::FlashPhase;

appliance::PatchSpec NoImages() {
    appliance::PatchSpec p;
    p.images.clear();
    return p;
}

TEST_F(FlashPhase, MapsEveryName) {
    box_.SetFlash(layout_);
    auto r = Flash(NoImages());
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    for (const char *line : {"map RedBoot /dev/mtd0\n", "map zImage /dev/mtd1\n",
                             "map rd.gz /dev/mtd2\n", "map vendor /dev/mtd3\n",
                             "map FIS directory /dev/mtd5\n", "fis /dev/mtd5\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    EXPECT_TRUE(Logged("This is junior, gszDevMtdPartition=[/dev/mtd5]")) << Dump();
    EXPECT_TRUE(Logged("number of partitions = [6]")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

TEST_F(FlashPhase, RedBootMatchesALowerNumberedRedBootConfig) {
    /* "RedBoot Config" becomes mtd0 and "RedBoot" mtd4; each keeps its place
     * on the chip.  The prefix rule maps "RedBoot" to the lower number. */
    std::swap(layout_.partitions[0], layout_.partitions[4]);
    ASSERT_EQ(layout_.partitions[0].name, "RedBoot Config");
    box_.SetFlash(layout_);
    auto r = Flash(NoImages());
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_NE(r.out.find("map RedBoot /dev/mtd0\n"), std::string::npos) << r.out;
}

TEST_F(FlashPhase, MissingPartitionEndsTheMapping) {
    layout_.partitions.erase(layout_.partitions.begin() + 3); /* no "vendor" */
    box_.SetFlash(layout_);
    auto r = Flash(NoImages());
    EXPECT_EQ(r.exitStatus, 40) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("find mtd partition [vendor] by name fail")) << Dump();
    EXPECT_TRUE(Logged("fail to map all device partition")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

TEST_F(FlashPhase, EmptyFisDirectoryIsRefusedByThePlan) {
    /* The FIS directory partition erased: its first slot starts with 0xFF. */
    for (auto &p : layout_.partitions) {
        if (p.isFis) {
            p.isFis = false;
            p.data.clear();
        }
    }
    box_.SetFlash(layout_);
    auto r = Flash(appliance::PatchSpec{});
    EXPECT_EQ(r.exitStatus, 19) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged("number of partitions = [0]")) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
}

}  // namespace
