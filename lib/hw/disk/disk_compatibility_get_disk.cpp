#include "disk_internal.h"
#include "vlibc_log.h"

/* This file's log lines name it with its folder. */
#undef VLIBC_SOURCE_NAME
#define VLIBC_SOURCE_NAME "disk/disk_compatibility_get_disk.cpp"

extern "C" int VORLDiskCompatibilityGetDisk(const DISK_INFO *pDisk, int buildNumber,
                                            int secondNumber, int force) {
    if (pDisk == nullptr) {
        VLOG_ERR("Invalid argument");
        return DISK_COMPAT_UNKNOWN;
    }
    return vorlhw::DiskCompatibilityGetIn(vorlhw::kSysRoot, pDisk->szName, buildNumber,
                                          secondNumber, force, pDisk->kind);
}
