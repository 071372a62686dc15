/*
 * updater_boot_images.h - the boot-partition images of eMMC models: backup
 * into <base>/vorlb@ckup, installation from the patch directory into the
 * mounted boot partition (VORL_BOOT_MOUNT) with its checksum list, restore.
 *
 * Every command gets its file names as separate arguments (no shell), so a
 * name from the patch never changes what a command does.
 */
#ifndef UPDATER_BOOT_IMAGES_H
#define UPDATER_BOOT_IMAGES_H

#include <cstddef>
#include <cstdint>

#include <array>

#include "updater_images.h"
#include "vorlhw.h"

inline constexpr char kBootBackupDir[] = "vorlb@ckup";
inline constexpr char kChecksumList[] = "checksum.vorl";
inline constexpr int kBootImageCount = UPDTImageCount(UPDTBootImage);

/* The eMMC image table: the catalogue's images of the boot partition, in
 * its order, with their boot and patch names and whether the patch must
 * carry them. */
constexpr std::array<VORL_BOOT_IMAGE, kBootImageCount> UPDTBootImageTable() {
    std::array<VORL_BOOT_IMAGE, kBootImageCount> table{};
    size_t n = 0;
    for (const UPDT_IMAGE &row : kImageCatalogue) {
        if (UPDTBootImage(row)) table[n++] = {row.bootName, row.patchFile, 0, 0, row.bootRequired};
    }
    return table;
}
inline constexpr std::array<VORL_BOOT_IMAGE, kBootImageCount> kBootImageTable =
    UPDTBootImageTable();

/* Where the boot-image steps work.  The main sequence uses VORL_BOOT_MOUNT,
 * the run's volume path as base and the patch directory. */
struct UPDT_BOOT_PATHS {
    const char *bootDir;  /* mounted boot partition */
    const char *base;     /* the backup goes to base/vorlb@ckup */
    const char *patchDir; /* where the new images are */
};

/* The boot-image steps on one set of paths. */
struct UPDT_BOOT_IMAGES {
    UPDT_BOOT_PATHS paths;

    /* Copies the present images from the boot partition into the backup
     * directory (emptied first, so no image of an earlier run is ever taken
     * for this run's), then seals it with its mark (updater_backup_mark.h)
     * once every copy is on the disk.  0, or -1 when the directory cannot
     * be made, a required image cannot be saved or the seal fails. */
    int UPDTBackupBootImages(PVORL_BOOT_IMAGE entries, int count) const;

    /* The backup directory holds the mark of a run that was stopped
     * between its install and its end. */
    bool UPDTBootBackupMarked() const;
    /* A marked backup is trusted only when its copies (of the present
     * images and the checksum list) match the mark.  0 or -1 (logged). */
    int UPDTCheckKeptBootBackup(PVORL_BOOT_IMAGE entries, int count) const;
    /* Removes the mark (none is fine).  0 or -1 (logged). */
    int UPDTClearBootBackupMark() const;

    /* Puts back the saved copy of every present image; a present image without
     * a saved copy (it was new) is removed.  0 when all went well, else -1
     * (every entry is still tried). */
    int UPDTRestoreBootImages(PVORL_BOOT_IMAGE entries, int count) const;

    /* Copies every present image from the patch directory into the boot
     * partition under its boot name and writes the partition's checksum.vorl:
     * one line "<crc> <bytes> <boot name>" per installed image, taken from the
     * patch's checksum.vorl line that names the image's patch file exactly.
     * The list is written beside its place and renamed into it.  0, or -1 when
     * a copy fails or an image has no checksum line.  smallUpdate (-r) changes
     * nothing here: a small update installs the same images. */
    int UPDTInstallBootImages(PVORL_BOOT_IMAGE entries, int count, bool smallUpdate) const;
};

#endif
