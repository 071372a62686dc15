/* Small helpers shared by the updater's unit tests. */
#ifndef UPDATER_TEST_UTIL_H
#define UPDATER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <fstream>
#include <sstream>
#include <string>

namespace updater_test {

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* A private directory under /tmp, removed with its contents. */
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/updater-test-XXXXXX";
        const char *made = mkdtemp(tmpl);
        path = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (path.empty()) return;
        std::string cmd = "rm -rf '" + path + "'";
        (void)system(cmd.c_str());
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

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
