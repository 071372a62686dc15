// Temp-directory helpers shared by the service and volume tests.
#ifndef SERVICE_VOLUME_TEST_UTIL_H
#define SERVICE_VOLUME_TEST_UTIL_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace svtest {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/svtest.XXXXXX";
        char *p = mkdtemp(tmpl);
        EXPECT_NE(p, nullptr);
        path_ = p != nullptr ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

    /* Writes text to rel, creating the directories above it. */
    std::string Write(const std::string &rel, const std::string &text) const {
        std::string full = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
        return full;
    }
    bool Exists(const std::string &rel) const { return access((*this / rel).c_str(), F_OK) == 0; }

private:
    std::string path_;
};

}  // namespace svtest

#endif
