/*
 * updater_flash.h - the boot flash update on NOR boards: the MTD device map,
 * the FIS directory (partition list), the patch-info table that plans which
 * image goes where, and the backup, write/verify and rollback of the flash
 * partitions.  Every ioctl goes through the MTD library (vorlhw.h).
 *
 * How the main sequence drives it (the caller is in the patch directory,
 * its current directory, for every call from UPDTInitPatchInfo on):
 *
 *   analysis phase:
 *     if (UPDTUpdateMtdMap() < 0)           -> end the run (the map is freed
 *                                              and every line is logged here)
 *   flash phase:
 *     PVORL_FIS_ENTRY list; int n;
 *     rc = UPDTReadPartitionList(&list, &n) -> UPDT_FLASH_LIST_READ_FAILED: 18
 *                                              UPDT_FLASH_LIST_NO_MEMORY:   21
 *     UPDTInitPatchInfo(list, n) < 0        -> "fail to initialize patch info ", 19
 *     (not -g) UPDTBackupOldPartition(list, n) < 0
 *                                           -> "fail to backup old patch info ", 15
 *     UPDTDoPatch(list, n) < 0              -> "fail to patch new binaries!!", 20
 *   after a failure with result 20, 26 or 61 (flash not skipped, not -g):
 *     UPDTRollBack(list, n) < 0             -> "UPDTRollBack() fail"
 *   end of run: UPDTFreePartitionList(list); UPDTFreeMtdMap();
 *
 * The quoted lines are the caller's own log lines; everything else (the
 * progress reports inside backup and write, the per-step messages) is logged
 * and reported here.
 */
#ifndef UPDATER_FLASH_H
#define UPDATER_FLASH_H

#include <stddef.h>
#include <stdint.h>

#include "vorlhw.h"

inline constexpr int kMtdMapMax = 15;
inline constexpr size_t kFisDeviceSize = 16;
inline constexpr int kPatchInfoMax = 5;
inline constexpr int kFlashRetryCount = 3;
inline constexpr uint32_t kEraseCycleSize = 0x80000;
inline constexpr size_t kCopyChunkSize = 16384;
inline constexpr size_t kVerifyChunkSize = 8192;
inline constexpr char kMtdBackupDir[] = "b@ckup";
inline constexpr char kBootLoaderPart[] = "RedBoot";
inline constexpr char kBootLoaderFile[] = "RedBoot.msys";
inline constexpr char kFisDirectoryPart[] = "FIS directory";

/* {MTD partition name, "/dev/mtdN" on the heap}; a NULL name ends it. */
struct UPDT_MTD_MAP {
    const char *name;
    char *device;
};

/* One image of the patch and the partition it goes into. */
struct PATCH_INFO {
    const char *partName; /* FIS / MTD partition name */
    const char *fileName; /* file in the patch directory */
    uint32_t start;       /* flash_base to write to */
    uint64_t datalen;     /* bytes to write (file size) */
    uint32_t size;        /* partition size in bytes */
    int32_t balance;      /* free erase blocks: size/eraseblock - blocks needed */
    int32_t adjust;       /* erase blocks added (+) or given away (-) by resizing */
    int32_t fNeedUpdate;  /* 1 = write this partition */
    int32_t required;
};

/* Run-wide state, filled by UPDTUpdateMtdMap and UPDTInitPatchInfo. */
extern UPDT_MTD_MAP gMtdMap[kMtdMapMax + 1];
extern char gszDevMtdPartition[kFisDeviceSize];
extern PATCH_INFO gPatchInfo[kPatchInfoMax];
extern int gPatchInfoCount;
extern uint32_t gEraseBlockSize;
extern uint64_t gFlashBytesDone;
extern uint64_t gFlashBytesTotal;

/* Maps every name of gMtdMap to its /dev/mtdN, finds the FIS directory's
 * device (gszDevMtdPartition) and loads the 5-row flash table into
 * gPatchInfo.  0, or -1 with the map freed and the failure logged
 * ("fail to map all device partition" / "fail to get fis device partition."). */
int UPDTUpdateMtdMap(void);
/* Frees the device paths of the map (safe to call more than once). */
void UPDTFreeMtdMap(void);

/* The device path of an MTD map name, or NULL. */
const char *SzUPDTGetDeviceByName(const char *name);
/* Index of the FIS entry named exactly name, or -1. */
int GetIdxByName(const char *name, const VORL_FIS_ENTRY *entries, int count);

#define UPDT_FLASH_LIST_READ_FAILED (-1) /* result 18 */
#define UPDT_FLASH_LIST_NO_MEMORY (-2)   /* result 21 */
/* Reads the FIS directory of gszDevMtdPartition (count, allocate, fill) and
 * logs it.  0 with *entries (free with UPDTFreePartitionList) and *count, or
 * one of the two codes above with the message logged. */
int UPDTReadPartitionList(PVORL_FIS_ENTRY *entries, int *count);
void UPDTFreePartitionList(PVORL_FIS_ENTRY entries);

/* What the plan needs to know about one image of the patch. */
struct UPDT_IMAGE_STATE {
    int present;       /* 1 when the image is to be considered at all */
    uint64_t fileSize; /* its size when present */
    int changed;       /* present images: 1 = write it (0 = same as on flash) */
};
/* Tells the plan about record rec; 0 or -1. */
typedef int (*UPDT_IMAGE_PROBE)(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx);

/* Plans gPatchInfo against the FIS entries: erase block size from the FIS
 * directory device, each image's file in the current directory (the boot
 * loader compared by checksum with /dev/mtd0).  0 or -1. */
int UPDTInitPatchInfo(const VORL_FIS_ENTRY *entries, int count);
/* The planning rules on their own, on table[count] with eraseBlock and the
 * images as probe reports them: refuses overlapping FIS entries, computes
 * the flash size, start/size/datalen/balance/fNeedUpdate of every record and
 * refuses a block total above the flash size.  0 or -1. */
int UPDTPlanPatchInfo(PATCH_INFO *table, int count, const VORL_FIS_ENTRY *entries,
                      int entryCount, uint32_t eraseBlock, UPDT_IMAGE_PROBE probe, void *ctx);
/* Gives blocks to records with a negative balance and moves the records
 * after them (gEraseBlockSize).  0 or -1 ("negative balance"). */
int UPDTAdjustPartitionSize(PATCH_INFO *table, int count);

/* Saves every mapped partition to <cwd>/b@ckup/mtd_<name>.  0 or -1. */
int UPDTBackupOldPartition(const VORL_FIS_ENTRY *entries, int count);
/* Writes and verifies every record of gPatchInfo marked fNeedUpdate.  0 or -1. */
int UPDTDoPatch(const VORL_FIS_ENTRY *entries, int count);
/* Puts back the saved contents and FIS entries of the records marked
 * fNeedUpdate; stops at the first failure.  0 or -1. */
int UPDTRollBack(const VORL_FIS_ENTRY *entries, int count);

/* Copies exactly size bytes of file to device in chunk-byte pieces.  0 or -1. */
int UPDTCopyFile(const char *file, const char *device, uint64_t size, size_t chunk);
/* Compares exactly size bytes of file with device in chunk-byte pieces.  0 or -1. */
int UPDTVerifyFile(const char *file, const char *device, uint64_t size, size_t chunk);

/* CRC and byte count of path as /usr/bin/cksum prints them.  0 or -1. */
int UPDTGetCksum(const char *path, uint32_t *crc, uint64_t *size);

#endif
