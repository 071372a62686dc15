/*
 * vorlhw.h - the disk and enclosure library's public interface: the MTD
 * flash routines (mtd/), the boot-partition routines (boot/), disks and the
 * drive compatibility database (disk/, drive_bundle/).
 */
#ifndef VORLHW_H
#define VORLHW_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vlibc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- MTD flash (mtd/) ------------------------------------------------------ */

/* The only code that talks to the MTD character devices.  Every function
 * takes a device path ("/dev/mtdN"), returns 0 (or a count / device number)
 * on success and -1 on failure after logging "<function>(<line>): ..." and
 * setting the error state. */

#define VORL_MTD_NAME_SIZE 16       /* FIS entry name, NUL included */
#define VORL_FIS_SLOT_SIZE 256      /* one FIS directory slot */
#define VORL_MTD_INFO_SIZE 32       /* struct mtd_info_user */
#define VORL_MTD_SYSFS_NAME_SIZE 32 /* first line of /sys/class/mtd/mtdN/name */

/* One RedBoot FIS directory slot (fis_image_desc), native byte order. */
typedef struct _tag_VORL_FIS_ENTRY {
    char name[VORL_MTD_NAME_SIZE];
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    unsigned char padding[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
} VORL_FIS_ENTRY, *PVORL_FIS_ENTRY;

/* Board flash driver request 0x40084D16: move/resize an MTD partition. */
typedef struct _tag_VORL_MTD_PART_REQ {
    uint32_t offset;
    uint32_t size;
} VORL_MTD_PART_REQ;

/* Board flash driver request 0x401C4D17: rewrite the FIS slot of that name. */
typedef struct _tag_VORL_FIS_ENTRY_REQ {
    char name[VORL_MTD_NAME_SIZE];
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
} VORL_FIS_ENTRY_REQ;

#define VORL_MTD_REQ_MODIFY_PART 0x40084D16u
#define VORL_MTD_REQ_MODIFY_FIS 0x401C4D17u

#ifdef __cplusplus
static_assert(sizeof(VORL_FIS_ENTRY) == VORL_FIS_SLOT_SIZE, "FIS slot is 256 bytes");
static_assert(offsetof(VORL_FIS_ENTRY, flash_base) == 16, "flash_base at 16");
static_assert(offsetof(VORL_FIS_ENTRY, size) == 24, "size at 24");
static_assert(offsetof(VORL_FIS_ENTRY, data_length) == 32, "data_length at 32");
static_assert(offsetof(VORL_FIS_ENTRY, desc_cksum) == 248, "desc_cksum at 248");
static_assert(offsetof(VORL_FIS_ENTRY, file_cksum) == 252, "file_cksum at 252");
static_assert(sizeof(VORL_MTD_PART_REQ) == 8, "partition request is 8 bytes");
static_assert(sizeof(VORL_FIS_ENTRY_REQ) == 28, "FIS entry request is 28 bytes");
#endif

/* MEMGETINFO into buf (len >= 32: struct mtd_info_user). */
int VORLMTDGetDeviceInfo(const char *device, void *buf, size_t len);
/* Reads the FIS directory of device: 256-byte slots up to the first one
 * starting with 0xFF.  entries NULL with capacityBytes 0 counts; otherwise
 * copies the slots into entries (capacityBytes > 0).  *outBytes = 256 x
 * slots.  Returns the slot count.  A short read, a directory without its
 * 0xFF terminator, a name without NUL in its 16 bytes or a range
 * flash_base + size that ends beyond 2^32 is refused (-1, nothing copied). */
int VORLMTDGetPartitionInfo(const char *device, PVORL_FIS_ENTRY entries, size_t capacityBytes,
                            size_t *outBytes);
/* Board request 0x40084D16 {offset, size}. */
int VORLMTDModifyPartitionSize(const char *device, uint32_t offset, uint32_t size);
/* Board request 0x401C4D17 on the FIS directory device. */
int VORLMTDModifyFISEntry(const char *fisDevice, const VORL_FIS_ENTRY_REQ *entry);
/* MEMERASE over the whole partition. */
int VORLMTDErasePartition(const char *device);
/* MEMERASE {start, length} on the open fd of device, inside the partition. */
int VORLMTDErasePartitionRange(int fd, const char *device, uint32_t start, uint32_t length);
/* MEMLOCK (lock 1) or MEMUNLOCK (otherwise) over the whole partition. */
int VORLMTDILock(const char *device, int lock);
int VORLMTDUnlock(const char *device);
/* open(2) with a logged failure: the descriptor or -1. */
int VORLMTDOpenPartition(const char *device, int flags, mode_t mode);
/* Device number N of the first /sys/class/mtd/mtdN (ascending N) whose name
 * begins with name; -1 (0x0600 glob, 0x0700 none/not found, 0x0900 open,
 * 0x0A00 empty read, 0x0D00 NULL name). */
int VORLMTDFindPartByName(const char *name);

/* ---- Boot partition (boot/) ------------------------------------------------ */

/* eMMC models keep the kernel, the initial file system and the vendor data
 * as files of a boot partition, mounted at VORL_BOOT_MOUNT during an
 * upgrade.  One entry per image: */
#define VORL_BOOT_MOUNT "/tmp/bootmnt"

typedef struct _tag_VORL_BOOT_IMAGE {
    const char *bootName;  /* file name in the boot partition */
    const char *patchName; /* file name in the patch directory */
    uint64_t size;         /* allocated bytes (512-byte blocks x 512) */
    int present;           /* 1 when the patch carries the image */
    int required;          /* 1 when the patch must carry it */
} VORL_BOOT_IMAGE, *PVORL_BOOT_IMAGE;

/* Fills size and present of every entry: patchName in the working
 * directory; when the patch lacks it, size is that of bootName in
 * VORL_BOOT_MOUNT (0 when absent there too).  0, or -1 at the first
 * required image the patch lacks or a file that cannot be examined. */
int VORLBootInitPatch(PVORL_BOOT_IMAGE entries, int count);
/* The same with the boot partition mounted at bootDir. */
int VORLBootInitPatchAt(PVORL_BOOT_IMAGE entries, int count, const char *bootDir);

/* ---- Disks, branded drives and drive compatibility (disk/, drive_bundle/) --- */

/*
 * Disks are the entries of /sys/block that the storage daemon keeps an
 * attribute cache for: DISK_CACHE_DIR/<device>/<attribute>, one value per
 * file.  Attributes read here:
 *   "type"             the disk kind, one of the names below
 *   "model", "serial"  identity (the model from /sys/block/<device>/device/model first)
 *   "firmware"         firmware revision (after /sys/block/<device>/device/rev
 *                      and .../device/firmware_rev)
 *   "is_bundle_drive"  "yes" for a drive sold under the appliance maker's label
 *   "is_bundle_ssd"    "yes" for such a drive that is an SSD
 *   "container"        the enclosure the drive sits in (absent or empty: the host)
 */
#define DISK_SYS_BLOCK_DIR "/sys/block"
#define DISK_SYS_NET_DIR "/sys/class/net"
#define DISK_CACHE_DIR "/run/vorlstorage/disks"

/* Disk kinds, the bits of an enumeration mask ("type" attribute value). */
#define DISK_KIND_SATA 0x01   /* "sata": internal SATA bay */
#define DISK_KIND_SAS 0x02    /* "sas": internal SAS bay */
#define DISK_KIND_EUNIT 0x04  /* "eunit": bay of an expansion unit */
#define DISK_KIND_USB 0x08    /* "usb" */
#define DISK_KIND_ESATA 0x10  /* "esata" */
#define DISK_KIND_NVME 0x20   /* "nvme": M.2 NVMe, on board or on an adapter card */
#define DISK_KIND_ISCSI 0x40  /* "iscsi": remote block device */
#define DISK_KIND_M2SATA 0x80 /* "m2sata": M.2 SATA, on board or on an adapter card */
/* The drives built into the host (SATA, SAS, NVMe, M.2 SATA): 163. */
#define DISK_KIND_HOST_DRIVES (DISK_KIND_SATA | DISK_KIND_SAS | DISK_KIND_NVME | DISK_KIND_M2SATA)

#define DISK_NAME_SIZE 32
#define DISK_ATTR_SIZE 64 /* model, firmware and serial: 63 characters */

typedef struct _tag_DISK_INFO {
    char szName[DISK_NAME_SIZE]; /* block device name without "/dev/" */
    unsigned kind;               /* one DISK_KIND_* bit */
    struct _tag_DISK_INFO *pNext;
} DISK_INFO, *PDISK_INFO;

/* The disks whose kind is in kindMask, sorted by device name, into *ppList.
 * Returns their number (0 and *ppList NULL for none), -1 on failure. */
int VORLDiskEnum(PDISK_INFO *ppList, unsigned kindMask);
void VORLDiskInfoListFree(PDISK_INFO pList);
/* The general filter: 1 keeps a disk that has hardware behind it
 * (/sys/block/<device>/device exists), 0 drops it. */
int VORLDiskFilterGeneral(const DISK_INFO *pDisk);

/* Readers: copy the value (trailing blanks removed) and return its length,
 * -1 with the error set (ERR_NOT_FOUND when the drive has no such value,
 * ERR_BUFFER_TOO_SMALL when it does not fit). */
int VORLDiskAttrGet(const char *szDisk, const char *szAttr, char *szValue, size_t cbValue);
int VORLDiskModelGet(const char *szDisk, char *szModel, size_t cbModel);
int VORLDiskFirmwareGet(const char *szDisk, char *szFirmware, size_t cbFirmware);
int VORLDiskSerialGet(const char *szDisk, char *szSerial, size_t cbSerial);

/* 1 branded drive / branded SSD, 0 not, -1 on error (the drive unknown). */
int VORLDiskIsBundleDrive(const char *szDisk);
int VORLDiskIsBundleSsd(const char *szDisk);

/*
 * M.2 adapter cards.  A card is recognised by the PCI subsystem ids of a
 * device above the drive in its /sys/block/<device> path (vendor
 * DISK_M2_CARD_PCI_VENDOR, device DISK_M2_CARD_PCI_DEVICE_BASE + id); the
 * cards with a network port are also recognised through the network
 * function /sys/class/net/<interface>/device that shares their bridge.
 */
#define DISK_M2_CARD_PCI_VENDOR 0x5654
#define DISK_M2_CARD_PCI_DEVICE_BASE 0x0a01
#define DISK_M2_CARD_VM2A1 0    /* "VM2A1": two NVMe slots */
#define DISK_M2_CARD_VM2A2 1    /* "VM2A2": two NVMe slots, PCIe 3.0 x8 */
#define DISK_M2_CARD_VE10M2 2   /* "VE10M2": 10GbE port and two NVMe slots */
#define DISK_M2_CARD_VE25M2 3   /* "VE25M2": 25GbE port and two NVMe slots */
#define DISK_M2_CARD_ON_BOARD 4 /* "ON-BOARD": an M.2 slot on the main board */
#define DISK_M2_CARD_NONE 5     /* not an M.2 drive */
/* The card id 0 to 5 of the drive, -1 on error. */
int VORLDiskM2CardIdGet(const char *szDisk);
/* The model name of a card id ("ON-BOARD" for 4), NULL for 5 or a bad id. */
const char *VORLDiskM2CardModelName(int cardId);

/* The enclosure's container name of the drive ("container" attribute; a
 * numeric suffix "-<n>" of a unit's name is dropped, "dx1215-2" -> "dx1215").
 * Read with root ids.  Returns its length (0: the host), -1 on error. */
int VORLDiskContainerNameGet(const char *szDisk, char *szName, size_t cbName);

/*
 * Drive compatibility database (/var/lib/disk-compatibility/<base>_v7.db
 * with <base>_v7.version beside it).  <base> is "<host>_<card model>" for a
 * drive on an adapter card, else the lower-cased container name, or
 * "<host>_host" for a drive in the host or on a platform with a single host
 * database; <host> is "upnpmodelname" lower-cased and trimmed.  Platform
 * flags, in /etc.defaults/vorlinfo.conf:
 *   "support_disk_compatibility"="yes"   compatibility checking is on
 *   "support_single_host_disk_db"="yes"  one host database for every drive
 * Model keys other than the exact model are patterns of VLIBCStrMatch mode
 * 3: case-insensitive, '*' any run, '?' one character, "[...]" a set.
 */
#define DISK_COMPAT_DB_DIR "/var/lib/disk-compatibility"
#define DISK_COMPAT_DB_PATH_SIZE 256

#define DISK_COMPAT_UNKNOWN 0
#define DISK_COMPAT_SUPPORT 1
#define DISK_COMPAT_UNVERIFIED 2
#define DISK_COMPAT_NOT_SUPPORT 3
#define DISK_COMPAT_NOT_CHECKED 4
#define DISK_COMPAT_NOT_SUPPORT_BUNDLE 5

/* The database file of the drive into szPath.  0 or -1. */
int VORLDiskCompatibilityDbPathGet(const char *szDisk, char *szPath, size_t cbPath);
/* Result code 0 to 5 for the build "<build>.<second>"; force 1 asks even
 * when the platform has compatibility checking off. */
int VORLDiskCompatibilityGet(const char *szDisk, int buildNumber, int secondNumber, int force);
/* The same for a drive of an enumeration (VORLDiskEnum,
 * VORLDriveBundleDiskEnum): its kind, as the enumeration read it from the
 * drive's "type", is taken instead of reading the type again. */
int VORLDiskCompatibilityGetDisk(const DISK_INFO *pDisk, int buildNumber, int secondNumber,
                                 int force);
#define disk_compatibility_get VORLDiskCompatibilityGet
/* The same for the running system's build: "base" and "nano" of
 * /etc.defaults/VERSION (0 when they cannot be read). */
int VORLDiskCompatibilityRunningGet(const char *szDisk, int force);

/* Branded drives among the host drives (mask 163) that pass the general
 * filter: kind DRIVE_BUNDLE_KIND_DRIVE every branded drive, kind
 * DRIVE_BUNDLE_KIND_SSD branded SSDs.  Returns their number, negative on
 * failure.  Free the list with VORLDiskInfoListFree. */
#define DRIVE_BUNDLE_KIND_SSD 1
#define DRIVE_BUNDLE_KIND_DRIVE 3
int VORLDriveBundleDiskEnum(PDISK_INFO *ppList, int kind);
#define drive_bundle_disk_enum VORLDriveBundleDiskEnum

#ifdef __cplusplus
}
#endif

#endif
