/*
 * updater_images.h - the catalogue of the boot images and of the flash
 * partitions they go to: the one place where an image's names and its
 * treatment live.  The flash table and device map of the run, the flash
 * plan's fixed and lending partitions, the eMMC image table, the
 * System-Migration copy, updater-plan, mkpatch and the simulated appliance
 * all read it; a new image or a renamed one is a change of this table only.
 *
 * Header only and without dependencies, so that the tools outside the
 * program read the same rows.
 */
#ifndef UPDATER_IMAGES_H
#define UPDATER_IMAGES_H

#include <cstddef>
#include <string_view>

/* The names the flash code looks for by name.  Pointers to literals, not
 * arrays: with the sanitizers' null checks GCC cannot fold the address of a
 * named array against nullptr, and the row predicates below must stay
 * constant expressions. */
inline constexpr const char *kBootLoaderPart = "RedBoot";
inline constexpr const char *kBootLoaderFile = "RedBoot.msys";
inline constexpr const char *kFisDirectoryPart = "FIS directory";

/* One image and its partition, in the order the images are written and
 * copied. */
struct UPDT_IMAGE {
    const char *partition; /* FIS / MTD partition on NOR boards */
    const char *patchFile; /* file in the patch directory; nullptr: no image goes there */
    const char *bootName;  /* name in the eMMC boot partition; nullptr: not installed there */
    bool bootRequired;     /* the eMMC installation refuses a patch without it */
    bool fixed;            /* its partition is never resized */
    bool lends;            /* its partition may give erase blocks to a neighbour that grows */
    bool migrationCopy;    /* part of the System-Migration copy on the installed root */
};

inline constexpr UPDT_IMAGE kImageCatalogue[] = {
    {kBootLoaderPart, kBootLoaderFile, nullptr, false, false, false, true},
    {"zImage", "zImage", "zImage", true, false, true, true},
    {"rd.gz", "rd.bin", "rd.gz", true, false, true, true},
    {"vendor", "vendor", "vendor", false, true, false, true},
    /* The FIS directory is rewritten from the plan, never from a file. */
    {kFisDirectoryPart, kFisDirectoryPart, nullptr, false, true, false, false},
    /* The boot loader's configuration: on the flash, never written. */
    {"RedBoot Config", nullptr, nullptr, false, true, false, false},
};
inline constexpr int kImageCatalogueCount =
    static_cast<int>(sizeof(kImageCatalogue) / sizeof(kImageCatalogue[0]));

/* How many rows pass keep (a constexpr predicate on a row). */
template <typename Keep>
constexpr int UPDTImageCount(Keep keep) {
    int n = 0;
    for (const UPDT_IMAGE &row : kImageCatalogue) n += keep(row) ? 1 : 0;
    return n;
}

/* The rows the flash writes (a partition and a patch file), and those of
 * the eMMC boot partition. */
constexpr bool UPDTFlashImage(const UPDT_IMAGE &row) { return row.patchFile != nullptr; }
constexpr bool UPDTBootImage(const UPDT_IMAGE &row) { return row.bootName != nullptr; }

/* The row of the partition called name, or nullptr. */
constexpr const UPDT_IMAGE *UPDTImageByPartition(std::string_view name) {
    for (const UPDT_IMAGE &row : kImageCatalogue) {
        if (name == row.partition) return &row;
    }
    return nullptr;
}

/* The row whose patch file is called name, or nullptr. */
constexpr const UPDT_IMAGE *UPDTImageByPatchFile(std::string_view name) {
    for (const UPDT_IMAGE &row : kImageCatalogue) {
        if (row.patchFile != nullptr && name == row.patchFile) return &row;
    }
    return nullptr;
}

#endif
