#include "vlibc.h"

extern "C" const char *VLIBCSzListRemoveFirst(PVLIBC_SZLIST list) {
    return VLIBCSzListRemove(list, 0);
}
