#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include "disk_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vorlhw {
namespace {

struct KindName {
    const char *name;
    unsigned kind;
};

constexpr KindName kKinds[] = {{"sata", DISK_KIND_SATA},   {"sas", DISK_KIND_SAS},
                               {"eunit", DISK_KIND_EUNIT}, {"usb", DISK_KIND_USB},
                               {"esata", DISK_KIND_ESATA}, {"nvme", DISK_KIND_NVME},
                               {"iscsi", DISK_KIND_ISCSI}, {"m2sata", DISK_KIND_M2SATA}};

unsigned KindOf(const char *root, const char *name) {
    char type[16];
    if (DiskAttrGetIn(root, name, "type", type, sizeof(type)) < 0) return 0;
    for (const KindName &row : kKinds) {
        if (strcmp(row.name, type) == 0) return row.kind;
    }
    return 0;
}

/* Inserts by device name. */
void InsertSorted(PDISK_INFO *ppHead, PDISK_INFO info) {
    PDISK_INFO *link = ppHead;
    while (*link != nullptr && strcmp((*link)->szName, info->szName) < 0) link = &(*link)->pNext;
    info->pNext = *link;
    *link = info;
}

}  // namespace

int DiskEnumIn(const char *root, PDISK_INFO *ppList, unsigned kindMask) {
    VLIBC_CHECK_ARG(nullptr != ppList, -1);
    char dirPath[kDiskPathSize];
    if (!JoinPath(dirPath, sizeof(dirPath), root, DISK_SYS_BLOCK_DIR)) return -1;
    vlibc::UniqueDir dir{opendir(dirPath)};
    if (!dir) {
        VLOG_ERR("Failed to open %s, errno=%m", dirPath);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    PDISK_INFO head = nullptr;
    int count = 0;
    while (struct dirent *entry = readdir(dir.get())) {
        if (!ValidDiskName(entry->d_name)) continue; /* ".", "..", over-long names */
        unsigned kind = KindOf(root, entry->d_name);
        if ((kind & kindMask) == 0) continue;
        auto *info = static_cast<PDISK_INFO>(calloc(1, sizeof(DISK_INFO)));
        if (info == nullptr) {
            VORLDiskInfoListFree(head);
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        (void)vlibc::CopyString(info->szName, sizeof(info->szName), entry->d_name);
        info->kind = kind;
        InsertSorted(&head, info);
        ++count;
    }
    *ppList = head;
    return count;
}

}  // namespace vorlhw

extern "C" int VORLDiskEnum(PDISK_INFO *ppList, unsigned kindMask) {
    return vorlhw::DiskEnumIn(vorlhw::kSysRoot, ppList, kindMask);
}

extern "C" void VORLDiskInfoListFree(PDISK_INFO pList) {
    while (pList != nullptr) {
        PDISK_INFO next = pList->pNext;
        free(pList);
        pList = next;
    }
}
