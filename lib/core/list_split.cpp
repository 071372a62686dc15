#include <string.h>

#include "sz_list_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"

extern "C" int VLIBCSzListSplit(PVLIBC_SZLIST *list, const char *text, const char *separators) {
    if (list == nullptr || *list == nullptr || text == nullptr || separators == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *p = text;
    while (*p != '\0') {
        size_t length = strcspn(p, separators);
        if (length > 0 && vlibc::internal::SzListInsertN(list, (*list)->count, p, length) < 0)
            return -1;
        p += length;
        if (*p != '\0') ++p;
    }
    return (*list)->count;
}
