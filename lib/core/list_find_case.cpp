#include "vlibc.h"
#include "vlibc_log.h"

/* The first entry, from index 0, that equals text under the case-insensitive
 * collation, whatever the list's order. */
extern "C" int VLIBCSzListFindCase(const VLIBC_SZLIST *list, const char *text) {
    if (list == nullptr || text == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (int i = 0; i < list->count; ++i) {
        if (list->entries[i] == list->emptyString) continue;
        int error = 0;
        int cmp = VLIBCStrCaseCollate(list->entries[i], text, &error);
        if (error != 0) {
            VLIBC_SET_ERR(ERR_NOT_SUPPORTED);
            return -1;
        }
        if (cmp == 0) return i;
    }
    return -1;
}
