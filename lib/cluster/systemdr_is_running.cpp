/*
 * Answers from a flag when one counts, else reads the setting and touches the matching flag so
 * that later calls can skip the settings file.
 */
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcluster.h"

extern "C" int VORLSystemDRIsRunning(void) {
    if (VLIBCFileIsOwnFlag(SYSTEMDR_RUNNING_FLAG) == 1) return 1;
    if (VLIBCFileIsOwnFlag(SYSTEMDR_NOT_RUNNING_FLAG) == 1) return 0;
    const bool running = VLIBCFileCheckKeyValue("/etc/vorlinfo.conf", "runsystemdr", "yes", 0) == 1;
    const char *flag = running ? SYSTEMDR_RUNNING_FLAG : SYSTEMDR_NOT_RUNNING_FLAG;
    // A failed touch loses only the cached answer, not this one.
    if (VLIBCFileTouch(flag) < 0) {
        VLOG_ERR("Failed to touch '%s'", flag);
    }
    return running ? 1 : 0;
}
