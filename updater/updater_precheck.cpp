/*
 * updater_precheck.cpp - the analysis before a full upgrade (UPDTPreCheck).
 */
#include <string.h>
#include <sys/stat.h>

#include "updater_precheck.h"
#include "updater_mount.h"
#include "updater_platform.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "updater_result.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr size_t kUniqueCompareSize = 128;
constexpr size_t kUniqueReadSize = 129;

/* Installed root at /tmpRoot against the patch. */
int CheckInstalledRoot(RootMount *root, const UPDT_PATCH_VERSION *patch) {
    if (!root->Mount()) return kResultRootMount;
    UPDT_SYS_VERSION installed;
    int err = 0;
    if (UPDTGetSysVersion(kRootMountPoint, &installed, &err) != 0) return err;
    if (UPDTCheckUpgradePath(&installed, patch, true, false, &err) != 0) return err;
    return 0;
}

}  // namespace

int UPDTAnalyzePatch(const UPDT_ANALYSIS_INPUT *in, UPDT_ANALYSIS *out) {
    VLIBC_CHECK_ARG(nullptr != in && nullptr != out, -1);
    VLIBC_CHECK_ARG(nullptr != in->patchDir && nullptr != in->systemVersion &&
                        nullptr != in->systemInfo && nullptr != in->systemRoot &&
                        nullptr != in->facts,
                    -1);
    *out = UPDT_ANALYSIS{};
    int err = 0;
    if (UPDTGetPatchVersion(in->patchDir, &out->patch, &err) != 0) return out->status = err;
    out->patchRead = true;

    if (in->checkSpace && !UPDTSystemPartitionSufficient(*in->facts, out->patch.extractSize)) {
        vlibc::CopyString(out->message, sizeof(out->message), kSystemVolumeMessage);
        return out->status = kResultNoSpace;
    }

    if (UPDTGetSysVersionFiles(in->systemVersion, in->systemInfo, in->systemRoot, &out->system,
                               &err) != 0) {
        return out->status = err;
    }
    out->systemRead = true;
    if (UPDTUpgradePathVerdict(&out->system, &out->patch, in->facts->installer, false, &err,
                               &out->gate) != 0) {
        out->gateError = err;
        vlibc::CopyString(out->message, sizeof(out->message), out->gate.message);
        return out->status = err;
    }
    out->gatePassed = true;

    if (strncmp(out->system.unique, out->patch.unique, kUniqueCompareSize) != 0) {
        VLOG_ERR("Org Unique = [%s], New Unique=[%s]", out->system.unique, out->patch.unique);
        return out->status = kResultUniqueDiffers;
    }

    if (in->checkSpace && out->system.buildNumber <= kVolumeCheckMaxBuild &&
        UPDTPackageSizeCheck(out->patch.packageExtractSize, out->message, sizeof(out->message)) !=
            0) {
        return out->status = kResultNoSpace;
    }
    return out->status = 0;
}

int UPDTPreCheck(const UPDT_SYSTEM_FACTS &facts, const char *patchDir, UPDT_PATCH_VERSION *patch) {
    VLIBC_CHECK_ARG(nullptr != patchDir && nullptr != patch, -1);
    *patch = UPDT_PATCH_VERSION{};

    /* Once the patch record is read, /tmpRoot is unmounted on every way
     * out. */
    RootMount root(facts);

    const UPDT_ANALYSIS_INPUT in{patchDir, kSystemVersionFile, kPlatformInfoFile, "/", &facts,
                                 true};
    UPDT_ANALYSIS found;
    int status = UPDTAnalyzePatch(&in, &found);
    if (found.patchRead) {
        *patch = found.patch;
        if (facts.installer) root.UnmountAtEnd();
    }
    if (found.gatePassed) UPDTLog(found.gate.logLine);
    if (status != 0) {
        if (found.message[0] != '\0' && UPDTSetMessage(found.message) < 0) {
            VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        }
        return status;
    }

    if (!facts.installer) return 0;
    return CheckInstalledRoot(&root, patch);
}

int UPDTCheckSmallUpdateUnique(const char *patchDir, const char *systemVersion,
                               const char *systemInfo, const char *root) {
    UPDT_SYS_VERSION system;
    int err = 0;
    char version[kPathSize];
    struct stat st;
    char unique[kUniqueReadSize] = "";
    bool ok = false;
    if (patchDir != nullptr && systemVersion != nullptr && systemInfo != nullptr &&
        root != nullptr &&
        UPDTGetSysVersionFiles(systemVersion, systemInfo, root, &system, &err) == 0 &&
        UPDTJoinPath(version, sizeof(version), patchDir, kPatchVersionFile)) {
        if (stat(version, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR) == 0 ||
            st.st_size == 0) {
            VLOG_ERR("the file [%s] is not exist", version);
        } else if (VLIBCFileGetKeyValue(version, "unique", unique, sizeof(unique), 0) <= 0) {
            VLOG_ERR("Fail to Read Patch Unique");
        } else if (strcmp(system.unique, unique) != 0) {
            VLOG_ERR("Org Unique = [%s], New Unique=[%s]", system.unique, unique);
        } else {
            ok = true;
        }
    }
    if (ok) return 0;
    VLOG_ERR("fail to analyze smallupdate Unique");
    return kResultUniqueDiffers;
}
