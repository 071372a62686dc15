#include <stdlib.h>

#include "sz_list_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"

extern "C" PVLIBC_SZLIST VLIBCSzListAlloc(int size) {
    using namespace vlibc::internal;
    int capacity = size > kSzListMinCapacity ? size : kSzListMinCapacity;
    auto list = static_cast<PVLIBC_SZLIST>(malloc(static_cast<size_t>(capacity)));
    if (list == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzListInit(list, capacity, VLIBC_SZLIST_ORDER_NONE);
    return list;
}
