/*
 * Builds a four-block flash image in memory and checks the layout parsed from it. PutSlot fills
 * 256-byte slots of a directory block, which then goes into the image's last block. The parsed
 * partitions must come back ordered by offset, not by slot.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "appliance.h"

namespace {

constexpr uint32_t kErase = 0x10000;
constexpr uint32_t kBase = 0x50000000; /* the boot loader's flash base */

// The slot must lie inside dir. Zeroing it first ends the bytes left at 0xFF.
void PutSlot(std::string &dir, size_t slot, const char *name, uint32_t base, uint32_t size) {
    char *s = dir.data() + slot * 256;
    memset(s, 0, 256);
    strncpy(s, name, 16);
    memcpy(s + 16, &base, 4);
    memcpy(s + 24, &size, 4);
    memcpy(s + 32, &size, 4);
}

/* A board's directory need not list the boot loader first: the layout is
 * taken from the boot loader's base whatever its slot. */
TEST(FlashImage, BootLoaderInAnySlotOfTheDirectory) {
    std::string image(4 * kErase, '\xFF');
    std::string dir(kErase, '\xFF');
    // Slots hold absolute addresses: kBase + kErase must come back as offset kErase.
    PutSlot(dir, 0, "zImage", kBase + kErase, 2 * kErase);
    PutSlot(dir, 1, "RedBoot", kBase, kErase);
    PutSlot(dir, 2, "FIS directory", kBase + 3 * kErase, kErase);
    image.replace(3 * kErase, kErase, dir);
    image.replace(kErase, 3, "new");

    appliance::FlashLayout layout;
    std::string why;
    ASSERT_TRUE(appliance::FlashLayoutFromImage(image, kErase, &layout, &why)) << why;
    ASSERT_EQ(layout.partitions.size(), 3u);
    EXPECT_EQ(layout.partitions[0].name, "RedBoot");
    EXPECT_EQ(layout.partitions[0].offset, 0u);
    EXPECT_EQ(layout.partitions[1].name, "zImage");
    EXPECT_EQ(layout.partitions[1].offset, kErase);
    EXPECT_EQ(layout.partitions[1].data.substr(0, 3), "new");
    EXPECT_EQ(layout.partitions[2].name, "FIS directory");
    EXPECT_TRUE(layout.partitions[2].isFis);
    EXPECT_EQ(layout.chipSize, 4 * kErase);
}

}  // namespace
