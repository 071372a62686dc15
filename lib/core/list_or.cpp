#include <string.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace {

/* Whether list holds text: collation-equal for a collated list, byte-equal
 * otherwise.  -1 when the collator fails. */
int Holds(const VLIBC_SZLIST *list, const char *text) {
    if (list->order == VLIBC_SZLIST_ORDER_COLLATE) {
        /* A miss leaves the error state alone: clear it, so that an earlier
         * failure is not taken for a collator failure of this search. */
        VLIBC_SET_ERR(0);
        int index = VLIBCSzListFindCase(list, text);
        if (index < 0) return VLIBCErrGet() == ERR_NOT_SUPPORTED ? -1 : 0;
        return 1;
    }
    for (int i = 0; i < list->count; ++i) {
        if (strcmp(list->entries[i], text) == 0) return 1;
    }
    return 0;
}

}  // namespace

extern "C" int VLIBCSzListOr(PVLIBC_SZLIST *dst, const VLIBC_SZLIST *src) {
    if (dst == nullptr || *dst == nullptr || src == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (src == *dst) return src->count;
    for (int i = 0; i < src->count; ++i) {
        int held = Holds(*dst, src->entries[i]);
        if (held < 0) return -1;
        if (held == 0 && VLIBCSzListPush(dst, src->entries[i]) < 0) return -1;
    }
    return (*dst)->count;
}
