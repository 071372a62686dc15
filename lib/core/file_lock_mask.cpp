/*
 * Applies the mask to the files in VLIBC_LOCK_DIR; FileLockMaskIn checks the arguments.
 */
#include "file_lock_internal.h"
#include "vlibc.h"

extern "C" int VLIBCFileLockMask(uint32_t mask, int flags, int timeoutSeconds) {
    return vlibc::internal::FileLockMaskIn(VLIBC_LOCK_DIR, mask, flags, timeoutSeconds);
}
