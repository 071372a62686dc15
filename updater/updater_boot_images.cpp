/*
 * updater_boot_images.cpp - backup, installation and restore of the eMMC
 * boot-partition images.
 */
#include "updater_boot_images.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "updater_backup_mark.h"
#include "updater_paths.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

int UPDT_BOOT_IMAGES::UPDTBackupBootImages(PVORL_BOOT_IMAGE entries, int count) const {
    VLIBC_CHECK_ARG(nullptr != entries && 0 < count, -1);
    char dir[kPathSize];
    if (!UPDTJoinPath(dir, sizeof(dir), paths.base, kBootBackupDir)) return -1;
    int rc = VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", dir, nullptr);
    if (rc != 0) VLOG_ERR("fail to clear %s. (%d)", kBootBackupDir, rc);
    rc = VLIBCExecl("/bin/mkdir", PROC_FLAGS_DEFAULT, "-p", dir, nullptr);
    if (rc != 0) {
        VLOG_ERR("fail to create %s.", kBootBackupDir);
        return -1;
    }
    std::vector<UPDT_BACKUP_COPY> copies;
    for (int i = 0; i < count; ++i) {
        const VORL_BOOT_IMAGE &e = entries[i];
        if (e.present != 1) continue;
        char src[kPathSize];
        char copy[kPathSize];
        if (!UPDTJoinPath(src, sizeof(src), paths.bootDir, e.bootName) ||
            !UPDTJoinPath(copy, sizeof(copy), dir, e.bootName)) {
            return -1;
        }
        struct stat st;
        bool there = stat(src, &st) == 0;
        rc = VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-f", src, dir, nullptr);
        if (rc != 0 && e.required == 1) {
            /* Without the saved image a failed update could not be undone. */
            VLOG_ERR("fail to backup images. %s", src);
            return -1;
        }
        if (rc != 0) {
            /* A part of an image is no backup: without one the restore
             * removes the new image. */
            (void)unlink(copy);
            continue;
        }
        UPDT_BACKUP_COPY c;
        c.name = e.bootName;
        c.sized = there;
        c.bytes = there ? static_cast<uint64_t>(st.st_size) : 0;
        copies.push_back(c);
    }
    /* The partition's checksum list goes with its images. */
    char list[kPathSize];
    if (!UPDTJoinPath(list, sizeof(list), paths.bootDir, kChecksumList)) return -1;
    if (access(list, F_OK) == 0) {
        if (VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-f", list, dir, nullptr) != 0) {
            VLOG_ERR("fail to backup images. %s", list);
            return -1;
        }
        copies.push_back(UPDT_BACKUP_COPY{kChecksumList});
    }
    return UPDTSealBackup(dir, copies);
}

namespace {

/* What a sealed backup of entries may hold: each present image's copy and
 * the checksum list, where there is one. */
std::vector<UPDT_BACKUP_COPY> KeptCopies(const VORL_BOOT_IMAGE *entries, int count) {
    std::vector<UPDT_BACKUP_COPY> copies;
    for (int i = 0; i < count; ++i) {
        if (entries[i].present != 1) continue;
        UPDT_BACKUP_COPY c;
        c.name = entries[i].bootName;
        c.optional = true;
        copies.push_back(c);
    }
    UPDT_BACKUP_COPY list;
    list.name = kChecksumList;
    list.optional = true;
    copies.push_back(list);
    return copies;
}

}  // namespace

bool UPDT_BOOT_IMAGES::UPDTBootBackupMarked() const {
    char dir[kPathSize];
    return UPDTJoinPath(dir, sizeof(dir), paths.base, kBootBackupDir) && UPDTBackupMarked(dir);
}

int UPDT_BOOT_IMAGES::UPDTCheckKeptBootBackup(PVORL_BOOT_IMAGE entries, int count) const {
    VLIBC_CHECK_ARG(nullptr != entries && 0 < count, -1);
    char dir[kPathSize];
    if (!UPDTJoinPath(dir, sizeof(dir), paths.base, kBootBackupDir)) return -1;
    return UPDTCheckBackupMark(dir, KeptCopies(entries, count));
}

int UPDT_BOOT_IMAGES::UPDTClearBootBackupMark() const {
    char dir[kPathSize];
    if (!UPDTJoinPath(dir, sizeof(dir), paths.base, kBootBackupDir)) return -1;
    return UPDTClearBackupMark(dir);
}

int UPDT_BOOT_IMAGES::UPDTRestoreBootImages(PVORL_BOOT_IMAGE entries, int count) const {
    VLIBC_CHECK_ARG(nullptr != entries && 0 < count, -1);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const VORL_BOOT_IMAGE &e = entries[i];
        if (e.present != 1) {
            VLOG_ERR("Skip restoring [%s]", e.bootName);
            continue;
        }
        VLOG_ERR("Restoring [%s]", e.bootName);
        char backup[kPathSize];
        char target[kPathSize];
        if (!UPDTJoinPath(backup, sizeof(backup), paths.base, kBootBackupDir, e.bootName) ||
            !UPDTJoinPath(target, sizeof(target), paths.bootDir, e.bootName)) {
            result = -1;
            continue;
        }
        int rc = 0;
        if (access(backup, F_OK) == 0) {
            rc = VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-f", backup, target, nullptr);
            VLOG_ERR("Copying file [%s] as [%s], result[%d]", backup, target, rc);
        } else {
            rc = unlink(target);
            if (rc != 0 && errno == ENOENT) rc = 0;
            VLOG_ERR("Removing file [%s], result[%d]", target, rc);
        }
        if (rc != 0) {
            VLOG_ERR("Restore [%s] fail, remove it from vorlboot", e.bootName);
            result = -1;
        }
    }
    /* The checksum list as it was before: saved copy, or none. */
    char backup[kPathSize];
    char target[kPathSize];
    if (!UPDTJoinPath(backup, sizeof(backup), paths.base, kBootBackupDir, kChecksumList) ||
        !UPDTJoinPath(target, sizeof(target), paths.bootDir, kChecksumList)) {
        return -1;
    }
    int rc = 0;
    if (access(backup, F_OK) == 0) {
        rc = VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-f", backup, target, nullptr);
    } else if (unlink(target) != 0 && errno != ENOENT) {
        rc = -1;
    }
    if (rc != 0) {
        VLOG_ERR("Restore [%s] fail, remove it from vorlboot", kChecksumList);
        result = -1;
    }
    return result;
}

int UPDT_BOOT_IMAGES::UPDTInstallBootImages(PVORL_BOOT_IMAGE entries, int count,
                                            bool smallUpdate) const {
    (void)smallUpdate;
    VLIBC_CHECK_ARG(nullptr != entries && 0 < count, -1);
    char patchList[kPathSize];
    char bootList[kPathSize];
    if (!UPDTJoinPath(patchList, sizeof(patchList), paths.patchDir, kChecksumList) ||
        !UPDTJoinPath(bootList, sizeof(bootList), paths.bootDir, kChecksumList)) {
        return -1;
    }
    /* Checksum lines first: an image without one is refused before the
     * partition is touched. */
    std::vector<VORL_CKSUM_LINE> lines;
    for (int i = 0; i < count; ++i) {
        const VORL_BOOT_IMAGE &e = entries[i];
        if (e.present != 1) continue;
        unsigned long crc = 0;
        unsigned long long bytes = 0;
        if (cksum_list_find(patchList, e.patchName, &crc, &bytes) != 0) {
            VLOG_ERR("Fail to get checksum. [%s]", e.patchName);
            return -1;
        }
        lines.push_back({crc, bytes, e.bootName});
    }
    for (int i = 0; i < count; ++i) {
        const VORL_BOOT_IMAGE &e = entries[i];
        if (e.present != 1) continue;
        char src[kPathSize];
        char dst[kPathSize];
        if (!UPDTJoinPath(src, sizeof(src), paths.patchDir, e.patchName) ||
            !UPDTJoinPath(dst, sizeof(dst), paths.bootDir, e.bootName)) {
            return -1;
        }
        int rc = VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-f", src, dst, nullptr);
        if (rc != 0) {
            VLOG_ERR("fail to install image %s as %s, result[%d]", src, dst, rc);
            return -1;
        }
    }
    if (cksum_list_write(bootList, lines.data(), static_cast<int>(lines.size())) != 0) {
        VLOG_ERR("Fail to get checksum. [%s]", bootList);
        return -1;
    }
    VLOG_ERR("checksum generated by [%s]", patchList);
    return 0;
}
