#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

/* Marker files live in /tmp: our own regular file there is left as it is;
 * anything else at the name (a link, a FIFO, another user's file) is
 * replaced by a new empty file created exclusively (VLIBCFileOpenOwn). */
extern "C" int VLIBCFileTouch(const char *path) {
    if (path == nullptr) {
        VLOG_ERR("Bad parameters");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{VLIBCFileOpenOwn(path, 0666, 0)};
    if (!fd) {
        VLOG_ERR("file exist: %s, errno=%m", path);
        return -1;
    }
    if (fd.close() != 0) {
        VLOG_ERR("file exist: %s, errno=%m", path);
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
