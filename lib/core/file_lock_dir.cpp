/*
 * Takes and releases sets of named lock files with flock. FileLockMaskIn turns its timeout into
 * one deadline and calls LockOne for each mask bit; FileUnlockMaskIn calls UnlockOne for each.
 * Both sides share the lock table, whose entries carry the descriptor, mode and nesting count of a
 * held path. A repeated request only raises the count, so each successful lock needs its own
 * unlock.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_lock_internal.h"
#include "lock_table_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vlibc::internal {

// Bits and names are tied by position, so a name added without its mask constant stops the build
// here.
static_assert(kLockCount == 28, "one lock file per mask bit");
static_assert(kLockAllMask == (VLIBC_LOCK_SFTP_CURRLOG << 1) - 1, "mask bits match the lock names");

namespace {

// The monotonic clock ignores changes to the system time, which would otherwise stretch or cut a
// timeout.
int64_t NowMilliseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMilliseconds(int64_t ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // When a signal interrupts it, nanosleep writes the remaining time into ts, so the loop sleeps
    // only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* Creates dir and its missing parents (the lock directory lives on a
 * memory file system and is gone after every boot). */
void MakeDirectories(const char *dir) {
    char path[kLockPathSize];
    if (CopyString(path, sizeof(path), dir) >= sizeof(path)) return;
    // Starts past a leading slash, then makes /a and /a/b for "/a/b". Results are ignored because
    // existing directories are normal; a real failure shows in the caller's next open.
    for (char *p = path + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        (void)mkdir(path, 0755);
        *p = '/';
    }
    (void)mkdir(path, 0755);
}

/* Opens the lock file, creating it read-only for everybody when missing. */
int OpenLockFile(const char *dir, const char *path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL tells a new file from an existing one, so only a file made here has its mode
        // changed.
        int fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd >= 0) {
            (void)fchmod(fd, 0444); /* whatever the umask */
            return fd;
        }
        if (errno == EEXIST) {
            fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0 || errno != ENOENT) return fd;
            continue; /* removed in between: create it again */
        }
        if (errno != ENOENT || attempt > 0) return -1;
        MakeDirectories(dir);
    }
    return -1;
}

// A negative deadline means no limit; otherwise it is a NowMilliseconds time.
int LockOne(const char *dir, const char *name, int flags, int64_t deadline) {
    char path[kLockPathSize];
    int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        VLOG_ERR("lock path too long: %s/%s", dir, name);
        VLIBC_SET_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int mode = (flags & VLIBC_LOCK_EXCLUSIVE) ? VLIBC_LOCK_EXCLUSIVE : VLIBC_LOCK_SHARED;

    // Looked up before opening, because flock treats a second open of the same file as a rival,
    // even within one process.
    if (LockEntry *held = LockTableFind(path)) {
        /* flock cannot turn a shared lock into an exclusive one without
         * letting it go first, so a nested exclusive request is refused. */
        if (held->flags == VLIBC_LOCK_SHARED && mode == VLIBC_LOCK_EXCLUSIVE) {
            VLOG_ERR("%s is held shared, cannot lock it exclusively", path);
            VLIBC_SET_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        // A shared request under an exclusive hold lands here too, and the lock stays exclusive.
        held->count += 1;
        return 0;
    }

    UniqueFd fd{OpenLockFile(dir, path)};
    if (!fd) {
        int e = errno;
        VLOG_ERR("fail to open %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    // LOCK_NB is set even for waiting callers, as a blocking flock would overrun the deadline.
    int op = (mode == VLIBC_LOCK_EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (flock(fd.get(), op) == 0) break;
        int e = errno;
        if (e == EINTR) continue;
        if (e != EWOULDBLOCK) {
            VLOG_ERR("flock(%s) failed, errno = %d, %s", path, e, strerror(e));
            VLIBC_SET_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        int64_t wait = kLockRetryMilliseconds;
        int64_t left = deadline < 0 ? wait : deadline - NowMilliseconds();
        // Tested after a failed try, so a timeout of 0 still tries once.
        if ((flags & VLIBC_LOCK_NONBLOCK) != 0 || left <= 0) {
            VLOG_ERR("fail to lock %s, busy", path);
            VLIBC_SET_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        // With 20 ms left the wait drops from 50 to 20, which puts the last try near the deadline.
        if (left < wait) wait = left;
        SleepMilliseconds(wait);
    }
    // The table takes over the descriptor. Without the release below, UniqueFd would close it and
    // drop the lock.
    if (LockTableAdd(path, fd.get(), mode) == nullptr) {
        (void)flock(fd.get(), LOCK_UN);
        VLOG_ERR("lock table full, cannot hold %s", path);
        VLIBC_SET_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    (void)fd.release();
    return 0;
}

/* Drops one nesting level; the last one releases and closes the file. */
int UnlockOne(const char *dir, const char *name) {
    char path[kLockPathSize];
    int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
    LockEntry *held =
        (n < 0 || static_cast<size_t>(n) >= sizeof(path)) ? nullptr : LockTableFind(path);
    // A path too long to build could not have been locked, so it counts as not held.
    if (held == nullptr) {
        VLOG_ERR("%s/%s is not locked", dir, name);
        VLIBC_SET_ERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    if (--held->count > 0) return 0;
    // Copied out first, as the entry is no longer ours to read once removed.
    int fd = held->fd;
    LockTableRemove(held);
    int ret = 0;
    // An explicit unlock frees the lock even if a forked child still shares the open file; close
    // alone would not.
    if (flock(fd, LOCK_UN) != 0) {
        int e = errno;
        VLOG_ERR("flock(%s, LOCK_UN) failed, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_UNLOCK_FAILED);
        ret = -1;
    }
    (void)close(fd);
    return ret;
}

}  // namespace

int FileLockMaskIn(const char *dir, uint32_t mask, int flags, int timeoutSeconds) {
    VLIBC_CHECK_ARG(((void *)0) != dir, -1);
    VLIBC_CHECK_ARG(0 != mask && 0 == (mask & ~kLockAllMask), -1);
    VLIBC_CHECK_ARG(
        0 == (flags & ~(VLIBC_LOCK_SHARED | VLIBC_LOCK_EXCLUSIVE | VLIBC_LOCK_NONBLOCK)), -1);
    VLIBC_CHECK_ARG(((flags & VLIBC_LOCK_SHARED) != 0) != ((flags & VLIBC_LOCK_EXCLUSIVE) != 0),
                    -1);
    VLIBC_CHECK_ARG(-1 <= timeoutSeconds, -1);

    // One deadline covers the whole mask: with 5 seconds, a first lock that took 3 leaves 2 for
    // the rest.
    int64_t deadline = timeoutSeconds < 0 ? -1 : NowMilliseconds() + int64_t{timeoutSeconds} * 1000;
    uint32_t taken = 0;
    // The fixed rising order keeps two single calls with overlapping masks from each holding what
    // the other waits for.
    for (int i = 0; i < kLockCount; ++i) {
        uint32_t bit = 1u << i;
        if ((mask & bit) == 0) continue;
        if (LockOne(dir, kLockNames[i], flags, deadline) != 0) {
            /* Give back what this call took; the error state stays the lock's. */
            uint32_t code = VLIBCErrGet();
            const char *file = VLIBCErrGetFile();
            int line = VLIBCErrGetLine();
            // Drops one level for bits this call took, so holds from earlier calls survive.
            for (int j = 0; j < i; ++j) {
                if ((taken & (1u << j)) != 0) (void)UnlockOne(dir, kLockNames[j]);
            }
            VLIBCErrSet(code, file, line);
            return -1;
        }
        taken |= bit;
    }
    return 0;
}

int FileUnlockMaskIn(const char *dir, uint32_t mask) {
    VLIBC_CHECK_ARG(((void *)0) != dir, -1);
    VLIBC_CHECK_ARG(0 != mask && 0 == (mask & ~kLockAllMask), -1);
    int ret = 0;
    for (int i = 0; i < kLockCount; ++i) {
        // Goes on after a failure, so one name that is not held does not keep the others locked.
        if ((mask & (1u << i)) != 0 && UnlockOne(dir, kLockNames[i]) != 0) ret = -1;
    }
    return ret;
}

}  // namespace vlibc::internal
