/*
 * updater_flash_kept_backup.cpp - b@ckup as the only copy of the flash: its
 * mark (updater_backup_mark.h) is written once every copy is on the disk,
 * before the first erase, and removed when the run is over (success, or a
 * rollback that completed).  A run that finds it checks the copies against
 * the mark and keeps that backup.
 */
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_backup_mark.h"
#include "updater_flash.h"
#include "updater_flash_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

using updt_flash::Format;

bool BackupDir(const char *patchDir, char *buf, size_t size) {
    return UPDTJoinPath(buf, size, patchDir, kMtdBackupDir);
}

}  // namespace

// False also covers a null directory and a path that cannot be built, so it does not prove that no
// mark exists.
bool UPDTFlashWriteMarked(const char *patchDir) {
    char dir[kPathSize];
    return patchDir != nullptr && BackupDir(patchDir, dir, sizeof(dir)) && UPDTBackupMarked(dir);
}

int UPDTClearFlashWriteMark(const char *patchDir) {
    VLIBC_CHECK_ARG(nullptr != patchDir, -1);
    char dir[kPathSize];
    if (!BackupDir(patchDir, dir, sizeof(dir))) return -1;
    return UPDTClearBackupMark(dir);
}

// Lists the files a backup of entries consists of. UPDTBackupOldPartition asks for it with sizes
// before copying, and UPDTCheckKeptBackup without them. The names must stay the same as those
// BackupPath builds, or the seal and the mark would be about other files than dd wrote. On -1
// copies may hold part of the list.
int UPDT_FLASH_RUN::UPDTBackupCopies(const VORL_FIS_ENTRY *entries, int count, bool sized,
                                     std::vector<UPDT_BACKUP_COPY> *copies) const {
    copies->clear();
    for (int i = 0; i < count; ++i) {
        const char *device = SzUPDTGetDeviceByName(entries[i].name);
        // The copy loop in UPDTBackupOldPartition skips the same entries. If the two differed, the
        // list would name a copy that was not made.
        if (device == nullptr) continue;
        if (!updt_flash::SafeComponent(entries[i].name)) {
            VLOG_ERR("refuse partition name [%s] as a backup file name", entries[i].name);
            return -1;
        }
        UPDT_BACKUP_COPY copy;
        copy.name = std::string("mtd_") + entries[i].name;
        // A kept backup is listed without sizes because the interrupted run may already have
        // resized the partitions, so the device's present size need not be that of the copy.
        if (sized) {
            /* dd copies the whole device as it is mapped now. */
            struct mtd_info_user info {};
            if (VORLMTDGetDeviceInfo(device, &info, sizeof(info)) < 0) {
                VLIBCLogPrint(LOG_ERR, "Failed to get information of the device [%s]!!\n", device);
                return -1;
            }
            copy.sized = true;
            copy.bytes = info.size;
        }
        copies->push_back(copy);
    }
    return 0;
}

// keptBackup_ is set only after the listing and the mark check both succeed. It switches
// UPDTRollBack from the planned records to every partition of entries that has a device, each
// rewritten only where it differs from its copy.
int UPDT_FLASH_RUN::UPDTCheckKeptBackup(const VORL_FIS_ENTRY *entries, int count) {
    char dir[kPathSize];
    std::vector<UPDT_BACKUP_COPY> copies;
    if (!BackupDir(patchDir_, dir, sizeof(dir)) ||
        UPDTBackupCopies(entries, count, false, &copies) != 0 ||
        UPDTCheckBackupMark(dir, copies) != 0) {
        return -1;
    }
    keptBackup_ = true;
    return 0;
}

int UPDTReadFisFile(const char *path, PVORL_FIS_ENTRY *entries, int *count) {
    VLIBC_CHECK_ARG(nullptr != path && nullptr != entries && nullptr != count, -1);
    size_t bytes = 0;
    // The first call has no buffer and only learns how many bytes are needed. The second one fills
    // the buffer.
    if (VORLMTDGetPartitionInfo(path, nullptr, 0, &bytes) < 0 || bytes == 0) return -1;
    auto *read = static_cast<PVORL_FIS_ENTRY>(calloc(1, bytes));
    if (read == nullptr) {
        VLOG_ERR("malloc %zu fail", bytes);
        return -1;
    }
    int n = VORLMTDGetPartitionInfo(path, read, bytes, &bytes);
    // No entries is a failure as well, so success means at least one. The caller then owns the
    // list and releases it with free, while on -1 its pointers are untouched.
    if (n <= 0) {
        free(read);
        return -1;
    }
    *entries = read;
    *count = n;
    return 0;
}

// Takes the partition list from the saved copy of the FIS directory, because UPDTDoPatch rewrites
// entries in the flash as it goes and an interrupted run may have left them half changed. The
// caller frees the list.
int UPDTReadKeptPartitionList(const char *patchDir, PVORL_FIS_ENTRY *entries, int *count) {
    VLIBC_CHECK_ARG(nullptr != patchDir && nullptr != entries && nullptr != count, -1);
    char saved[kPathSize];
    if (Format(saved, sizeof(saved), "%s/%s/mtd_%s", patchDir, kMtdBackupDir, kFisDirectoryPart) <
        0) {
        return -1;
    }
    if (UPDTReadFisFile(saved, entries, count) != 0) {
        VLOG_ERR("fail to read the kept FIS directory %s", saved);
        return -1;
    }
    return 0;
}
