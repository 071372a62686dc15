#include <string.h>

#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {

int DiskSerialGetIn(const char *root, const char *szDisk, char *szSerial, size_t cbSerial) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szSerial, -1);
    VLIBC_CHECK_ARG(0 < cbSerial, -1);
    int len = DiskAttrGetIn(root, szDisk, "serial", szSerial, cbSerial);
    if (len >= 0 || VLIBCErrGet() != ERR_NOT_FOUND) return len;
    len = DeviceValueGet(root, szDisk, "serial", szSerial, cbSerial);
    if (len >= 0) TrimBlanks(szSerial);
    return len >= 0 ? static_cast<int>(strlen(szSerial)) : -1;
}

}  // namespace vorlhw

extern "C" int VORLDiskSerialGet(const char *szDisk, char *szSerial, size_t cbSerial) {
    return vorlhw::DiskSerialGetIn(vorlhw::kSysRoot, szDisk, szSerial, cbSerial);
}
