// The run lock: a second full upgrade or hook run while one is under way is
// refused before it touches anything.
#include "updater_run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_log.h"
#include "vlibc_util.h"

int UPDTTakeRunLock(const char *path) {
    VLIBC_CHECK_ARG(nullptr != path, -1);
    /* O_NONBLOCK: whatever sits at the path, opening it must not wait. */
    vlibc::UniqueFd fd{open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
    if (!fd) {
        int e = errno;
        VLOG_ERR("fail to open run lock %s, errno = %d, %s", path, e, strerror(e));
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VLOG_ERR("run lock %s is not a regular file", path);
        return -1;
    }
    int rc;
    do {
        rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        if (e == EWOULDBLOCK) {
            VLOG_ERR("another updater run holds %s, refuse to start", path);
        } else {
            VLOG_ERR("fail to lock %s, errno = %d, %s", path, e, strerror(e));
        }
        return -1;
    }
    return fd.release();
}
