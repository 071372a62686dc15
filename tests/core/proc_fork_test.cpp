/*
 * Forks through VLIBCProcFork, VLIBCProcForkCloseIO and plain fork, and checks the state of the
 * child and of the parent afterwards. Checks mostly run inside the child as a function returning
 * bool, and CheckInChild hands back 0 when it holds. The daemon test reports through a pipe
 * instead, because the grandchild cannot be waited for. Changes to the environment and the lock
 * table are made in the parent before the fork and undone at the end of each test.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/proc_test_util.h"
#include "lock_table_internal.h"
#include "vlibc.h"

namespace {

using proc_test::CheckInChild;
using proc_test::IsDevNull;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

class ProcFork : public proc_test::FdLeakCheck {};

TEST_F(ProcFork, EachFlagActsInTheChildOnly) {
    char parentCwd[4096];
    ASSERT_NE(getcwd(parentCwd, sizeof(parentCwd)), nullptr);
    ASSERT_EQ(setenv("VLIBC_FORK_TEST_VAR", "x", 1), 0);
    // The value is copied, so it stays usable for comparison in a child whose environment has been
    // replaced.
    std::string parentPath = getenv("PATH") ? getenv("PATH") : "";
    int plainFd = open("/dev/zero", O_RDONLY); /* inheritable on purpose */
    // CLOSE_FDS keeps 0 to 2 open, so a descriptor in that range could not show its effect.
    ASSERT_GT(plainFd, 2);

    struct Case {
        const char *name;
        unsigned flags;
        // The table holds plain function pointers, so its lambdas cannot capture; the descriptor
        // and the path are handed in as arguments.
        bool (*check)(int fd, const char *path);
        // Run in a child forked without flags, to show that the flag causes the effect. It is null
        // where the state may already hold in the test process, such as standard descriptors on
        // /dev/null or a start in the root directory.
        bool (*without)(int fd, const char *path);
    };
    const Case cases[] = {
        {"STDIO_NULL", PROC_FORK_STDIO_NULL,
         [](int, const char *) { return IsDevNull(0) && IsDevNull(1) && IsDevNull(2); }, nullptr},
        {"CLEAN_ENV", PROC_FORK_CLEAN_ENV,
         [](int, const char *path) {
             // PATH must survive with its old value and be the sole entry: the first slot of
             // environ is filled and the second is the closing null.
             const char *now = getenv("PATH");
             return getenv("VLIBC_FORK_TEST_VAR") == nullptr && now && strcmp(now, path) == 0 &&
                    environ[0] != nullptr && environ[1] == nullptr;
         },
         [](int, const char *) { return getenv("VLIBC_FORK_TEST_VAR") != nullptr; }},
        {"CHDIR_ROOT", PROC_FORK_CHDIR_ROOT,
         [](int, const char *) {
             // A small buffer is enough for "/". With a longer directory getcwd fails and returns
             // null, which counts as false.
             char cwd[16];
             return getcwd(cwd, sizeof(cwd)) && strcmp(cwd, "/") == 0;
         },
         nullptr},
        {"SETSID", PROC_FORK_SETSID, [](int, const char *) { return getsid(0) == getpid(); },
         [](int, const char *) { return getsid(0) != getpid(); }},
        {"CLOSE_FDS", PROC_FORK_CLOSE_FDS,
         [](int fd, const char *) { return !IsOpen(fd) && IsOpen(0) && IsOpen(1) && IsOpen(2); },
         [](int fd, const char *) { return IsOpen(fd); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *path = parentPath.c_str();
        EXPECT_EQ(CheckInChild(c.flags, [&] { return c.check(plainFd, path); }), 0);
        if (c.without) {
            EXPECT_EQ(CheckInChild(0, [&] { return c.without(plainFd, path); }), 0);
        }
    }
    /* The parent is untouched. */
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_STREQ(cwd, parentCwd);
    EXPECT_STREQ(getenv("VLIBC_FORK_TEST_VAR"), "x");
    EXPECT_TRUE(IsOpen(plainFd));
    close(plainFd);
    unsetenv("VLIBC_FORK_TEST_VAR");
}

TEST_F(ProcFork, CleanEnvWithoutPathLeavesAnEmptyEnvironment) {
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    ASSERT_EQ(unsetenv("PATH"), 0);
    // A null environ and an array holding only its closing null both count as empty.
    int code = CheckInChild(PROC_FORK_CLEAN_ENV,
                            [] { return environ == nullptr || environ[0] == nullptr; });
    // PATH is put back before the result is checked, so later tests find it set even if the check
    // fails.
    ASSERT_EQ(setenv("PATH", saved.c_str(), 1), 0);
    EXPECT_EQ(code, 0);
}

TEST_F(ProcFork, ResetNiceBringsThePriorityBackToZero) {
    /* Raise the niceness in a helper child so the test process keeps its own. */
    int code = CheckInChild(0, [] {
        errno = 0;
        if (setpriority(PRIO_PROCESS, 0, 7) < 0) return false;
        int inner = CheckInChild(PROC_FORK_RESET_NICE, [] {
            // getpriority may return -1 as a real nice value, so a failure shows only in errno,
            // which has to be cleared first.
            errno = 0;
            return getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
        });
        // The same fork without the flag must inherit 7, which shows that the reset comes from the
        // flag.
        int kept = CheckInChild(0, [] { return getpriority(PRIO_PROCESS, 0) == 7; });
        return inner == 0 && kept == 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ProcFork, DaemonReturnsOneInTheParentAndRunsTheGrandchildDetached) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Taken before the fork, as the grandchild needs the test's pid to compare with its own
    // parent.
    pid_t self = getpid();
    // In daemon mode the caller gets 1 and not a pid, so the grandchild sends its pid through the
    // pipe, as in "4321 1 1" for pid, not our child, session leader.
    int ret = VLIBCProcFork(PROC_FORK_DAEMON | PROC_FORK_SETSID);
    if (ret == 0) {
        /* Grandchild: report who we are and whose child we are not. */
        char line[64];
        int n = snprintf(line, sizeof(line), "%d %d %d\n", getpid(), getppid() != self,
                         getsid(0) == getpid());
        (void)!write(fds[1], line, static_cast<size_t>(n));
        _exit(0);
    }
    // With the write end closed here, fscanf meets end of file instead of blocking if the
    // grandchild ends without writing.
    close(fds[1]);
    EXPECT_EQ(ret, 1);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    int pid = 0, notOurs = 0, leader = 0;
    EXPECT_EQ(fscanf(in, "%d %d %d", &pid, &notOurs, &leader), 3);
    fclose(in);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(notOurs, 1);
    EXPECT_EQ(leader, 1);
    /* The intermediate child has been waited for; the grandchild is not ours. */
    errno = 0;
    // ECHILD means that no child is left at all. An unreaped intermediate child would give its
    // pid, and a running one 0.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcFork, ChildrenForgetTheLockTableAndCloseLocksClosesItsFiles) {
    coretest::TempDir dir;
    std::string path = dir / "lock_test";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The entry is made in the parent, so each child starts with a copy of it that the fork
    // handler has to forget.
    ASSERT_NE(vlibc::internal::LockTableAdd(path.c_str(), fd, VLIBC_LOCK_EXCLUSIVE), nullptr);

    struct Case {
        const char *name;
        unsigned flags;
        bool fdOpen;
    };
    const Case cases[] = {
        {"no flags: forgotten, still open", 0, true},
        {"CLOSE_LOCKS", PROC_FORK_CLOSE_LOCKS, false},
        {"CLOSE_FDS", PROC_FORK_CLOSE_FDS, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *p = path.c_str();
        EXPECT_EQ(CheckInChild(c.flags,
                               [&] {
                                   // Forgetting and closing are separate: with no flags the entry
                                   // is gone but the descriptor is still open.
                                   return vlibc::internal::LockTableFind(p) == nullptr &&
                                          IsOpen(fd) == c.fdOpen;
                               }),
                  0);
    }
    /* A plain fork() by other code gets the same fork handler. */
    pid_t pid = fork();
    if (pid == 0) _exit(vlibc::internal::LockTableFind(path.c_str()) == nullptr ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The children changed only their own copies of the table, so the parent must still find its
    // entry after all the forks.
    vlibc::internal::LockEntry *entry = vlibc::internal::LockTableFind(path.c_str());
    ASSERT_NE(entry, nullptr);
    vlibc::internal::LockTableRemove(entry);
    close(fd);
}

TEST_F(ProcFork, ForkCloseIOPutsDevNullOnTheStandardDescriptors) {
    // Unlike the daemon mode, this returns the child's pid to the parent, which has to wait for
    // it.
    int pid = VLIBCProcForkCloseIO();
    if (pid == 0) _exit(IsDevNull(0) && IsDevNull(1) && IsDevNull(2) ? 0 : 1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcForkHandler, InitRegistersOnceAndSucceeds) {
    // The return value is 0 for the first call and for a repeated one, so a caller need not know
    // whether the handler is already registered.
    EXPECT_EQ(VLIBCProcForkHandlerInit(), 0);
    EXPECT_EQ(VLIBCProcForkHandlerInit(), 0);
}

}  // namespace
