#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {

int DiskFirmwareGetIn(const char *root, const char *szDisk, char *szFirmware, size_t cbFirmware) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szFirmware, -1);
    VLIBC_CHECK_ARG(0 < cbFirmware, -1);
    /* SATA and SAS disks name it "rev", NVMe controllers "firmware_rev". */
    static constexpr const char *kSysNames[] = {"rev", "firmware_rev"};
    for (const char *name : kSysNames) {
        int len = DeviceValueGet(root, szDisk, name, szFirmware, cbFirmware);
        if (len >= 0 || VLIBCErrGet() != ERR_NOT_FOUND) return len;
    }
    return DiskAttrGetIn(root, szDisk, "firmware", szFirmware, cbFirmware);
}

}  // namespace vorlhw

extern "C" int VORLDiskFirmwareGet(const char *szDisk, char *szFirmware, size_t cbFirmware) {
    return vorlhw::DiskFirmwareGetIn(vorlhw::kSysRoot, szDisk, szFirmware, cbFirmware);
}
