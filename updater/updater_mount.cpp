/*
 * updater_mount.cpp - the installed system's root partition at /tmpRoot.
 *
 * Only mkdir goes through the shell, with a line made of our own constants;
 * mount and umount get argument vectors.
 */
#include "updater_mount.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "updater_capacity.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"

namespace {

constexpr char kMkdirCommand[] = "/bin/mkdir -p /tmpRoot > /dev/null 2>&1";

bool IsBlockDevice(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int UPDTGetRootDevice(const UPDT_SYSTEM_FACTS &facts, char *device, size_t size) {
    VLIBC_CHECK_ARG(device != nullptr, -1);
    VLIBC_CHECK_ARG(size > 0, -1);
    /* The system array, else the system partition of the first disk:
     * partition 5 on ali_nxm models, 1 on the others. */
    const char *partition =
        UPDTSystemLayout(facts).systemPartition == 5 ? "/dev/sda5" : "/dev/sda1";
    const char *candidates[] = {kRaidSystemDevice, partition};
    for (const char *candidate : candidates) {
        if (!IsBlockDevice(candidate)) continue;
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
    if (VLIBCFsIsMounted(device, kRootMountPoint) == 1) {
        VLOG_ERR("already mounted. dev=%s, path=%s", device, kRootMountPoint);
        return 0;
    }
    ret = VLIBCExecl("/bin/mount", PROC_FLAGS_DEFAULT, device, kRootMountPoint, nullptr);
    if (ret != 0) {
        VLOG_ERR("mount root partition failed. devPath=%s, path=%s", device, kRootMountPoint);
    }
    return ret;
}

int UPDTUmount(const UPDT_SYSTEM_FACTS &facts, const char *path) {
    if (path == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    return VLIBCExecl("/bin/umount", PROC_FLAGS_DEFAULT, facts.installer ? "-f" : "-R", path,
                      nullptr);
}

RootMount::~RootMount() {
    if (unmount_) (void)UPDTUmount(facts_, kRootMountPoint);
}

bool RootMount::Mount() {
    unmount_ = true;
    char device[kRootDeviceSize] = "";
    if (UPDTGetRootDevice(facts_, device, sizeof(device)) != 0 || UPDTMountRoot(device) != 0) {
        VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
        return false;
    }
    return true;
}
