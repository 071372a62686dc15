/*
 * updater_flash_check.cpp - the images the plan will write against the
 * patch's checksum list, before anything is erased.
 */
#include <sys/stat.h>

#include "updater_flash.h"
#include "updater_paths.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

int UPDTCheckPlannedImages(const UPDT_FLASH_RUN &flash) {
    /* A resize moves partitions after the one that grows: those get
     * written too, so then every image of the patch counts. */
    bool resize = false;
    for (int i = 0; i < flash.patchInfoCount; ++i)
        resize = resize || flash.patchInfo[i].balance < 0;
    for (int i = 0; i < flash.patchInfoCount; ++i) {
        const PATCH_INFO &rec = flash.patchInfo[i];
        if (!rec.fNeedUpdate) {
            char path[kPathSize];
            struct stat st;
            if (!resize || !UPDTJoinPath(path, sizeof(path), flash.patchDir, rec.fileName) ||
                stat(path, &st) != 0) {
                continue;
            }
        }
        VORL_CKSUM_FILE state;
        int rc = cksum_check_file(flash.patchDir, rec.fileName, &state);
        if (rc == 1) continue; /* no line for it: written as it is */
        if (rc != 0) {
            VLOG_ERR("image [%s] for partition [%s] does not pass the checksum list", rec.fileName,
                     rec.partName);
            return -1;
        }
    }
    return 0;
}
