#include "vlibc.h"
#include "vlibc_log.h"

extern "C" const char *VLIBCSzListGet(const VLIBC_SZLIST *list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return list->entries[index];
}
