/*
 * Checks its arguments, opens the FIS device read-write and passes one FIS entry request to the
 * driver; failures return -1 with a vlibc error set.
 */
#include <errno.h>
#include <fcntl.h>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VORLMTDModifyFISEntry(const char *fisDevice, const VORL_FIS_ENTRY_REQ *entry) {
    if (fisDevice == nullptr || entry == nullptr) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{VORLMTDOpenPartition(fisDevice, O_RDWR, 0)};
    // The open call has already logged the failure and set the error.
    if (!fd) return -1;
    // The driver gets a local copy, so the caller's const entry is never handed out for writing.
    VORL_FIS_ENTRY_REQ req = *entry;
    if (ioctl(fd.get(), VORL_MTD_REQ_MODIFY_FIS, &req) < 0) {
        // Saved before logging, which may change errno.
        int e = errno;
        VLIBCLogPrint(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n",
                      __func__, fisDevice, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}
