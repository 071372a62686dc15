/*
 * Calls VLIBCFileTouch on names of different kinds and checks what stands there afterwards. A
 * regular file keeps its content, while a link, a fifo or an empty directory gives way to an empty
 * regular file. Where that is impossible the call returns -1 and sets ERR_OPEN_FAILED.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

TEST(FileTouch, KeepsOwnFileReplacesAnythingElse) {
    coretest::TempDir dir;
    coretest::WriteAll(dir / "existing", "content");
    coretest::WriteAll(dir / "target", "target");
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "full").c_str(), 0755), 0);
    // A directory with an entry cannot be removed by rmdir, so full must survive with its content.
    coretest::WriteAll(dir / "full/inside", "x");
    ASSERT_EQ(symlink("target", (dir / "good-link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        const char *name;
        int ret;
        bool regularAfter;
        const char *content;
    } cases[] = {
        {"new", 0, true, ""},         {"existing", 0, true, "content"},
        {"good-link", 0, true, ""},   {"subdir", 0, true, ""},
        {"dangling", 0, true, ""},    {"fifo", 0, true, ""},
        {"full", -1, false, nullptr}, {"missing-dir/new", -1, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        // Clears the code so that a failure must set it anew.
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileTouch(path.c_str()), c.ret);
        struct stat st;
        // lstat looks at the name itself; stat would follow a surviving good-link to its target
        // and report a regular file.
        EXPECT_EQ(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), c.regularAfter);
        if (c.content != nullptr) {
            EXPECT_EQ(coretest::ReadAll(path), c.content);
        }
        if (c.ret < 0) {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
        }
    }
    /* Links were removed, never followed. */
    EXPECT_EQ(coretest::ReadAll(dir / "target"), "target");
    EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(coretest::ReadAll(dir / "full/inside"), "x");
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

}  // namespace
