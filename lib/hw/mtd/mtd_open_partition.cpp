/*
 * Rejects a null device path, then opens the partition through OpenAs under its own name.
 */
#include "mtd_internal.h"
#include "vlibc_log.h"

extern "C" int VORLMTDOpenPartition(const char *device, int flags, mode_t mode) {
    if (device == nullptr) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return vorlmtd::OpenAs(__func__, device, flags, mode);
}
