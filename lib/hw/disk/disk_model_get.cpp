#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {

int DiskModelGetIn(const char *root, const char *szDisk, char *szModel, size_t cbModel) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szModel, -1);
    VLIBC_CHECK_ARG(0 < cbModel, -1);
    int len = DeviceValueGet(root, szDisk, "model", szModel, cbModel);
    if (len >= 0 || VLIBCErrGet() != ERR_NOT_FOUND) return len;
    return DiskAttrGetIn(root, szDisk, "model", szModel, cbModel);
}

}  // namespace vorlhw

extern "C" int VORLDiskModelGet(const char *szDisk, char *szModel, size_t cbModel) {
    return vorlhw::DiskModelGetIn(vorlhw::kSysRoot, szDisk, szModel, cbModel);
}
