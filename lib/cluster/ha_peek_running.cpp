/*
 * Lets the running flag win over the not-running flag, and reads the two settings only when
 * neither counts.
 */
#include "vlibc.h"
#include "vorlcluster.h"

extern "C" int VORLHAPeekRunning(void) {
    if (VLIBCFileIsOwnFlag(HA_RUNNING_FLAG) == 1) return 1;
    if (VLIBCFileIsOwnFlag(HA_NOT_RUNNING_FLAG) == 1) return 0;
    // Both settings must match; a missing key falls back to 0.
    return VLIBCFileCheckKeyValue("/etc.defaults/vorlinfo.conf", "support_ha", "yes", 0) == 1 &&
                   VLIBCFileCheckKeyValue("/etc/vorlinfo.conf", "runha", "yes", 0) == 1
               ? 1
               : 0;
}
