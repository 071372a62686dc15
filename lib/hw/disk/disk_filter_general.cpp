#include <unistd.h>

#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {

int DiskFilterGeneralIn(const char *root, const DISK_INFO *pDisk) {
    if (pDisk == nullptr || !ValidDiskName(pDisk->szName)) return 0;
    char path[kDiskPathSize];
    if (!JoinPath(path, sizeof(path), root, DISK_SYS_BLOCK_DIR "/%s/device", pDisk->szName)) {
        return 0;
    }
    return access(path, F_OK) == 0 ? 1 : 0;
}

}  // namespace vorlhw

extern "C" int VORLDiskFilterGeneral(const DISK_INFO *pDisk) {
    return vorlhw::DiskFilterGeneralIn(vorlhw::kSysRoot, pDisk);
}
