#include <stdlib.h>

#include "vlibc.h"

extern "C" void VLIBCSzListFree(PVLIBC_SZLIST list) { free(list); }
