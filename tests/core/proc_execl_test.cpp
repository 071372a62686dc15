/*
 * Runs real programs through VLIBCExecl, VLIBCExec and VLIBCExecv and checks what the caller gets
 * back and what the program finds when it starts. Most programs are small shell scripts that
 * report through their exit code, a file in a temporary directory or an inherited pipe. The tests
 * change state of the whole process, namely the SIGCHLD action, the environment and the lock
 * table, and put it back at their end. The niceness test works in a forked helper instead, and the
 * fixture base watches for leaked descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/proc_test_util.h"
#include "lock_table_internal.h"
#include "vlibc.h"

namespace {

using coretest::ReadAll;
using coretest::TempDir;

class ProcExecl : public proc_test::FdLeakCheck {};

TEST_F(ProcExecl, ReturnsTheChildsExitCode) {
    // The codes reach both ends of the range a process can report. A program's own 255 comes back
    // as 255, the same value that a failed start gives, while -1 is kept for death by a signal.
    for (int code : {0, 1, 42, 128, 254, 255}) {
        SCOPED_TRACE(code);
        std::string script = "exit " + std::to_string(code);
        // The argument list is variadic and ends at a null pointer. The cast gives that null the
        // type char *, since a plain 0 or NULL may be passed as an integer of another size.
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
        // Clearing the last error first lets the 255 rows prove that the call sets none. Without
        // this an error left by an earlier row would still be there.
        VLIBCErrSet(0, "", 0);
        // The two forms are needed because the list ends at its first null: passing a null script
        // after "-c" would start the program with a stray "-c".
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
    // /proc/PID/cmdline holds the argument strings one after another, each ended by a NUL byte.
    // The extra arguments "a b", "" and "*" would change if anything split on spaces, dropped
    // empty strings or expanded patterns.
    std::string script = "cat /proc/$$/cmdline > '" + out + "'";
    ASSERT_EQ(VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, "-c", script.c_str(), "a b", "", "*",
                         static_cast<char *>(nullptr)),
              0);
    // The NULs are appended as single characters, because a "\0" literal would add nothing to the
    // string. After "a b" come two of them: one ends "a b", the other is the whole of the empty
    // argument.
    std::string want = std::string("/bin/sh") + '\0' + "-c" + '\0' + script + '\0' + "a b" + '\0' +
                       '\0' + "*" + '\0';
    EXPECT_EQ(ReadAll(out), want);
}

TEST_F(ProcExecl, SigchldAutoReapIsLiftedForTheCallAndRestored) {
    struct sigaction original;
    // Passing no new action only reads the current one, which is put back after the last row.
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &original), 0);

    // With SIG_IGN or SA_NOCLDWAIT the kernel discards the status of a finished child, and waitpid
    // fails with ECHILD. The exit code can be returned only if the call suspends that setting
    // while it waits.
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

        // Different codes for the two calls, 7 here and 9 below, keep one result from passing for
        // the other.
        EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", "exit 7", static_cast<char *>(nullptr)), 7);
        char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                        const_cast<char *>("exit 9"), nullptr};
        EXPECT_EQ(VLIBCExecv("/bin/sh", argv, 1), 9);

        struct sigaction after;
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, c.handler);
        // The mask limits the comparison to three flags, so other bits the system may report do
        // not matter. SA_SIGINFO is in no row and so must come back clear.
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
    // The rows above check only the number of arguments; this checks their values and order.
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "[ \"$0\" = zero ] && [ \"$1\" = one ]", "zero", "one"),
              0);
}

/* What a child run by VLIBCExecl finds: its descriptors (each named null,
 * lock for the file lock, zero for /dev/zero or other), directory,
 * session, nice value and environment.  The descriptors are looked at
 * with builtins before the shell opens anything (the glob's own directory
 * is among them, an "other"). */
std::string ChildState(unsigned flags, const std::string &out, const std::string &lock) {
    // In the loop $0 is the output file and $1 the lock file. The later "set" puts the output path
    // into $1 and the fields of /proc/PID/stat behind it, so field n is found at n+1: $7 is field
    // 6, the session, and ${20} is field 19, the nice value. The shell leads its session when that
    // number equals its own pid. PWD is left out because the shell sets it itself.
    const char *script =
        "fds=\n"
        "for f in /proc/$$/fd/*; do\n"
        "  what=other\n"
        "  if [ \"$f\" -ef /dev/null ]; then what=null\n"
        "  elif [ \"$f\" -ef \"$1\" ]; then what=lock\n"
        "  elif [ \"$f\" -ef /dev/zero ]; then what=zero; fi\n"
        "  fds=\"$fds fd ${f##*/} $what;\"\n"
        "done\n"
        "set -- \"$0\" $(cat /proc/$$/stat)\n"
        "{ echo \"$fds\"; echo \"cwd $(pwd -P)\";\n"
        "  echo \"leader $([ \"$7\" = $$ ] && echo yes || echo no)\"; echo \"nice ${20}\";\n"
        "  env | grep -v '^PWD=' | sort; } > \"$1\"\n";
    // The output path must be absolute, since some flags move the child to the root directory
    // before the script opens it.
    int rc = VLIBCExecl("/bin/sh", flags, "-c", script, out.c_str(), lock.c_str(),
                        static_cast<char *>(nullptr));
    // The exit code goes first, so a caller can tell a finished script by "exit 0" at position 0.
    return "exit " + std::to_string(rc) + "\n" + ReadAll(out);
}

TEST_F(ProcExecl, EachFlagActsAsInTheForkedChild) {
    /* The owner switch (to root, the owner of /bin/sh, for a test run as
     * root) always takes the fork; without it the flags below are given
     * to posix_spawn.  Both must leave the child as the flags say. */
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Each row is run twice, with and without the owner switch, and the two reports must be equal.
    // After that only the spawned report has to be checked against the row.
    TempDir dir;
    std::string lockPath = dir / "lock";
    /* Without close-on-exec, so that only the flags close them. */
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    int plainFd = open("/dev/zero", O_RDONLY);
    // Numbers 0 to 2 would be mistaken for the standard descriptors, which STDIO_NULL replaces.
    ASSERT_GE(lockFd, 3);
    ASSERT_GE(plainFd, 3);
    // CLOSE_LOCKS acts on the descriptors in the lock table, so the file has to be entered there.
    // The /dev/zero descriptor is left out and shows that the flag spares others.
    ASSERT_NE(vlibc::internal::LockTableAdd(lockPath.c_str(), lockFd, VLIBC_LOCK_EXCLUSIVE),
              nullptr);
    ASSERT_EQ(setenv("VLIBC_EXEC_TEST_VAR", "x", 1), 0);
    // The kind of file is part of the text because a closed number can be taken again by the
    // shell, for instance for the glob's directory, which is then reported as "other".
    const std::string lockLine = " fd " + std::to_string(lockFd) + " lock;";
    const std::string plainLine = " fd " + std::to_string(plainFd) + " zero;";

    struct Case {
        const char *name;
        unsigned flags;
        bool lockOpen, plainOpen, devNull, root, cleanEnv, leader;
    };
    // DEFAULT closes the lock file but leaves the plain descriptor open. KEEP_CWD and KEEP_ENV
    // each differ from it in a single column, root and cleanEnv.
    const Case cases[] = {
        {"none", 0, true, true, false, false, false, false},
        {"STDIO_NULL", PROC_FORK_STDIO_NULL, true, true, true, false, false, false},
        {"CLOSE_LOCKS", PROC_FORK_CLOSE_LOCKS, false, true, false, false, false, false},
        {"CLOSE_FDS", PROC_FORK_CLOSE_FDS, false, false, false, false, false, false},
        {"CLEAN_ENV", PROC_FORK_CLEAN_ENV, true, true, false, false, true, false},
        {"CHDIR_ROOT", PROC_FORK_CHDIR_ROOT, true, true, false, true, false, false},
        {"SETSID", PROC_FORK_SETSID, true, true, false, false, false, true},
        {"RESET_NICE", PROC_FORK_RESET_NICE, true, true, false, false, false, false},
        {"DEFAULT", PROC_FLAGS_DEFAULT, false, true, true, true, true, true},
        {"KEEP_CWD", PROC_FLAGS_KEEP_CWD, false, true, true, false, true, true},
        {"KEEP_ENV", PROC_FLAGS_KEEP_ENV, false, true, true, true, false, true},
        {"STDIO_NULL and CLOSE_FDS", PROC_FORK_STDIO_NULL | PROC_FORK_CLOSE_FDS, false, false, true,
         false, false, false},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    char real[4096];
    // The script prints its directory with symbolic links resolved, so the expected path is
    // resolved too.
    ASSERT_NE(realpath(cwd, real), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string spawned = ChildState(c.flags, dir / "spawned", lockPath);
        std::string forked = ChildState(c.flags | PROC_EXEC_AS_OWNER, dir / "forked", lockPath);
        EXPECT_EQ(spawned, forked);
        EXPECT_EQ(spawned.find("exit 0\n"), 0u) << spawned;
        EXPECT_EQ(spawned.find(lockLine) != std::string::npos, c.lockOpen) << spawned;
        EXPECT_EQ(spawned.find(plainLine) != std::string::npos, c.plainOpen) << spawned;
        for (int fd = 0; fd <= 2; ++fd) {
            std::string line = " fd " + std::to_string(fd) + " null;";
            // Without the flag a standard descriptor is inherited, so it may still be /dev/null if
            // the test itself was started that way.
            EXPECT_EQ(spawned.find(line) != std::string::npos,
                      c.devNull || proc_test::IsDevNull(fd))
                << spawned;
        }
        // The newline is part of the search text, otherwise "cwd /" would match any absolute
        // directory.
        EXPECT_NE(spawned.find(std::string("cwd ") + (c.root ? "/" : real) + "\n"),
                  std::string::npos)
            << spawned;
        EXPECT_EQ(spawned.find("VLIBC_EXEC_TEST_VAR=x\n") == std::string::npos, c.cleanEnv)
            << spawned;
        EXPECT_NE(spawned.find(std::string("leader ") + (c.leader ? "yes" : "no")),
                  std::string::npos)
            << spawned;
        // Every row expects 0, which for rows without RESET_NICE relies on the test itself running
        // at nice 0.
        EXPECT_NE(spawned.find("nice 0\n"), std::string::npos) << spawned;
    }
    unsetenv("VLIBC_EXEC_TEST_VAR");
    vlibc::internal::LockTableRemove(vlibc::internal::LockTableFind(lockPath.c_str()));
    close(lockFd);
    close(plainFd);
}

TEST_F(ProcExecl, ResetNiceFromANiceProcess) {
    /* In a child of the test, so the test's own nice value stays. */
    pid_t pid = fork();
    if (pid == 0) {
        // Exit code 2 marks a failed setup, apart from 1 for a wrong result. Leaving by _exit
        // keeps the forked copy from running the test program's exit handlers.
        if (setpriority(PRIO_PROCESS, 0, 5) != 0) _exit(2);
        // Nothing is put before the stat fields here, so the nice value is ${19}. "set" does not
        // change $0, which still holds the expected number.
        const char *script = "set -- $(cat /proc/$$/stat); [ \"${19}\" = \"$0\" ]";
        int reset = VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, "-c", script, "0",
                               static_cast<char *>(nullptr));
        // Removing RESET_NICE from the flags must leave the inherited value of 5 in place.
        int kept = VLIBCExecl("/bin/sh", PROC_FLAGS_KEEP_ENV & ~PROC_FORK_RESET_NICE, "-c", script,
                              "5", static_cast<char *>(nullptr));
        _exit(reset == 0 && kept == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcExecl, ExecRunsWithTheDefaultFlags) {
    TempDir dir;
    std::string out = dir / "state";
    ASSERT_EQ(setenv("VLIBC_EXEC_TEST_VAR", "x", 1), 0);
    // The shell opens the output file itself, so the report arrives although standard output
    // starts as /dev/null. The wanted "/" and empty brackets show the change of directory and the
    // cleaned environment.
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
    // If "lost" reached the pipe it would come first, and the sscanf below would not match
    // "detached" at the start.
    std::string script = "echo lost; echo \"detached $PPID\" >&" + std::to_string(fds[1]);
    char *detached[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                        const_cast<char *>(script.c_str()), nullptr};
    EXPECT_EQ(VLIBCExecv("/bin/sh", detached, 0), 0);
    // The reader meets end of file only when no process holds the write end, so the test's own
    // copy has to go before the read.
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
