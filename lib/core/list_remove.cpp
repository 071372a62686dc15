#include <string.h>

#include "sz_list_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"

/* The string's bytes stay in the block until the next grow reclaims them. */
extern "C" const char *VLIBCSzListRemove(PVLIBC_SZLIST list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    const char *removed = list->entries[index];
    memmove(&list->entries[index], &list->entries[index + 1],
            static_cast<size_t>(list->count - index - 1) * sizeof(char *));
    list->count -= 1;
    list->free += vlibc::internal::kSzListEntrySize;
    return removed;
}
