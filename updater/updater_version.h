/*
 * updater_version.h - version records of the running system and of a patch,
 * and the upgrade-path rule between them.
 */
#ifndef UPDATER_VERSION_H
#define UPDATER_VERSION_H

#include <cstddef>
#include <cstdint>

#include "updater_result.h"

inline constexpr int kSysProductVersionSize = 33;
inline constexpr int kUniqueSize = 129;
inline constexpr int kOsNameSize = 9;

struct UPDT_SYS_VERSION {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t combined = 0; /* 100 * major + minor % 100 */
    int32_t buildNumber = 0;
    int32_t buildPhase = 0;
    char productVersion[kSysProductVersionSize] = "";
    char unique[kUniqueSize] = "";
    char osName[kOsNameSize] = "NXM";
};

struct UPDT_PATCH_VERSION {
    char unique[kUniqueSize] = "";
    char productVersion[kSysProductVersionSize] = "";
    int32_t major = 0;
    int32_t minor = 0;
    int32_t buildPhase = 0;
    int32_t buildNumber = 0;
    int32_t combined = 0;
    int64_t extractSize = 0;        /* KiB */
    int64_t packageExtractSize = 0; /* KiB */
    int64_t indexExtractSize = 0;
    int64_t hdpackImgExtractSize = 0;
};

/* The buildnumber of a VERSION record, read as text. */
inline constexpr size_t kBuildNumberSize = 9;

/* Systems below this build must first reach an intermediate release. */
inline constexpr int32_t kDirectUpgradeMinBuild = 7321;
/* The release such a system must reach first: "2.1", "4.3", "5.0",
 * "5.2-5565" or "6.0-7321". */
const char *UPDTRequiredRelease(int32_t combined, int32_t buildNumber);

/* Reads the system record under root ("/" or "/tmpRoot"): 0, or -1 with
 * *errorNumber set (6 or 8; untouched when an argument is null). */
int UPDTGetSysVersion(const char *root, UPDT_SYS_VERSION *record, int *errorNumber);

/* The same from the two files themselves: versionPath (VERSION) and infoPath
 * (vorlinfo.conf); root only names the system in the log. */
int UPDTGetSysVersionFiles(const char *versionPath, const char *infoPath, const char *root,
                           UPDT_SYS_VERSION *record, int *errorNumber);

/* Reads directory/VERSION: 0, or -1 with *errorNumber set (7 or 9). */
int UPDTGetPatchVersion(const char *directory, UPDT_PATCH_VERSION *record, int *errorNumber);

/* The version gate: 0 when the upgrade may go ahead (the "Upgrade from
 * version" line is then in the upgrade log), else -1 with *errorNumber set
 * to 10, 13 or 20 (20 also leaves the release to install first in the
 * message file). */
int UPDTCheckUpgradePath(const UPDT_SYS_VERSION *system, const UPDT_PATCH_VERSION *patch,
                         bool installer, bool allowSameBuild, int *errorNumber);

/* What the gate says, without writing anything: the release to install
 * first (message, with error 20) or the upgrade log line of a pass. */
inline constexpr size_t kGateMessageSize = 128;
inline constexpr size_t kUpgradeLineSize = 256;
struct UPDT_GATE_TEXT {
    char message[kGateMessageSize] = ""; /* for extramsg of the message file */
    char logLine[kUpgradeLineSize] = ""; /* for the upgrade log */
};

/* The gate's decision: 0 or -1 with *errorNumber, as UPDTCheckUpgradePath,
 * and its texts in *text; the files are left alone. */
int UPDTUpgradePathVerdict(const UPDT_SYS_VERSION *system, const UPDT_PATCH_VERSION *patch,
                           bool installer, bool allowSameBuild, int *errorNumber,
                           UPDT_GATE_TEXT *text);

/* As UPDTCheckUpgradePath, with the upgrade log and the message file given. */
int UPDTCheckUpgradePathFiles(const UPDT_SYS_VERSION *system, const UPDT_PATCH_VERSION *patch,
                              bool installer, bool allowSameBuild, int *errorNumber,
                              const char *upgradeLog, const char *messageFile);

/* Base-10 value of the leading digits of text (after blanks and an optional
 * sign), 0 without digits, clamped to the type's range. */
int32_t UPDTParseInt32(const char *text);
int64_t UPDTParseInt64(const char *text);

#endif
