/*
 * Tests VLIBCDirEnum, which adds the names in a directory to a string list the caller owns. One
 * test compares a full listing with a listing of directories only, the other goes through the
 * failures and the error state they leave.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

// Copies the strings out, so the result can be compared as one value and does not depend on the
// list staying alive.
std::vector<std::string> Entries(const VLIBC_SZLIST *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) out.emplace_back(VLIBCSzListGet(list, i));
    return out;
}

TEST(DirEnum, ListsEntriesOrOnlyDirectories) {
    coretest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "d1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d2").c_str(), 0755), 0);
    coretest::WriteAll(dir / "f1", "x");
    // The link points to a directory, yet the directories-only case must leave it out: the entry's
    // own type decides, not its target's.
    ASSERT_EQ(symlink("d1", (dir / "link").c_str()), 0);
    struct Case {
        int flags;
        std::vector<std::string> want;
    } cases[] = {
        {0, {"already", "d1", "d2", "f1", "link"}},
        {VLIBC_DIR_ONLY_DIRS, {"already", "d1", "d2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
        // Byte order fixes the sequence, which readdir does not promise. The entry pushed
        // beforehand is sorted in with the rest and counted in the return value: 5 with flags 0,
        // for four names plus "already".
        list->order = VLIBC_SZLIST_ORDER_BYTES;
        ASSERT_GE(VLIBCSzListPush(&list, "already"), 0);
        EXPECT_EQ(VLIBCDirEnum(dir.path().c_str(), &list, c.flags),
                  static_cast<int>(c.want.size()));
        EXPECT_EQ(Entries(list), c.want);
        VLIBCSzListFree(list);
    }
}

TEST(DirEnum, Failures) {
    coretest::TempDir dir;
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    // Cleared first, so that the code read below must come from this call.
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCDirEnum((dir / "missing").c_str(), &list, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_STREQ(VLIBCErrGetFile(), "dir_enum.cpp");
    EXPECT_EQ(VLIBCDirEnum(nullptr, &list, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_EQ(VLIBCDirEnum(dir.path().c_str(), nullptr, 0), -1);
    // None of the failed calls may leave an entry behind.
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

}  // namespace
