/* Flags and working directories at fixed names that others may create
 * first, and who holds a lock on a file. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

// chown to this user, and the switch to it in HoldLock, need the tests to run as root.
constexpr uid_t kOtherUser = 1000;

using Plant = std::function<void(const std::string &path, const std::string &dir)>;

// The functions from here to LinkToOwnDir each prepare one starting state at path p; d is the
// directory around it, where targets of links are put.
void Nothing(const std::string &, const std::string &) {}
void OwnFile(const std::string &p, const std::string &) { coretest::WriteAll(p, ""); }
void OtherUsersFile(const std::string &p, const std::string &) {
    coretest::WriteAll(p, "");
    ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
}
void LinkToOwnFile(const std::string &p, const std::string &d) {
    coretest::WriteAll(d + "/victim", "victim");
    ASSERT_EQ(symlink((d + "/victim").c_str(), p.c_str()), 0);
}
// The file has the right owner and type, but two names, so its link count is 2.
void HardLinkToOwnFile(const std::string &p, const std::string &d) {
    coretest::WriteAll(d + "/victim", "victim");
    ASSERT_EQ(link((d + "/victim").c_str(), p.c_str()), 0);
}
void OwnDir(const std::string &p, const std::string &) {
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    // A marker: if it is still there after the call, the directory was kept and not made again.
    coretest::WriteAll(p + "/kept", "kept");
}
void OtherUsersDir(const std::string &p, const std::string &) {
    ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
    // A second level with a file inside means that removing one empty directory is not enough to
    // replace this one.
    ASSERT_EQ(mkdir((p + "/sub").c_str(), 0777), 0);
    coretest::WriteAll(p + "/sub/planted", "x");
    ASSERT_EQ(chown((p + "/sub/planted").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown((p + "/sub").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
}
void OwnDirOthersMayWrite(const std::string &p, const std::string &) {
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    // The mode given to mkdir is cut by the umask, while chmod sets 0777 exactly, so others really
    // may write here.
    ASSERT_EQ(chmod(p.c_str(), 0777), 0);
}
void LinkToOwnDir(const std::string &p, const std::string &d) {
    ASSERT_EQ(mkdir((d + "/target").c_str(), 0755), 0);
    coretest::WriteAll(d + "/target/victim", "victim");
    ASSERT_EQ(symlink((d + "/target").c_str(), p.c_str()), 0);
}

TEST(FileIsOwnFlag, OnlyOurOwnRegularFileWithOneLinkCounts) {
    const struct {
        const char *name;
        Plant plant;
        int want;
    } cases[] = {
        {"missing", Nothing, 0},
        {"own file", OwnFile, 1},
        {"another user's file", OtherUsersFile, 0},
        {"link to an own file", LinkToOwnFile, 0},
        {"hard link to an own file", HardLinkToOwnFile, 0},
        {"directory", OwnDir, 0},
        {"fifo",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir dir;
        const std::string path = dir / ".flag";
        ASSERT_NO_FATAL_FAILURE(c.plant(path, dir.path()));
        EXPECT_EQ(VLIBCFileIsOwnFlag(path.c_str()), c.want);
        if (c.want == 0 && c.plant != nullptr) {
            /* Ignored, not removed. */
            struct stat st;
            // The row "missing" is the one where lstat must fail. In the other rows the entry has
            // to be there still, and lstat sees a link itself, not its target.
            EXPECT_EQ(lstat(path.c_str(), &st) == 0, std::string(c.name) != "missing");
        }
    }
    EXPECT_EQ(VLIBCFileIsOwnFlag(nullptr), 0);
}

TEST(DirMakeOwn, OurOwnDirectoryIsKeptAnythingElseIsMadeAnew) {
    const struct {
        const char *name;
        Plant plant;
        // True for one row, the own directory that others may not write to; the file kept inside
        // it is what the test looks for.
        bool kept; /* the directory and what it holds stay */
    } cases[] = {
        {"missing", Nothing, false},
        {"own directory", OwnDir, true},
        {"another user's directory with files", OtherUsersDir, false},
        {"own directory others may write to", OwnDirOthersMayWrite, false},
        {"link to a directory", LinkToOwnDir, false},
        {"own file", OwnFile, false},
        {"link to a file", LinkToOwnFile, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir dir;
        const std::string path = dir / "work";
        ASSERT_NO_FATAL_FAILURE(c.plant(path, dir.path()));
        // 022 takes nothing away from 0755, so the mode check below does not depend on the umask
        // the tests were started with.
        mode_t old = umask(022);
        EXPECT_EQ(VLIBCDirMakeOwn(path.c_str(), 0755), 0);
        umask(old);
        struct stat st;
        // With stat, a link to a directory would pass as a directory; lstat demands a real one at
        // the path.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(access((path + "/kept").c_str(), F_OK) == 0, c.kept);
        // sub is planted in the other user's directory, so its absence shows that none of that
        // tree was taken over.
        EXPECT_NE(access((path + "/sub").c_str(), F_OK), 0);
        /* Victims behind links untouched, nothing left beside the name. */
        if (access((dir / "victim").c_str(), F_OK) == 0) {
            EXPECT_EQ(coretest::ReadAll(dir / "victim"), "victim");
        }
        if (access((dir / "target").c_str(), F_OK) == 0) {
            EXPECT_EQ(coretest::ReadAll(dir / "target/victim"), "victim");
        }
        // Counts what lies beside the planted targets. The result must be 1, for work itself; an
        // old directory moved aside or a temporary name left behind would make it 2.
        int names = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
            const std::string n = e.path().filename();
            names += n != "victim" && n != "target";
        }
        EXPECT_EQ(names, 1);
    }
    EXPECT_EQ(VLIBCDirMakeOwn(nullptr, 0755), -1);
}

/* A child that takes an exclusive flock on path as uid, then (with
 * handOver) forks a grandchild that keeps the open file and ends itself, as
 * flock(1) in a shell leaves a lock whose taker is gone.  Returns the pid
 * that holds it. */
pid_t HoldLock(const std::string &path, uid_t uid, bool handOver, int *release) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Without this close the child, and a grandchild after it, would keep the stop pipe open
        // and never see its end.
        close(stop[1]);
        // The group goes first: after setuid has given up root, setgid would be refused.
        if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
        // flock works on a descriptor opened for reading, so a user who may not write the file can
        // still lock it.
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        pid_t holder = getpid();
        if (handOver) {
            holder = fork();
            // The middle process ends here, still named as the taker of the lock. The grandchild
            // goes on and reports its own pid.
            if (holder != 0) _exit(0);
            holder = getpid();
        }
        (void)!write(ready[1], &holder, sizeof(holder));
        // Waits for the caller to close its end; the exit that follows closes the file and so
        // frees the lock.
        char c;
        (void)!read(stop[0], &c, 1);
        _exit(0);
    }
    // If the child fails before reporting, its exit then ends the pipe and the read below returns
    // 0, leaving holder at -1.
    close(ready[1]);
    close(stop[0]);
    pid_t holder = -1;
    if (read(ready[0], &holder, sizeof(holder)) != sizeof(holder)) holder = -1;
    close(ready[0]);
    // Here the holder is a direct child, and the caller has to wait for it after closing *release.
    if (!handOver) {
        *release = stop[1];
        return holder;
    }
    // Collecting the middle process makes sure that the taker is gone before the caller looks for
    // holders. The grandchild is not this process's child and cannot be waited for.
    int status;
    (void)waitpid(child, &status, 0);
    *release = stop[1];
    return holder;
}

TEST(FileLockHolders, FindsTheProcessesHoldingTheLockAndTheirUser) {
    const struct {
        const char *name;
        uid_t uid;
        bool handOver;
    } cases[] = {
        {"root process", 0, false},
        {"another user's process", kOtherUser, false},
        {"lock taken by a process that has ended", kOtherUser, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir dir;
        // Another user must be able to enter the directory and read the file, or the child's open
        // would fail; hence 0755 here and 0644 below.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = dir / "file";
        coretest::WriteAll(path, "");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        VLIBC_LOCK_HOLDER holders[4];
        // An open descriptor without a lock does not make this process a holder.
        EXPECT_EQ(VLIBCFileLockHolders(fd, holders, 4), 0);
        int release = -1;
        pid_t holder = HoldLock(path, c.uid, c.handOver, &release);
        ASSERT_GT(holder, 0);
        // Exactly one entry is expected, also after the hand-over, where it must name the living
        // grandchild and not the process that took the lock.
        ASSERT_EQ(VLIBCFileLockHolders(fd, holders, 4), 1);
        EXPECT_EQ(holders[0].pid, holder);
        EXPECT_EQ(holders[0].uid, c.uid);
        /* Another file with the lock free is held by nobody. */
        const std::string other = dir / "other";
        coretest::WriteAll(other, "");
        int otherFd = open(other.c_str(), O_RDONLY | O_CLOEXEC);
        // Asked while the first file is still locked, so the search has to tell files apart and
        // not just find some lock.
        EXPECT_EQ(VLIBCFileLockHolders(otherFd, holders, 4), 0);
        close(otherFd);
        close(release);
        if (!c.handOver) (void)waitpid(holder, nullptr, 0);
        // After a hand-over there is no child to wait for, so this polls until the lock is gone:
        // up to 100 rounds with pauses of 10 ms, about a second. The check after it fails if the
        // lock is still held.
        for (int i = 0; i < 100 && VLIBCFileLockHolders(fd, holders, 4) != 0; ++i) usleep(10000);
        EXPECT_EQ(VLIBCFileLockHolders(fd, holders, 4), 0);
        close(fd);
    }
}

}  // namespace
