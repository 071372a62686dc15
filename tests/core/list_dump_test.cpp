/*
 * Joins the entries of a list into a caller's buffer with VLIBCSzListDump and checks the length
 * returned, the text and the bytes after it. The result is the length without the terminator, or
 * -1 with an error code. The tests own their lists and free them at the end.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "vlibc.h"

namespace {

// The terminator counts towards size: "ab,cd" has 5 characters and needs 6, so 5 fails and 6
// succeeds.
TEST(SzListDump, JoinsWhileTotalStaysBelowSize) {
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(VLIBCSzListPush(&list, "ab"), 0);
    ASSERT_GE(VLIBCSzListPush(&list, "cd"), 0);
    struct Case {
        const char *separator;
        int size;
        int ret;
        const char *text;
    } cases[] = {
        {",", 5, -1, nullptr},    {",", 6, 5, "ab,cd"},    {",", 3, -1, nullptr},
        {",", 2, -1, nullptr},    {"", 5, 4, "abcd"},      {"", 4, -1, nullptr},
        {" | ", 8, 7, "ab | cd"}, {" | ", 7, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.separator) + " size " + std::to_string(c.size));
        char buffer[16];
        // The filler shows a write past the end. The largest size is 8, so buffer[size] stays
        // inside the 16 bytes.
        memset(buffer, 'Z', sizeof(buffer));
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCSzListDump(list, c.separator, buffer, c.size), c.ret);
        if (c.ret < 0) {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_DUMP_TOO_LONG));
        } else {
            EXPECT_STREQ(buffer, c.text);
        }
        EXPECT_EQ(buffer[c.size], 'Z') << "wrote past size";
    }
    VLIBCSzListFree(list);
}

TEST(SzListDump, EmptyAndGapEntriesAndBadArguments) {
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    char buffer[16] = "junk";
    // One byte is enough for an empty list, since only the terminator is stored.
    EXPECT_EQ(VLIBCSzListDump(list, ",", buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    // Inserting at 2 into an empty list leaves entries 0 and 1 as empty texts. They still get
    // separators, so the dump is two commas and z, 3 characters.
    ASSERT_EQ(VLIBCSzListInsert(&list, 2, "z"), 2);
    EXPECT_EQ(VLIBCSzListDump(list, ",", buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, ",,z");
    struct Case {
        const VLIBC_SZLIST *list;
        const char *separator;
        char *buffer;
        int size;
    } cases[] = {
        {nullptr, ",", buffer, 16},
        {list, nullptr, buffer, 16},
        {list, ",", nullptr, 16},
        {list, ",", buffer, 0},
    };
    for (const auto &c : cases) {
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCSzListDump(c.list, c.separator, c.buffer, c.size), -1);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    }
    VLIBCSzListFree(list);
}

}  // namespace
