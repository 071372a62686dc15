/*
 * Replaces a file by way of a temporary file in the same directory, which keeps the rename within
 * one file system. VLIBCFileReplace runs the steps in a fixed order, and Fail notes the step that
 * stopped it in the caller's struct. Until the rename succeeds, a scope guard unlinks the
 * temporary file on each return.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* Records the failed step with its errno and error code; -1. */
int Fail(VLIBC_FILE_REPLACE *how, int step, uint32_t code, int line) {
    // errno is stored before VLIBCErrSet runs, and before the caller's guards unlink and close, as
    // those may change it.
    how->failedStep = step;
    how->failedErrno = errno;
    VLIBCErrSet(code, VLIBC_SOURCE_NAME, line);
    return -1;
}

}  // namespace

extern "C" int VLIBCFileReplace(const char *path, VLIBC_FILE_REPLACE *how) {
    VLIBC_CHECK_ARG(nullptr != path && nullptr != how, -1);
    VLIBC_CHECK_ARG(nullptr != how->write || nullptr != how->data || 0 == how->len, -1);
    how->failedStep = 0;
    how->failedErrno = 0;
    const char *infix = how->infix != nullptr ? how->infix : ".";
    const char *slash = strrchr(path, '/');
    // The length includes the slash: "/etc/foo" gives 5, so the name becomes "/etc/foo.XXXXXX", or
    // "/etc/.foo.XXXXXX" when hidden.
    int dirLength = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
    int n = snprintf(how->temp, sizeof(how->temp), "%.*s%s%s%sXXXXXX", dirLength, path,
                     how->hidden ? "." : "", path + dirLength, infix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(how->temp)) {
        errno = ENAMETOOLONG;
        return Fail(how, VLIBC_REPLACE_NAME, ERR_BUFFER_TOO_SMALL, __LINE__);
    }
    // mkostemp writes the chosen characters into how->temp, which the rename, the guard and the
    // caller's messages then use.
    vlibc::UniqueFd fd{mkostemp(how->temp, O_CLOEXEC)};
    if (!fd) return Fail(how, VLIBC_REPLACE_CREATE, ERR_OPEN_FAILED, __LINE__);
    char *temp = how->temp;
    vlibc::ScopeGuard removeTemp{[temp] { (void)unlink(temp); }};

    // The owner comes before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (how->setOwner && fchown(fd.get(), how->uid, how->gid) != 0) {
        return Fail(how, VLIBC_REPLACE_OWNER, ERR_WRITE_FAILED, __LINE__);
    }
    if (fchmod(fd.get(), how->mode & 07777) != 0) {
        return Fail(how, VLIBC_REPLACE_MODE, ERR_WRITE_FAILED, __LINE__);
    }
    bool written = how->write != nullptr ? how->write(fd.get(), how->ctx) == 0
                                         : vlibc::WriteFull(fd.get(), how->data, how->len);
    if (!written) return Fail(how, VLIBC_REPLACE_WRITE, ERR_WRITE_FAILED, __LINE__);
    // Without this flush the rename could reach the disk before the content, leaving an empty or
    // partial file after a power cut.
    if (fsync(fd.get()) != 0) return Fail(how, VLIBC_REPLACE_FLUSH, ERR_WRITE_FAILED, __LINE__);
    if (fd.close() != 0) return Fail(how, VLIBC_REPLACE_CLOSE, ERR_WRITE_FAILED, __LINE__);
    if (rename(how->temp, path) != 0) {
        return Fail(how, VLIBC_REPLACE_RENAME, ERR_RENAME_FAILED, __LINE__);
    }
    // The temporary name is gone after the rename, so the guard must not unlink it.
    removeTemp.dismiss();
    // Fail is not used here: VLIBCFileSyncDir has already set the error state, which is kept.
    if (VLIBCFileSyncDir(path) != 0) {
        how->failedStep = VLIBC_REPLACE_SYNC_DIR;
        how->failedErrno = errno;
        return -1;
    }
    return 0;
}
