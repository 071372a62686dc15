/*
 * updater_mount.cpp - the installed system's root partition at /tmpRoot.
 *
 * Only mkdir goes through the shell, with a line made of our own constants;
 * mount and umount get argument vectors.
 */
#include "updater_mount.h"

#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "updater_capacity.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr char kMountsFile[] = "/proc/mounts";
constexpr char kMkdirCommand[] = "/bin/mkdir -p /tmpRoot > /dev/null 2>&1";

bool gUmountForce = false;

bool IsBlockDevice(const char *path, dev_t *rdev) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    if (rdev != nullptr) *rdev = st.st_rdev;
    return true;
}

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* true when /tmpRoot is a mount of device (by name, or by the same block
 * device under another name). */
bool MountedFrom(const char *device, const char *path) {
    vlibc::UniqueFile mounts{VLIBCFileOpenText(kMountsFile, VLIBC_TEXT_FILE_MAX)};
    if (!mounts) return false;
    dev_t want = 0;
    bool wantBlock = IsBlockDevice(device, &want);
    struct mntent entry;
    char buffer[4096];
    bool found = false;
    while (getmntent_r(mounts.get(), &entry, buffer, sizeof(buffer)) != nullptr) {
        if (strcmp(entry.mnt_dir, path) != 0) continue;
        if (strcmp(entry.mnt_fsname, device) == 0) {
            found = true;
            break;
        }
        dev_t have = 0;
        if (wantBlock && IsBlockDevice(entry.mnt_fsname, &have) && have == want) {
            found = true;
            break;
        }
    }
    return found;
}

}  // namespace

int UPDTGetRootDevice(char *device, size_t size) {
    VLIBC_CHECK_ARG(device != nullptr, -1);
    VLIBC_CHECK_ARG(size > 0, -1);
    /* The system array, else the system partition of the first disk:
     * partition 5 on ali_nxm models, 1 on the others. */
    const char *partition =
        UPDTCapacityEnv().layout.systemPartition == 5 ? "/dev/sda5" : "/dev/sda1";
    const char *candidates[] = {kRaidSystemDevice, partition};
    for (const char *candidate : candidates) {
        if (!IsBlockDevice(candidate, nullptr)) continue;
        if (strlen(candidate) >= size) {
            VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        vlibc::CopyString(device, size, candidate);
        return 0;
    }
    VLOG_ERR("no root partition device found (%s, %s)", kRaidSystemDevice, partition);
    VLIBC_SET_ERR(ERR_NOT_FOUND);
    return -1;
}

int UPDTMountRoot(const char *device) {
    if (device == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    int ret = VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, "-c", kMkdirCommand, nullptr);
    if (ret != 0 && !IsDirectory(kRootMountPoint)) {
        VLOG_ERR("fail to make directory :%s", kRootMountPoint);
        return ret;
    }
    if (MountedFrom(device, kRootMountPoint)) {
        VLOG_ERR("already mounted. dev=%s, path=%s", device, kRootMountPoint);
        return 0;
    }
    ret = VLIBCExecl("/bin/mount", PROC_FLAGS_DEFAULT, device, kRootMountPoint, nullptr);
    if (ret != 0) {
        VLOG_ERR("mount root partition failed. devPath=%s, path=%s", device, kRootMountPoint);
    }
    return ret;
}

int UPDTUmount(const char *path) {
    if (path == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    return VLIBCExecl("/bin/umount", PROC_FLAGS_DEFAULT, gUmountForce ? "-f" : "-R", path, nullptr);
}

void UPDTSetUmountForce(bool force) { gUmountForce = force; }
