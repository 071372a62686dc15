/*
 * updater_plan_save.h - the appliance's boot flash saved as a whole-chip
 * image, the file updater-plan --flash-image reads on a build host.
 */
#ifndef UPDATER_PLAN_SAVE_H
#define UPDATER_PLAN_SAVE_H

#include <stdint.h>

#include <string>

struct UPDT_SAVED_FLASH {
    int partitions = 0;
    uint64_t bytes = 0;
    uint32_t eraseSize = 0;
};

/* Reads every MTD partition (/dev/mtdN for each /sys/class/mtd/mtdN, opened
 * read-only, asked nothing but MEMGETINFO) and writes the chip they make up,
 * each at its offset and the gaps 0xFF, to path, a new file.  0 with *saved
 * filled, or -1 with *error. */
int UPDTPlanSaveFlashImage(const std::string &path, UPDT_SAVED_FLASH *saved, std::string *error);

#endif
