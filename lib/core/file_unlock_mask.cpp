/*
 * Releases the locks that mask selects in the standard lock directory.
 */
#include "file_lock_internal.h"
#include "vlibc.h"

extern "C" int VLIBCFileUnlockMask(uint32_t mask) {
    return vlibc::internal::FileUnlockMaskIn(VLIBC_LOCK_DIR, mask);
}
