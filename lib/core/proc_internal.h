/*
 * proc_internal.h - helpers shared by the process-execution sources: waiting
 * with EINTR retries, "/dev/null" on the standard descriptors, the SIGCHLD
 * auto-reap guard, the owner switch and the fork handler.
 */
#ifndef VLIBC_PROC_INTERNAL_H
#define VLIBC_PROC_INTERNAL_H

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vlibc::internal {

/* waitpid(pid, status, 0), repeated while interrupted. */
[[nodiscard]] inline pid_t ProcWaitPid(pid_t pid, int *status) {
    pid_t ret;
    do {
        ret = ::waitpid(pid, status, 0);
    } while (ret < 0 && errno == EINTR);
    return ret;
}

/* One read or write by io(), tried up to three times while interrupted; the
 * caller's errno is kept.  The count io() returned last. */
template <typename Io>
ssize_t ProcRetryInterrupted(Io io) {
    constexpr int kAttempts = 3;
    int saved = errno;
    ssize_t count = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        count = io();
        if (count >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return count;
}

/* Opens "/dev/null" read-write and puts it on 0, 1 and 2; the opened
 * descriptor is closed when it is above 2.  Nothing is redirected when the
 * open fails.  0 or -1. */
int ProcStdioToDevNull();

/* Puts the /dev/null descriptor on target unless it is already there. */
void ProcDupDevNull(int devNull, int target);

/* Switches the calling process to the owner of the program file path
 * (supplementary groups, group id, user id).  Logs at LOG_AUTH|LOG_ERR.
 * 0 or -1. */
[[nodiscard]] int ProcSwitchToOwner(const char *path);

/* Starts path with argv as VLIBCProcFork(flags) and execv would, through
 * posix_spawn when every flag can be given to it and acts as the fork's
 * child would: nothing of ours then runs between the copy of the process
 * and the exec, which is what a fork of the whole process costs.
 * kSpawnStarted with *pid set; kSpawnUnsupported when the caller must
 * fork (a flag posix_spawn cannot take, a nice value to reset, no "/" to
 * change to); kSpawnNoChild when no process could be made (errno set);
 * kSpawnNotRun when the program could not be run, where the fork's child
 * would have exited with 255. */
enum ProcSpawnResult { kSpawnStarted, kSpawnUnsupported, kSpawnNoChild, kSpawnNotRun };
[[nodiscard]] ProcSpawnResult ProcSpawn(const char *path, char *const argv[], unsigned flags,
                                        pid_t *pid);

/* Registers the fork handler once per process (pthread_once). */
void ProcForkHandlerEnsure();

/* While alive, SIGCHLD children are waitable: a disposition that reaps them
 * automatically (SA_NOCLDWAIT, or SIG_IGN, which Linux treats the same) is
 * replaced for the guard's lifetime and put back afterwards. */
class SigchldWaitable {
public:
    SigchldWaitable();
    ~SigchldWaitable();
    SigchldWaitable(const SigchldWaitable &) = delete;
    SigchldWaitable &operator=(const SigchldWaitable &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

}  // namespace vlibc::internal

#endif
