/*
 * cksum_list_find.cpp - the line of one file in a checksum list, read for a
 * copy of it (line form in vorlcksum.h).
 */
#include <string_view>

#include "cksum_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

extern "C" int cksum_list_find(const char *listPath, const char *name, unsigned long *crc,
                               unsigned long long *bytes) {
    VLIBC_CHECK_ARG(nullptr != listPath && nullptr != name, -1);
    bool found = false;
    bool missing = false;
    vorl_cksum::Sum listed;
    const std::string_view wanted{name};
    int rc = vorl_cksum::ForEachListLine(
        listPath, &missing,
        [&](int, std::string_view line) {
            std::string_view listedName;
            found = vorl_cksum::ParseListLine(line, &listed, &listedName,
                                              vorl_cksum::LineRules::Copy) ==
                        vorl_cksum::LineKind::Entry &&
                    listedName == wanted;
            return !found;
        },
        true);
    if (rc < 0) return -1;
    if (!found) {
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (crc != nullptr) *crc = static_cast<unsigned long>(listed.crc);
    if (bytes != nullptr) *bytes = static_cast<unsigned long long>(listed.bytes);
    return 0;
}
