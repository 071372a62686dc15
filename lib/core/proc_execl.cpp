#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include "proc_internal.h"
#include "vlibc_log.h"

namespace {

constexpr int kChildFailure = 255;

}  // namespace

extern "C" int VLIBCExecl(const char *path, unsigned flags, ...) {
    using namespace vlibc::internal;
    int result = -1;
    {
        SigchldWaitable waitable;
        pid_t pid = VLIBCProcFork(flags);
        if (pid == 0) {
            va_list ap;
            va_start(ap, flags);
            size_t count = 0;
            while (va_arg(ap, const char *) != nullptr) ++count;
            va_end(ap);

            char **argv = static_cast<char **>(malloc((count + 2) * sizeof(char *)));
            if (argv == nullptr) _exit(kChildFailure);
            argv[0] = const_cast<char *>(path);
            va_start(ap, flags);
            for (size_t i = 1; i <= count; ++i) argv[i] = va_arg(ap, char *);
            va_end(ap);
            argv[count + 1] = nullptr;

            if (!(flags & PROC_EXEC_AS_OWNER) || ProcSwitchToOwner(path) == 0) {
                (void)execv(path, argv);
            }
            _exit(kChildFailure);
        }
        if (pid > 0) {
            int status = 0;
            if (ProcWaitPid(pid, &status) < 0) {
                result = errno == ECHILD ? 0 : -1;
            } else if (WIFEXITED(status)) {
                result = WEXITSTATUS(status);
            }
        }
    }
    if (result == -1) VLIBC_SET_ERR(ERR_EXEC_FAILED);
    return result;
}
