#include <string.h>

#include "sz_list_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"

extern "C" int VLIBCSzListInsert(PVLIBC_SZLIST *list, int index, const char *text) {
    if (list == nullptr || *list == nullptr || text == nullptr || index < 0) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return vlibc::internal::SzListInsertN(list, index, text, strlen(text));
}
