/*
 * cksum_list_write.cpp - a checksum list written whole and durably (line
 * form in vorlcksum.h).
 */
#include <string.h>

#include <string>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

extern "C" int cksum_list_write(const char *path, const VORL_CKSUM_LINE *lines, int count) {
    VLIBC_CHECK_ARG(nullptr != path && count >= 0 && (nullptr != lines || count == 0), -1);
    std::string text;
    for (int i = 0; i < count; ++i) {
        VLIBC_CHECK_ARG(nullptr != lines[i].name, -1);
        /* Sized for the line: the name is the caller's, of any length. */
        std::string line(strlen(lines[i].name) + 48, '\0');
        int n = cksum_line_format(&lines[i], line.data(), line.size());
        if (n < 0) return -1;
        text.append(line.data(), static_cast<size_t>(n));
        text += '\n';
    }
    /* Hidden while it is written: a reader of the directory (the
     * verification, a recovery) never takes it for one of the files. */
    VLIBC_FILE_REPLACE how = {};
    how.hidden = 1;
    how.mode = 0644;
    how.data = text.data();
    how.len = text.size();
    /* A writer killed before its rename left its hidden copy here; on a
     * small boot partition such copies would add up. */
    (void)VLIBCFileRemoveReplaceLeftovers(path, &how);
    return VLIBCFileReplace(path, &how) == 0 ? 0 : -1;
}
