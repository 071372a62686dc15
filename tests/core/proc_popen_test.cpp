#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "core/proc_test_util.h"
#include "vlibc.h"

/* fdopen of this program: the C library's, unless a test asks it to fail
 * (the way it does when it cannot allocate the stream). */
namespace {
bool gFdopenFails = false;
}

extern "C" FILE *fdopen(int fd, const char *mode) {
    if (gFdopenFails) {
        errno = ENOMEM;
        return nullptr;
    }
    using Fdopen = FILE *(*)(int, const char *);
    static auto real = reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"));
    return real(fd, mode);
}

namespace {

using coretest::ReadAll;
using coretest::TempDir;
using proc_test::Drain;

constexpr char kOutAndErr[] = "echo out; echo err >&2";

class ProcPopen : public proc_test::FdLeakCheck {};

TEST_F(ProcPopen, RefusesBadModesAndArguments) {
    struct Case {
        const char *path;
        const char *mode;
    };
    const Case cases[] = {
        {"/bin/true", "rw"}, {"/bin/true", "wr"}, {"/bin/true", "rx"},    {"/bin/true", ""},
        {"/bin/true", "B"},  {"/bin/true", "R"},  {"/bin/true", nullptr}, {nullptr, "r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "(null mode)");
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCProcPopen(c.path, c.mode, static_cast<char *>(nullptr)), nullptr);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    }
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcPopenV("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

TEST_F(ProcPopen, ReadModesChooseWhichOutputReachesThePipe) {
    struct Case {
        const char *mode;
        const char *want;
    };
    const Case cases[] = {
        {"r", "out\n"},  {"rB", "out\nerr\n"}, {"Br", "out\nerr\n"},
        {"rE", "err\n"}, {"re", "out\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        FILE *stream =
            VLIBCProcPopen("/bin/sh", c.mode, "-c", kOutAndErr, static_cast<char *>(nullptr));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(Drain(stream), c.want);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
    }
}

TEST_F(ProcPopen, ChildStdinIsDevNullInReadModeAndThePipeInWriteMode) {
    FILE *reader =
        VLIBCProcPopen("/bin/sh", "r", "-c", "cat; echo end", static_cast<char *>(nullptr));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Drain(reader), "end\n");
    EXPECT_EQ(VLIBCProcPclose(reader), 0);

    TempDir dir;
    std::string out = dir / "fed";
    std::string script = "cat > '" + out + "'; echo lost; echo lost >&2";
    FILE *writer =
        VLIBCProcPopen("/bin/sh", "w", "-c", script.c_str(), static_cast<char *>(nullptr));
    ASSERT_NE(writer, nullptr);
    EXPECT_GE(fputs("hello\nworld\n", writer), 0);
    EXPECT_EQ(VLIBCProcPclose(writer), 0);
    EXPECT_EQ(ReadAll(out), "hello\nworld\n");
}

TEST_F(ProcPopen, ArgumentVectorIsExact) {
    FILE *stream = VLIBCProcPopen("/bin/sh", "r", "-c", "cat /proc/$$/cmdline", "a b", "", "$x",
                                  static_cast<char *>(nullptr));
    ASSERT_NE(stream, nullptr);
    std::string want = std::string("/bin/sh") + '\0' + "-c" + '\0' + "cat /proc/$$/cmdline" + '\0' +
                       "a b" + '\0' + '\0' + "$x" + '\0';
    EXPECT_EQ(Drain(stream), want);
    EXPECT_EQ(VLIBCProcPclose(stream), 0);

    char *argv[] = {const_cast<char *>("own-name"),
                    const_cast<char *>("-c"),
                    const_cast<char *>("printf '%s|' \"$0\" \"$@\""),
                    const_cast<char *>("x"),
                    const_cast<char *>("y z"),
                    nullptr};
    stream = VLIBCProcPopenV("/bin/sh", "r", argv);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Drain(stream), "x|y z|");
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
}

TEST_F(ProcPopen, PcloseReturnsTheRawWaitStatus) {
    struct Case {
        const char *path;
        const char *script;
        int want;
    };
    const Case cases[] = {
        {"/bin/sh", "exit 3", 3 << 8},
        {"/bin/sh", "kill -KILL $$", SIGKILL},
        {"/nonexistent/vlibc-test-prog", nullptr, 127 << 8}, /* 32512 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *stream =
            c.script ? VLIBCProcPopen(c.path, "r", "-c", c.script, static_cast<char *>(nullptr))
                     : VLIBCProcPopen(c.path, "r", static_cast<char *>(nullptr));
        ASSERT_NE(stream, nullptr);
        (void)Drain(stream);
        EXPECT_EQ(VLIBCProcPclose(stream), c.want);
    }
}

TEST_F(ProcPopen, ChildIsReapedWhenItsStreamCannotBeMade) {
    /* The child would sleep on; the caller must neither leave it running
     * nor leave a zombie behind, and its end of the pipe is closed
     * (FdLeakCheck). */
    for (const char *mode : {"r", "w"}) {
        SCOPED_TRACE(mode);
        VLIBCErrSet(0, "", 0);
        gFdopenFails = true;
        FILE *stream = VLIBCProcPopen("/bin/sleep", mode, "30", static_cast<char *>(nullptr));
        gFdopenFails = false;
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    /* The table holds no entry for it: a later stream works as before. */
    FILE *stream = VLIBCProcPopen("/bin/sh", "r", "-c", "echo again", static_cast<char *>(nullptr));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Drain(stream), "again\n");
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
}

TEST_F(ProcPopen, PcloseOfAForeignStreamFailsAndLeavesItOpen) {
    FILE *foreign = tmpfile();
    ASSERT_NE(foreign, nullptr);
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcPclose(foreign), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_CLOSE_FAILED));
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_pclose.cpp");
    EXPECT_GE(fputs("still open", foreign), 0);
    EXPECT_EQ(fflush(foreign), 0);
    EXPECT_EQ(fclose(foreign), 0);

    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

TEST_F(ProcPopen, CallerEndKeepsCloseOnExecOnlyWithLetterE) {
    for (const char *mode : {"r", "re", "w", "we"}) {
        SCOPED_TRACE(mode);
        FILE *stream = VLIBCProcPopen("/bin/cat", mode, static_cast<char *>(nullptr));
        ASSERT_NE(stream, nullptr);
        int fdFlags = fcntl(fileno(stream), F_GETFD);
        EXPECT_EQ((fdFlags & FD_CLOEXEC) != 0, strchr(mode, 'e') != nullptr);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
    }
}

TEST_F(ProcPopen, ChildrenDoNotInheritTheOtherPipes) {
    /* Without 'e' the first pipe is inheritable; the second child must still
     * not hold it, or the first child would never see end of input. */
    FILE *first = VLIBCProcPopen("/bin/cat", "w", static_cast<char *>(nullptr));
    ASSERT_NE(first, nullptr);
    FILE *second =
        VLIBCProcPopen("/bin/sh", "r", "-c", "ls /proc/$$/fd", static_cast<char *>(nullptr));
    ASSERT_NE(second, nullptr);
    std::istringstream listing(Drain(second));
    EXPECT_EQ(VLIBCProcPclose(second), 0);
    std::set<int> fds;
    for (int fd; listing >> fd;) fds.insert(fd);
    EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
    EXPECT_EQ(fds.count(fileno(first)), 0u) << "fd " << fileno(first) << " inherited";
    EXPECT_EQ(VLIBCProcPclose(first), 0);
}

TEST_F(ProcPopen, ChildEndAlreadyOnItsStandardNumber) {
    /* With 0, 1 and 2 closed the pipe gets descriptors 0 and 1, so the
     * child's end may already be the descriptor it has to become. */
    struct Case {
        const char *mode;
        const char *script;
    };
    const Case cases[] = {
        {"r", "echo piped"},                 /* child's end is 1 */
        {"w", "read x; [ \"$x\" = piped ]"}, /* child's end is 0 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        pid_t pid = fork();
        if (pid == 0) {
            close(0);
            close(1);
            close(2);
            FILE *stream =
                VLIBCProcPopen("/bin/sh", c.mode, "-c", c.script, static_cast<char *>(nullptr));
            if (stream == nullptr) _exit(10);
            bool ok = true;
            if (c.mode[0] == 'r') {
                char line[32] = {};
                ok = fgets(line, sizeof(line), stream) && strcmp(line, "piped\n") == 0;
            } else {
                ok = fputs("piped\n", stream) >= 0;
            }
            int status = VLIBCProcPclose(stream);
            _exit(ok && status == 0 ? 0 : 11);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
