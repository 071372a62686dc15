/*
 * cksum_line_format.cpp - the text of one checksum-list line (line form in
 * vorlcksum.h).
 */
#include <stdio.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

extern "C" int cksum_line_format(const VORL_CKSUM_LINE *line, char *buf, size_t size) {
    VLIBC_CHECK_ARG(nullptr != line && nullptr != line->name && nullptr != buf, -1);
    int n = snprintf(buf, size, "%llu %llu %s", line->crc, line->bytes, line->name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return n;
}
