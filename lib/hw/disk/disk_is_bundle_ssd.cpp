#include "disk_internal.h"

extern "C" int VORLDiskIsBundleSsd(const char *szDisk) {
    return vorlhw::DiskIsBundleSsdIn(vorlhw::kSysRoot, szDisk);
}
