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
        {"RedBoot", 1}, {"RedBoot Config", 0}, {"FIS directory", 3}, {"zImag", -1},
        {"zImage2", -1}, {"", -1}, {"a name of sixteen", -1},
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
    char rd[] = "/dev/mtd2";
    gMtdMap[2].device = rd;
    EXPECT_STREQ(SzUPDTGetDeviceByName("rd.gz"), "/dev/mtd2");
    EXPECT_EQ(SzUPDTGetDeviceByName("zImage"), nullptr); /* not mapped */
    EXPECT_EQ(SzUPDTGetDeviceByName("RedBoot Config"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    gMtdMap[2].device = nullptr;
    EXPECT_STREQ(gMtdMap[4].name, "FIS directory");
    EXPECT_EQ(gMtdMap[5].name, nullptr);
}

}  // namespace
