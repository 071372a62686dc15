#include <errno.h>

#include "mtd_internal.h"
#include "vlibc_log.h"

extern "C" int VORLMTDErasePartitionRange(int fd, const char *device, uint32_t start,
                                          uint32_t length) {
    if (fd < 0 || device == nullptr || length == 0) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct mtd_info_user info {};
    if (vorlmtd::GetInfo(__func__, fd, device, &info) < 0) return -1;
    if (start >= info.size || length > info.size ||
        static_cast<uint64_t>(start) + length > info.size) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct erase_info_user erase {
        start, length
    };
    if (ioctl(fd, MEMERASE, &erase) < 0) {
        int e = errno;
        VLOG_FN_ERR("Could not erase MTD device: %s, errno = %d\n", device, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}
