/*
 * updater_flash.h - the boot flash update on NOR boards: the MTD device map,
 * the FIS directory (its entries), the patch-info table that plans which
 * image goes where, and the backup, write/verify and rollback of the flash
 * partitions.  Every ioctl goes through the MTD library (vorlhw.h).
 *
 * The main sequence drives it through the rows of its step table
 * (kUpgradeSteps in updater_steps.h: which step calls which member, with
 * its result code and what the rollback guard arms), on the run's
 * UPDT_FLASH_RUN made with the patch directory; the destructor frees the
 * FIS entries and the device map.  The callers log their own line when
 * a member fails; everything else (the progress reports inside backup and
 * write, within the bands the caller gave, and the per-step messages) is
 * logged and reported here.
 */
#ifndef UPDATER_FLASH_H
#define UPDATER_FLASH_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "updater_backup_mark.h"
#include "updater_images.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "vorlhw.h"

inline constexpr int kMtdMapMax = 15;
inline constexpr size_t kFisDeviceSize = 16;
/* One row per image of the catalogue that the flash takes. */
inline constexpr int kPatchInfoMax = UPDTImageCount(UPDTFlashImage);
inline constexpr int kFlashRetryCount = 3;
inline constexpr uint32_t kEraseCycleSize = 0x80000;
inline constexpr size_t kCopyChunkSize = 16384;
inline constexpr size_t kVerifyChunkSize = 8192;
inline constexpr char kMtdBackupDir[] = "b@ckup";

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

/* Index of the FIS entry named exactly name, or -1. */
int GetIdxByName(const char *name, const VORL_FIS_ENTRY *entries, int count);

/* What the plan needs to know about one image of the patch. */
struct UPDT_IMAGE_STATE {
    int present;       /* 1 when the image is to be considered at all */
    uint64_t fileSize; /* its size when present */
    int changed;       /* present images: 1 = write it (0 = same as on flash) */
};
/* Tells the plan about record rec; 0 or -1. */
typedef int (*UPDT_IMAGE_PROBE)(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx);

/* The planning rules on their own, on table[count] with eraseBlock and the
 * images as probe reports them: refuses overlapping FIS entries, computes
 * the flash size, start/size/datalen/balance/fNeedUpdate of every record and
 * refuses a block total above the flash size.  0 or -1. */
int UPDTPlanPatchInfo(PATCH_INFO *table, int count, const VORL_FIS_ENTRY *entries, int entryCount,
                      uint32_t eraseBlock, UPDT_IMAGE_PROBE probe, void *ctx);

/* CRC and byte count of path as /usr/bin/cksum prints them.  0 or -1. */
int UPDTGetCksum(const char *path, uint32_t *crc, uint64_t *size);

/* Where the patch's own probe looks: the images in patchDir, the boot loader
 * compared by checksum with bootDevice through a padded copy at scratch
 * (root's own file, removed again). */
struct UPDT_IMAGE_SOURCE {
    const char *patchDir;
    const char *bootDevice; /* "/dev/mtd0" in the upgrade */
    const char *scratch;    /* "/tmp/imgbuff.tmp" in the upgrade */
};
/* The probe of UPDTInitPatchInfo; ctx is a UPDT_IMAGE_SOURCE.  0 or -1. */
int UPDTProbePatchImage(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx);

/* The flash table (partition, image file: the catalogue's flash images)
 * that the map loads into patchInfo, into table[max].  Returns its row count, -1 when max is too
 * small. */
int UPDTLoadFlashTable(PATCH_INFO *table, int max);

/* The two ways UPDTReadPartitionList fails; the run reports them as
 * kResultPartitionList and kResultNoMemoryOrVerify. */
#define UPDT_FLASH_LIST_READ_FAILED (-1)
#define UPDT_FLASH_LIST_NO_MEMORY (-2)

/*
 * The flash state of one run: the device map, the FIS directory's device,
 * the FIS entries read from it, the plan table, the erase block size and
 * the byte counters behind the write progress.  The main sequence owns one
 * for the run; the destructor frees the map and the entries.  Every path
 * is taken from patchDir, given at construction: nothing here looks at the
 * current directory.  The state is changed only through the operations
 * below, in the order of the step table.
 */
class UPDT_FLASH_RUN {
public:
    explicit UPDT_FLASH_RUN(const char *patchDir);
    ~UPDT_FLASH_RUN();
    UPDT_FLASH_RUN(const UPDT_FLASH_RUN &) = delete;
    UPDT_FLASH_RUN &operator=(const UPDT_FLASH_RUN &) = delete;

    /* Maps every name of the device map to its /dev/mtdN, finds the FIS
     * directory's device and loads the 5-row flash table as the plan.  0,
     * or -1 with the map freed and the failure logged ("fail to map all
     * device partition" / "fail to get fis device partition."). */
    int UPDTUpdateMtdMap();
    /* Frees the device paths of the map (safe to call more than once). */
    void UPDTFreeMtdMap();
    /* The device path of an MTD map name, or NULL. */
    const char *SzUPDTGetDeviceByName(const char *name) const;
    /* The FIS directory's device ("" until mapped). */
    const char *FisDevice() const { return fisDevice_; }

    /* Reads the FIS directory of the FIS device (count, allocate, fill)
     * into the run's entries and logs them.  0, or one of the two codes
     * above with the message logged. */
    int UPDTReadPartitionList();
    /* The FIS entries read last (NULL and 0 before). */
    const VORL_FIS_ENTRY *Entries() const { return entries_; }
    int EntryCount() const { return entryCount_; }

    /* Plans the flash table against the FIS entries: erase block size from
     * the FIS directory device, each image's file in the patch directory
     * (the boot loader compared by checksum with /dev/mtd0).  0 or -1. */
    int UPDTInitPatchInfo(const VORL_FIS_ENTRY *entries, int count);
    /* A plan made without the device (updater-plan from a flash image):
     * table[count] becomes the plan, eraseBlock the erase block size the
     * resizing works in.  0, or -1 when count does not fit the table. */
    int UsePlan(const PATCH_INFO *table, int count, uint32_t eraseBlock);
    /* The plan: the flash table's records (after UPDTInitPatchInfo with
     * their places and what is written). */
    const PATCH_INFO *PatchInfo() const { return patchInfo_; }
    int PatchInfoCount() const { return patchInfoCount_; }
    const char *PatchDir() const { return patchDir_; }
    /* Erase block size of the FIS directory's device (a read-only
     * MEMGETINFO).  0, or -1 when it cannot be read or is 0 (logged). */
    int UPDTGetEraseBlockSize(uint32_t *size) const;
    /* Gives blocks to records with a negative balance and moves the records
     * after them (in erase blocks of the plan).  0 or -1 ("negative
     * balance"). */
    int UPDTAdjustPartitionSize(PATCH_INFO *table, int count);
    /* What UPDTDoPatch does before its first erase, on table[count]: the
     * resizing when a balance is negative, then every record to write must
     * have its image in the patch directory with exactly datalen bytes that
     * fit its partition.  0 or -1 (logged as the write's failure). */
    int UPDTPrepareWrite(PATCH_INFO *table, int count);
    /* The same on the run's own plan. */
    int UPDTPrepareWrite() { return UPDTPrepareWrite(patchInfo_, patchInfoCount_); }

    /* Where the main sequence puts the backup (entry i of count) and the
     * write (the byte counters) on its scale. */
    void SetProgressBands(const UPDT_PROGRESS_BAND &backup, const UPDT_PROGRESS_BAND &write) {
        backupBand_ = backup;
        writeBand_ = write;
    }

    /* Saves every mapped partition to <patch dir>/b@ckup/mtd_<name>,
     * reporting entry i of count within the backup band; each copy must
     * have the partition's size, and once all are on the disk the mark is
     * written (updater_backup_mark.h).  0 or -1. */
    int UPDTBackupOldPartition(const VORL_FIS_ENTRY *entries, int count);
    /* The copies b@ckup holds for the mapped partitions of entries, sized
     * by the device as mapped now when sized is set.  0 or -1 (a name that
     * cannot be a file name). */
    int UPDTBackupCopies(const VORL_FIS_ENTRY *entries, int count, bool sized,
                         std::vector<UPDT_BACKUP_COPY> *copies) const;
    /* A marked b@ckup, taken over with entries (its own FIS directory), is
     * trusted only when its copies match its mark; from then on it is the
     * run's backup and the rollback's source.  0 or -1 (logged). */
    int UPDTCheckKeptBackup(const VORL_FIS_ENTRY *entries, int count);
    /* Writes and verifies every record of the plan marked fNeedUpdate,
     * reporting within the write band.  0 or -1. */
    int UPDTDoPatch(const VORL_FIS_ENTRY *entries, int count);
    /* Puts back the saved contents and FIS entries of the records marked
     * fNeedUpdate (with a kept backup: of every mapped partition of entries
     * that differs from its copy); every one is tried after a restore that
     * differs from its backup, a failed step stops it.  0 or -1. */
    int UPDTRollBack(const VORL_FIS_ENTRY *entries, int count);

    /* The byte total of the write progress for images of bytes bytes. */
    void StartWrite(uint64_t bytes);
    /* Erase, write and verify one record on device from image, up to
     * kFlashRetryCount attempts; before is the progress weight of the
     * records written earlier, *erasedWeight that of the erases so far.
     * 0 or -1. */
    int WritePartition(const char *fn, const PATCH_INFO &rec, const char *device, const char *image,
                       uint64_t before, uint64_t *erasedWeight);
    /* Copies exactly size bytes of file to device in chunk-byte pieces.  0 or -1. */
    int UPDTCopyFile(const char *file, const char *device, uint64_t size, size_t chunk);
    /* Compares exactly size bytes of file with device in chunk-byte pieces.  0 or -1. */
    int UPDTVerifyFile(const char *file, const char *device, uint64_t size, size_t chunk);

private:
    /* One partition back to old (window, content, FIS entry) for fn; with
     * onlyIfDiffers a content equal to its copy is not rewritten.  1, 0
     * (the restore did not land) or -1. */
    int RestorePartition(const char *fn, const VORL_FIS_ENTRY &old, const char *device,
                         bool onlyIfDiffers);
    /* Erases the whole partition of size bytes on device for fn.  1 =
     * erased, 0 = attempt failed, -1 = give up at once. */
    int ErasePartition(const char *fn, const char *device, uint32_t size);
    /* One pass of UPDTCopyFile or UPDTVerifyFile (updater_flash_write.cpp). */
    template <typename Step>
    int StreamImage(const char *fn, const char *file, const char *device, uint64_t size,
                    size_t chunk, int devFlags, bool scratch, Step step);
    /* The write band's value for the byte counters: below the band's end,
     * and never below a value reported before. */
    int ProgressValue() const;
    /* Writes the record for the byte counters. */
    void ReportProgress() const;

    char patchDir_[kPatchDirSize] = "";
    /* The partitions of the catalogue's flash images (filled by the
     * constructor), then a NULL name. */
    UPDT_MTD_MAP mtdMap_[kMtdMapMax + 1] = {};
    char fisDevice_[kFisDeviceSize] = "";
    PVORL_FIS_ENTRY entries_ = nullptr;
    int entryCount_ = 0;
    PATCH_INFO patchInfo_[kPatchInfoMax] = {};
    int patchInfoCount_ = 0;
    uint32_t eraseBlockSize_ = 0;
    /* b@ckup was kept from an interrupted run (its FIS directory is the
     * entries given to the rollback). */
    bool keptBackup_ = false;
    uint64_t bytesDone_ = 0;
    uint64_t bytesTotal_ = 0;
    UPDT_PROGRESS_BAND backupBand_ = {'P', 0, 0};
    UPDT_PROGRESS_BAND writeBand_ = {'P', 0, 0};
    /* The highest write value reported so far. */
    mutable int writeHigh_ = 0;
};

/* 0 when no two entries with a size share a byte of flash, else -1 after a
 * line naming both. */
int UPDTCheckFisOverlap(const VORL_FIS_ENTRY *entries, int count);

/* A FIS directory image the plan table[count] (final, resize applied)
 * writes must describe what the run writes: an entry for every record with
 * its start and size (and data length; the directory's own is set by the
 * write), no entries that overlap or lie outside the flash from the boot
 * loader to the end of the directory.  0, or -1 after a line saying what
 * differs. */
int UPDTCheckFisImage(const char *path, const PATCH_INFO *table, int count);

/* Checks every image the plan of flash will write (with a resize ahead:
 * every image of the patch) that has a line in the patch's checksum.vorl
 * against it (cksum CRC and byte count); an image without a line passes.
 * 0, or -1 after a line naming the image and, for a mismatch, both values
 * (also for a list with a line that cannot be read). */
int UPDTCheckPlannedImages(const UPDT_FLASH_RUN &flash);

/* ---- the kept backup (updater_flash_kept_backup.cpp) ----
 * b@ckup/write_in_progress is there from before the first erase until the
 * run is over (a whole success, or a rollback that completed): while it is,
 * b@ckup holds the only copy of the partitions as they were before the
 * interrupted run, and a new run keeps it instead of saving the flash over
 * it. */
/* true when <patchDir>/b@ckup holds the mark. */
bool UPDTFlashWriteMarked(const char *patchDir);
/* Removes the mark (none is fine).  0 or -1 (logged). */
int UPDTClearFlashWriteMark(const char *patchDir);
/* The FIS directory in the file at path: *entries (malloc'd, the caller frees
 * it) and *count of at least one entry.  0 or -1. */
int UPDTReadFisFile(const char *path, PVORL_FIS_ENTRY *entries, int *count);
/* The FIS directory from its copy in b@ckup: *entries (malloc'd, the caller
 * frees it) and *count.  0 or -1 (logged). */
int UPDTReadKeptPartitionList(const char *patchDir, PVORL_FIS_ENTRY *entries, int *count);

#endif
