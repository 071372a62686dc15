/*
 * Locks or unlocks a whole MTD partition through the shared request helper.
 */
#include "mtd_internal.h"

extern "C" int VORLMTDILock(const char *device, int lock) {
    // Only 1 locks; 0, 2 or -1 all unlock.
    return vorlmtd::WholePartitionRequest(__func__, device, lock == 1 ? MEMLOCK : MEMUNLOCK,
                                          "lock/unlock");
}
