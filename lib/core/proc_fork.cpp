#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "lock_table_internal.h"
#include "proc_internal.h"
#include "vlibc_log.h"

namespace {

using namespace vlibc::internal;

/* Parent side of PROC_FORK_DAEMON: 1 when the intermediate child exited
 * with 0 (or was reaped already), -1 otherwise. */
int WaitIntermediate(pid_t pid) {
    int status = 0;
    if (ProcWaitPid(pid, &status) < 0) {
        if (errno == ECHILD) return 1;
        VLIBC_SET_ERR(ERR_FORK_FAILED);
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    VLIBC_SET_ERR(ERR_FORK_FAILED);
    return -1;
}

void KeepOnlyPath() {
    const char *path = getenv("PATH");
    char *copy = path ? strdup(path) : nullptr;
    (void)clearenv();
    if (copy) {
        (void)setenv("PATH", copy, 1);
        free(copy);
    }
}

void CloseFdsFrom3() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_cur == RLIM_INFINITY) {
        long max = sysconf(_SC_OPEN_MAX);
        limit.rlim_cur = max > 0 ? static_cast<rlim_t>(max) : 1024;
    }
    if (limit.rlim_cur <= 3) return;
    unsigned last = static_cast<unsigned>(limit.rlim_cur - 1);
    if (close_range(3, last, 0) == 0) return;
    for (unsigned fd = 3; fd <= last; ++fd) (void)close(static_cast<int>(fd));
}

/* The child side, flag by flag in this order. */
void SetUpChild(unsigned flags) {
    if (flags & PROC_FORK_RESET_NICE) (void)setpriority(PRIO_PROCESS, 0, 0);
    if (flags & PROC_FORK_CLEAN_ENV) KeepOnlyPath();
    if (flags & (PROC_FORK_CLOSE_LOCKS | PROC_FORK_CLOSE_FDS)) LockTableCloseAll();
    if (flags & PROC_FORK_STDIO_NULL) (void)ProcStdioToDevNull();
    if (flags & PROC_FORK_CLOSE_FDS) CloseFdsFrom3();
    if (flags & PROC_FORK_DAEMON) {
        pid_t pid = fork();
        if (pid < 0) {
            int err = errno;
            VLOG_ERR("Failed to fork(). errno=[%d/%m]", err);
            _exit(255);
        }
        if (pid > 0) _exit(0);
        usleep(1);
    }
    if (flags & PROC_FORK_SETSID) (void)setsid();
    /* "/" is always there; a child that could not move keeps its parent's
     * directory, as it would without the flag. */
    if ((flags & PROC_FORK_CHDIR_ROOT) && chdir("/") != 0) VLOG_ERR("chdir(/) failed: %m");
}

}  // namespace

extern "C" int VLIBCProcFork(unsigned flags) {
    ProcForkHandlerEnsure();
    (void)fflush(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        VLIBC_SET_ERR(ERR_FORK_FAILED);
        return -1;
    }
    if (pid > 0) return (flags & PROC_FORK_DAEMON) ? WaitIntermediate(pid) : pid;

    SetUpChild(flags);
    return 0;
}
