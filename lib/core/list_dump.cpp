#include <stdint.h>
#include <string.h>

#include "vlibc.h"
#include "vlibc_log.h"

extern "C" int VLIBCSzListDump(const VLIBC_SZLIST *list, const char *separator, char *buffer,
                               int size) {
    if (list == nullptr || separator == nullptr || buffer == nullptr || size <= 0) {
        VLOG_ERR("Bad parameters");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    memset(buffer, 0, static_cast<size_t>(size));
    size_t separatorLength = strlen(separator);
    size_t total = 0;
    for (int i = 0; i < list->count; ++i) {
        size_t length = strlen(list->entries[i]);
        size_t add = length + (i > 0 ? separatorLength : 0);
        if (add >= static_cast<size_t>(size) - total) {
            VLIBC_SET_ERR(ERR_DUMP_TOO_LONG);
            return -1;
        }
        if (i > 0) {
            memcpy(buffer + total, separator, separatorLength);
            total += separatorLength;
        }
        memcpy(buffer + total, list->entries[i], length);
        total += length;
    }
    buffer[total] = '\0';
    return static_cast<int>(total);
}
