/*
 * cksum_check_dir.cpp - verifies a directory against its checksum.vorl list
 * (line form in vorlcksum.h) with /usr/bin/cksum.
 */
#include <stdio.h>

#include <string_view>

#include "cksum_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

namespace {

using vorl_cksum::kPathSize;
using vorl_cksum::LineKind;
using vorl_cksum::Sum;

/* Checks one list line; false (logged) on any fault. */
bool CheckLine(const char *dir, const char *list, int number, std::string_view line) {
    Sum listed;
    std::string_view name;
    LineKind kind = vorl_cksum::ParseListLine(line, &listed, &name);
    if (kind == LineKind::Blank) return true;
    if (kind == LineKind::Bad) {
        VLOG_ERR("bad line %d in %s", number, list);
        return false;
    }
    if (kind == LineKind::Refused) {
        VLOG_ERR("refuse file name [%.*s] in line %d of %s", static_cast<int>(name.size()),
                 name.data(), number, list);
        return false;
    }
    char path[kPathSize];
    if (!vorl_cksum::FilePath(dir, name, path, sizeof(path))) return false;
    Sum actual;
    bool missing = false;
    if (!vorl_cksum::SumOf(path, name, list, &actual, &missing)) return false;
    if (actual.crc != listed.crc || actual.bytes != listed.bytes) {
        VLOG_ERR("checksum of [%.*s] differs: listed %llu %llu, found %llu %llu",
                 static_cast<int>(name.size()), name.data(),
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
    if (!vorl_cksum::ListPath(dir, list, sizeof(list))) return -1;
    int checked = 0;
    int result = 0;
    bool missing = false;
    if (vorl_cksum::ForEachListLine(list, &missing, [&](int number, std::string_view line) {
            if (!CheckLine(dir, list, number, line)) {
                VLIBC_SET_ERR(ERR_NOT_FOUND);
                result = -1;
                return false;
            }
            Sum unused;
            std::string_view name;
            if (vorl_cksum::ParseListLine(line, &unused, &name) == LineKind::Entry) ++checked;
            return true;
        }) < 0) {
        return -1;
    }
    if (result == 0 && checked == 0) {
        VLOG_ERR("checksum list %s lists no file", list);
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    return result;
}
