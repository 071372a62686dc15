// The soft stage of the eligibility check: packages, volume room, DocSuite
// and drives, then the message that joins them.
#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater_util_eligibility_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"
#include "vorlhw.h"

namespace updt {
namespace {

constexpr int kPackageListSize = 512;
constexpr int kPathListSize = 1024;
constexpr int kVersionListSize = 32;
constexpr size_t kDisplayNameSize = 1024;
constexpr size_t kPackageVersionSize = 32;
constexpr size_t kItemSize = kDisplayNameSize + 64;

constexpr char kSheetAppInfo[] = "/var/packages/SheetApp/INFO";
constexpr char kSyncDepotInfo[] = "/var/packages/SyncDepot/INFO";
constexpr char kInstalledDbDir[] = "/var/lib/disk-compatibility/";

struct PackageRow {
    const char *id;
    const char *displayName;
};

constexpr PackageRow kIncompatiblePackages[] = {{"GlimCrate", "GlimCrate"}, {"zNebula", "zNebula"}};
constexpr PackageRow kNeverSupportedPackages[] = {{"BellHop", "BellHop"},
                                                  {"TrafficSplit", "TrafficSplit"},
                                                  {"EpochSave", "Epoch Save"},
                                                  {"SkyHaulSync", "SkyHaul Sync"},
                                                  {"GuardGate", "Guard Gate"}};

template <size_t N>
void CollectEnabled(const PackageRow (&table)[N], PVLIBC_SZLIST *list) {
    for (const PackageRow &row : table) {
        char flag[kProgramPathSize];
        CutPrintf(flag, sizeof(flag), "/var/packages/%s/enabled", row.id);
        if (access(flag, F_OK) != 0) continue;
        char name[kDisplayNameSize];
        (void)vlibc::CopyString(name, sizeof(name), row.displayName);
        char item[kItemSize];
        CutPrintf(item, sizeof(item), "<li style=\"list-style-position: inside;\">%s</li>", name);
        if (VLIBCSzListPush(list, item) < 0) VLOG_ERR("Failed to append %s to list", item);
    }
}

/* The package finding.  -1 on an allocation failure (fatal for the check). */
int PackageFinding(const EligibilityContext &ctx, char *out, size_t size) {
    out[0] = '\0';
    vlibc::SzList incompatible{VLIBCSzListAlloc(kPackageListSize)};
    vlibc::SzList never{VLIBCSzListAlloc(kPackageListSize)};
    if (!incompatible || !never) {
        VLOG_ERR("Failed to allocate list");
        return -1;
    }
    CollectEnabled(kIncompatiblePackages, incompatible.ptr());
    CollectEnabled(kNeverSupportedPackages, never.ptr());
    if (incompatible->count == 0 && never->count == 0) return 0;

    char incompatibleText[kTextSize];
    char neverText[kTextSize];
    ReadText(ctx, "incompatible_desc", incompatibleText, sizeof(incompatibleText));
    ReadText(ctx, "never_support_desc", neverText, sizeof(neverText));
    char incompatibleList[kListDumpSize] = "";
    char neverList[kListDumpSize] = "";
    if (VLIBCSzListDump(incompatible.get(), "", incompatibleList, sizeof(incompatibleList)) < 0) {
        VLOG_ERR("Failed to dump incompatible list to string");
        incompatibleList[0] = '\0';
    }
    if (VLIBCSzListDump(never.get(), "", neverList, sizeof(neverList)) < 0) {
        VLOG_ERR("Failed to dump never_support list to string");
        neverList[0] = '\0';
    }
    if (incompatible->count == 0) {
        CutPrintf(out, size, "%s%s<br>", neverText, neverList);
    } else if (never->count == 0) {
        CutPrintf(out, size, "%s%s<br>", incompatibleText, incompatibleList);
    } else {
        CutPrintf(out, size, "%s%s<br>%s%s<br>", incompatibleText, incompatibleList, neverText,
                  neverList);
    }
    return 0;
}

/* The volume room finding's check: 0 when an internal volume has room for twice the
 * package payload or there is no internal volume, else -1. */
int CheckPackageSizeFullVolume(const UPDT_PATCH_VERSION &patch) {
    /* KiB; the size comes from the patch, so the doubling saturates. */
    long long need = 0;
    if (__builtin_mul_overflow(static_cast<long long>(patch.packageExtractSize), 2LL, &need)) {
        need = patch.packageExtractSize < 0 ? LLONG_MIN : LLONG_MAX;
    }
    vlibc::SzList paths{VLIBCSzListAlloc(kPathListSize)};
    if (!paths) return -1;
    FS_PATH_FILTER filter{"/volume", 0};
    if (VLIBCFsPathEnum(paths.ptr(), &filter) < 0) {
        VLOG_ERR("Failed to enumerate file system path, errno=%d \n", errno);
        return -1;
    }
    int internal = 0;
    int external = 0;
    for (int i = 0; i < paths->count; ++i) {
        const char *path = VLIBCSzListGet(paths.get(), i);
        VOLUME_PATH_INFO info{};
        if (VORLVolumePathParse(path, &info) != 1 || info.kind != VOLUME_PATH_INTERNAL) {
            ++external;
            continue;
        }
        ++internal;
        if (static_cast<long long>(VLIBCFsGetFsAvailSize(path) >> 10) > need) return 0;
    }
    if (internal == 0) return 0;
    VLOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]",
             "CheckPackageSizeFullVolume", internal, external);
    return -1;
}

/* The DocSuite finding. */
void DocSuiteFinding(const EligibilityContext &ctx, char *out, size_t size) {
    out[0] = '\0';
    if (access(kSheetAppInfo, F_OK) != 0) return;
    char version[kPackageVersionSize] = "";
    if (VLIBCFileGetKeyValue(kSheetAppInfo, "version", version, sizeof(version), 0) <= 0) {
        VLOG_ERR("Failed to get DocSuite version " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    vlibc::SzList fields{VLIBCSzListAlloc(kVersionListSize)};
    if (!fields) {
        VLOG_ERR("Failed to allocate memory " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    if (VLIBCSzListSplit(fields.ptr(), version, ".") < 0) {
        VLOG_ERR("Failed to get DocSuite token from %s. " VLIBC_ERR_FMT, version, VLIBC_ERR_ARGS);
        return;
    }
    if (fields->count == 0) {
        VLOG_ERR("Failed to get DocSuite version from %s", version);
        return;
    }
    int major = UPDTParseInt32(VLIBCSzListGet(fields.get(), 0));
    if (major == 0 || major > 2) return;
    ReadTextLine(ctx,
                 access(kSyncDepotInfo, F_OK) == 0 ? "update_to_docsuite3_and_replace_syncdepot"
                                                   : "update_to_docsuite3",
                 kTextSize, out, size);
}

/* The drive finding. */
void DriveFinding(const EligibilityContext &ctx, const UPDT_PATCH_VERSION &patch, char *out,
                  size_t size) {
    out[0] = '\0';
    PDISK_INFO drives = nullptr;
    if (VORLDriveBundleDiskEnum(&drives, DRIVE_BUNDLE_KIND_DRIVE) < 0) {
        VLOG_ERR("Fail to enum Vorlane drive");
        return;
    }
    vlibc::ScopeGuard freeDrives{[drives] { VORLDiskInfoListFree(drives); }};
    for (PDISK_INFO d = drives; d != nullptr; d = d->pNext) {
        if (VORLDiskCompatibilityGetDisk(d, patch.buildNumber, 0, 1) == DISK_COMPAT_SUPPORT) {
            continue;
        }
        ReadTextLine(ctx, "fwupgrade_upgrade_nxm_warning", kLongTextSize, out, size);
        return;
    }
}

}  // namespace

int SoftStage(const EligibilityContext &ctx) {
    char packages[kMessageSize];
    if (PackageFinding(ctx, packages, sizeof(packages)) < 0) {
        VLOG_ERR("soft check failed");
        return kEligibilityRefused;
    }

    char *pathCopy = strdup(ctx.programPath);
    vlibc::ScopeGuard freeCopy{[pathCopy] { free(pathCopy); }};
    if (pathCopy == nullptr) {
        VLOG_ERR("Failed to strdup, err=%m");
        VLOG_ERR("soft check failed");
        return kEligibilityRefused;
    }
    const char *patchDir = dirname(pathCopy);
    UPDT_PATCH_VERSION patch;
    int errorNumber = 0;
    if (UPDTGetPatchVersion(patchDir, &patch, &errorNumber) < 0) {
        VLOG_ERR("Failed to get patch info, errorNum = %d", errorNumber);
        VLOG_ERR("soft check failed");
        return kEligibilityRefused;
    }
    char room[kReasonSize] = "";
    int roomResult = CheckPackageSizeFullVolume(patch);
    VLOG_ERR("%s, err=%d", "CheckPackageSizeFullVolume", roomResult);
    if (roomResult != 0) {
        ReadTextLine(ctx, "full_volume_desc", kTextSize, room, sizeof(room));
    }

    char docSuite[kReasonSize];
    DocSuiteFinding(ctx, docSuite, sizeof(docSuite));

    if (!ctx.readOnly) {
        RefreshDriveDatabase(patchDir, kInstalledDbDir);
    } else {
        ctx.answer->databaseNotRefreshed = DriveDatabaseOffered(patchDir);
    }
    char drives[kLongTextSize + 8];
    DriveFinding(ctx, patch, drives, sizeof(drives));

    char message[kMessageSize] = "";
    if (packages[0] != '\0' || room[0] != '\0' || docSuite[0] != '\0' || drives[0] != '\0') {
        CutPrintf(message, sizeof(message), "%s%s%s%s", packages, room, docSuite, drives);
    }
    char note[kLongTextSize];
    ReadText(ctx, "must_read_description_short", note, sizeof(note));
    WriteReasonKey(ctx, kKeyLeadingNote, note);
    WriteReasonKey(ctx, kKeyCanContinue, "yes");
    WriteReasonKey(ctx, kKeyReason, message);
    if (message[0] != '\0') {
        VLOG_ERR("Inform user or block update flow");
        return kEligibilityRefused;
    }
    return 0;
}

}  // namespace updt
