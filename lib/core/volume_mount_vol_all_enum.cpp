#include <stdlib.h>

#include "vlibc_log.h"
#include "vlibc_util.h"
#include "volume_internal.h"

namespace vlibc {
namespace {

constexpr int kMountListSize = 4096;
constexpr unsigned kLocInternalMask = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
constexpr unsigned kLocExternalMask = VOLUME_LOC_USB | VOLUME_LOC_ESATA;

/* Inserts info into the list sorted by volume number (stable). */
void InsertSorted(PVOLUME_INFO *ppHead, PVOLUME_INFO info) {
    PVOLUME_INFO *link = ppHead;
    while (*link != nullptr && (*link)->volNumber <= info->volNumber) link = &(*link)->pNext;
    info->pNext = *link;
    *link = info;
}

/* Converts the rows whose location is in mask and whose mount point is
 * mounted into volume information records.  0 or -1. */
int AddRows(const VOLTAB_ROW *rows, unsigned mask, int selector, const VLIBC_SZLIST *mounted,
            PVOLUME_INFO *ppHead) {
    for (const VOLTAB_ROW *row = rows; row != nullptr; row = row->pNext) {
        if ((static_cast<unsigned>(row->location) & mask) == 0) continue;
        if (VLIBCSzListFind(mounted, row->szMountPoint) < 0) continue;
        VOLUME_PATH_INFO kind = {};
        if (VORLVolumePathParse(row->szMountPoint, &kind) != 1) continue;
        if (selector > 0 && kind.number != selector) continue;
        auto *info = static_cast<PVOLUME_INFO>(calloc(1, sizeof(VOLUME_INFO)));
        if (info == nullptr) {
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        info->volNumber = kind.number;
        (void)CopyString(info->szPath, sizeof(info->szPath), row->szMountPoint);
        InsertSorted(ppHead, info);
    }
    return 0;
}

/* One pass over the volume table for the locations in mask. */
int EnumPass(const char *szTabPath, unsigned mask, int selector, const VLIBC_SZLIST *mounted,
             PVOLUME_INFO *ppHead, bool external) {
    PVOLTAB_ROW rows = nullptr;
    if (VolumeTableEnumIn(szTabPath, &rows, nullptr) < 0) {
        if (external) {
            VLOG_ERR("Fail to enum external volume");
        } else {
            VLOG_ERR("Fail to enum volume table");
        }
        return -1;
    }
    int ret = AddRows(rows, mask, selector, mounted, ppHead);
    VORLVolumeTableFree(rows);
    if (ret < 0) {
        if (external) {
            VLOG_ERR("Fail to enum external volume");
        } else {
            VLOG_ERR("Fail to get vol info list by vol tab list");
        }
    }
    return ret;
}

}  // namespace

PVOLUME_INFO VolumeMountVolAllEnumIn(const char *szTabPath, const char *szMounts, int selector,
                                     unsigned locationMask, unsigned flags) {
    (void)flags;
    VLIBC_CHECK_ARG(nullptr != szTabPath, nullptr);
    VLIBC_CHECK_ARG(nullptr != szMounts, nullptr);
    VLIBC_CHECK_ARG(0 <= selector, nullptr);
    unsigned mask = locationMask == 0 ? kLocInternalMask : locationMask;
    SzList mounted{VLIBCSzListAlloc(kMountListSize)};
    if (!mounted) return nullptr;
    if (FsPathEnumIn(szMounts, mounted.ptr(), nullptr) < 0) return nullptr;

    PVOLUME_INFO head = nullptr;
    if ((mask & kLocInternalMask) != 0 &&
        EnumPass(szTabPath, mask & kLocInternalMask, selector, mounted.get(), &head, false) < 0) {
        VORLVolumeInfoListFree(head);
        return nullptr;
    }
    if ((mask & kLocExternalMask) != 0 &&
        EnumPass(szTabPath, mask & kLocExternalMask, selector, mounted.get(), &head, true) < 0) {
        VORLVolumeInfoListFree(head);
        return nullptr;
    }
    return head;
}

}  // namespace vlibc

extern "C" PVOLUME_INFO VORLVolumeMountVolAllEnum(int selector, unsigned locationMask,
                                                  unsigned flags) {
    return vlibc::VolumeMountVolAllEnumIn(VOLUME_TAB_PATH, PROC_MOUNTS_PATH, selector, locationMask,
                                          flags);
}

extern "C" void VORLVolumeInfoListFree(PVOLUME_INFO pList) {
    while (pList != nullptr) {
        PVOLUME_INFO next = pList->pNext;
        free(pList);
        pList = next;
    }
}
