/*
 * Returns the bytes an unprivileged user can still write on the file system holding a path; 0
 * means either full or failed.
 */
#include <sys/statfs.h>

#include "vlibc_log.h"
#include "vlibc_service.h"

extern "C" unsigned long long VLIBCFsGetFsAvailSize(const char *szPath) {
    if (szPath == nullptr) {
        VLIBCLogPrint(LOG_ERR, "%s(%d)bad parameter", __func__, __LINE__);
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    struct statfs st = {};
    if (statfs(szPath, &st) != 0) {
        VLIBC_SET_ERR(ERR_STAT_FAILED);
        return 0;
    }
    // Both factors are widened before multiplying, so large volumes do not overflow 32 bits.
    return static_cast<unsigned long long>(st.f_bsize) *
           static_cast<unsigned long long>(st.f_bavail);
}
