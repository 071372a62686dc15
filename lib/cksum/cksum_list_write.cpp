/*
 * cksum_list_write.cpp - a checksum list written whole and durably (line
 * form in vorlcksum.h).
 */
#include <stdio.h>

#include <string>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

extern "C" int cksum_list_write(const char *path, const VORL_CKSUM_LINE *lines, int count) {
    VLIBC_CHECK_ARG(nullptr != path && count >= 0 && (nullptr != lines || count == 0), -1);
    std::string text;
    for (int i = 0; i < count; ++i) {
        VLIBC_CHECK_ARG(nullptr != lines[i].name, -1);
        char sum[48];
        (void)snprintf(sum, sizeof(sum), "%llu %llu ", lines[i].crc, lines[i].bytes);
        text += sum;
        text += lines[i].name;
        text += '\n';
    }
    /* Hidden while it is written: a reader of the directory (the
     * verification, a recovery) never takes it for one of the files. */
    VLIBC_FILE_REPLACE how = {};
    how.hidden = 1;
    how.mode = 0644;
    how.data = text.data();
    how.len = text.size();
    return VLIBCFileReplace(path, &how) == 0 ? 0 : -1;
}
