#include <string.h>

#include "sz_list_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"

extern "C" int VLIBCSzListFind(const VLIBC_SZLIST *list, const char *text) {
    if (list == nullptr || text == nullptr || list->order == VLIBC_SZLIST_ORDER_COLLATE) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (list->order == VLIBC_SZLIST_ORDER_BYTES) {
        bool found;
        int index = vlibc::internal::SzListSearch(list, text, &found);
        return found ? index : -1;
    }
    for (int i = 0; i < list->count; ++i) {
        if (list->entries[i] != list->emptyString && strcmp(list->entries[i], text) == 0) return i;
    }
    return -1;
}
