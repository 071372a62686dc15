#include <signal.h>

#include "vlibc_log.h"

extern "C" int VLIBCProcSignalByPidFile(const char *path, int signal) {
    VLIBC_CHECK_ARG(nullptr != path, -1);
    VLIBC_CHECK_ARG(0 <= signal, -1);
    int pid = VLIBCProcReadPidFile(path);
    if (pid <= 0) {
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (kill(pid, signal) < 0) {
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}
