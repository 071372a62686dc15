#include <errno.h>
#include <fcntl.h>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VORLMTDErasePartition(const char *device) {
    if (device == nullptr) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{VORLMTDOpenPartition(device, O_RDWR, 0)};
    if (!fd) return -1;
    struct mtd_info_user info{};
    if (ioctl(fd.get(), MEMGETINFO, &info) < 0) {
        int e = errno;
        VLOG_FN_ERR("fail to get mtd info of %s, errno = %d", device, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    struct erase_info_user erase{0, info.size};
    if (ioctl(fd.get(), MEMERASE, &erase) < 0) {
        int e = errno;
        VLOG_FN_ERR("Could not erase MTD device: %s, errno = %d\n", device, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}
