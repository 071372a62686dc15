/*
 * Covers opening and reading of files under a size limit: opening a descriptor, reading a file's
 * start, opening a stream and reading line by line. The first two share the refusal of anything
 * but a regular file within the bound, and report the reason in errno next to the library's own
 * error. The stream goes on enforcing its bound after the open, and the line reader limits each
 * line instead of the file. Rows with a fifo would hang the test if a call waited for a writer.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

struct Case {
    const char *name;
    std::function<std::string(const std::string &dir)> plant; /* the path to open */
    // The largest size accepted, itself included: with 5, a file of five bytes opens and one of
    // six gives EFBIG.
    uint64_t bound;
    int wantErrno; /* 0: opened */
};

TEST(FileOpenRegular, OnlyRegularFilesWithinTheBoundAndNeverWaits) {
    const Case cases[] = {
        {"regular file",
         [](const std::string &d) {
             coretest::WriteAll(d + "/f", "12345");
             return d + "/f";
         },
         5, 0},
        {"one byte over",
         [](const std::string &d) {
             coretest::WriteAll(d + "/f", "123456");
             return d + "/f";
         },
         5, EFBIG},
        {"link to a regular file",
         [](const std::string &d) {
             coretest::WriteAll(d + "/f", "x");
             EXPECT_EQ(symlink("f", (d + "/l").c_str()), 0);
             return d + "/l";
         },
         5, 0},
        {"missing", [](const std::string &d) { return d + "/none"; }, 5, ENOENT},
        {"directory", [](const std::string &d) { return d; }, 1u << 20, EINVAL},
        {"fifo",
         [](const std::string &d) {
             // Nobody writes to this fifo, so an ordinary blocking open for reading would never
             // return.
             EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
             return d + "/fifo";
         },
         1u << 20, EINVAL},
        {"link to /dev/zero",
         [](const std::string &d) {
             // A device reports no useful size, so it passes the bound though its data never ends;
             // the file type has to refuse it.
             EXPECT_EQ(symlink("/dev/zero", (d + "/zero").c_str()), 0);
             return d + "/zero";
         },
         1u << 20, EINVAL},
        {"/proc value", [](const std::string &) { return std::string("/proc/self/status"); },
         1u << 20, 0},
    };
    // The last row is a regular file that reports size 0 although it has content, and it must
    // still open.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir dir;
        std::string path = c.plant(dir / "");
        errno = 0;
        int fd = VLIBCFileOpenRegular(path.c_str(), c.bound);
        if (c.wantErrno != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.wantErrno);
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
            continue;
        }
        ASSERT_GE(fd, 0);
        // The caller gets a blocking descriptor, even if the open itself had to avoid waiting.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
}

// The read of a file's start goes through the same checks, reads once into
// the buffer (cut to its size), and leaves no descriptor behind.
TEST(FileReadRegular, TheStartOfARegularFileOnly) {
    struct ReadCase {
        const char *name;
        std::function<std::string(const std::string &dir)> plant;
        uint64_t bound;
        size_t bufSize;
        ssize_t want; /* -1: refused with wantErrno */
        const char *wantText;
        int wantErrno;
    } cases[] = {
        {"whole file",
         [](const std::string &d) {
             coretest::WriteAll(d + "/f", "ab\ncd\n");
             return d + "/f";
         },
         16, 64, 6, "ab\ncd\n", 0},
        {"cut to the buffer",
         [](const std::string &d) {
             // A buffer of 4 takes three characters and the closing NUL, so "12345" comes back as
             // "123" with the result 3.
             coretest::WriteAll(d + "/f", "12345");
             return d + "/f";
         },
         16, 4, 3, "123", 0},
        {"empty",
         [](const std::string &d) {
             coretest::WriteAll(d + "/f", "");
             return d + "/f";
         },
         16, 8, 0, "", 0},
        {"over the bound",
         [](const std::string &d) {
             // Six bytes would fit the buffer of 64, but the bound of 5 applies to the file, so
             // nothing is read.
             coretest::WriteAll(d + "/f", "123456");
             return d + "/f";
         },
         5, 64, -1, "", EFBIG},
        {"missing", [](const std::string &d) { return d + "/none"; }, 5, 8, -1, "", ENOENT},
        {"fifo without a writer",
         [](const std::string &d) {
             EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
             return d + "/fifo";
         },
         1u << 20, 8, -1, "", EINVAL},
        {"link to /dev/zero",
         [](const std::string &d) {
             EXPECT_EQ(symlink("/dev/zero", (d + "/zero").c_str()), 0);
             return d + "/zero";
         },
         1u << 20, 8, -1, "", EINVAL},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir dir;
        std::string path = c.plant(dir / "");
        // dup returns the lowest free number, so getting the same number after the call means that
        // no descriptor stayed open.
        int probe = dup(0); /* the lowest free descriptor before */
        ASSERT_GE(probe, 0);
        close(probe);
        char buf[64];
        // The fill has no NUL, so the string comparison below holds only if the call ended the
        // text itself. That includes refusals, which must leave an empty string.
        memset(buf, 'x', sizeof(buf));
        errno = 0;
        EXPECT_EQ(VLIBCFileReadRegular(path.c_str(), c.bound, buf, c.bufSize), c.want);
        EXPECT_STREQ(buf, c.wantText);
        if (c.want < 0) {
            EXPECT_EQ(errno, c.wantErrno);
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
        }
        int after = dup(0);
        EXPECT_EQ(after, probe) << "a descriptor was left open";
        close(after);
    }
}

TEST(FileOpenText, StopsAFileThatGrowsPastItsBound) {
    coretest::TempDir dir;
    std::string path = dir / "growing";
    coretest::WriteAll(path, "0123456789");
    // Ten bytes pass the bound of 12 at open time; the file then has sixteen. The stream must
    // deliver twelve and then report an error, not a normal end, so a caller can tell a cut file
    // from a whole one.
    FILE *f = VLIBCFileOpenText(path.c_str(), 12);
    ASSERT_NE(f, nullptr);
    coretest::WriteAll(path, "0123456789abcdef"); /* grows while open */
    char buf[64];
    size_t got = fread(buf, 1, sizeof(buf), f);
    EXPECT_EQ(got, 12u);
    EXPECT_TRUE(ferror(f));
    EXPECT_EQ(fclose(f), 0);

    /* Exactly at the bound is the whole file. */
    coretest::WriteAll(path, "0123456789ab");
    f = VLIBCFileOpenText(path.c_str(), 12);
    ASSERT_NE(f, nullptr);
    got = fread(buf, 1, sizeof(buf), f);
    EXPECT_EQ(got, 12u);
    EXPECT_FALSE(ferror(f));
    EXPECT_TRUE(feof(f));
    EXPECT_EQ(fclose(f), 0);

    EXPECT_EQ(VLIBCFileOpenText((dir / "none").c_str(), 12), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileReadLine, LinesUpToTheBound) {
    constexpr size_t kMax = 8; /* bytes of a line, its newline included */
    // With a limit of 8, "1234567\n" just fits and "12345678\n" has nine bytes and fails. Without
    // the newline "12345678" fits again, as the limit counts bytes and not characters before a
    // newline.
    struct Row {
        const char *name;
        std::string text;
        std::vector<std::string> lines; /* read before the end */
        bool fails;                     /* then -2 instead of -1 */
    } rows[] = {
        {"empty", "", {}, false},
        {"line of the bound", "1234567\n", {"1234567\n"}, false},
        {"line one over", "12345678\n", {}, true},
        {"last line without newline", "ab\n12345678", {"ab\n", "12345678"}, false},
        {"last line over without newline", "123456789", {}, true},
        {"after good lines", "a\nb\n123456789\nc\n", {"a\n", "b\n"}, true},
        {"NUL bytes", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        coretest::TempDir dir;
        coretest::WriteAll(dir / "f", r.text);
        FILE *f = fopen((dir / "f").c_str(), "r");
        ASSERT_NE(f, nullptr);
        // Starts with no buffer, so the call has to allocate one. The same pointer and size go
        // into later calls, and the caller frees the buffer once at the end, after a failure too.
        char *line = nullptr;
        size_t cap = 0;
        std::vector<std::string> got;
        ssize_t n;
        while ((n = VLIBCFileReadLine(f, &line, &cap, kMax)) >= 0) {
            // Built from the returned length, because a line may contain NUL bytes that would cut
            // a C string short.
            got.push_back(std::string(line, static_cast<size_t>(n)));
            // The buffer may be one byte larger than the longest line, here 9, however long the
            // input is.
            EXPECT_LE(cap, kMax + 1);
        }
        EXPECT_EQ(got, r.lines);
        // n still holds the value that ended the loop: -1 at the end of the file, -2 for a line
        // that is too long. In the row with good lines first, "c\n" after the long line is not
        // read.
        EXPECT_EQ(n, r.fails ? -2 : -1);
        if (r.fails) {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_READ_FAILED));
        }
        free(line);
        fclose(f);
    }
}

}  // namespace
