// Volume path kinds and numbers.
#include <limits.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vlibc.h"
#include "vlibc_service.h"

namespace {

// The text between "/volume" and the number picks the kind, and the number must be followed by a
// slash or the end, so /volume1a is refused. Numbers out of range are clamped and not refused, on
// the negative side as well.
TEST(VolumePathParse, KindsAndNumbers) {
    struct Case {
        const char *path;
        int want;
        int number;
        int kind;
    } cases[] = {
        {"/volume12/share", 1, 12, VOLUME_PATH_INTERNAL},
        {"/volume1", 1, 1, VOLUME_PATH_INTERNAL},
        {"/volume1a", 0, 0, 0},
        {"/volume", 0, 0, 0},
        {"/volume/x", 0, 0, 0},
        {"/volumeUSB3/usbshare", 1, 3, VOLUME_PATH_USB},
        {"/volumeX2", 1, 2, VOLUME_PATH_EUNIT},
        {"/volumeSATA1/satashare", 1, 1, VOLUME_PATH_SATA},
        {"/volumeGluster4", 1, 4, VOLUME_PATH_GLUSTER},
        {"/volume99999999999999999999", 1, INT_MAX, VOLUME_PATH_INTERNAL},
        {"/volumeUSB-99999999999999999999", 1, INT_MIN, VOLUME_PATH_USB},
        {"/mnt/volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Starting values that no row expects, so a match has to fill in both fields.
        VOLUME_PATH_INFO info{-5, -5};
        EXPECT_EQ(VORLVolumePathParse(c.path, &info), c.want);
        if (c.want == 1) {
            EXPECT_EQ(info.number, c.number);
            EXPECT_EQ(info.kind, c.kind);
        }
    }
    VOLUME_PATH_INFO info{};
    EXPECT_EQ(VORLVolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_EQ(VORLVolumePathParse("/volume1", nullptr), -1);
}

// 0 stands for failure, with the error code giving the cause.
TEST(FsGetFsAvailSize, MatchesStatfsAndFailsToZero) {
    char tmpl[] = "/tmp/availsize.XXXXXX";
    // mkdtemp writes the chosen name into tmpl, which therefore has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    struct statfs st = {};
    ASSERT_EQ(statfs(tmpl, &st), 0);
    unsigned long long got = VLIBCFsGetFsAvailSize(tmpl);
    EXPECT_GT(got, 0u);
    // Free space can change between the two calls, so the test asks for a whole number of blocks
    // and not for an equal amount.
    EXPECT_EQ(got % static_cast<unsigned long long>(st.f_bsize), 0u);
    EXPECT_EQ(VLIBCFsGetFsAvailSize("/nonexistent/availsize/path"), 0u);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_STAT_FAILED));
    EXPECT_EQ(VLIBCFsGetFsAvailSize(nullptr), 0u);
    rmdir(tmpl);
}

}  // namespace
