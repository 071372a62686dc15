#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {

int DiskAttrGetIn(const char *root, const char *szDisk, const char *szAttr, char *szValue,
                  size_t cbValue) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szAttr, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, -1);
    VLIBC_CHECK_ARG(0 < cbValue, -1);
    char path[kDiskPathSize];
    if (!JoinPath(path, sizeof(path), root, DISK_CACHE_DIR "/%s/%s", szDisk, szAttr)) return -1;
    return ReadValueFile(path, szValue, cbValue);
}

}  // namespace vorlhw

extern "C" int VORLDiskAttrGet(const char *szDisk, const char *szAttr, char *szValue,
                               size_t cbValue) {
    return vorlhw::DiskAttrGetIn(vorlhw::kSysRoot, szDisk, szAttr, szValue, cbValue);
}
