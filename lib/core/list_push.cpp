#include "vlibc.h"
#include "vlibc_log.h"

extern "C" int VLIBCSzListPush(PVLIBC_SZLIST *list, const char *text) {
    if (list == nullptr || *list == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return VLIBCSzListInsert(list, (*list)->count, text);
}
