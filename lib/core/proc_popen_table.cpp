/* proc_popen_table.cpp - the pipe table and its spin lock. */
#include <sched.h>

#include <atomic>

#include "proc_popen_internal.h"

namespace vlibc::internal {

namespace {

constexpr int kSpinTries = 65536;
std::atomic<int> g_lockFlag{0};

}  // namespace

PopenEntry *g_popenTable = nullptr;

void PopenTableLock() {
    for (;;) {
        for (int i = 0; i < kSpinTries; ++i) {
            if (g_lockFlag.exchange(1, std::memory_order_acquire) == 0) return;
        }
        (void)sched_yield();
    }
}

void PopenTableUnlock() { g_lockFlag.store(0, std::memory_order_release); }

}  // namespace vlibc::internal
