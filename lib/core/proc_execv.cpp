#include <unistd.h>

#include "proc_internal.h"
#include "vlibc_log.h"

extern "C" int VLIBCExecv(const char *path, char *const argv[], int wait) {
    using namespace vlibc::internal;
    VLIBC_CHECK_ARG(nullptr != path, -1);
    VLIBC_CHECK_ARG(nullptr != argv, -1);
    int result = -1;
    {
        SigchldWaitable waitable;
        pid_t pid = VLIBCProcFork(wait ? 0 : PROC_FORK_DAEMON);
        if (pid == 0) {
            (void)ProcStdioToDevNull();
            (void)execv(path, argv);
            _exit(255);
        }
        if (!wait) {
            result = pid < 0 ? -1 : 0;
        } else if (pid > 0) {
            int status = 0;
            if (ProcWaitPid(pid, &status) >= 0 && WIFEXITED(status)) result = WEXITSTATUS(status);
        }
    }
    if (result == -1) VLIBC_SET_ERR(ERR_EXEC_FAILED);
    return result;
}
