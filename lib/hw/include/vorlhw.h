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

#define VORL_MTD_NAME_SIZE 16           /* FIS entry name, NUL included */
#define VORL_FIS_SLOT_SIZE 256          /* one FIS directory slot */
#define VORL_MTD_INFO_SIZE 32           /* struct mtd_info_user */
#define VORL_MTD_SYSFS_NAME_SIZE 32     /* first line of /sys/class/mtd/mtdN/name */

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
 * 0xFF terminator, a name without NUL in its 16 bytes or flash_base + size
 * beyond 32 bits is refused (-1, nothing copied). */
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

/* ---- Disks, branded drives and drive compatibility (disk/, drive_bundle/) --- */

#ifdef __cplusplus
}
#endif

#endif
