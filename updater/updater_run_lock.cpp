// The run lock: a second full upgrade or hook run while one is under way is
// refused before it touches anything.
//
// The lock is an flock on root's own file of mode 0600 with one link, which
// nobody else can open, move or remove (also where /run lets everybody make
// names).  Anything else at the path (another user's file, which they may
// hold a lock on, a root file others can read, a link, a FIFO) is never
// locked: it is replaced by a fresh file that is locked before it is put in
// place.  Between root runs the rule is that a run goes ahead only while the
// path names the file it holds, and that the one who displaces a file some
// other run holds (two runs replacing the same bad object at once) waits for
// that run to end and refuses.
#include "updater_run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* Rounds of look-and-replace: another run may change the path meanwhile. */
constexpr int kRounds = 4;
constexpr mode_t kLockMode = 0600;
constexpr int kHoldersMax = 16;

bool GoodLockFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == kLockMode &&
           st.st_nlink == 1;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int LockNow(int fd, int how) {
    int rc;
    do {
        rc = flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

/* Opens path when it is (still) the file st describes, never through a
 * link and never waiting. */
vlibc::UniqueFd OpenSame(const char *path, const struct stat &st, int flags) {
    vlibc::UniqueFd fd{open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat now;
    if (fd && (fstat(fd.get(), &now) != 0 || !SameFile(now, st))) fd.reset();
    return fd;
}

/* Whether path still names the file st describes. */
bool StillNames(const char *path, const struct stat &st) {
    struct stat now;
    return lstat(path, &now) == 0 && SameFile(now, st);
}

/* Whether a root process holds the lock on fd. */
bool HeldByRoot(int fd) {
    VLIBC_LOCK_HOLDER holders[kHoldersMax];
    int n = VLIBCFileLockHolders(fd, holders, kHoldersMax);
    for (int i = 0; i < n; ++i) {
        if (holders[i].uid == 0) return true;
    }
    return false;
}

/* A fresh lock file beside path, locked before anybody can see it; its
 * name in tmp (PATH_MAX bytes). */
vlibc::UniqueFd NewLockFile(const char *path, char *tmp) {
    int n = snprintf(tmp, PATH_MAX, "%s.XXXXXX", path);
    vlibc::UniqueFd fd;
    if (n < 0 || n >= PATH_MAX) return fd;
    fd.reset(mkostemp(tmp, O_CLOEXEC));
    if (!fd) {
        int e = errno;
        VLOG_ERR("fail to make a lock file beside %s, errno = %d, %s", path, e, strerror(e));
        return fd;
    }
    if (fchmod(fd.get(), kLockMode) != 0 || LockNow(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        VLOG_ERR("fail to lock a new %s, errno = %d, %s", tmp, e, strerror(e));
        (void)unlink(tmp);
        fd.reset();
    }
    return fd;
}

/* What the exchange took from the path, now at tmp.  A run lock another
 * run holds was displaced by a run that raced us to the same bad object:
 * its holder goes on, so the path must not be given up before it ends.
 * true when the caller may go on, false when it must refuse. */
bool SettleDisplaced(const char *path, const char *tmp) {
    struct stat st;
    if (lstat(tmp, &st) != 0) return true;
    if (GoodLockFile(st)) {
        vlibc::UniqueFd old = OpenSame(tmp, st, O_RDONLY);
        if (old && LockNow(old.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            VLOG_ERR("another updater run holds the %s just replaced: wait for it to end", path);
            (void)LockNow(old.get(), LOCK_EX);
            (void)unlink(tmp);
            return false;
        }
    }
    if (unlink(tmp) != 0 && rmdir(tmp) != 0 && errno != ENOENT) {
        VLOG_ERR("fail to remove %s (was %s), left as it is", tmp, path);
    }
    return true;
}

}  // namespace

int UPDTTakeRunLock(const char *path) {
    VLIBC_CHECK_ARG(nullptr != path, -1);
    for (int round = 0; round < kRounds; ++round) {
        struct stat st;
        vlibc::UniqueFd fd;
        char tmp[PATH_MAX];
        if (lstat(path, &st) != 0) {
            if (errno != ENOENT) break;
            fd = NewLockFile(path, tmp);
            if (!fd) break;
            if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
                int e = errno;
                (void)unlink(tmp);
                if (e == EEXIST) continue;
                errno = e;
                break;
            }
        } else if (GoodLockFile(st)) {
            fd = OpenSame(path, st, O_RDWR);
            if (!fd) continue;
            if (LockNow(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) break;
                /* Only root can open this file: its holder is a root run. */
                VLOG_ERR("another updater run holds %s, refuse to start", path);
                return -1;
            }
        } else {
            VLOG_ERR("%s is not a lock file of ours (mode 0%o, owner %u, %u links), replaced", path,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
                     static_cast<unsigned>(st.st_nlink));
            /* Runs that replace the same object take turns on its own lock
             * when they can take it (under it the path must still name it);
             * one that another user holds is replaced all the same. */
            vlibc::UniqueFd bad;
            if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
                bad = OpenSame(path, st, O_RDONLY);
                /* Gone already: a racing run put its own file there, and
                 * exchanging it away would make both of us refuse. */
                if (!bad && !StillNames(path, st)) continue;
            }
            if (bad) {
                int rc = LockNow(bad.get(), LOCK_EX | LOCK_NB);
                /* A racing run that held it a moment ago may have let go
                 * before its holders were read: try once more before
                 * taking the holder for another user's process. */
                for (int tries = 1; rc != 0 && errno == EWOULDBLOCK; ++tries) {
                    if (HeldByRoot(bad.get())) {
                        VLOG_ERR("another updater run is replacing %s, refuse to start", path);
                        return -1;
                    }
                    if (tries == 3) break; /* another user's process holds it */
                    rc = LockNow(bad.get(), LOCK_EX | LOCK_NB);
                }
                if (rc == 0 && !StillNames(path, st)) continue;
            } else if (!StillNames(path, st)) {
                continue;
            }
            fd = NewLockFile(path, tmp);
            if (!fd) break;
            if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
                int e = errno;
                (void)unlink(tmp);
                if (e == ENOENT) continue;
                errno = e;
                break;
            }
            if (!SettleDisplaced(path, tmp)) {
                VLOG_ERR("another updater run holds %s, refuse to start", path);
                return -1;
            }
        }
        /* Ours only while the path names it: a racing run may have put its
         * own file there since. */
        struct stat held, now;
        if (fstat(fd.get(), &held) == 0 && lstat(path, &now) == 0 && SameFile(held, now)) {
            return fd.release();
        }
    }
    int e = errno;
    VLOG_ERR("fail to lock %s, errno = %d, %s", path, e, strerror(e));
    return -1;
}

int UPDTRunLockHeld(const char *path, pid_t *holder) {
    VLIBC_CHECK_ARG(nullptr != path, 0);
    struct stat st;
    if (lstat(path, &st) != 0 || !GoodLockFile(st)) return 0; /* a run makes its own */
    vlibc::UniqueFd fd = OpenSame(path, st, O_RDONLY);
    if (!fd) return 0;
    VLIBC_LOCK_HOLDER holders[1];
    if (VLIBCFileLockHolders(fd.get(), holders, 1) != 1) return 0;
    if (holder != nullptr) *holder = holders[0].pid;
    return 1;
}
