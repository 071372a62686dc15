/*
 * volume_internal.h - the volume readers with their input files as
 * parameters; the public functions pass VOLUME_TAB_PATH and PROC_MOUNTS_PATH.
 */
#ifndef VOLUME_INTERNAL_H
#define VOLUME_INTERNAL_H

#include "vlibc_service.h"

namespace vlibc {

[[nodiscard]] int VolumeTableEnumIn(const char *szTabPath, PVOLTAB_ROW *ppRows,
                                    VOLTAB_FILTER filter);
[[nodiscard]] PVOLUME_INFO VolumeMountVolAllEnumIn(const char *szTabPath, const char *szMounts,
                                                   int selector, unsigned locationMask,
                                                   unsigned flags);
[[nodiscard]] int FsPathEnumIn(const char *szMounts, PVLIBC_SZLIST *pList,
                               const FS_PATH_FILTER *pFilter);

}  // namespace vlibc

#endif
