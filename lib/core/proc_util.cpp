/* proc_util.cpp - small helpers of the process-execution sources. */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "proc_internal.h"

namespace vlibc::internal {

void ProcDupDevNull(int devNull, int target) {
    if (devNull != target) (void)::dup2(devNull, target);
}

int ProcStdioToDevNull() {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return -1;
    for (int target = 0; target <= 2; ++target) ProcDupDevNull(fd, target);
    if (fd > 2) (void)::close(fd);
    return 0;
}

SigchldWaitable::SigchldWaitable() {
    if (::sigaction(SIGCHLD, nullptr, &saved_) < 0) return;
    bool ignored = saved_.sa_handler == SIG_IGN && !(saved_.sa_flags & SA_SIGINFO);
    if (!(saved_.sa_flags & SA_NOCLDWAIT) && !ignored) return;
    struct sigaction waitable = saved_;
    waitable.sa_flags &= ~SA_NOCLDWAIT;
    if (ignored) waitable.sa_handler = SIG_DFL;
    changed_ = ::sigaction(SIGCHLD, &waitable, nullptr) == 0;
}

SigchldWaitable::~SigchldWaitable() {
    if (!changed_) return;
    int saved = errno;
    (void)::sigaction(SIGCHLD, &saved_, nullptr);
    errno = saved;
}

}  // namespace vlibc::internal
