#include "vlibc_log.h"

extern "C" int VLIBCProcIsAlive(const char *name) {
    if (name == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    return VLIBCProcPs(name, nullptr, 0) > 0 ? 1 : 0;
}
