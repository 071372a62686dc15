#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "updater_flash.h"

namespace {

VORL_FIS_ENTRY Entry(const char *name) {
    VORL_FIS_ENTRY e{};
    strncpy(e.name, name, sizeof(e.name) - 1);
    return e;
}

TEST(UpdaterFlash, GetIdxByNameIsAnExactMatch) {
    std::vector<VORL_FIS_ENTRY> fis = {Entry("RedBoot Config"), Entry("RedBoot"), Entry("zImage"),
                                       Entry("FIS directory")};
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"RedBoot", 1},
        {"RedBoot Config", 0},
        {"FIS directory", 3},
        {"zImag", -1},
        {"zImage2", -1},
        {"", -1},
        {"a name of sixteen", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetIdxByName(c.name, fis.data(), static_cast<int>(fis.size())), c.want);
    }
    EXPECT_EQ(GetIdxByName(nullptr, fis.data(), 4), -1);
    EXPECT_EQ(GetIdxByName("RedBoot", nullptr, 4), -1);
    EXPECT_EQ(GetIdxByName("zImage", fis.data(), 2), -1); /* only count entries are looked at */
}

TEST(UpdaterFlash, NothingIsMappedBeforeTheMap) {
    UPDT_FLASH_RUN flash("/volume1/upd@te");
    EXPECT_EQ(flash.SzUPDTGetDeviceByName("rd.gz"), nullptr);
    EXPECT_EQ(flash.SzUPDTGetDeviceByName("RedBoot Config"), nullptr);
    EXPECT_EQ(flash.SzUPDTGetDeviceByName(nullptr), nullptr);
    EXPECT_STREQ(flash.FisDevice(), "");
    EXPECT_EQ(flash.Entries(), nullptr);
    EXPECT_EQ(flash.EntryCount(), 0);
    EXPECT_STREQ(flash.PatchDir(), "/volume1/upd@te");
}

TEST(UpdaterFlash, UsePlanTakesATableThatFits) {
    UPDT_FLASH_RUN flash("");
    PATCH_INFO table[kPatchInfoMax + 1] = {};
    table[0] = {"zImage", "zImage", 0x40000, 10, 0x20000, 1, 0, 1, 1};
    ASSERT_EQ(flash.UsePlan(table, 1, 0x10000), 0);
    ASSERT_EQ(flash.PatchInfoCount(), 1);
    EXPECT_STREQ(flash.PatchInfo()[0].partName, "zImage");
    EXPECT_EQ(flash.PatchInfo()[0].start, 0x40000u);
    EXPECT_EQ(flash.UsePlan(table, kPatchInfoMax + 1, 0x10000), -1);
    EXPECT_EQ(flash.UsePlan(nullptr, 1, 0x10000), -1);
    EXPECT_EQ(flash.PatchInfoCount(), 1); /* a refused table leaves the plan */
}

}  // namespace
