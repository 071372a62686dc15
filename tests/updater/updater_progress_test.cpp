#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "updater/updater_test_util.h"
#include "updater_progress.h"

namespace {

using updater_test::Exists;
using updater_test::ReadAll;
using updater_test::TempDir;
using updater_test::WriteAll;

/* What the upgrade service does with a record: letter, number up to the
 * second colon, rest ignored.  true when the text parses so. */
bool ParseRecord(const std::string &text, char *letter, long *value) {
    if (text.size() < 4) return false;
    if (std::string("APCRS").find(text[0]) == std::string::npos || text[1] != ':') return false;
    size_t i = 2;
    if (text[i] == '-') ++i;
    size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || i >= text.size() || text[i] != ':') return false;
    *letter = text[0];
    *value = std::stol(text.substr(2, i - 2));
    return true;
}

TEST(UPDTWriteProgress, FormatsClampsAndNeverLeavesOldDigits) {
    struct Case {
        const char *name;
        int phase;
        int value;
        const char *want; /* whole file content after writing over a longer record */
    };
    const Case cases[] = {
        {"clamped", 'P', 150, "P:100:      "},
        {"exactly 100", 'P', 100, "P:100:      "},
        {"failure code", 'A', -21, "A:-21:      "},
        {"zero over a longer record", 'C', 0, "C:0:        "},
        {"low 8 bits of the phase", 0x100 | 'R', 0, "R:0:        "},
        {"minimum is cut to the buffer", 'A', INT_MIN, "A:-2147483648: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "update.progress";
        /* The longest record of a run is 12 characters. */
        WriteAll(path, "P:100:      ");
        ASSERT_EQ(UPDTWriteProgress(path.c_str(), c.phase, c.value), 0);
        std::string got = ReadAll(path);
        EXPECT_EQ(got, c.want);
        char letter;
        long value;
        ASSERT_TRUE(ParseRecord(got, &letter, &value));
        EXPECT_EQ(value, c.value > 100 ? 100 : c.value);
        /* No stale digit within the first 12 characters after the record. */
        size_t end = got.find(':', 2) + 1;
        for (size_t i = end; i < 12 && i < got.size(); ++i) EXPECT_EQ(got[i], ' ') << i;
    }
}

TEST(UPDTWriteStatusFile, CreatesMissingFileAndOverwritesInPlace) {
    TempDir dir;
    std::string path = dir / "update.progress";
    ASSERT_EQ(UPDTWriteStatusFile(path.c_str(), "P:100:      ", 1), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(UPDTWriteStatusFile(path.c_str(), "C:0:      ", 0), 0);
    EXPECT_EQ(ReadAll(path), "C:0:        ");
}

TEST(UPDTWriteStatusFile, ReplacesAPlantedLinkNeverWritesThroughIt) {
    TempDir dir;
    std::string target = dir / "victim";
    std::string link = dir / "update.progress";
    WriteAll(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(UPDTWriteStatusFile(link.c_str(), "A:0:      ", 1), 0);
    EXPECT_EQ(ReadAll(target), "precious");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadAll(link), "A:0:      ");

    std::string dangling = dir / "dangling";
    std::string missing = dir / "created-through-link";
    ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
    EXPECT_EQ(UPDTWriteStatusFile(dangling.c_str(), "A:0:      ", 1), 0);
    EXPECT_FALSE(Exists(missing));

    EXPECT_EQ(UPDTWriteStatusFile(nullptr, "A:0:", 1), -1);
    EXPECT_EQ(UPDTWriteStatusFile(link.c_str(), nullptr, 1), -1);
    EXPECT_EQ(UPDTWriteStatusFile((dir / "no/such/dir").c_str(), "A:0:", 1), -1);
    /* What cannot be removed cannot be opened. */
    std::string full = dir / "full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    WriteAll(full + "/inside", "x");
    EXPECT_EQ(UPDTWriteStatusFile(full.c_str(), "A:0:", 1), -1);
}

/* A lock another root process holds keeps the record out (-2, the file
 * untouched); one that a process of another user holds (they can open the
 * file for reading) does not: a new file is put in its place, and the
 * holder keeps the old one. */
TEST(UPDTWriteStatusFile, LockHeldByRootGivesMinusTwoByAnotherUserIsPassedBy) {
    for (uid_t holder : {0u, 1000u}) {
        SCOPED_TRACE(holder);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        std::string path = dir / "update.progress";
        WriteAll(path, "P:40:      ");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (holder != 0 && (setgid(holder) != 0 || setuid(holder) != 0)) _exit(1);
            int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            char c = 'x';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (read(release[0], &c, 1) < 0) _exit(1);
            /* What it holds is the old file. */
            char old[12] = "";
            _exit(pread(fd, old, 5, 0) == 5 && memcmp(old, "P:40:", 5) == 0 ? 0 : 2);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        if (holder == 0) {
            EXPECT_EQ(UPDTWriteStatusFile(path.c_str(), "C:0:      ", 0), -2);
            EXPECT_EQ(UPDTWriteStatusFile(path.c_str(), "C:0:      ", 1), -2);
            EXPECT_EQ(UPDTWriteProgress(path.c_str(), 'C', 0), -2);
            EXPECT_EQ(ReadAll(path), "P:40:      ");
        } else {
            EXPECT_EQ(UPDTWriteProgress(path.c_str(), 'C', 5), 0);
            EXPECT_EQ(UPDTWriteStatusFile(path.c_str(), "R:0:      ", 0), 0);
            EXPECT_EQ(ReadAll(path), "R:0:      ");
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(st.st_nlink, 1u);
        }
        ASSERT_EQ(write(release[1], "x", 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(UPDTWriteStatusFile(path.c_str(), "C:0:      ", 0), 0);
        EXPECT_EQ(ReadAll(path), holder == 0 ? "C:0:       " : "C:0:      ");
        /* Nothing is left beside it. */
        size_t names = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
            (void)e;
            ++names;
        }
        EXPECT_EQ(names, 1u);
        for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    }
}

TEST(UPDTWriteStatusFile, PollingReaderAlwaysSeesAWholeRecordWhileTwoProcessesWrite) {
    TempDir dir;
    std::string path = dir / "update.progress";
    ASSERT_EQ(UPDTWriteProgress(path.c_str(), 'A', 0), 0);
    constexpr int kRecords = 3000;
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            /* Records of different lengths, so a torn write would show. */
            for (int i = 0; i < kRecords; ++i) {
                if (w == 0)
                    (void)UPDTWriteProgress(path.c_str(), 'P', i % 2 ? 100 : 7);
                else
                    (void)UPDTWriteProgress(path.c_str(), i % 2 ? 'A' : 'C', i % 2 ? -21 : 0);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int reads = 0, bad = 0, running = 2;
    std::string firstBad;
    while (running > 0) {
        char buf[17] = {};
        ssize_t n = pread(fd, buf, 16, 0);
        ASSERT_GE(n, 0);
        char letter;
        long value;
        ++reads;
        std::string text(buf, static_cast<size_t>(n));
        if (!ParseRecord(text, &letter, &value)) {
            if (bad++ == 0) firstBad = text;
        }
        running = 0;
        for (pid_t pid : writers) {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) ++running;
        }
    }
    close(fd);
    EXPECT_EQ(bad, 0) << "first unparsable record: [" << firstBad << "] of " << reads;
    EXPECT_GT(reads, 0);
}

TEST(UPDTLogTo, AppendsDatedLinesAndNeverTruncates) {
    TempDir dir;
    std::string path = dir / "vorlupdate.log";
    WriteAll(path, "earlier run\n");
    UPDTLogTo(path.c_str(), "Start of the update...");
    UPDTLogTo(path.c_str(), "Failed to accomplish the update! (errno = 5)");
    UPDTLogTo(path.c_str(), nullptr);
    std::string got = ReadAll(path);
    std::regex want(
        "earlier run\n"
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tStart of the update\\.\\.\\.\n"
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tFailed to accomplish the update! "
        "\\(errno = 5\\)\n");
    EXPECT_TRUE(std::regex_match(got, want)) << got;

    std::string untouched = dir / "never.log";
    UPDTLogTo(untouched.c_str(), nullptr);
    EXPECT_FALSE(Exists(untouched));
}

TEST(UPDTSetMessageIn, SecondMessageReplacesFirstAndPlantedLinkIsNotFollowed) {
    TempDir dir;
    std::string path = dir / "update.message";
    EXPECT_EQ(UPDTSetMessageIn(path.c_str(), "Please upgrade to NXM 2.1 first."), 1);
    EXPECT_EQ(UPDTSetMessageIn(path.c_str(), "Please reboot the system and upgrade immediately."),
              1);
    EXPECT_EQ(ReadAll(path), "extramsg=\"Please reboot the system and upgrade immediately.\"\n");

    std::string link = dir / "linked.message";
    std::string target = dir / "created-through-link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(UPDTSetMessageIn(link.c_str(), "Please upgrade to NXM 5.0 first."), 1);
    EXPECT_FALSE(Exists(target));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadAll(link), "extramsg=\"Please upgrade to NXM 5.0 first.\"\n");
}

}  // namespace
