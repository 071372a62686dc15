#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/proc_test_util.h"
#include "vlibc.h"

namespace {

using coretest::ReadAll;
using coretest::TempDir;

class ProcExecl : public proc_test::FdLeakCheck {};

TEST_F(ProcExecl, ReturnsTheChildsExitCode) {
    for (int code : {0, 1, 42, 128, 254, 255}) {
        SCOPED_TRACE(code);
        std::string script = "exit " + std::to_string(code);
        EXPECT_EQ(VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, "-c", script.c_str(),
                             static_cast<char *>(nullptr)),
                  code);
    }
    EXPECT_EQ(VLIBCExecl("/bin/sync", PROC_FLAGS_DEFAULT, static_cast<char *>(nullptr)), 0);
}

TEST_F(ProcExecl, FailuresToRunAndSignalDeaths) {
    TempDir dir;
    std::string plain = dir / "plain";
    coretest::WriteAll(plain, "#!/bin/sh\nexit 0\n"); /* no execute permission */
    struct Case {
        const char *name;
        const char *path;
        const char *script;
        int want;
    };
    const Case cases[] = {
        {"missing program: the child's own 255", "/nonexistent/vlibc-test-prog", nullptr, 255},
        {"not executable: 255", plain.c_str(), nullptr, 255},
        {"killed by a signal", "/bin/sh", "kill -KILL $$", -1},
        {"terminated by SIGTERM", "/bin/sh", "kill -TERM $$", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSet(0, "", 0);
        int ret = c.script ? VLIBCExecl(c.path, 0, "-c", c.script, static_cast<char *>(nullptr))
                           : VLIBCExecl(c.path, 0, static_cast<char *>(nullptr));
        EXPECT_EQ(ret, c.want);
        if (c.want == -1) {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_EXEC_FAILED));
            EXPECT_STREQ(VLIBCErrGetFile(), "proc_execl.cpp");
        } else {
            EXPECT_EQ(VLIBCErrGet(), 0u);
        }
    }
}

TEST_F(ProcExecl, ArgumentVectorIsThePathTheArgumentsAndNothingElse) {
    TempDir dir;
    std::string out = dir / "cmdline";
    std::string script = "cat /proc/$$/cmdline > '" + out + "'";
    ASSERT_EQ(VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, "-c", script.c_str(), "a b", "", "*",
                         static_cast<char *>(nullptr)),
              0);
    std::string want = std::string("/bin/sh") + '\0' + "-c" + '\0' + script + '\0' + "a b" + '\0' +
                       '\0' + "*" + '\0';
    EXPECT_EQ(ReadAll(out), want);
}

TEST_F(ProcExecl, SigchldAutoReapIsLiftedForTheCallAndRestored) {
    struct sigaction original;
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &original), 0);

    struct Case {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    const Case cases[] = {
        {"SIG_IGN", SIG_IGN, 0},
        {"SIG_DFL with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SIG_IGN with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
        {"handler with SA_NOCLDWAIT", [](int) {}, SA_NOCLDWAIT | SA_RESTART},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction set = {};
        set.sa_handler = c.handler;
        set.sa_flags = c.flags;
        sigemptyset(&set.sa_mask);
        ASSERT_EQ(sigaction(SIGCHLD, &set, nullptr), 0);

        EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", "exit 7", static_cast<char *>(nullptr)), 7);
        char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                        const_cast<char *>("exit 9"), nullptr};
        EXPECT_EQ(VLIBCExecv("/bin/sh", argv, 1), 9);

        struct sigaction after;
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, c.handler);
        EXPECT_EQ(after.sa_flags & (SA_NOCLDWAIT | SA_RESTART | SA_SIGINFO), c.flags);
    }
    ASSERT_EQ(sigaction(SIGCHLD, &original, nullptr), 0);
}

TEST_F(ProcExecl, ExecPassesItsArgumentsUpToTheFirstNull) {
    /* After "-c script", $0 takes the next argument and $# counts the rest. */
    struct Case {
        const char *third;
        const char *fourth;
        int want;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0},
        {"zero", nullptr, 0},
        {"zero", "one", 1},
        {nullptr, "ignored", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "exit $#", c.third, c.fourth), c.want);
    }
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "[ \"$0\" = zero ] && [ \"$1\" = one ]", "zero", "one"),
              0);
}

TEST_F(ProcExecl, ExecRunsWithTheDefaultFlags) {
    TempDir dir;
    std::string out = dir / "state";
    ASSERT_EQ(setenv("VLIBC_EXEC_TEST_VAR", "x", 1), 0);
    std::string script = "{ pwd; echo \"[$VLIBC_EXEC_TEST_VAR]\"; } > '" + out + "'";
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr), 0);
    unsetenv("VLIBC_EXEC_TEST_VAR");
    EXPECT_EQ(ReadAll(out), "/\n[]\n");
}

TEST_F(ProcExecl, ExecvWaitsOrStartsDetached) {
    char *exit9[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                     const_cast<char *>("exit 9"), nullptr};
    EXPECT_EQ(VLIBCExecv("/bin/sh", exit9, 1), 9);

    char *killed[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                      const_cast<char *>("kill -KILL $$"), nullptr};
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCExecv("/bin/sh", killed, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_EXEC_FAILED));

    char *missing[] = {const_cast<char *>("/nonexistent/vlibc-test-prog"), nullptr};
    EXPECT_EQ(VLIBCExecv(missing[0], missing, 1), 255);

    /* Detached: returns at once; the program reports through an inherited
     * pipe, its standard output being /dev/null. */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string script = "echo lost; echo \"detached $PPID\" >&" + std::to_string(fds[1]);
    char *detached[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                        const_cast<char *>(script.c_str()), nullptr};
    EXPECT_EQ(VLIBCExecv("/bin/sh", detached, 0), 0);
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    std::string got = proc_test::Drain(in);
    fclose(in);
    int parent = 0;
    ASSERT_EQ(sscanf(got.c_str(), "detached %d", &parent), 1) << got;
    EXPECT_NE(parent, getpid()) << "the program must not be our child";
}

}  // namespace
