#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VORLMTDGetDeviceInfo(const char *device, void *buf, size_t len) {
    if (device == nullptr || buf == nullptr || len < VORL_MTD_INFO_SIZE) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{vorlmtd::OpenAs(__func__, device, O_RDONLY, 0)};
    if (!fd) return -1;
    struct mtd_info_user info {};
    if (vorlmtd::GetInfo(__func__, fd.get(), device, &info) < 0) return -1;
    memcpy(buf, &info, sizeof(info));
    return 0;
}
