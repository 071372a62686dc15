/*
 * cksum_internal.cpp - reading the checksum list and running cksum (line
 * form in vorlcksum.h).
 */
#include "cksum_internal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

namespace vorl_cksum {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

/* A decimal number at the start of *text, advancing past it.  false when
 * there are no digits, or when the value does not fit and saturate is not
 * set (with it the value stops at UINT64_MAX). */
bool TakeNumber(std::string_view *text, uint64_t *value, bool saturate) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
        uint64_t digit = static_cast<uint64_t>((*text)[i] - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            if (!saturate) return false;
            v = UINT64_MAX;
        } else {
            v = v * 10 + digit;
        }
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

}  // namespace

bool ParseSum(std::string_view *text, Sum *sum, bool saturate) {
    return TakeNumber(text, &sum->crc, saturate) && TakeBlanks(text) &&
           TakeNumber(text, &sum->bytes, saturate) && TakeBlanks(text);
}

LineKind ParseListLine(std::string_view line, Sum *listed, std::string_view *name,
                       LineRules rules) {
    if (rules == LineRules::Copy) {
        line = line.substr(0, line.find('\0'));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    }
    std::string_view probe = line;
    (void)TakeBlanks(&probe);
    if (probe.empty()) return LineKind::Blank;
    if (rules == LineRules::Copy) {
        if (!ParseSum(&probe, listed, true)) return LineKind::Bad;
        *name = probe;
        return LineKind::Entry;
    }
    if (!ParseSum(&line, listed, false) || line.empty()) return LineKind::Bad;
    /* line now holds the name. */
    if (line.size() >= kPathSize || line.find('\0') != std::string_view::npos) return LineKind::Bad;
    *name = line;
    if (line.find('/') != std::string_view::npos || line.find("..") != std::string_view::npos) {
        return LineKind::Refused;
    }
    return LineKind::Entry;
}

bool ListPath(const char *dir, char *list, size_t size) {
    int n = snprintf(list, size, "%s/%s", dir, VORL_CKSUM_LIST);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLOG_ERR("path of the checksum list in %s is too long", dir);
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

bool FilePath(const char *dir, std::string_view name, char *path, size_t size) {
    /* A relative dir gets "./" so that cksum never takes the path for an
     * option. */
    int n = snprintf(path, size, "%s%s/%.*s", dir[0] == '/' ? "" : "./", dir,
                     static_cast<int>(name.size()), name.data());
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLOG_ERR("path of [%.*s] in %s is too long", static_cast<int>(name.size()), name.data(),
                 dir);
        return false;
    }
    return true;
}

bool SumOf(const char *path, std::string_view name, const char *list, Sum *sum, bool *missing) {
    *missing = false;
    const int len = static_cast<int>(name.size());
    struct stat st;
    if (stat(path, &st) != 0) {
        int e = errno;
        *missing = e == ENOENT;
        VLOG_ERR("file [%.*s] listed in %s is missing, errno = %d, %s", len, name.data(), list, e,
                 strerror(e));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        VLOG_ERR("file [%.*s] listed in %s is not a regular file", len, name.data(), list);
        return false;
    }
    VORL_CKSUM_SUM run;
    if (cksum_sum_file(path, &run) == 0) {
        sum->crc = run.crc;
        sum->bytes = run.bytes;
        return true;
    }
    if (!run.started) {
        VLOG_ERR("fail to run %s on %s " VLIBC_ERR_FMT, kCksumTool, path, VLIBC_ERR_ARGS);
    } else if (run.output[0] == '\0' || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        VLOG_ERR("%s failed on %s, status = %d", kCksumTool, path, run.status);
    } else {
        VLOG_ERR("unexpected output of %s for %s: %s", kCksumTool, path, run.output);
    }
    return false;
}

int ReadList(const char *list, bool *missing, bool quiet, bool (*fn)(void *, int, std::string_view),
             void *ctx) {
    *missing = false;
    /* The list comes with the patch: only a regular file within the bound
     * of a text file is read, never a FIFO or device. */
    vlibc::UniqueFile file{VLIBCFileOpenText(list, VLIBC_TEXT_FILE_MAX)};
    if (!file) {
        int e = errno;
        *missing = e == ENOENT;
        if (!quiet) {
            VLOG_ERR("fail to open checksum list %s, errno = %d, %s", list, e, strerror(e));
        }
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    int number = 0;
    bool stopped = false;
    while (!stopped &&
           (length = VLIBCFileReadLine(file.get(), &buffer, &capacity, VLIBC_TEXT_LINE_MAX)) >= 0) {
        ++number;
        std::string_view line{buffer, static_cast<size_t>(length)};
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        stopped = !fn(ctx, number, line);
    }
    bool readError = !stopped && length == -2;
    free(buffer);
    if (readError) {
        if (!quiet) VLOG_ERR("fail to read checksum list %s", list);
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace vorl_cksum
