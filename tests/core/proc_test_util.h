/* proc_test_util.h - shared helpers of the process-execution tests. */
#ifndef TESTS_CORE_PROC_TEST_UTIL_H
#define TESTS_CORE_PROC_TEST_UTIL_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/core_test_util.h"
#include "vlibc.h"

namespace proc_test {

/* Whether descriptor fd is open on /dev/null. */
inline bool IsDevNull(int fd) {
    struct stat null, st;
    return stat("/dev/null", &null) == 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

inline int CountOpenFds() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1; /* the directory stream's own descriptor */
}

/* Every test of a suite using this fixture must leave as many descriptors
 * open as it found. */
class FdLeakCheck : public ::testing::Test {
protected:
    void SetUp() override { fdsBefore_ = CountOpenFds(); }
    void TearDown() override { EXPECT_EQ(CountOpenFds(), fdsBefore_) << "descriptor leak"; }

private:
    int fdsBefore_ = 0;
};

/* Reads a stream to its end. */
inline std::string Drain(FILE *stream) {
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), stream)) > 0) out.append(buffer, n);
    return out;
}

/* Runs check in a child made by VLIBCProcFork(flags) and returns the
 * child's exit code: 0 when check held, 1 when not; -1 when the fork or the
 * wait failed or the child died. */
template <typename Check>
int CheckInChild(unsigned flags, Check check) {
    int pid = VLIBCProcFork(flags);
    if (pid == 0) _exit(check() ? 0 : 1);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace proc_test

#endif
