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

TEST(UpdaterFlash, DeviceByNameUsesTheMap) {
    UPDT_FLASH_RUN flash("/volume1/upd@te");
    char rd[] = "/dev/mtd2";
    flash.mtdMap[2].device = rd;
    EXPECT_STREQ(flash.SzUPDTGetDeviceByName("rd.gz"), "/dev/mtd2");
    EXPECT_EQ(flash.SzUPDTGetDeviceByName("zImage"), nullptr); /* not mapped */
    EXPECT_EQ(flash.SzUPDTGetDeviceByName("RedBoot Config"), nullptr);
    EXPECT_EQ(flash.SzUPDTGetDeviceByName(nullptr), nullptr);
    flash.mtdMap[2].device = nullptr; /* not the run's to free */
    EXPECT_STREQ(flash.mtdMap[4].name, "FIS directory");
    EXPECT_EQ(flash.mtdMap[5].name, nullptr);
}

}  // namespace
