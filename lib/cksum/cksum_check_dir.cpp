/*
 * cksum_check_dir.cpp - verifies a directory against its checksum.vorl list
 * (line form in vorlcksum.h) with /usr/bin/cksum.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string_view>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

namespace {

constexpr char kCksumTool[] = "/usr/bin/cksum";
constexpr size_t kPathSize = 4096;
constexpr size_t kOutputLineSize = 4096;

struct Sum {
    uint64_t crc = 0;
    uint64_t bytes = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

/* A decimal number at the start of *text, advancing past it.  false when
 * there are no digits or the value does not fit. */
bool TakeNumber(std::string_view *text, uint64_t *value) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
        uint64_t digit = static_cast<uint64_t>((*text)[i] - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    *value = v;
    text->remove_prefix(i);
    return true;
}

/* Drops leading blanks; false when there were none. */
bool TakeBlanks(std::string_view *text) {
    size_t i = 0;
    while (i < text->size() && IsBlank((*text)[i])) ++i;
    text->remove_prefix(i);
    return i > 0;
}

/* "<crc> <bytes>" at the start of text, then blanks.  The rest is left in
 * *text. */
bool ParseSum(std::string_view *text, Sum *sum) {
    return TakeNumber(text, &sum->crc) && TakeBlanks(text) && TakeNumber(text, &sum->bytes) &&
           TakeBlanks(text);
}

/* Runs cksum on path.  false (logged) when it cannot be run, fails or says
 * something else than a sum. */
bool RunCksum(const char *path, Sum *sum) {
    FILE *pipe = VLIBCProcPopen(kCksumTool, "r", path, nullptr);
    if (pipe == nullptr) {
        VLOG_ERR("fail to run %s on %s " VLIBC_ERR_FMT, kCksumTool, path, VLIBC_ERR_ARGS);
        return false;
    }
    char line[kOutputLineSize] = "";
    bool got = VLIBCProcFgets(line, sizeof(line), pipe) != nullptr;
    /* Drain whatever else it writes so it never blocks on a full pipe. */
    char rest[256];
    while (VLIBCProcFgets(rest, sizeof(rest), pipe) != nullptr) {
    }
    int status = VLIBCProcPclose(pipe);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got) {
        VLOG_ERR("%s failed on %s, status = %d", kCksumTool, path, status);
        return false;
    }
    std::string_view out{line};
    if (!ParseSum(&out, sum)) {
        VLOG_ERR("unexpected output of %s for %s: %s", kCksumTool, path, line);
        return false;
    }
    return true;
}

/* Checks one list line; false (logged) on any fault. */
bool CheckLine(const char *dir, const char *list, int number, std::string_view line) {
    Sum listed;
    if (!ParseSum(&line, &listed) || line.empty()) {
        VLOG_ERR("bad line %d in %s", number, list);
        return false;
    }
    /* line now holds the name. */
    if (line.size() >= kPathSize || line.find('\0') != std::string_view::npos) {
        VLOG_ERR("bad line %d in %s", number, list);
        return false;
    }
    char name[kPathSize];
    memcpy(name, line.data(), line.size());
    name[line.size()] = '\0';
    if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) {
        VLOG_ERR("refuse file name [%s] in line %d of %s", name, number, list);
        return false;
    }

    /* A relative dir gets "./" so that cksum never takes the path for an
     * option. */
    char path[kPathSize];
    int n = snprintf(path, sizeof(path), "%s%s/%s", dir[0] == '/' ? "" : "./", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        VLOG_ERR("path of [%s] in %s is too long", name, dir);
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        int e = errno;
        VLOG_ERR("file [%s] listed in %s is missing, errno = %d, %s", name, list, e, strerror(e));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        VLOG_ERR("file [%s] listed in %s is not a regular file", name, list);
        return false;
    }
    Sum actual;
    if (!RunCksum(path, &actual)) return false;
    if (actual.crc != listed.crc || actual.bytes != listed.bytes) {
        VLOG_ERR("checksum of [%s] differs: listed %llu %llu, found %llu %llu", name,
                 static_cast<unsigned long long>(listed.crc),
                 static_cast<unsigned long long>(listed.bytes),
                 static_cast<unsigned long long>(actual.crc),
                 static_cast<unsigned long long>(actual.bytes));
        return false;
    }
    return true;
}

}  // namespace

extern "C" int cksum_check_dir(const char *dir) {
    VLIBC_CHECK_ARG(dir != nullptr, -1);
    VLIBC_CHECK_ARG(dir[0] != '\0', -1);

    char list[kPathSize];
    int n = snprintf(list, sizeof(list), "%s/%s", dir, VORL_CKSUM_LIST);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(list)) {
        VLOG_ERR("path of the checksum list in %s is too long", dir);
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    vlibc::UniqueFile file{fopen(list, "re")};
    if (!file) {
        int e = errno;
        VLOG_ERR("fail to open checksum list %s, errno = %d, %s", list, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }

    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int number = 0;
    int checked = 0;
    int result = 0;
    while ((length = getline(&buffer, &capacity, file.get())) >= 0) {
        ++number;
        std::string_view line{buffer, static_cast<size_t>(length)};
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view probe = line;
        (void)TakeBlanks(&probe);
        if (probe.empty()) continue;
        if (!CheckLine(dir, list, number, line)) {
            VLIBC_SET_ERR(ERR_NOT_FOUND);
            result = -1;
            break;
        }
        ++checked;
    }
    bool readError = result == 0 && ferror(file.get());
    free(buffer);
    if (readError) {
        VLOG_ERR("fail to read checksum list %s", list);
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (result == 0 && checked == 0) {
        VLOG_ERR("checksum list %s lists no file", list);
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    return result;
}
