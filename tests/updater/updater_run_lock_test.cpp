// The run lock on files in a private directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(RunLock, ANameThatIsNotARegularFileIsRefusedAndLeftAlone) {
    TempDir dir;
    const std::string target = dir / "victim";
    WriteAll(target, "keep");
    struct Case {
        const char *name;
        void (*make)(const std::string &path, const std::string &target);
    };
    const Case cases[] = {
        {"link to a file",
         [](const std::string &p, const std::string &t) {
             ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
         }},
        {"dangling link",
         [](const std::string &p, const std::string &t) {
             ASSERT_EQ(symlink((t + ".none").c_str(), p.c_str()), 0);
         }},
        {"fifo",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string("lock-") + c.name);
        c.make(path, target);
        EXPECT_EQ(UPDTTakeRunLock(path.c_str()), -1);
        EXPECT_EQ(ReadAll(target), "keep");
        EXPECT_FALSE(updater_test::Exists(target + ".none"));
    }
}

}  // namespace
