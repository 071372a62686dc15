#include <errno.h>
#include <fcntl.h>

#include "mtd_internal.h"
#include "vlibc_log.h"

extern "C" int VORLMTDOpenPartition(const char *device, int flags, mode_t mode) {
    if (device == nullptr) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = open(device, flags | O_CLOEXEC, mode);
    if (fd < 0) {
        int e = errno;
        VLOG_FN_ERR("fail to open mtd device %s, errno = %d", device, e);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = e;
        return -1;
    }
    return fd;
}
