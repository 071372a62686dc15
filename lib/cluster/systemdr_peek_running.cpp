/*
 * Tries both flags, then the setting, and stores nothing, so the next call may read the setting
 * again.
 */
#include "vlibc.h"
#include "vorlcluster.h"

extern "C" int VORLSystemDRPeekRunning(void) {
    if (VLIBCFileIsOwnFlag(SYSTEMDR_RUNNING_FLAG) == 1) return 1;
    if (VLIBCFileIsOwnFlag(SYSTEMDR_NOT_RUNNING_FLAG) == 1) return 0;
    return VLIBCFileCheckKeyValue("/etc/vorlinfo.conf", "runsystemdr", "yes", 0) == 1 ? 1 : 0;
}
