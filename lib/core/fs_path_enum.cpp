/*
 * Appends the mount points of a mount table to a string list, narrowed by an optional path prefix
 * and by read-write or read-only state. VLIBCFsPathEnum supplies the system's table, and
 * FsPathEnumIn does the work on whichever table it is given.
 */
#include <mntent.h>
#include <string.h>

#include "vlibc_log.h"
#include "vlibc_util.h"
#include "volume_internal.h"

namespace vlibc {

int FsPathEnumIn(const char *szMounts, PVLIBC_SZLIST *pList, const FS_PATH_FILTER *pFilter) {
    VLIBC_CHECK_ARG(nullptr != szMounts, -1);
    VLIBC_CHECK_ARG(nullptr != pList, -1);
    VLIBC_CHECK_ARG(nullptr != *pList, -1);
    /* getmntent decodes the octal escapes of names with blanks. */
    FILE *raw = VLIBCFileOpenText(szMounts, VLIBC_TEXT_FILE_MAX);
    if (raw == nullptr) {
        VLOG_ERR("Failed to open /proc/mounts, errno=%m");
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    ScopeGuard close{[raw] { (void)fclose(raw); }};
    const char *prefix = pFilter != nullptr ? pFilter->szPrefix : nullptr;
    unsigned flags = pFilter != nullptr ? pFilter->flags : 0;
    struct mntent entry = {};
    char buffer[4096];
    while (getmntent_r(raw, &entry, buffer, sizeof(buffer)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0) continue;
        // The prefix is compared as plain text, not by path component: "/mnt/a" also accepts
        // "/mnt/ab".
        if (prefix != nullptr && strncmp(entry.mnt_dir, prefix, strlen(prefix)) != 0) continue;
        if ((flags & (FS_PATH_FILTER_RW | FS_PATH_FILTER_RO)) != 0) {
            // The state is read from the start of the option string. With both flags set either
            // state passes, and with neither this test is skipped.
            bool rw = (flags & FS_PATH_FILTER_RW) != 0 && strncmp(entry.mnt_opts, "rw", 2) == 0;
            bool ro = (flags & FS_PATH_FILTER_RO) != 0 && strncmp(entry.mnt_opts, "ro", 2) == 0;
            if (!rw && !ro) continue;
        }
        // Pushing may move the list, so its address is passed on. Entries added before a failure
        // stay in it.
        if (VLIBCSzListPush(pList, entry.mnt_dir) < 0) return -1;
    }
    // The count includes whatever the list held before the call.
    return (*pList)->count;
}

}  // namespace vlibc

extern "C" int VLIBCFsPathEnum(PVLIBC_SZLIST *pList, const FS_PATH_FILTER *pFilter) {
    return vlibc::FsPathEnumIn(PROC_MOUNTS_PATH, pList, pFilter);
}
