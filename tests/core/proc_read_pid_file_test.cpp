/* Pid files: VLIBCProcReadPidFile, VLIBCProcSignalByPidFile,
 * VLIBCProcIsAliveByPidFile. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/proc_test_util.h"
#include "vlibc.h"

namespace {

/* Above the largest pid_max the kernel allows, so never a process. */
constexpr char kNoSuchPid[] = "4194305\n";

class PidFile : public proc_test::FdLeakCheck {
protected:
    std::string Write(const std::string &text) {
        std::string path = dir_ / ("pid" + std::to_string(++files_));
        coretest::WriteAll(path, text);
        return path;
    }
    coretest::TempDir dir_;
    int files_ = 0;
};

TEST_F(PidFile, ReadsTheLeadingNumber) {
    struct Case {
        const char *text;
        int want;
    };
    const Case cases[] = {
        {"1234\n", 1234}, {"42", 42}, {"  77 \n", 77}, {"9 trailing", 9},
        {"abc\n", 0},     {"", 0},    {"\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VLIBCProcReadPidFile(Write(c.text).c_str()), c.want);
    }
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcReadPidFile((dir_ / "missing").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcReadPidFile(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

TEST_F(PidFile, SignalsAndProbesTheNamedProcess) {
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    std::string path = Write(std::to_string(child) + "\n");
    EXPECT_EQ(VLIBCProcIsAliveByPidFile(path.c_str()), 1);
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(PidFile, Failures) {
    struct Case {
        const char *name;
        const char *text; /* nullptr: no file */
        int signal;
        uint32_t wantErr;
    };
    const Case cases[] = {
        {"not a number", "abc\n", 0, ERR_OPEN_FAILED},
        {"zero", "0\n", 0, ERR_OPEN_FAILED},
        {"would be kill(-1)", "4294967295\n", 0, ERR_OPEN_FAILED},
        {"missing file", nullptr, 0, ERR_OPEN_FAILED},
        {"no such process", kNoSuchPid, 0, ERR_SYSCALL_FAILED},
        {"negative signal", "1\n", -1, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.text ? Write(c.text) : dir_ / "missing";
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), c.signal), -1);
        EXPECT_EQ(VLIBCErrGet(), c.wantErr);
        if (c.signal == 0) {
            EXPECT_EQ(VLIBCProcIsAliveByPidFile(path.c_str()), 0);
        }
    }
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_EQ(VLIBCProcIsAliveByPidFile(nullptr), 0);
}

}  // namespace
