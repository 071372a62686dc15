#include "../disk/disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {

int DriveBundleDiskEnumIn(const char *root, PDISK_INFO *ppList, int kind) {
    if (ppList == nullptr || (kind != DRIVE_BUNDLE_KIND_DRIVE && kind != DRIVE_BUNDLE_KIND_SSD)) {
        VLOG_ERR("Invalid input arguments");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    PDISK_INFO all = nullptr;
    if (DiskEnumIn(root, &all, DISK_KIND_HOST_DRIVES) < 0) {
        VLOG_ERR("Failed to enum all disk");
        return -1;
    }
    PDISK_INFO kept = nullptr;
    PDISK_INFO *tail = &kept;
    int count = 0;
    while (all != nullptr) {
        PDISK_INFO disk = all;
        all = all->pNext;
        disk->pNext = nullptr;
        bool keep = DiskFilterGeneralIn(root, disk) == 1;
        if (keep) {
            int ret = kind == DRIVE_BUNDLE_KIND_DRIVE ? DiskIsBundleDriveIn(root, disk->szName)
                                                      : DiskIsBundleSsdIn(root, disk->szName);
            if (ret < 0) {
                if (kind == DRIVE_BUNDLE_KIND_DRIVE) {
                    VLOG_ERR("Failed to check if %s is bundle drive", disk->szName);
                } else {
                    VLOG_ERR("Failed to check if %s is bundle ssd", disk->szName);
                }
            }
            keep = ret == 1;
        }
        if (!keep) {
            VORLDiskInfoListFree(disk);
            continue;
        }
        *tail = disk;
        tail = &disk->pNext;
        ++count;
    }
    *ppList = kept;
    return count;
}

}  // namespace vorlhw

extern "C" int VORLDriveBundleDiskEnum(PDISK_INFO *ppList, int kind) {
    return vorlhw::DriveBundleDiskEnumIn(vorlhw::kSysRoot, ppList, kind);
}
