#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

bool IsRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

/* Marker files live in /tmp: the new file is created exclusively and never
 * through a symbolic link, and nothing that exists is truncated. */
extern "C" int VLIBCFileTouch(const char *path) {
    if (path == nullptr) {
        VLOG_ERR("Bad parameters");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (IsRegularFile(path)) return 0;
    vlibc::UniqueFd fd{open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!fd) {
        int e = errno;
        if (e == EEXIST && IsRegularFile(path)) return 0;
        errno = e;
        VLOG_ERR("file exist: %s, errno=%m", path);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (fd.close() != 0) {
        VLOG_ERR("file exist: %s, errno=%m", path);
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
