/*
 * fork_shim.cpp - preloaded into the AArch64 test programs when they run
 * under qemu-user (see tests/CMakeLists.txt).  On this project's build hosts
 * a guest fork() through the C library never returns in the child under
 * qemu-user, while a plain clone(SIGCHLD) works; this stand-in forks that way
 * and runs the handlers registered with pthread_atfork around it.  It exists
 * only in the emulated test runs; the program itself never loads it.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct AtforkHandlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};

constexpr int kMaxHandlers = 64;
AtforkHandlers gHandlers[kMaxHandlers];
int gHandlerCount = 0;

/* The programs' own children are host tools: they must not inherit the
 * preload. */
__attribute__((constructor)) void ForgetPreload() { unsetenv("LD_PRELOAD"); }

}  // namespace

/* pthread_atfork itself is linked statically into the program and ends up
 * here. */
extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void *) {
    if (gHandlerCount == kMaxHandlers) return ENOMEM;
    gHandlers[gHandlerCount++] = {prepare, parent, child};
    return 0;
}

extern "C" int pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)()) {
    return __register_atfork(prepare, parent, child, nullptr);
}

extern "C" pid_t fork() {
    for (int i = gHandlerCount - 1; i >= 0; --i) {
        if (gHandlers[i].prepare) gHandlers[i].prepare();
    }
    const pid_t pid = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    for (int i = 0; i < gHandlerCount; ++i) {
        void (*handler)() = pid == 0 ? gHandlers[i].child : gHandlers[i].parent;
        if (handler) handler();
    }
    return pid;
}
