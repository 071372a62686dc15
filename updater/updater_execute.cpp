#include "updater_execute.h"

#include "vlibc_log.h"

int UPDTExecute(const char *command) {
    if (command == nullptr) return -1;
    /* Like system(3): the command keeps the caller's environment, working
     * directory and standard descriptors, but not its lock files. */
    int ret = VLIBCExecl("/bin/sh", PROC_FORK_CLOSE_LOCKS, "-c", command,
                         static_cast<const char *>(nullptr));
    if (ret == 0) return 0;
    VLOG_BOTH_ERR("failed to execute cmd=[%s], ret = %d", command, ret);
    return -1;
}
