/* core_test_util.h - small helpers for the platform library's tests. */
#ifndef CORE_TEST_UTIL_H
#define CORE_TEST_UTIL_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace coretest {

/* A private directory under /tmp, removed with its contents. */
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vlibc-core-XXXXXX";
        const char *made = mkdtemp(tmpl);
        path_ = made ? made : "";
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        if (!path_.empty()) {
            (void)nftw(
                path_.c_str(),
                [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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

}  // namespace coretest

#endif
