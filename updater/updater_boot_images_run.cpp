/*
 * updater_boot_images_run.cpp - the boot-image steps on the run's paths:
 * the mounted boot partition, the volume path and the patch directory.
 */
#include "updater_boot_images.h"
#include "updater_settings.h"

namespace {

UPDT_BOOT_PATHS RunPaths() {
    return UPDT_BOOT_PATHS{VORL_BOOT_MOUNT, gUpdt.volumePath, gUpdt.patchDir};
}

}  // namespace

int UPDTBackupBootImages(PVORL_BOOT_IMAGE entries, int count) {
    return UPDTBackupBootImagesIn(RunPaths(), entries, count);
}

int UPDTRestoreBootImages(PVORL_BOOT_IMAGE entries, int count) {
    return UPDTRestoreBootImagesIn(RunPaths(), entries, count);
}

int UPDTInstallBootImages(PVORL_BOOT_IMAGE entries, int count, bool smallUpdate) {
    return UPDTInstallBootImagesIn(RunPaths(), entries, count, smallUpdate);
}
