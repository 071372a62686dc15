#include <unistd.h>

#include "proc_internal.h"
#include "vlibc_log.h"

extern "C" int VLIBCProcForkCloseIO(void) {
    vlibc::internal::ProcForkHandlerEnsure();
    pid_t pid = fork();
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) (void)vlibc::internal::ProcStdioToDevNull();
    return pid;
}
