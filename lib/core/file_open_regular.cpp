/*
 * Opens a path for reading and yields a descriptor only for a regular file of at most maxSize
 * bytes; a refusal is -1 with errno and the error state set. OpenRegularNonBlocking opens and
 * checks, leaving O_NONBLOCK on, and VLIBCFileOpenRegular calls it and then clears that flag.
 * UniqueFd closes the descriptor on the early returns, and release() hands it to the caller.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_open_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

/* Files of a patch or of another user may be anything: the open never waits
 * (a FIFO without a writer, a device), and only a regular file is read. */
int vlibc::OpenRegularNonBlocking(const char *path, uint64_t maxSize) {
    vlibc::UniqueFd fd{open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd) {
        int e = errno;
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = e;
        return -1;
    }
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the file read even
    // when the name is replaced meanwhile.
    if (fstat(fd.get(), &st) != 0) {
        int e = errno;
        VLOG_ERR("fstat(%s) failed, errno = %d", path, e);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        VLOG_ERR("%s is not a regular file (mode 0%o), not read", path,
                 static_cast<unsigned>(st.st_mode));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = EINVAL;
        return -1;
    }
    // This is the size at open time only: a /proc file reports 0 and passes whatever it later
    // delivers.
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        VLOG_ERR("%s holds %lld bytes, more than the %llu read, not read", path,
                 static_cast<long long>(st.st_size), static_cast<unsigned long long>(maxSize));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = EFBIG;
        return -1;
    }
    return fd.release();
}

extern "C" int VLIBCFileOpenRegular(const char *path, uint64_t maxSize) {
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    vlibc::UniqueFd fd{vlibc::OpenRegularNonBlocking(path, maxSize)};
    if (!fd) return -1;
    // F_SETFL replaces the whole set of status flags, so the current ones are fetched and only
    // O_NONBLOCK is taken out.
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int e = errno;
        VLOG_ERR("fcntl(%s) failed, errno = %d", path, e);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = e;
        return -1;
    }
    return fd.release();
}
