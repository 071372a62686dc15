#include "vlibc.h"

extern "C" int VLIBCSzListPushFront(PVLIBC_SZLIST *list, const char *text) {
    return VLIBCSzListInsert(list, 0, text);
}
