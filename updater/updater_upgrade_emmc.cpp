/*
 * updater_upgrade_emmc.cpp - the boot partition of eMMC models (/dev/sda4)
 * at /tmp/bootmnt for the boot-image steps, and the restore of its images
 * after a failure.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_mount.h"
#include "updater_upgrade_emmc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"

namespace {

constexpr mode_t kBootMountMode = 0755;

/* /tmp/bootmnt as a directory of root's own.  Anything else at that name
 * (a symbolic link, a file, a directory somebody else made) is taken back:
 * a mount there would land wherever it points. */
bool PrepareMountPoint() {
    if (VLIBCDirMakeOwn(VORL_BOOT_MOUNT, kBootMountMode) != 0) {
        VLOG_ERR("Fail to make directory [%s]", VORL_BOOT_MOUNT);
        return false;
    }
    return true;
}

}  // namespace

bool UPDTMountBootPartition() {
    if (!PrepareMountPoint()) return false;
    if (VLIBCFsIsMounted(kBootDevice, VORL_BOOT_MOUNT) == 1) {
        VLOG_ERR("root [%s] is already mounted on [%s]", kBootDevice, VORL_BOOT_MOUNT);
        return true;
    }
    if (VLIBCExecl("/bin/mount", PROC_FLAGS_DEFAULT, kBootDevice, VORL_BOOT_MOUNT, nullptr) != 0) {
        VLOG_ERR("Fail to mount volume [%s] on [%s]", kBootDevice, VORL_BOOT_MOUNT);
    }
    /* Images written into the bare directory would pass the verification
     * and never reach the boot partition. */
    return VLIBCFsIsMounted(kBootDevice, VORL_BOOT_MOUNT) == 1;
}

void UPDTUnmountBootPartition(const UPDT_SYSTEM_FACTS &facts) {
    /* Only what is mounted there is unmounted: umount -R on a plain
     * directory would only complain. */
    while (VLIBCFsIsMounted(kBootDevice, VORL_BOOT_MOUNT) == 1) {
        if (UPDTUmount(facts, VORL_BOOT_MOUNT) != 0) {
            VLOG_ERR("fail to umount %s", VORL_BOOT_MOUNT);
            break;
        }
    }
}

int UPDTRestoreBootPartition(const UPDT_SYSTEM_FACTS &facts, const UPDT_BOOT_IMAGES &images,
                             VORL_BOOT_IMAGE *table, int count) {
    if (table == nullptr || count <= 0) return 0;
    if (!UPDTMountBootPartition()) return -1;
    int rc = images.UPDTRestoreBootImages(table, count);
    UPDTUnmountBootPartition(facts);
    return rc;
}
