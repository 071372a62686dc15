// The run lock on files in a private directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "updater/updater_test_util.h"
#include "updater_run_lock.h"

namespace {

using updater_test::ReadAll;
using updater_test::TempDir;
using updater_test::WriteAll;

/* Takes the lock in a child process: its exit code 0 when it got it. */
int TakeInChild(const std::string &path) {
    pid_t pid = fork();
    if (pid == 0) _exit(UPDTTakeRunLock(path.c_str()) >= 0 ? 0 : 1);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(RunLock, OneHolderAtATimeAndFreeOnceClosed) {
    TempDir dir;
    const std::string path = dir / "updater.lock";
    int held = UPDTTakeRunLock(path.c_str());
    ASSERT_GE(held, 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(TakeInChild(path), 1);              /* another process */
    EXPECT_EQ(UPDTTakeRunLock(path.c_str()), -1); /* another open of this one */
    ASSERT_EQ(close(held), 0);
    EXPECT_EQ(TakeInChild(path), 0);
    /* A file left by an earlier run is reused as it is. */
    EXPECT_EQ(TakeInChild(path), 0);
}

constexpr uid_t kOtherUser = 1000;

/* A process of another user that opens path read-only and holds an
 * exclusive flock on it until it is killed. */
struct ForeignHolder {
    pid_t pid = -1;
    explicit ForeignHolder(const std::string &path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int fd = -1;
            if (setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0)
                fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c;
        if (read(ready[0], &c, 1) != 1) Stop();
        close(ready[0]);
    }
    bool Holding() const { return pid > 0; }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ForeignHolder() { Stop(); }
};

void ExpectOwnLockFile(const std::string &path) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
}

/* Whatever else stands at the name (planted by anybody, where the
 * directory lets everybody make names) is replaced by root's own lock file,
 * never followed, and a lock another user holds on it refuses nothing. */
TEST(RunLock, AnythingButOurOwnLockFileIsReplacedAndNeverFollowed) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string victim = dir / "victim";
    WriteAll(victim, "keep");
    struct Case {
        const char *name;
        void (*make)(const std::string &path, const std::string &victim);
        bool foreignHold; /* another user holds a lock on what was planted */
    };
    const Case cases[] = {
        {"link to a file",
         [](const std::string &p, const std::string &v) {
             ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0);
         },
         false},
        {"dangling link",
         [](const std::string &p, const std::string &v) {
             ASSERT_EQ(symlink((v + ".none").c_str(), p.c_str()), 0);
         },
         false},
        {"fifo",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         false},
        {"directory",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         false},
        {"hard link to a file",
         [](const std::string &p, const std::string &v) {
             ASSERT_EQ(link(v.c_str(), p.c_str()), 0);
         },
         false},
        {"root's file others can read, their lock held",
         [](const std::string &p, const std::string &) {
             WriteAll(p, "");
             ASSERT_EQ(chmod(p.c_str(), 0644), 0);
         },
         true},
        {"another user's file, their lock held",
         [](const std::string &p, const std::string &) {
             WriteAll(p, "");
             ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string("lock-") + c.name);
        c.make(path, victim);
        std::optional<ForeignHolder> holder;
        if (c.foreignHold) {
            holder.emplace(path);
            ASSERT_TRUE(holder->Holding());
        }
        int fd = UPDTTakeRunLock(path.c_str());
        ASSERT_GE(fd, 0);
        ExpectOwnLockFile(path);
        EXPECT_EQ(TakeInChild(path), 1); /* and it is the one held */
        close(fd);
        EXPECT_EQ(ReadAll(victim), "keep");
        EXPECT_FALSE(updater_test::Exists(victim + ".none"));
        /* Nothing is left beside it. */
        EXPECT_EQ(TakeInChild(path), 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

/* Many runs started at once while a bad object stands at the name: all of
 * them replace it, and never two hold the lock at the same time.  Where
 * they can take turns on the object's own lock one of them goes ahead;
 * where another user holds it they may all refuse. */
TEST(RunLock, RunsRacingToReplaceABadObjectNeverHoldItTogether) {
    for (bool foreignHold : {false, true}) {
        SCOPED_TRACE(foreignHold ? "held by another user" : "not held");
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = dir / "updater.lock";
        constexpr int kRuns = 6;
        constexpr int kRounds = 20;
        auto *shared = static_cast<int *>(mmap(nullptr, 2 * sizeof(int), PROT_READ | PROT_WRITE,
                                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(shared, MAP_FAILED);
        for (int round = 0; round < kRounds; ++round) {
            (void)unlink(path.c_str());
            WriteAll(path, "");
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
            std::optional<ForeignHolder> holder;
            if (foreignHold) {
                holder.emplace(path);
                ASSERT_TRUE(holder->Holding());
            }
            int go[2];
            ASSERT_EQ(pipe(go), 0);
            pid_t pids[kRuns];
            for (pid_t &pid : pids) {
                pid = fork();
                if (pid == 0) {
                    close(go[1]);
                    char c;
                    (void)!read(go[0], &c, 1);
                    int fd = UPDTTakeRunLock(path.c_str());
                    if (fd < 0) _exit(0);
                    int now = __atomic_add_fetch(&shared[0], 1, __ATOMIC_SEQ_CST);
                    int most = __atomic_load_n(&shared[1], __ATOMIC_SEQ_CST);
                    while (now > most &&
                           !__atomic_compare_exchange_n(&shared[1], &most, now, false,
                                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                    }
                    usleep(20000);
                    __atomic_sub_fetch(&shared[0], 1, __ATOMIC_SEQ_CST);
                    _exit(1);
                }
            }
            close(go[0]);
            close(go[1]); /* all start at once */
            int got = 0;
            for (pid_t pid : pids) {
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                got += WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            }
            if (!foreignHold) {
                EXPECT_GE(got, 1) << "round " << round;
            }
            ExpectOwnLockFile(path);
        }
        EXPECT_LE(shared[1], 1);
        if (!foreignHold) {
            EXPECT_EQ(shared[1], 1);
        }
        munmap(shared, 2 * sizeof(int));
    }
}

}  // namespace
