/* test_util.h - helpers shared by the test programs: a private temporary
 * directory, its listing and whole-file reads and writes. */
#ifndef TESTS_TEST_UTIL_H
#define TESTS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace test_util {

/* This machine's CPU as uname -m names it: the one the built programs are
 * for. */
inline std::string NativeMachine() {
    struct utsname un;
    return uname(&un) == 0 ? un.machine : "";
}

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

/* The names in dir (none when it cannot be read). */
inline std::set<std::string> Names(const std::string &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

/* A private directory under /tmp, removed with its contents. */
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/test-XXXXXX";
        const char *made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "";
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

    /* Writes text to rel, creating the directories above it; the full path. */
    std::string Write(const std::string &rel, const std::string &text) const {
        std::string full = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        WriteAll(full, text);
        return full;
    }
    bool Exists(const std::string &rel) const { return access((*this / rel).c_str(), F_OK) == 0; }

private:
    std::string path_;
};

}  // namespace test_util

#endif
