/*
 * updater_progress.cpp - the progress record, the upgrade log and the message
 * file read by the upgrade service.
 *
 * The progress and message files live in /tmp, where anybody may have put
 * something under their names first: they are only ever written as root's
 * own regular files (VLIBCFileOpenOwn), never through a link, never waiting
 * on a FIFO.
 */
#include "updater_progress.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr char kTimeFormat[] = "%Y/%m/%d %H:%M:%S";
constexpr size_t kTimeBufferSize = 64;
/* Time stamp, tab, terminator and slack around the text. */
constexpr size_t kLogLineSlack = 24;
constexpr mode_t kStatusFileMode = 0644;

/* Takes the exclusive lock, retrying when wait is set.  true when held. */
bool LockStatusFile(int fd, int wait) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!wait) return false;
    for (int retry = 0; retry < kProgressLockRetries; ++retry) {
        (void)usleep(kProgressLockPauseUs);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    }
    return false;
}

/* Most holders a lock can have that are looked at. */
constexpr int kHoldersMax = 16;

/* Whether the lock on fd is held only by processes of other users (or by
 * processes that have ended): such a lock says nothing about our records,
 * only a root writer's does.  Logs the holder it found. */
bool HeldOnlyByOthers(int fd, const char *path) {
    VLIBC_LOCK_HOLDER holders[kHoldersMax];
    int n = VLIBCFileLockHolders(fd, holders, kHoldersMax);
    if (n <= 0) return false;
    for (int i = 0; i < n; ++i) {
        if (holders[i].uid == 0) return false;
    }
    VLOG_ERR("the lock on %s is held by process %d of user %d, not by a writer of ours", path,
             static_cast<int>(holders[0].pid), static_cast<int>(holders[0].uid));
    return true;
}

/* Puts a new file holding text in place of path.  Whoever holds the old
 * one keeps it, and with it nothing the service reads.  0 or -3. */
int ReplaceStatusFile(const char *path, const char *text) {
    char tmp[PATH_MAX];
    int n = snprintf(tmp, sizeof(tmp), "%s.XXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(tmp)) return -3;
    vlibc::UniqueFd fd{mkostemp(tmp, O_CLOEXEC)};
    if (!fd) {
        int e = errno;
        VLOG_ERR("fail to make a file beside %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -3;
    }
    size_t length = strlen(text);
    bool ok = fchmod(fd.get(), kStatusFileMode) == 0 &&
              write(fd.get(), text, length) == static_cast<ssize_t>(length);
    if (fd.close() != 0) ok = false;
    if (!ok || rename(tmp, path) != 0) {
        int e = errno;
        VLOG_ERR("fail to put a new %s in place, errno = %d, %s", path, e, strerror(e));
        (void)unlink(tmp);
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -3;
    }
    return 0;
}

}  // namespace

int UPDTWriteStatusFile(const char *path, const char *text, int wait) {
    if (path == nullptr || text == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{VLIBCFileOpenOwn(path, kStatusFileMode, 0)};
    if (!fd) return -1;
    if (!LockStatusFile(fd.get(), wait)) {
        if (HeldOnlyByOthers(fd.get(), path)) return ReplaceStatusFile(path, text);
        VLIBC_SET_ERR(ERR_LOCK_FAILED);
        return -2;
    }
    vlibc::UniqueFile stream{fdopen(fd.get(), "r+")};
    if (!stream) {
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        (void)flock(fd.get(), LOCK_UN);
        return -3;
    }
    (void)fd.release();  // the stream owns it now

    /* One stream write at offset 0, flushed while the lock is still held so
     * that another writer cannot slip in between our unlock and our data. */
    size_t length = strlen(text);
    bool failed = length > 0 && fwrite(text, length, 1, stream.get()) != 1;
    if (fflush(stream.get()) != 0) failed = true;
    (void)flock(fileno(stream.get()), LOCK_UN);
    if (stream.close() != 0) failed = true;
    if (failed) {
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -3;
    }
    return 0;
}

int UPDTWriteProgress(const char *path, int phase, int value) {
    char record[kProgressRecordSize];
    if (value > 100) value = 100;
    /* A record longer than the buffer (only values far below -99) is cut. */
    int n = snprintf(record, sizeof(record),
                     "%c:%d:      ", static_cast<unsigned char>(phase & 0xFF), value);
    if (n < 0) return -3;
    return UPDTWriteStatusFile(path, record, 1);
}

int UPDTSetProgress(int phase, int value) { return UPDTWriteProgress(kProgressFile, phase, value); }

void UPDTLogTo(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) return;

    char stamp[kTimeBufferSize] = {};
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        if (strftime(stamp, sizeof(stamp), kTimeFormat, &local) == 0) stamp[0] = '\0';
    }

    size_t size = strlen(text) + strlen(stamp) + kLogLineSlack;
    char *line = static_cast<char *>(malloc(size));
    if (line == nullptr) return;
    int n = snprintf(line, size, "%s\t%s", stamp, text);
    if (n >= 0 && static_cast<size_t>(n) < size) (void)error_log_set(path, line);
    free(line);
}

void UPDTLog(const char *text) { UPDTLogTo(kUpgradeLogFile, text); }

int UPDTSetMessageIn(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    /* The key-value writer renames its new file over the path; before that
     * the path must hold our own file, so that it neither reads through a
     * link or a FIFO nor gives the result another user's ownership. */
    vlibc::UniqueFd fd{VLIBCFileOpenOwn(path, kStatusFileMode, 0)};
    if (!fd) return -1;
    fd.reset();
    return VLIBCFileSetKeyValue(path, kMessageKey, text, kQuotedLineFormat);
}

int UPDTSetMessage(const char *text) { return UPDTSetMessageIn(kMessageFile, text); }
