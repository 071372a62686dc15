// The hard rules of the eligibility check: minimum version, iSCSI LUN space,
// LDAP server, cluster packages, disaster recovery, virtual NXM, ReelBox.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater_util_eligibility_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"
#include "vorlcluster.h"

namespace updt {
namespace {

constexpr size_t kTargetSize = 128;
constexpr unsigned long long kLunFreeSpaceLimit = 104857600ULL; /* 100 MiB */
constexpr int kSectionListSize = 1024;
constexpr size_t kVolumeNameSize = 32;
constexpr int kLdapFixedBuild = 15016;
constexpr int kReelBoxFixedBuild = 1554;
constexpr size_t kPackageVersionSize = 32;
constexpr int kVersionListSize = 32;
constexpr int kConflictListSize = 512;

constexpr char kPkgTool[] = "/usr/vorl/bin/vorlpkg";
constexpr char kDnxmTool[] = "/var/packages/Docker/target/tool/dnxmctl";
constexpr char kReelBoxInfo[] = "/var/packages/ReelBox/INFO";
constexpr char kSkipDrCheckFlag[] = "/tmp/.skip_dr_upgrade_check";

/* 1 when path exists and holds at least one section, 0 when not, -1 when
 * no list could be allocated. */
int HasLunSection(const char *path) {
    vlibc::SzList sections{VLIBCSzListAlloc(kSectionListSize)};
    if (!sections) {
        VLOG_ERR("Failed to allocate memory for list. " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return -1;
    }
    return access(path, F_OK) == 0 && VLIBCFileEnumSection(path, sections.ptr()) > 0 ? 1 : 0;
}

}  // namespace

int HardRuleMinimumVersion(const EligibilityContext &ctx) {
    UPDT_SYS_VERSION sys;
    int errorNumber = 0;
    if (UPDTGetSysVersion("/", &sys, &errorNumber) < 0) {
        VLOG_ERR("Failed to get system info, errorNum = %d", errorNumber);
        VLOG_ERR("Failed to parse version to update");
        return kEligibilityRefused;
    }
    if (sys.buildNumber >= kDirectUpgradeMinBuild) return 0;

    VLOG_ERR("orgNXMVersion=%d", sys.combined);
    char text[kTextSize];
    ReadText(ctx, "not_enough_version", text, sizeof(text));
    char target[kTargetSize];
    CutPrintf(target, sizeof(target), "%s %s", sys.osName,
              UPDTRequiredRelease(sys.combined, sys.buildNumber));
    char reason[kReasonSize];
    const char *args[] = {target};
    FormatText(reason, sizeof(reason), text, args, 1);
    WriteRefusal(ctx, reason);
    if (reason[0] != '\0') {
        VLOG_ERR("Version not enough");
        return kEligibilityRefused;
    }
    return 0;
}

int HardRuleIscsiLunSpace(const EligibilityContext &ctx) {
    PVOLUME_INFO volumes = VORLVolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT, 0);
    vlibc::ScopeGuard freeVolumes{[volumes] { VORLVolumeInfoListFree(volumes); }};
    bool failed = false;
    for (PVOLUME_INFO vol = volumes; vol != nullptr && !failed; vol = vol->pNext) {
        if (VLIBCFsGetFsAvailSize(vol->szPath) > kLunFreeSpaceLimit) continue;
        static constexpr const char *kLunFiles[] = {"@iSCSITrg/iscsi_lun.conf",
                                                    "@iSCSI/LUN/iscsi_lun.conf"};
        bool full = false;
        for (const char *rel : kLunFiles) {
            char path[kProgramPathSize];
            int n = snprintf(path, sizeof(path), "%s/%s", vol->szPath, rel);
            if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) continue;
            int has = HasLunSection(path);
            if (has < 0) {
                VLOG_ERR("Failed to pass free volume space hard check for iSCSI LUN updater.");
                return kEligibilityRefused;
            }
            if (has == 1) {
                full = true;
                break;
            }
        }
        if (!full) continue;
        failed = true;
        VLOG_ERR("Out of free space for iSCSI LUN updater. root path: %s", vol->szPath);
        char name[kVolumeNameSize];
        (void)vlibc::CopyString(name, sizeof(name), vol->szPath);
        char text[kTextSize];
        ReadText(ctx, "full_volume_desc", text, sizeof(text));
        char reason[kReasonSize];
        CutPrintf(reason, sizeof(reason), "%s<br>[%s]", text, name);
        WriteRefusal(ctx, reason);
    }
    if (failed) {
        VLOG_ERR("Failed to pass free volume space hard check for iSCSI LUN updater.");
        return kEligibilityRefused;
    }
    return 0;
}

int HardRuleLdapServer(const EligibilityContext &ctx) {
    UPDT_SYS_VERSION sys;
    int errorNumber = 0;
    if (UPDTGetSysVersion("/", &sys, &errorNumber) < 0) {
        VLOG_ERR("Failed to get system info, errorNum = %d", errorNumber);
        VLOG_ERR("Failed to check ldap server enable state.");
        return kEligibilityRefused;
    }
    if (sys.buildNumber > kLdapFixedBuild || VORLServiceIsEnabled("ldap-server") != 1) return 0;
    char reason[kReasonSize];
    ReadTextLine(ctx, "ldap_with_twc_desc", kTextSize, reason, sizeof(reason));
    WriteRefusal(ctx, reason);
    VLOG_ERR("Failed to check ldap server enable state.");
    return kEligibilityRefused;
}

int HardRuleClusterPackages(const EligibilityContext &ctx) {
    vlibc::SzList conflicts{VLIBCSzListAlloc(kConflictListSize)};
    if (!conflicts) {
        VLOG_ERR("Failed to allocate list");
        VLOG_ERR("Failed to check if any conflict pkg exists.");
        return kEligibilityRefused;
    }
    static constexpr const char *kConflictPackages[] = {"VastPool"};
    for (const char *id : kConflictPackages) {
        if (VLIBCExec(kPkgTool, "version", id, nullptr, nullptr) == 0 &&
            VLIBCSzListPush(conflicts.ptr(), id) < 0) {
            VLOG_ERR("Failed to append %s to list", id);
        }
    }
    if (conflicts->count == 0) return 0;
    char joined[kListDumpSize] = "";
    if (VLIBCSzListDump(conflicts.get(), ", ", joined, sizeof(joined)) < 0) joined[0] = '\0';
    char text[kTextSize];
    ReadText(ctx, "not_supported_pkg_for_twc", text, sizeof(text));
    char reason[kReasonSize];
    const char *args[] = {joined};
    FormatText(reason, sizeof(reason), text, args, 1);
    WriteRefusal(ctx, reason);
    if (reason[0] == '\0') return 0;
    VLOG_ERR("Failed to check if any conflict pkg exists.");
    return kEligibilityRefused;
}

int HardRuleDisasterRecovery(const EligibilityContext &ctx) {
    const int running = ctx.readOnly ? VORLSystemDRPeekRunning() : VORLSystemDRIsRunning();
    if (running != 1 || VLIBCFileIsOwnFlag(kSkipDrCheckFlag) == 1) return 0;
    char reason[kReasonSize];
    ReadTextLine(ctx, "block_new_nxm_dr_desc", kTextSize, reason, sizeof(reason));
    WriteRefusal(ctx, reason);
    VLOG_ERR("Failed to upgrade due to some reason in Z4DR.");
    return kEligibilityRefused;
}

int HardRuleVirtualNxm(const EligibilityContext &ctx) {
    if (access(kDnxmTool, F_OK) != 0 ||
        VLIBCExec(kDnxmTool, "--check-dnxm-exist", nullptr, nullptr, nullptr) != 0) {
        return 0;
    }
    char text[kLongTextSize];
    ReadText(ctx, "NXM7_not_support_dnxm", text, sizeof(text));
    WriteRefusal(ctx, text);
    if (text[0] == '\0') return 0;
    VLOG_ERR("Failed to upgrade because DNXM exists.");
    return kEligibilityRefused;
}

int HardRuleReelBox(const EligibilityContext &ctx) {
    if (access(kReelBoxInfo, F_OK) != 0) {
        VLOG_ERR("ReelBox INFO access failed");
        return 0;
    }
    char version[kPackageVersionSize] = "";
    if (VLIBCFileGetKeyValue(kReelBoxInfo, "version", version, sizeof(version), 0) <= 0) {
        VLOG_ERR("Failed to get ReelBox's version " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        VLOG_ERR("Failed to parse version to update");
        return kEligibilityRefused;
    }
    vlibc::SzList fields{VLIBCSzListAlloc(kVersionListSize)};
    if (!fields || VLIBCSzListSplit(fields.ptr(), version, "-") < 0) {
        VLOG_ERR("Failed to get ReelBox token from %s. " VLIBC_ERR_FMT, version, VLIBC_ERR_ARGS);
        VLOG_ERR("Failed to parse version to update");
        return kEligibilityRefused;
    }
    if (fields->count == 0) {
        VLOG_ERR("Failed to get ReelBox version from %s", version);
        VLOG_ERR("Failed to parse version to update");
        return kEligibilityRefused;
    }
    if (fields->count > 1 && UPDTParseInt32(VLIBCSzListGet(fields.get(), 1)) > kReelBoxFixedBuild) {
        return 0;
    }

    char text[kTextSize];
    ReadText(ctx, "update_to_new_reelbox", text, sizeof(text));
    UPDT_SYS_VERSION sys;
    int errorNumber = 0;
    if (UPDTGetSysVersion("/", &sys, &errorNumber) < 0) {
        VLOG_ERR("Failed to get system info, errorNum = %d. ", errorNumber);
    }
    char reason[kReasonSize];
    const char *args[] = {sys.osName, sys.osName};
    FormatText(reason, sizeof(reason), text, args, 2);
    WriteRefusal(ctx, reason);
    if (reason[0] == '\0') return 0;
    VLOG_ERR("Version not enough: ReelBox");
    return kEligibilityRefused;
}

}  // namespace updt
