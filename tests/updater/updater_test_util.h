/* Small helpers shared by the updater's unit tests. */
#ifndef UPDATER_TEST_UTIL_H
#define UPDATER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "test_util.h"

namespace updater_test {

using test_util::ReadAll;
using test_util::TempDir;
using test_util::WriteAll;

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Copies the program's syslog lines to stderr and captures them. */
class LogCapture {
public:
    LogCapture() {
        openlog("updater-test", LOG_PERROR, LOG_USER);
        testing::internal::CaptureStderr();
    }
    ~LogCapture() {
        if (!taken_) (void)testing::internal::GetCapturedStderr();
        closelog();
    }
    std::string Take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace updater_test

#endif
