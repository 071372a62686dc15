#include <errno.h>
#include <unistd.h>

#include "file_open_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

/* The descriptor never leaves here, so it stays non-blocking: on a regular
 * file that changes nothing, and it saves the two calls that clear it. */
extern "C" ssize_t VLIBCFileReadRegular(const char *path, uint64_t maxSize, char *buf,
                                        size_t size) {
    VLIBC_CHECK_ARG(((void *)0) != path && ((void *)0) != buf && 0 < size, -1);
    buf[0] = '\0';
    vlibc::UniqueFd fd{vlibc::OpenRegularNonBlocking(path, maxSize)};
    if (!fd) return -1;
    ssize_t n;
    do {
        n = read(fd.get(), buf, size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        VLIBC_SET_ERR(ERR_READ_FAILED);
        errno = e;
        return -1;
    }
    buf[n] = '\0';
    return n;
}
