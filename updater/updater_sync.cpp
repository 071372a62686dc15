/*
 * updater_sync.cpp - flushing file systems.
 */
#include "updater_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"

int UPDTSyncFs(const char *path) {
    vlibc::UniqueFd fd{open(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY)};
    if (!fd) {
        VLOG_ERR("Open failed: %m");
        return -1;
    }
    if (syncfs(fd.get()) != 0) {
        VLOG_ERR("Failed syncfs: %m");
        return -1;
    }
    return 0;
}

int UPDTSync(bool withDump) {
    if (withDump && VORLSysStatusDump() != 0) {
        VLOG_ERR("VORLSysStatusDump() failed");
        return -1;
    }
    int rc = VLIBCExecl("/bin/sync", PROC_FLAGS_DEFAULT, nullptr);
    if (rc < 0) {
        VLOG_ERR("VLIBCExecl(%s)i failed", "/bin/sync");
        return rc;
    }
    if (withDump && VORLSysStatusDump() != 0) {
        VLOG_ERR("VORLSysStatusDump() failed");
        return -1;
    }
    return 0;
}
