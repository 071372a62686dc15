#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcluster.h"

extern "C" int VORLHAIsRunning(void) {
    if (VLIBCFileIsOwnFlag(HA_RUNNING_FLAG) == 1) return 1;
    if (VLIBCFileIsOwnFlag(HA_NOT_RUNNING_FLAG) == 1) return 0;
    if (VLIBCFileCheckKeyValue("/etc.defaults/vorlinfo.conf", "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue("/etc/vorlinfo.conf", "runha", "yes", 0) == 1) {
        return 1;
    }
    if (VLIBCFileTouch(HA_NOT_RUNNING_FLAG) < 0) {
        VLOG_ERR("Failed to touch '%s'", HA_NOT_RUNNING_FLAG);
    }
    return 0;
}
