#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_internal.h"
#include "proc_popen_internal.h"
#include "vlibc_log.h"

namespace vlibc::internal {

bool PopenParseMode(const char *text, PopenMode *mode) {
    for (const char *c = text; *c; ++c) {
        switch (*c) {
            case 'r':
                mode->read = true;
                break;
            case 'w':
                mode->write = true;
                break;
            case 'B':
                mode->both = true;
                break;
            case 'E':
                mode->errOnly = true;
                break;
            case 'e':
                mode->keepCloexec = true;
                break;
            case 'p':
                mode->asOwner = true;
                break;
            default:
                return false;
        }
    }
    return mode->read != mode->write;
}

}  // namespace vlibc::internal

namespace {

using namespace vlibc::internal;

constexpr int kExecFailure = 127;

bool ClearCloexec(int fd) {
    if (fcntl(fd, F_SETFD, 0) == 0) return true;
    VLOG_ERR("fcntl failed, %m");
    return false;
}

/* Makes fd the standard descriptor target in the child. */
void PlaceOn(int fd, int target) {
    if (fd == target) {
        (void)ClearCloexec(fd);
    } else {
        (void)dup2(fd, target);
    }
}

[[noreturn]] void RunChild(const char *path, const PopenMode &mode, char *const argv[],
                           int childEnd) {
    if (mode.read) {
        if (!mode.errOnly) PlaceOn(childEnd, STDOUT_FILENO);
        if (mode.both || mode.errOnly) PlaceOn(childEnd, STDERR_FILENO);
    } else {
        PlaceOn(childEnd, STDIN_FILENO);
    }
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        if (mode.write) {
            ProcDupDevNull(devNull, STDOUT_FILENO);
            ProcDupDevNull(devNull, STDERR_FILENO);
        } else {
            ProcDupDevNull(devNull, STDIN_FILENO);
            if (mode.errOnly) ProcDupDevNull(devNull, STDOUT_FILENO);
            if (!mode.both && !mode.errOnly) ProcDupDevNull(devNull, STDERR_FILENO);
        }
        if (devNull > 2) (void)close(devNull);
    }
    /* The table lock was held across fork, so this copy is consistent; the
     * lock itself stays taken in this process and must not be waited for. */
    for (PopenEntry *e = g_popenTable; e; e = e->next) {
        int fd = fileno(e->stream);
        if (fd > 2) (void)close(fd);
    }
    if (!mode.asOwner || ProcSwitchToOwner(path) == 0) (void)execv(path, argv);
    _exit(kExecFailure);
}

/* A child whose caller got no stream: nobody will ever read its output or
 * feed it, so it is stopped and waited for here. */
void ReapOrphan(pid_t pid) {
    (void)kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" FILE *VLIBCProcPopenV(const char *path, const char *mode, char *const argv[]) {
    VLIBC_CHECK_ARG(nullptr != path, nullptr);
    VLIBC_CHECK_ARG(nullptr != mode, nullptr);
    VLIBC_CHECK_ARG(nullptr != argv, nullptr);
    PopenMode parsed;
    VLIBC_CHECK_ARG(PopenParseMode(mode, &parsed), nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return nullptr;
    }
    int childEnd = parsed.read ? fds[1] : fds[0];
    int callerEnd = parsed.read ? fds[0] : fds[1];

    auto *entry = static_cast<PopenEntry *>(malloc(sizeof(PopenEntry)));
    if (entry == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        (void)close(childEnd);
        (void)close(callerEnd);
        return nullptr;
    }

    ProcForkHandlerEnsure();
    PopenTableLock();
    pid_t pid = fork();
    if (pid == 0) RunChild(path, parsed, argv, childEnd);
    entry->pid = pid;
    PopenTableUnlock();

    (void)close(childEnd);
    FILE *stream = nullptr;
    if (pid < 0) {
        VLIBC_SET_ERR(ERR_FORK_FAILED);
    } else {
        if (!parsed.keepCloexec) (void)ClearCloexec(callerEnd);
        stream = fdopen(callerEnd, parsed.read ? "r" : "w");
        if (stream == nullptr) VLIBC_SET_ERR(ERR_OPEN_FAILED);
    }
    if (stream == nullptr) {
        (void)close(callerEnd);
        if (pid > 0) ReapOrphan(pid);
        free(entry);
        return nullptr;
    }

    entry->stream = stream;
    PopenTableLock();
    entry->next = g_popenTable;
    g_popenTable = entry;
    PopenTableUnlock();
    return stream;
}
