#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mtd/mtd_internal.h"

namespace {

namespace fs = std::filesystem;

class FindPartByName : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mtd_find_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        pattern_ = root_ + "/mtd*/name";
    }
    void TearDown() override { fs::remove_all(root_); }

    void Part(const std::string &dir, const std::string &content) {
        fs::create_directories(root_ + "/" + dir);
        std::ofstream(root_ + "/" + dir + "/name") << content;
    }
    int Find(const char *name) { return vorlmtd::FindPartByNameIn(pattern_.c_str(), name); }

    std::string root_;
    std::string pattern_;
};

TEST_F(FindPartByName, AscendingDeviceNumberAndPrefixMatch) {
    Part("mtd0", "RedBoot Config\n");
    Part("mtd1", "RedBoot\n");
    Part("mtd2", "zImage\n");
    Part("mtd0ro", "zImage-ro\n");
    Part("mtd9", "target2\n");
    Part("mtd10", "target\n");
    Part("mtd11", "FIS directory\n");
    Part("mtd12", "a-name-longer-than-thirty-one-characters\n");
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"RedBoot", 0}, /* "RedBoot Config" has the lower number */
        {"RedBoot C", 0},
        {"zImage", 2}, /* the read-only twin mtd0ro is not a device */
        {"target", 9}, /* mtd9 before mtd10 */
        {"target2", 9},
        {"FIS directory", 11},
        {"a-name-longer-than-thirty-one-c", 12},
        {"a-name-longer-than-thirty-one-ch", -1}, /* only 31 characters are read */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Find(c.name), c.want);
    }
}

TEST_F(FindPartByName, Errors) {
    EXPECT_EQ(Find(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));

    EXPECT_EQ(Find("RedBoot"), -1); /* no entries at all */
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_NOT_FOUND));

    Part("mtd3", "");
    EXPECT_EQ(Find("RedBoot"), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_READ_FAILED));

    Part("mtd4", "vendor\n");
    EXPECT_EQ(Find("vendor"), 4); /* the unreadable entry is skipped */
    EXPECT_EQ(Find("zImage"), -1);

    fs::create_directories(root_ + "/mtd5");
    fs::create_symlink(root_ + "/absent", root_ + "/mtd5/name");
    EXPECT_EQ(Find("zImage"), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_EQ(Find("vendor"), 4);
}

}  // namespace
