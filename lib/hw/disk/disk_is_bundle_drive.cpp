#include <string.h>
#include <unistd.h>

#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {
namespace {

/* 1 when the drive's cache says "yes" for attr, 0 when not or absent, -1
 * when the drive is unknown to the storage daemon. */
int CacheFlag(const char *root, const char *szDisk, const char *attr) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    char path[kDiskPathSize];
    if (!JoinPath(path, sizeof(path), root, DISK_CACHE_DIR "/%s", szDisk)) return -1;
    if (access(path, F_OK) != 0) {
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    char value[8];
    if (DiskAttrGetIn(root, szDisk, attr, value, sizeof(value)) < 0) return 0;
    return strcmp(value, "yes") == 0 ? 1 : 0;
}

}  // namespace

int DiskIsBundleDriveIn(const char *root, const char *szDisk) {
    return CacheFlag(root, szDisk, "is_bundle_drive");
}

int DiskIsBundleSsdIn(const char *root, const char *szDisk) {
    return CacheFlag(root, szDisk, "is_bundle_ssd");
}

}  // namespace vorlhw

extern "C" int VORLDiskIsBundleDrive(const char *szDisk) {
    return vorlhw::DiskIsBundleDriveIn(vorlhw::kSysRoot, szDisk);
}
