/*
 * updater_mount.h - mounting the installed system's root partition at
 * /tmpRoot and unmounting what the run mounted.
 */
#ifndef UPDATER_MOUNT_H
#define UPDATER_MOUNT_H

#include <cstddef>

#include "updater_system_facts.h"

inline constexpr char kRootMountPoint[] = "/tmpRoot";
inline constexpr size_t kRootDeviceSize = 32;

/* The block device holding the installed root file system: the first of
 * "/dev/md0" (the system array of RAID models) and the system partition
 * "/dev/sda1" ("/dev/sda5" on ali_nxm models, the facts' layout) that exists
 * as a block device.
 * 0, or -1 (ERR_NOT_FOUND, or ERR_BUFFER_TOO_SMALL when size cannot hold the
 * name). */
int UPDTGetRootDevice(const UPDT_SYSTEM_FACTS &facts, char *device, size_t size);

/* Mounts device at /tmpRoot (creating the directory); 0 also when it is
 * mounted there already.  Returns the exit code of the last command run,
 * -1 when a command could not be run. */
int UPDTMountRoot(const char *device);

/* "/bin/umount -R path" ("-f" when the facts are the installer
 * environment's); returns umount's exit code, -1 when it could not be run. */
int UPDTUmount(const UPDT_SYSTEM_FACTS &facts, const char *path);

/* The installed root at /tmpRoot for the length of a scope, the one way a
 * step mounts it.  Mount finds the root device and mounts it there; the end
 * of the scope unmounts /tmpRoot once Mount was tried (a failed mount may
 * have left part of itself behind) or UnmountAtEnd asked for it. */
class RootMount {
public:
    explicit RootMount(const UPDT_SYSTEM_FACTS &facts) : facts_(facts) {}
    RootMount(const RootMount &) = delete;
    RootMount &operator=(const RootMount &) = delete;
    ~RootMount();

    /* false (logged) when no root device was found or it did not mount. */
    [[nodiscard]] bool Mount();
    /* /tmpRoot is unmounted at the end of the scope even if Mount is never
     * called: what an earlier step left there goes too. */
    void UnmountAtEnd() { unmount_ = true; }

private:
    const UPDT_SYSTEM_FACTS &facts_;
    bool unmount_ = false;
};

#endif
