/*
 * updater_upgrade_migration.cpp - the System-Migration copy: the boot
 * images of the patch with their checksum lines in /tmpRoot/.vorl/patch on
 * the installed root, where "updater -a" and a later migration find them.
 *
 * The copy takes the boot images of the catalogue (updater_images.h) that
 * the patch carries; its checksum.vorl holds the patch's line of each,
 * chosen by the exact file name, and is written beside its place and
 * renamed in.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "updater_mount.h"
#include "updater_boot_images.h"
#include "updater_images.h"
#include "updater_paths.h"
#include "updater_upgrade_migration.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

namespace {

constexpr char kRecoverList[] = "/tmpRoot/.vorl/patch/checksum.vorl";

/* Free space of /tmpRoot against what the files take; only logged. */
bool CheckSpace(const char *patchDir, char names[][kMigrationNameSize], int count) {
    struct statfs fs;
    if (statfs(kRootMountPoint, &fs) != 0) {
        VLOG_ERR("failed to statfs %s", kRootMountPoint);
        VLOG_ERR("not enough space for backup vorl image.");
        return false;
    }
    long long left = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_bsize);
    for (int i = 0; i < count; ++i) {
        char path[kPathSize];
        struct stat st;
        if (!UPDTJoinPath(path, sizeof(path), patchDir, names[i]) || stat(path, &st) != 0) {
            VLOG_ERR("can't stat file %s", names[i]);
            break;
        }
        left -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (left < 0) VLOG_ERR("not enough space.");
    return true;
}

/* Space check, target folder, copies and the recover checksum list, on
 * the mounted root.  0 or -1. */
int CopyFiles(const char *patchDir, char names[][kMigrationNameSize], int count) {
    if (!CheckSpace(patchDir, names, count)) return -1;
    int rc = VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", kMigrationTarget, nullptr);
    if (rc != 0) {
        VLOG_ERR("fail to clear vorl boot folder (%s). WEXITSTATUS()=%d", kMigrationTarget, rc);
    }
    rc =
        VLIBCExecl("/bin/mkdir", PROC_FLAGS_DEFAULT, "-p", "-m", "0755", kMigrationTarget, nullptr);
    if (rc != 0) {
        VLOG_ERR("fail to create vorl boot folder (%s). WEXITSTATUS()=%d", kMigrationTarget, rc);
        VLOG_ERR("fail to make vorl boot folder (%s).", kMigrationTarget);
        return -1;
    }
    char patchList[kPathSize];
    if (!UPDTJoinPath(patchList, sizeof(patchList), patchDir, kChecksumList)) return -1;
    VORL_CKSUM_LINE lines[kMigrationMaxFiles];
    for (int i = 0; i < count; ++i) {
        char src[kPathSize];
        if (!UPDTJoinPath(src, sizeof(src), patchDir, names[i])) return -1;
        if (VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-rf", src, kMigrationTarget, nullptr) != 0) {
            VLOG_ERR("fail to backup image files. file(%s), to path(%s)", src, kMigrationTarget);
            return -1;
        }
        unsigned long crc = 0;
        unsigned long long bytes = 0;
        if (cksum_list_find(patchList, names[i], &crc, &bytes) != 0) {
            VLOG_ERR("failed to get checksum, file(%s), Error[%d]", names[i], 1);
            return -1;
        }
        lines[i] = {crc, bytes, names[i]};
    }
    if (cksum_list_write(kRecoverList, lines, count) != 0) {
        VLOG_ERR("failed to update recover patch checksum");
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTSystemPatchFiles(const char *patchDir, char names[][kMigrationNameSize], int max) {
    VLIBC_CHECK_ARG(nullptr != patchDir && nullptr != names && 0 < max, -1);
    int count = 0;
    for (const UPDT_IMAGE &row : kImageCatalogue) {
        if (!row.migrationCopy) continue;
        const char *name = row.patchFile;
        char path[kPathSize];
        struct stat st;
        if (!UPDTJoinPath(path, sizeof(path), patchDir, name)) return -1;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (count >= max) break;
        vlibc::CopyString(names[count++], kMigrationNameSize, name);
    }
    return count;
}

int UPDTSystemMigrationCopy(const UPDT_SYSTEM_FACTS &facts, const char *patchDir) {
    char names[kMigrationMaxFiles][kMigrationNameSize];
    int count = UPDTSystemPatchFiles(patchDir, names, kMigrationMaxFiles);
    if (count <= 0) {
        VLOG_ERR("fail to get system patch file names");
        return -1;
    }
    RootMount root(facts);
    if (!root.Mount()) return -1;
    int rc = CopyFiles(patchDir, names, count);
    if (rc == 0) {
        VLOG_ERR("successfully backup image for System Migration in path (%s).", kMigrationTarget);
    } else {
        VLOG_ERR("fail to back up image to %s", kMigrationTarget);
    }
    return rc;
}
