#include "vlibc.h"
#include "vlibc_log.h"

extern "C" const char *VLIBCSzListRemoveLast(PVLIBC_SZLIST list) {
    if (list == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return VLIBCSzListRemove(list, list->count - 1);
}
