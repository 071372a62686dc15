/*
 * proc_spawn.cpp - a child started with posix_spawn where the fork flags
 * allow it.  Every flag is turned into what posix_spawn does in the child
 * before the exec, with the same outcome as the fork's child setting it up
 * itself:
 *
 *   PROC_FORK_STDIO_NULL   /dev/null, opened here, dup'ed onto 0, 1 and 2
 *                          (nothing redirected when it cannot be opened)
 *   PROC_FORK_CLOSE_LOCKS  the lock table's descriptors closed
 *   PROC_FORK_CLOSE_FDS    the same, and every descriptor from 3 up
 *   PROC_FORK_CLEAN_ENV    an environment of PATH alone
 *   PROC_FORK_CHDIR_ROOT   fchdir to "/", opened here
 *   PROC_FORK_SETSID       POSIX_SPAWN_SETSID
 *   PROC_FORK_RESET_NICE   nothing to do when the nice value is 0 already;
 *                          otherwise the caller forks
 *
 * The daemon's double fork and the owner switch need code in the child:
 * those callers fork.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <iterator>
#include <string>

#include "lock_table_internal.h"
#include "proc_internal.h"
#include "vlibc.h"
#include "vlibc_util.h"

extern char **environ;

namespace vlibc::internal {

namespace {

constexpr unsigned kSpawnableFlags = PROC_FORK_STDIO_NULL | PROC_FORK_CLOSE_LOCKS |
                                     PROC_FORK_CLOSE_FDS | PROC_FORK_CLEAN_ENV |
                                     PROC_FORK_CHDIR_ROOT | PROC_FORK_SETSID | PROC_FORK_RESET_NICE;

bool NiceIsZero() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    return nice == 0 && errno == 0;
}

/* posix_spawn's file actions and attributes, released on every path. */
class SpawnSetup {
public:
    SpawnSetup() {
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actionsOk_) (void)posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_) (void)posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool Ok() const { return actionsOk_ && attrOk_; }
    posix_spawn_file_actions_t *Actions() { return &actions_; }
    posix_spawnattr_t *Attr() { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsOk_ = false;
    bool attrOk_ = false;
};

}  // namespace

ProcSpawnResult ProcSpawn(const char *path, char *const argv[], unsigned flags, pid_t *pid) {
    if ((flags & ~kSpawnableFlags) != 0) return kSpawnUnsupported;
    if ((flags & PROC_FORK_RESET_NICE) && !NiceIsZero()) return kSpawnUnsupported;

    SpawnSetup setup;
    if (!setup.Ok()) return kSpawnUnsupported;
    bool ok = true;
    short attrFlags = 0;
    if (flags & PROC_FORK_SETSID) attrFlags |= POSIX_SPAWN_SETSID;
    ok = ok && posix_spawnattr_setflags(setup.Attr(), attrFlags) == 0;

    /* In the order the fork's child takes them: the lock files, then
     * /dev/null on 0 to 2, then everything from 3 up. */
    if (flags & (PROC_FORK_CLOSE_LOCKS | PROC_FORK_CLOSE_FDS)) {
        int fds[2 * kLockTableSize];
        int count = LockTableFds(fds, static_cast<int>(std::size(fds)));
        for (int i = 0; i < count; ++i) {
            ok = ok && posix_spawn_file_actions_addclose(setup.Actions(), fds[i]) == 0;
        }
    }
    /* /dev/null and "/" stay open here until the child has exec'd:
     * close-on-exec, so the program never sees them. */
    vlibc::UniqueFd devNull;
    if (flags & PROC_FORK_STDIO_NULL) {
        devNull.reset(open("/dev/null", O_RDWR | O_CLOEXEC));
        for (int target = 0; devNull && target <= 2; ++target) {
            ok =
                ok && posix_spawn_file_actions_adddup2(setup.Actions(), devNull.get(), target) == 0;
        }
    }
    if (flags & PROC_FORK_CLOSE_FDS) {
        ok = ok && posix_spawn_file_actions_addclosefrom_np(setup.Actions(), 3) == 0;
    }
    vlibc::UniqueFd root;
    if (flags & PROC_FORK_CHDIR_ROOT) {
        root.reset(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) return kSpawnUnsupported;
        ok = ok && posix_spawn_file_actions_addfchdir_np(setup.Actions(), root.get()) == 0;
    }
    if (!ok) return kSpawnUnsupported;

    std::string pathVar;
    char *cleanEnv[2] = {nullptr, nullptr};
    if (flags & PROC_FORK_CLEAN_ENV) {
        const char *value = getenv("PATH");
        if (value != nullptr) {
            pathVar = std::string("PATH=") + value;
            cleanEnv[0] = pathVar.data();
        }
    }
    char *const *env = (flags & PROC_FORK_CLEAN_ENV) ? cleanEnv : environ;

    int rc = posix_spawn(pid, path, setup.Actions(), setup.Attr(), argv, env);
    if (rc == 0) return kSpawnStarted;
    errno = rc;
    /* The process itself could not be made, as a failed fork; anything
     * else failed in the child, before or at the exec. */
    return rc == EAGAIN || rc == ENOMEM ? kSpawnNoChild : kSpawnNotRun;
}

}  // namespace vlibc::internal
