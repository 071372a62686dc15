/*
 * updater_upgrade_emmc.h - the boot partition of eMMC models at /tmp/bootmnt for the boot-image
 * steps, and the restore of its images.
 */
#ifndef UPDATER_UPGRADE_EMMC_H
#define UPDATER_UPGRADE_EMMC_H

#include "updater_boot_images.h"
#include "updater_system_facts.h"

inline constexpr char kBootDevice[] = "/dev/sda4";

/* Mounts /dev/sda4 at /tmp/bootmnt (unless it is there already).  false
 * when the mount point is unusable or the partition did not get mounted. */
bool UPDTMountBootPartition();
/* Unmounts whatever /dev/sda4 has at /tmp/bootmnt (the facts choose how,
 * see UPDTUmount). */
void UPDTUnmountBootPartition(const UPDT_SYSTEM_FACTS &facts);
/* Mounts the boot partition, puts back the images of table from their
 * backup and unmounts.  0 or -1. */
int UPDTRestoreBootPartition(const UPDT_SYSTEM_FACTS &facts, const UPDT_BOOT_IMAGES &images,
                             VORL_BOOT_IMAGE *table, int count);

#endif
