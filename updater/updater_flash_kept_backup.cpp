/*
 * updater_flash_kept_backup.cpp - the mark in b@ckup that says its copy of
 * the flash is the only one: it is written before the first erase (of the
 * write or of a rollback) and removed once the write is verified or the
 * rollback has completed.  A run that finds it keeps that backup.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_flash.h"
#include "updater_flash_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

using updt_flash::Format;

int MarkPath(const char *patchDir, char *buf, size_t size) {
    return UPDTJoinPath(buf, size, patchDir, kMtdBackupDir, kFlashWriteMark) ? 0 : -1;
}

}  // namespace

bool UPDTFlashWriteMarked(const char *patchDir) {
    char mark[kPathSize];
    struct stat st;
    return patchDir != nullptr && MarkPath(patchDir, mark, sizeof(mark)) == 0 &&
           lstat(mark, &st) == 0 && S_ISREG(st.st_mode);
}

int UPDTMarkFlashWrite(const char *patchDir) {
    VLIBC_CHECK_ARG(nullptr != patchDir, -1);
    char mark[kPathSize];
    if (MarkPath(patchDir, mark, sizeof(mark)) < 0) return -1;
    vlibc::UniqueFd fd{open(mark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    /* On disk with its name before anything is erased. */
    if (!fd || fsync(fd.get()) != 0 || fd.close() != 0 || VLIBCFileSyncDir(mark) != 0) {
        int e = errno;
        VLOG_ERR("fail to mark %s, errno = %d, %s", mark, e, strerror(e));
        return -1;
    }
    return 0;
}

int UPDTClearFlashWriteMark(const char *patchDir) {
    VLIBC_CHECK_ARG(nullptr != patchDir, -1);
    char mark[kPathSize];
    if (MarkPath(patchDir, mark, sizeof(mark)) < 0) return -1;
    if (unlink(mark) != 0 && errno != ENOENT) {
        int e = errno;
        VLOG_ERR("fail to remove %s, errno = %d, %s", mark, e, strerror(e));
        return -1;
    }
    return VLIBCFileSyncDir(mark) == 0 ? 0 : -1;
}

int UPDTReadKeptPartitionList(const char *patchDir, PVORL_FIS_ENTRY *list, int *count) {
    VLIBC_CHECK_ARG(nullptr != patchDir && nullptr != list && nullptr != count, -1);
    char saved[kPathSize];
    if (Format(saved, sizeof(saved), "%s/%s/mtd_%s", patchDir, kMtdBackupDir, kFisDirectoryPart) <
        0) {
        return -1;
    }
    size_t bytes = 0;
    if (VORLMTDGetPartitionInfo(saved, nullptr, 0, &bytes) < 0 || bytes == 0) {
        VLOG_ERR("fail to read the kept FIS directory %s", saved);
        return -1;
    }
    auto *entries = static_cast<PVORL_FIS_ENTRY>(calloc(1, bytes));
    if (entries == nullptr) {
        VLOG_ERR("malloc %zu fail", bytes);
        return -1;
    }
    int n = VORLMTDGetPartitionInfo(saved, entries, bytes, &bytes);
    if (n <= 0) {
        free(entries);
        VLOG_ERR("fail to read the kept FIS directory %s", saved);
        return -1;
    }
    *list = entries;
    *count = n;
    return 0;
}
