/* mtd_util.cpp - helpers shared by the MTD sources. */
#include <errno.h>
#include <fcntl.h>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vorlmtd {

int OpenAs(const char *fn, const char *device, int flags, mode_t mode) {
    // O_CLOEXEC is added whatever the caller passes, so the descriptor does not leak into a
    // program started by exec.
    int fd = open(device, flags | O_CLOEXEC, mode);
    if (fd < 0) {
        int e = errno;
        VLOG_AS_FN_ERR(fn, "fail to open mtd device %s, errno = %d", device, e);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        // Put back last, because the logging and error calls above may have changed errno and the
        // caller is promised the cause of the failed open.
        errno = e;
        return -1;
    }
    return fd;
}

int GetInfo(const char *fn, int fd, const char *device, struct mtd_info_user *info) {
    if (ioctl(fd, MEMGETINFO, info) < 0) {
        int e = errno;
        VLOG_AS_FN_ERR(fn, "fail to get mtd info of %s, errno = %d", device, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}

int WholePartitionRequest(const char *fn, const char *device, unsigned long request,
                          const char *what) {
    if (device == nullptr) {
        VLOG_AS_FN_ERR(fn, "parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A failed open is logged under VORLMTDOpenPartition's name, not fn, because that function
    // passes its own __func__ on.
    vlibc::UniqueFd fd{VORLMTDOpenPartition(device, O_RDWR, 0)};
    if (!fd) return -1;
    struct mtd_info_user info {};
    if (GetInfo(fn, fd.get(), device, &info) < 0) return -1;
    // Start 0 and the size just read cover the partition exactly: with info.size 0x400000 the
    // range is {0, 0x400000}.
    struct erase_info_user range {
        0, info.size
    };
    if (ioctl(fd.get(), request, &range) < 0) {
        int e = errno;
        VLOG_AS_FN_ERR(fn, "Could not %s MTD device: %s, errno = %d\n", what, device, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace vorlmtd
