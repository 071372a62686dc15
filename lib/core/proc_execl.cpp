#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "proc_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr int kChildFailure = 255;

}  // namespace

extern "C" int VLIBCExecl(const char *path, unsigned flags, ...) {
    using namespace vlibc::internal;
    int result = -1;
    {
        /* The vector is made here, before the child exists: the child of a
         * fork only reads it, a spawned one gets it.  Without memory for it
         * the result is the one of a child that could not allocate it. */
        va_list ap;
        va_start(ap, flags);
        size_t count = 0;
        while (va_arg(ap, const char *) != nullptr) ++count;
        va_end(ap);
        std::unique_ptr<char *[], vlibc::FreeDeleter> argv(
            static_cast<char **>(malloc((count + 2) * sizeof(char *))));
        if (!argv) return kChildFailure;
        argv[0] = const_cast<char *>(path);
        va_start(ap, flags);
        for (size_t i = 1; i <= count; ++i) argv[i] = va_arg(ap, char *);
        va_end(ap);
        argv[count + 1] = nullptr;

        SigchldWaitable waitable;
        (void)fflush(nullptr);
        pid_t pid = -1;
        switch (ProcSpawn(path, argv.get(), flags, &pid)) {
            case kSpawnStarted:
                break;
            case kSpawnNoChild:
                pid = -1;
                break;
            case kSpawnNotRun:
                /* What the fork's child exits with when its exec fails. */
                return kChildFailure;
            case kSpawnUnsupported:
                pid = VLIBCProcFork(flags);
                if (pid == 0) {
                    if (!(flags & PROC_EXEC_AS_OWNER) || ProcSwitchToOwner(path) == 0) {
                        (void)execv(path, argv.get());
                    }
                    _exit(kChildFailure);
                }
                break;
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
