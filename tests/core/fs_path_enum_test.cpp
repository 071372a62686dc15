// Mount points from a mounts file: aufs never, prefix and rw/ro filters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_volume_test_util.h"
#include "volume_internal.h"

namespace {

// Runs one made-up mounts file through different filters, so the result does not depend on the
// machine. The names must come back in file order.
TEST(FsPathEnum, FiltersByTypePrefixAndAccess) {
    svtest::TempDir dir;
    // /volume1 appears twice, as aufs and as ext4, and must be listed once. The text \040 is how a
    // mounts file writes a space, and it must come back decoded as "usb share".
    std::string mounts = dir.Write("mounts",
                                   "/dev/md0 / ext4 rw,relatime 0 0\n"
                                   "none /volume1 aufs rw 0 0\n"
                                   "/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
                                   "/dev/md3 /volume2 btrfs ro,relatime 0 0\n"
                                   "/dev/sdq1 /volumeUSB1/usb\\040share vfat rw 0 0\n"
                                   "tmpfs /tmp tmpfs rw 0 0\n");
    struct Case {
        const char *name;
        const char *prefix;
        unsigned flags;
        // Passes a null filter instead of an empty one, which lets / and /tmp through as well.
        bool noFilter;
        std::vector<std::string> want;
    } cases[] = {
        {"no filter",
         nullptr,
         0,
         true,
         {"/", "/volume1", "/volume2", "/volumeUSB1/usb share", "/tmp"}},
        {"prefix", "/volume", 0, false, {"/volume1", "/volume2", "/volumeUSB1/usb share"}},
        {"prefix rw", "/volume", FS_PATH_FILTER_RW, false, {"/volume1", "/volumeUSB1/usb share"}},
        {"prefix ro", "/volume", FS_PATH_FILTER_RO, false, {"/volume2"}},
        {"rw or ro",
         "/volume",
         FS_PATH_FILTER_RW | FS_PATH_FILTER_RO,
         false,
         {"/volume1", "/volume2", "/volumeUSB1/usb share"}},
        {"prefix without match", "/nothing", 0, false, {}},
    };
    // The prefix is compared as plain text, so /volume also matches /volumeUSB1. Flags of 0 do not
    // restrict access, and RW with RO together accepts either, so those two rows want the same
    // three names.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        FS_PATH_FILTER filter{c.prefix, c.flags};
        int n = vlibc::FsPathEnumIn(mounts.c_str(), &list, c.noFilter ? nullptr : &filter);
        // The return value counts the names added, which equals the list's size because the list
        // starts empty.
        EXPECT_EQ(n, static_cast<int>(c.want.size()));
        std::vector<std::string> got;
        for (int i = 0; i < list->count; ++i) got.emplace_back(VLIBCSzListGet(list, i));
        EXPECT_EQ(got, c.want);
        VLIBCSzListFree(list);
    }
}

// A file that cannot be opened and a null list both return -1 and differ in the error code. The
// second call uses the same absent file, so the arguments must be checked before the open.
TEST(FsPathEnum, MissingFileAndBadArguments) {
    svtest::TempDir dir;
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(vlibc::FsPathEnumIn((dir / "absent").c_str(), &list, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_EQ(vlibc::FsPathEnumIn((dir / "absent").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    VLIBCSzListFree(list);
}

TEST(FsPathEnum, RealProcMountsListsRoot) {
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    // Goes through the public call, which takes no file name, so the exact count is unknown; any
    // running system has a root mount to look for.
    ASSERT_GT(VLIBCFsPathEnum(&list, nullptr), 0);
    EXPECT_GE(VLIBCSzListFind(list, "/"), 0);
    VLIBCSzListFree(list);
}

}  // namespace
