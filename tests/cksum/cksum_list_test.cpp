/*
 * Covers the pieces that checksum lists are made of: finding a line, formatting one, writing a
 * list, and summing one file or several. The write test closes the circle, as a sum taken from a
 * file goes into a list that cksum_check_dir then accepts. The tests for several files use the
 * single-file sums as their reference.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <climits>
#include <string>

#include "updater/updater_test_util.h"
#include "vlibc.h"
#include "vorlcksum.h"

namespace {

using updater_test::ReadAll;
using updater_test::TempDir;
using updater_test::WriteAll;

// The lookup skips lines it cannot parse: "big" is found although "bad line" and "9 x zImage" come
// before it. Its CRC has 23 digits and comes back as ULONG_MAX instead of failing.
TEST(CksumListFind, ExactNameFieldAsACopyReadsIt) {
    TempDir dir;
    std::string list = dir / "list";
    WriteAll(list,
             "12 34 a b\r\n  56\t78  zImage\nbad line\n9 x zImage\n1 2 zImage\n"
             "99999999999999999999999 5 big\n");
    struct Case {
        const char *name;
        int rc;
        unsigned long crc;
        unsigned long long bytes;
    } cases[] = {
        {"zImage", 0, 56, 78}, /* the first line naming it, blanks before the CRC */
        {"a b", 0, 12, 34},    /* the name up to the line end, CR dropped */
        {"Image", -1, 0, 0},   /* names compare whole */
        {"big", 0, ULONG_MAX, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 0 lets the "Image" case show that a failed lookup leaves both outputs
        // alone.
        unsigned long crc = 0;
        unsigned long long bytes = 0;
        ASSERT_EQ(cksum_list_find(list.c_str(), c.name, &crc, &bytes), c.rc);
        EXPECT_EQ(crc, c.crc);
        EXPECT_EQ(bytes, c.bytes);
    }
    unsigned long crc = 0;
    // A missing list gives the same -1 as a missing name.
    EXPECT_EQ(cksum_list_find((dir / "none").c_str(), "zImage", &crc, nullptr), -1);
}

TEST(CksumLineFormat, TheListsFormOrNothingWhenItDoesNotFit) {
    const VORL_CKSUM_LINE line = {4294967295ull, 18, "a b"};
    char buf[32];
    // The return value is the length without the NUL: 10 digits, a blank, 2 digits, a blank and 3
    // characters make 17. The smallest buffer that works is therefore 18 bytes.
    ASSERT_EQ(cksum_line_format(&line, buf, sizeof(buf)), 17);
    EXPECT_STREQ(buf, "4294967295 18 a b");
    EXPECT_EQ(cksum_line_format(&line, buf, 17), -1); /* no room for its NUL */
    const VORL_CKSUM_LINE unnamed = {1, 2, nullptr};
    EXPECT_EQ(cksum_line_format(&unnamed, buf, sizeof(buf)), -1);
}

TEST(CksumListWrite, LinesTheVerificationAccepts) {
    TempDir dir;
    WriteAll(dir / "zImage", "kernel image bytes");
    VORL_CKSUM_SUM sum;
    ASSERT_EQ(cksum_sum_file((dir / "zImage").c_str(), &sum), 0);
    EXPECT_EQ(sum.bytes, 18u);
    EXPECT_EQ(sum.started, 1);
    // The line holds the bare name, though the sum was taken through the full path, because the
    // check looks names up inside the directory it is given.
    const VORL_CKSUM_LINE lines[] = {{sum.crc, sum.bytes, "zImage"}};
    std::string list = dir / "checksum.vorl";
    ASSERT_EQ(cksum_list_write(list.c_str(), lines, 1), 0);
    EXPECT_EQ(ReadAll(list), std::to_string(sum.crc) + " 18 zImage\n");
    struct stat st;
    ASSERT_EQ(stat(list.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so these must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(cksum_check_dir(dir.path().c_str()), 0);

    // The list stays as written and only the file changes, so success above cannot come from a
    // check that accepts any sum.
    WriteAll(dir / "zImage", "another kernel");
    EXPECT_NE(cksum_check_dir(dir.path().c_str()), 0) << "the written sum is the file's";
}

// A missing file is reported as EIO, not ENOENT, because it is the tool that failed. started set
// to 1 together with a nonzero status says that cksum ran and gave an error.
TEST(CksumSumFile, FailureSaysWhatTheToolDid) {
    TempDir dir;
    VORL_CKSUM_SUM sum;
    EXPECT_EQ(cksum_sum_file((dir / "missing").c_str(), &sum), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sum.started, 1);
    EXPECT_NE(sum.status, 0) << "cksum fails on a missing file";
}

TEST(CksumSumFiles, OneRunGivesEachFileTheSumItHasAlone) {
    TempDir dir;
    WriteAll(dir / "a", "first copy");
    WriteAll(dir / "b c", "second copy, a longer one");
    WriteAll(dir / "d", "");
    std::string paths[] = {dir / "a", dir / "b c", dir / "d", dir / "missing"};
    const char *args[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str()};
    VORL_CKSUM_SUM alone[3];
    // Stops before index 3, the missing file, which is kept for the second half.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cksum_sum_file(args[i], &alone[i]), 0) << args[i];
    VORL_CKSUM_SUM sums[4];
    ASSERT_EQ(cksum_sum_files(args, 3, sums), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sums[i].crc, alone[i].crc) << args[i];
        EXPECT_EQ(sums[i].bytes, alone[i].bytes) << args[i];
    }
    EXPECT_EQ(sums[1].bytes, 25u);
    /* One file the tool cannot sum: the others still get theirs, it gets
     * the tool's failure. */
    const char *withMissing[] = {args[0], args[3], args[1]};
    // Results go by position in the argument array. Here "b c" is third, so sums[2] is compared
    // with alone[1]. The call as a whole returns -1, and only the status of each entry tells which
    // file failed; sums[1] still held a good result from the first run and has to be overwritten.
    EXPECT_EQ(cksum_sum_files(withMissing, 3, sums), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sums[0].status, 0);
    EXPECT_EQ(sums[0].crc, alone[0].crc);
    EXPECT_NE(sums[1].status, 0);
    EXPECT_EQ(sums[2].status, 0);
    EXPECT_EQ(sums[2].crc, alone[1].crc);
}

}  // namespace
