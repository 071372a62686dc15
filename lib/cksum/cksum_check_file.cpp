/*
 * cksum_check_file.cpp - checks one file of a directory against its line of
 * the directory's checksum.vorl list (line form in vorlcksum.h).
 */
#include <stdio.h>

#include <string_view>

#include "cksum_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

using vorl_cksum::kPathSize;
using vorl_cksum::LineKind;
using vorl_cksum::Sum;

extern "C" int cksum_check_file(const char *dir, const char *name, VORL_CKSUM_FILE *state) {
    VLIBC_CHECK_ARG(dir != nullptr && dir[0] != '\0', -1);
    VLIBC_CHECK_ARG(name != nullptr && name[0] != '\0', -1);
    VORL_CKSUM_FILE found{};
    if (state != nullptr) *state = found;

    char list[kPathSize];
    if (!vorl_cksum::ListPath(dir, list, sizeof(list))) return -1;
    bool bad = false;
    bool missing = false;
    int rc = vorl_cksum::ForEachListLine(list, &missing, [&](int number, std::string_view line) {
        Sum listed;
        std::string_view listedName;
        LineKind kind = vorl_cksum::ParseListLine(line, &listed, &listedName);
        if (kind == LineKind::Bad || kind == LineKind::Refused) {
            VLOG_ERR("bad line %d in %s", number, list);
            bad = true;
            return false;
        }
        if (kind == LineKind::Entry && !found.listed && listedName == name) {
            found.listed = 1;
            found.listedCrc = listed.crc;
            found.listedBytes = listed.bytes;
        }
        return true;
    });
    if (rc < 0) {
        if (!missing) return -1;
        return 1; /* no list: nothing is listed */
    }
    if (bad) {
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (!found.listed) {
        if (state != nullptr) *state = found;
        return 1;
    }
    char path[kPathSize];
    if (!vorl_cksum::FilePath(dir, name, path, sizeof(path))) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    Sum actual;
    bool absent = false;
    if (!vorl_cksum::SumOf(path, name, list, &actual, &absent)) {
        if (state != nullptr) *state = found;
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    found.summed = 1;
    found.crc = actual.crc;
    found.bytes = actual.bytes;
    if (state != nullptr) *state = found;
    if (actual.crc != found.listedCrc || actual.bytes != found.listedBytes) {
        VLOG_ERR("checksum of [%s] differs: listed %llu %llu, found %llu %llu", name,
                 found.listedCrc, found.listedBytes, found.crc, found.bytes);
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    return 0;
}
