/*
 * Needs both checks to pass, and creates no flag file itself.
 */
#include "vlibc.h"
#include "vorlcluster.h"

extern "C" int VORLHAPeekActive(void) {
    return VORLHAPeekRunning() == 1 && VLIBCFileIsOwnFlag(HA_ROLE_ACTIVE_FLAG) == 1 ? 1 : 0;
}
