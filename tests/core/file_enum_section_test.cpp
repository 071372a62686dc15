/*
 * Tests VLIBCFileEnumSection, which appends the names of a file's [section] headers to a string
 * list. The first test runs one file with many header forms through it, the second tries the
 * length limit and the error codes. Entries turns the list into a vector for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

std::vector<std::string> Entries(const VLIBC_SZLIST *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) out.emplace_back(VLIBCSzListGet(list, i));
    return out;
}

// Names keep the file's order behind the existing entry, and the returned 6 counts that entry too.
// An indented header, one without a closing bracket and one with text after it are passed over.
// Blanks inside the brackets and blanks or a CR after them are dropped. Only the outer brackets
// go, so "[[nested]]" gives "[nested]" and "[]" an empty name.
TEST(FileEnumSection, AppendsHeaderNames) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    coretest::WriteAll(path,
                       "top=1\n"
                       "[general]\n"
                       "a=1\n"
                       "  [indented]\n"
                       "[ spaced name ]  \r\n"
                       "[broken\n"
                       "[x] trailing\n"
                       "[[nested]]\n"
                       "#[comment]\n"
                       "[]\n"
                       "[last]");
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    ASSERT_GE(VLIBCSzListPush(&list, "before"), 0);
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &list), 6);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"before", "general", "spaced name",
                                                       "[nested]", "", "last"}));
    VLIBCSzListFree(list);
}

// The limit applies to the whole header line, brackets included: 1023 characters pass and 1024 do
// not. An overlong header fails the call with -1 instead of being skipped; the 3 stands for first,
// the long name and after.
TEST(FileEnumSection, HeaderLengthLimitAndErrors) {
    coretest::TempDir dir;
    struct Case {
        size_t headerLength;
        int ret;
    } cases[] = {{1023, 3}, {1024, -1}, {5000, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headerLength);
        std::string path = dir / "conf";
        std::string header(c.headerLength, 'n');
        // The brackets replace the first and last character, so the line keeps exactly
        // headerLength characters.
        header.front() = '[';
        header.back() = ']';
        coretest::WriteAll(path, "[first]\n" + header + "\n[after]\n");
        PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
        EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &list), c.ret);
        VLIBCSzListFree(list);
    }
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCFileEnumSection((dir / "missing").c_str(), &list), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    // A directory is refused with the same code as a file that does not exist.
    EXPECT_EQ(VLIBCFileEnumSection(dir.path().c_str(), &list), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_EQ(VLIBCFileEnumSection(nullptr, &list), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    // Still empty after the three failures.
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

}  // namespace
