/*
 * Compares the value of a key in a file with an expected text, and shows when
 * VLIBCFileCheckKeyValue returns 1, 0 or the caller's default.
 */
#include <gtest/gtest.h>

#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

// The default is returned only if the file was read and the key is absent. A missing file, a null
// argument or a value too long gives 0, whatever the default. Using 7 as the default keeps it
// apart from both real answers.
TEST(FileCheckKeyValue, Table) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    std::string missing = dir / "missing";
    coretest::WriteAll(path, "on=\"yes\"\noff=no\nlong=" + std::string(600, 'y') + "\nempty=\n");
    struct Case {
        const char *path;
        const char *key;
        const char *expected;
        int defaultValue;
        int want;
    } cases[] = {
        {path.c_str(), "on", "yes", 7, 1},
        {path.c_str(), "off", "yes", 7, 0},
        {path.c_str(), "empty", "", 7, 1},
        {path.c_str(), "absent", "yes", 7, 7},
        {path.c_str(), "absent", "yes", 0, 0},
        {path.c_str(), "long", "yes", 7, 0}, /* does not fit 512 bytes: an error */
        {missing.c_str(), "on", "yes", 7, 0},
        {nullptr, "on", "yes", 7, 0},
        {path.c_str(), "on", nullptr, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " " + c.key + " default " +
                     std::to_string(c.defaultValue));
        EXPECT_EQ(VLIBCFileCheckKeyValue(c.path, c.key, c.expected, c.defaultValue), c.want);
    }
}

}  // namespace
