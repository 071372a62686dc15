/*
 * proc_fork_handler_init.cpp - the fork handler: every child made by fork()
 * starts with an empty lock table, so it never unlocks its parent's lock
 * files.  Registered once per process, by the program at start and, at the
 * latest, by the first library call that forks.
 */
#include <errno.h>
#include <pthread.h>

#include "lock_table_internal.h"
#include "proc_internal.h"
#include "vlibc_log.h"

namespace {

pthread_once_t g_registerOnce = PTHREAD_ONCE_INIT;
int g_registerResult = 0;

/* The child does not own its parent's locks; the descriptors stay known
 * to the table so that PROC_FORK_CLOSE_LOCKS can still close them. */
void ForgetLocksInChild() { vlibc::internal::LockTableForget(); }

void RegisterForkHandler() {
    int rc = pthread_atfork(nullptr, nullptr, ForgetLocksInChild);
    if (rc != 0) {
        errno = rc;
        VLOG_ERR("Failed to register fork handler (%m)");
        g_registerResult = -1;
    }
}

}  // namespace

namespace vlibc::internal {

void ProcForkHandlerEnsure() { (void)pthread_once(&g_registerOnce, RegisterForkHandler); }

}  // namespace vlibc::internal

extern "C" int VLIBCProcForkHandlerInit(void) {
    vlibc::internal::ProcForkHandlerEnsure();
    return g_registerResult;
}
