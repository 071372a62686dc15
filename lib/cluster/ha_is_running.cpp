#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcluster.h"

extern "C" int VORLHAIsRunning(void) {
    if (VORLHAPeekRunning() == 1) return 1;
    /* Settled "no" for the later questions of this boot. */
    if (VLIBCFileIsOwnFlag(HA_NOT_RUNNING_FLAG) != 1 && VLIBCFileTouch(HA_NOT_RUNNING_FLAG) < 0) {
        VLOG_ERR("Failed to touch '%s'", HA_NOT_RUNNING_FLAG);
    }
    return 0;
}
