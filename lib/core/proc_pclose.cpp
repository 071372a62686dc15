#include <stdlib.h>

#include "proc_internal.h"
#include "proc_popen_internal.h"
#include "vlibc_log.h"

extern "C" int VLIBCProcPclose(FILE *stream) {
    using namespace vlibc::internal;
    VLIBC_CHECK_ARG(nullptr != stream, -1);

    pid_t pid = -1;
    PopenTableLock();
    for (PopenEntry **link = &g_popenTable; *link; link = &(*link)->next) {
        PopenEntry *entry = *link;
        if (entry->stream != stream) continue;
        (void)fclose(stream);
        pid = entry->pid;
        *link = entry->next;
        free(entry);
        break;
    }
    PopenTableUnlock();
    if (pid < 0) {
        VLIBC_SET_ERR(ERR_CLOSE_FAILED);
        return -1;
    }

    int status = 0;
    if (ProcWaitPid(pid, &status) < 0) {
        if (errno == ECHILD) return 0;
        VLIBC_SET_ERR(ERR_CLOSE_FAILED);
        return -1;
    }
    return status;
}
