#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr size_t kPathSize = 4096;

}  // namespace

/* A rename is durable only once the directory that holds the name is on
 * disk as well: without this a power cut can bring back the old file after
 * the new one was reported written. */
extern "C" int VLIBCFileSyncDir(const char *path) {
    VLIBC_CHECK_ARG(nullptr != path, -1);
    char dir[kPathSize];
    if (vlibc::CopyString(dir, sizeof(dir), path) >= sizeof(dir)) {
        VLOG_ERR("path too long: %s", path);
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) {
        vlibc::CopyString(dir, sizeof(dir), ".");
    } else if (slash == dir) {
        dir[1] = '\0'; /* "/name" lives in "/" */
    } else {
        *slash = '\0';
    }
    vlibc::UniqueFd fd{open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fd) {
        int e = errno;
        VLOG_ERR("fail to open directory %s, errno = %d, %s", dir, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    /* EINVAL: a file system that has nothing to synchronise. */
    if (fsync(fd.get()) != 0 && errno != EINVAL) {
        int e = errno;
        VLOG_ERR("fail to sync directory %s, errno = %d, %s", dir, e, strerror(e));
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
