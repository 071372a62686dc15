#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

TEST(FileTouch, CreatesMissingKeepsExistingRefusesOthers) {
    coretest::TempDir dir;
    coretest::WriteAll(dir / "existing", "content");
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("existing", (dir / "good-link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    struct Case {
        const char *name;
        int ret;
        bool regularAfter;
        const char *content;
    } cases[] = {
        {"new", 0, true, ""},
        {"existing", 0, true, "content"},
        {"good-link", 0, true, "content"},
        {"subdir", -1, false, nullptr},
        {"dangling", -1, false, nullptr},
        {"missing-dir/new", -1, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileTouch(path.c_str()), c.ret);
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), c.regularAfter);
        if (c.content != nullptr) {
            EXPECT_EQ(coretest::ReadAll(path), c.content);
        }
        if (c.ret < 0) {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
        }
    }
    /* The dangling link was not followed. */
    EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

}  // namespace
