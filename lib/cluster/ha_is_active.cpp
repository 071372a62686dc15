/*
 * Reports 1 only while the package runs, and asking may create the not-running flag.
 */
#include <unistd.h>

#include "vlibc.h"
#include "vorlcluster.h"

extern "C" int VORLHAIsActive(void) {
    return VORLHAIsRunning() == 1 && VLIBCFileIsOwnFlag(HA_ROLE_ACTIVE_FLAG) == 1 ? 1 : 0;
}
