/*
 * updater_mount.h - mounting the installed system's root partition at
 * /tmpRoot and unmounting what the run mounted.
 */
#ifndef UPDATER_MOUNT_H
#define UPDATER_MOUNT_H

#include <cstddef>

inline constexpr char kRootMountPoint[] = "/tmpRoot";
inline constexpr size_t kRootDeviceSize = 32;

/* The block device holding the installed root file system, e.g. "/dev/md0"
 * or "/dev/sda1".  0 or -1. */
int UPDTGetRootDevice(char *device, size_t size);

/* Mounts device at /tmpRoot; returns the exit code of the last command. */
int UPDTMountRoot(const char *device);

/* "/bin/umount -R" (or "-f" when force is set); returns umount's exit code. */
int UPDTUmount(const char *path);

/* Unmount flavour: the installer environment unmounts with -f. */
void UPDTSetUmountForce(bool force);

#endif
