/*
 * updater_util_version.cpp - the version records of the installed system and
 * of a patch, and the version gate between them.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <limits>

#include "updater_progress.h"
#include "updater_version.h"
#include "updater_paths.h"
#include "updater_platform.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr size_t kMajorSize = 5;
constexpr size_t kMinorSize = 5;
constexpr size_t kBuildPhaseSize = 17;
constexpr size_t kExtractSizeSize = 128;

/* Intermediate releases, the first row whose condition holds applies. */
struct LadderRung {
    int32_t belowCombined; /* 0: not a condition on the version */
    int32_t belowBuild;    /* 0: not a condition on the build */
    const char *release;
};
constexpr LadderRung kLadder[] = {
    {201, 0, "2.1"}, {403, 0, "4.3"}, {500, 0, "5.0"}, {0, 5565, "5.2-5565"}, {0, 0, "6.0-7321"},
};

/* Reads key into value; true when it was there and fitted. */
bool ReadKey(const char *path, const char *key, char *value, size_t size) {
    return VLIBCFileGetKeyValue(path, key, value, size, 0) > 0;
}

/* One key of a version record: where it goes, whether the record is
 * unusable without it, and what is logged when it cannot be read. */
struct KeyRow {
    const char *key;
    char *value;
    size_t size;
    bool required;
    const char *message;
};

/* Reads the rows from path in order.  A key that cannot be read logs its
 * message (followed by the path when withPath) and is left empty; false at
 * the first required one. */
template <size_t N>
bool ReadKeys(const char *path, const KeyRow (&rows)[N], bool withPath) {
    for (const KeyRow &row : rows) {
        if (ReadKey(path, row.key, row.value, row.size)) continue;
        if (withPath) {
            VLOG_ERR("%s %s", row.message, path);
        } else {
            VLOG_ERR("%s", row.message);
        }
        if (row.required) return false;
        row.value[0] = '\0';
    }
    return true;
}

template <typename T>
T ParseClamped(const char *text) {
    if (text == nullptr) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    /* Accumulate towards the sign so that the minimum is reachable. */
    constexpr T kMax = std::numeric_limits<T>::max();
    constexpr T kMin = std::numeric_limits<T>::min();
    T value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        T digit = static_cast<T>(*p - '0');
        if (negative) {
            if (value < (kMin + digit) / 10) return kMin;
            value = static_cast<T>(value * 10 - digit);
        } else {
            if (value > (kMax - digit) / 10) return kMax;
            value = static_cast<T>(value * 10 + digit);
        }
    }
    return value;
}

int32_t Combined(int32_t major, int32_t minor) {
    /* Majors come from 4-character fields; clamp anyway so no input can
     * overflow. */
    int64_t v = static_cast<int64_t>(major) * 100 + minor % 100;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool RecordValid(int32_t buildNumber, int32_t combined) {
    return buildNumber != 0 && combined >= 100;
}

}  // namespace

int32_t UPDTParseInt32(const char *text) { return ParseClamped<int32_t>(text); }

const char *UPDTRequiredRelease(int32_t combined, int32_t buildNumber) {
    for (const LadderRung &rung : kLadder) {
        if ((rung.belowCombined == 0 || combined < rung.belowCombined) &&
            (rung.belowBuild == 0 || buildNumber < rung.belowBuild)) {
            return rung.release;
        }
    }
    return kLadder[sizeof(kLadder) / sizeof(kLadder[0]) - 1].release;
}

int64_t UPDTParseInt64(const char *text) { return ParseClamped<int64_t>(text); }

int UPDTGetSysVersion(const char *root, UPDT_SYS_VERSION *record, int *errorNumber) {
    if (root == nullptr || record == nullptr || errorNumber == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char infoPath[kPathSize];
    char versionPath[kPathSize];
    if (!UPDTJoinPath(infoPath, sizeof(infoPath), root, kPlatformInfoInRoot) ||
        !UPDTJoinPath(versionPath, sizeof(versionPath), root, kSystemVersionInRoot)) {
        VLOG_ERR("bad parameters");
        *errorNumber = kResultSysRecord;
        return -1;
    }
    return UPDTGetSysVersionFiles(versionPath, infoPath, root, record, errorNumber);
}

int UPDTGetSysVersionFiles(const char *versionPath, const char *infoPath, const char *root,
                           UPDT_SYS_VERSION *record, int *errorNumber) {
    if (versionPath == nullptr || infoPath == nullptr || root == nullptr || record == nullptr ||
        errorNumber == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    UPDT_SYS_VERSION rec;
    if (!ReadKey(infoPath, "unique", rec.unique, sizeof(rec.unique)) || rec.unique[0] == '\0') {
        VLOG_ERR("fail to read company in %s", infoPath);
        *errorNumber = kResultSysUnique;
        return -1;
    }
    char osName[kOsNameSize] = "";
    if (ReadKey(infoPath, "os_name", osName, sizeof(osName))) {
        vlibc::CopyString(rec.osName, sizeof(rec.osName), osName);
    }

    char major[kMajorSize] = "";
    char minor[kMinorSize] = "";
    char phase[kBuildPhaseSize] = "";
    char build[kBuildNumberSize] = "";
    char product[kSysProductVersionSize] = "";
    const KeyRow rows[] = {
        {"majorversion", major, sizeof(major), true, "fail to read major version in"},
        {"minorversion", minor, sizeof(minor), true, "fail to read minor version in"},
        {"buildphase", phase, sizeof(phase), true, "fail to read buildphase in"},
        {"productversion", product, sizeof(product), false, "fail to read porduct version in"},
        {"buildnumber", build, sizeof(build), true, "fail to read buildnumber in"},
    };
    if (!ReadKeys(versionPath, rows, true)) {
        *errorNumber = kResultSysRecord;
        return -1;
    }

    rec.major = UPDTParseInt32(major);
    rec.minor = UPDTParseInt32(minor);
    rec.combined = Combined(rec.major, rec.minor);
    rec.buildNumber = UPDTParseInt32(build);
    rec.buildPhase = UPDTParseInt32(phase);
    vlibc::CopyString(rec.productVersion, sizeof(rec.productVersion), product);
    if (!RecordValid(rec.buildNumber, rec.combined)) {
        VLOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major,
                 minor);
        *errorNumber = kResultSysRecord;
        return -1;
    }
    *record = rec;
    return 0;
}

int UPDTGetPatchVersion(const char *directory, UPDT_PATCH_VERSION *record, int *errorNumber) {
    if (directory == nullptr || record == nullptr || errorNumber == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char path[kPathSize];
    if (!UPDTJoinPath(path, sizeof(path), directory, kPatchVersionFile)) {
        VLOG_ERR("bad parameters");
        *errorNumber = kResultPatchRecord;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR) == 0 ||
        st.st_size == 0) {
        VLOG_ERR("the file [%s]", path);
        *errorNumber = kResultPatchRecord;
        return -1;
    }

    UPDT_PATCH_VERSION rec;
    if (!ReadKey(path, "unique", rec.unique, sizeof(rec.unique))) {
        *errorNumber = kResultPatchUnique;
        return -1;
    }
    char major[kMajorSize] = "";
    char minor[kMinorSize] = "";
    char phase[kBuildPhaseSize] = "";
    char build[kBuildNumberSize] = "";
    char product[kSysProductVersionSize] = "";
    char extract[kExtractSizeSize] = "";
    char package[kExtractSizeSize] = "";
    char indexdb[kExtractSizeSize] = "";
    char hdpack[kExtractSizeSize] = "";
    const KeyRow rows[] = {
        {"majorversion", major, sizeof(major), true, "Fail to read new major version"},
        {"minorversion", minor, sizeof(minor), true, "Fail to read new minor version"},
        {"buildphase", phase, sizeof(phase), true, "Fail to read new build phase"},
        {"productversion", product, sizeof(product), false, "Fail to read new product version"},
        {"buildnumber", build, sizeof(build), true, "Fail to read new build number"},
        {"extractsize", extract, sizeof(extract), true, "Fail to get patch size"},
        {"packageextractsize", package, sizeof(package), true, "Fail to get package size"},
        {"indexdbextractsize", indexdb, sizeof(indexdb), true, "Fail to get indexdb size"},
        {"vorlhdpackimgextractsize", hdpack, sizeof(hdpack), true, "Fail to get vorlhdpack size"},
    };
    if (!ReadKeys(path, rows, false)) {
        *errorNumber = kResultPatchRecord;
        return -1;
    }

    vlibc::CopyString(rec.productVersion, sizeof(rec.productVersion), product);
    rec.major = UPDTParseInt32(major);
    rec.minor = UPDTParseInt32(minor);
    rec.buildPhase = UPDTParseInt32(phase);
    rec.buildNumber = UPDTParseInt32(build);
    rec.combined = Combined(rec.major, rec.minor);
    rec.extractSize = UPDTParseInt64(extract);
    rec.packageExtractSize = UPDTParseInt64(package);
    rec.indexExtractSize = UPDTParseInt64(indexdb);
    rec.hdpackImgExtractSize = UPDTParseInt64(hdpack);
    if (!RecordValid(rec.buildNumber, rec.combined)) {
        VLOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", directory, build, major,
                 minor);
        *errorNumber = kResultPatchRecord;
        return -1;
    }
    *record = rec;
    return 0;
}

int UPDTUpgradePathVerdict(const UPDT_SYS_VERSION *system, const UPDT_PATCH_VERSION *patch,
                           bool installer, bool allowSameBuild, int *errorNumber,
                           UPDT_GATE_TEXT *text) {
    if (system == nullptr || patch == nullptr || errorNumber == nullptr || text == nullptr) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    *text = UPDT_GATE_TEXT{};
    if (system->major < 2 || patch->major < 2) {
        VLOG_ERR("orgMajorVersion=%d, patch version: %d", system->major, patch->major);
        *errorNumber = kResultMajorTooOld;
        return -1;
    }
    if (!installer && system->buildNumber < kDirectUpgradeMinBuild) {
        VLOG_ERR("orgNXMVersion=%d", system->combined);
        (void)snprintf(text->message, sizeof(text->message), "Please upgrade to NXM %s first.",
                       UPDTRequiredRelease(system->combined, system->buildNumber));
        *errorNumber = kResultIntermediateRelease;
        return -1;
    }

    bool newer = (installer || allowSameBuild) ? patch->buildNumber >= system->buildNumber
                                               : patch->buildNumber > system->buildNumber;
    VLOG_ERR("orgBuildNumber = %d, newBuildNumber=%d", system->buildNumber, patch->buildNumber);
    if (!newer) {
        *errorNumber = kResultNotNewer;
        return -1;
    }

    if (system->productVersion[0] == '\0') {
        (void)snprintf(text->logLine, sizeof(text->logLine),
                       "Upgrade from version %d.%d.%d.%d to version %s.%d", system->major,
                       system->minor, system->buildPhase, system->buildNumber,
                       patch->productVersion, patch->buildNumber);
    } else {
        (void)snprintf(text->logLine, sizeof(text->logLine),
                       "Upgrade from version %s.%d to version %s.%d", system->productVersion,
                       system->buildNumber, patch->productVersion, patch->buildNumber);
    }
    return 0;
}

int UPDTCheckUpgradePathFiles(const UPDT_SYS_VERSION *system, const UPDT_PATCH_VERSION *patch,
                              bool installer, bool allowSameBuild, int *errorNumber,
                              const char *upgradeLog, const char *messageFile) {
    UPDT_GATE_TEXT text;
    int rc = UPDTUpgradePathVerdict(system, patch, installer, allowSameBuild, errorNumber, &text);
    if (rc != 0) {
        if (text.message[0] != '\0' && UPDTSetMessageIn(messageFile, text.message) < 0) {
            VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        }
        return rc;
    }
    UPDTLogTo(upgradeLog, text.logLine);
    return 0;
}

int UPDTCheckUpgradePath(const UPDT_SYS_VERSION *system, const UPDT_PATCH_VERSION *patch,
                         bool installer, bool allowSameBuild, int *errorNumber) {
    return UPDTCheckUpgradePathFiles(system, patch, installer, allowSameBuild, errorNumber,
                                     kUpgradeLogFile, kMessageFile);
}
