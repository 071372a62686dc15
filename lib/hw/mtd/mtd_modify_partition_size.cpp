/*
 * Sends the driver one request carrying a new offset and size for the partition that the device
 * path names; the numbers are passed on unchecked, and failures return -1 with a vlibc error set.
 */
#include <errno.h>
#include <fcntl.h>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VORLMTDModifyPartitionSize(const char *device, uint32_t offset, uint32_t size) {
    if (device == nullptr) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{VORLMTDOpenPartition(device, O_RDWR, 0)};
    // Already logged, with ERR_OPEN_FAILED set, by the open call.
    if (!fd) return -1;
    VORL_MTD_PART_REQ req{offset, size};
    if (ioctl(fd.get(), VORL_MTD_REQ_MODIFY_PART, &req) < 0) {
        // Saved before logging, which may change errno.
        int e = errno;
        VLOG_FN_ERR("Failed to set the mtd info of %s by ioctl, errno = %d\n", device, e);
        VLIBC_SET_ERR(ERR_SYSCALL_FAILED);
        return -1;
    }
    return 0;
}
