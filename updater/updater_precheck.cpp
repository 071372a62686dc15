/*
 * updater_precheck.cpp - the analysis before a full upgrade (UPDTPreCheck).
 */
#include <string.h>

#include "updater_capacity.h"
#include "updater_mount.h"
#include "updater_progress.h"
#include "updater_settings.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr size_t kUniqueCompareSize = 128;

/* Installed root at /tmpRoot against the patch. */
int CheckInstalledRoot(const UPDT_PATCH_VERSION *patch) {
    char device[kRootDeviceSize] = "";
    if (UPDTGetRootDevice(device, sizeof(device)) != 0 || UPDTMountRoot(device) != 0) {
        VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
        return kPreCheckMountFailed;
    }
    UPDT_SYS_VERSION installed;
    int err = 0;
    if (UPDTGetSysVersion(kRootMountPoint, &installed, &err) != 0) return err;
    if (UPDTCheckUpgradePath(&installed, patch, true, false, &err) != 0) return err;
    return 0;
}

}  // namespace

int UPDTPreCheck(bool mountRoot, UPDT_PATCH_VERSION *patch) {
    VLIBC_CHECK_ARG(nullptr != patch, -1);
    *patch = UPDT_PATCH_VERSION{};
    int err = 0;
    if (UPDTGetPatchVersion(gUpdt.patchDir, patch, &err) != 0) return err;

    /* From here on /tmpRoot is unmounted on every way out. */
    vlibc::ScopeGuard unmount{[mountRoot] {
        if (mountRoot) (void)UPDTUmount(kRootMountPoint);
    }};

    if (!UPDTSystemPartitionSufficient(patch->extractSize)) {
        if (UPDTSetMessage("System volume is insufficient to extract upgrade patch, please backup "
                           "all files and restore to factory default.") < 0) {
            VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        }
        return kPreCheckNoSpace;
    }

    UPDT_SYS_VERSION running;
    if (UPDTGetSysVersion("/", &running, &err) != 0) return err;
    if (UPDTCheckUpgradePath(&running, patch, gUpdt.installer, false, &err) != 0) return err;

    if (strncmp(running.unique, patch->unique, kUniqueCompareSize) != 0) {
        VLOG_ERR("Org Unique = [%s], New Unique=[%s]", running.unique, patch->unique);
        return kPreCheckUniqueDiffers;
    }

    if (running.buildNumber <= kVolumeCheckMaxBuild && CheckPackageSize(patch->packageExtractSize) != 0) {
        return kPreCheckNoSpace;
    }

    if (!mountRoot) return 0;
    return CheckInstalledRoot(patch);
}
