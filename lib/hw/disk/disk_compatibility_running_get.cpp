#include <stdlib.h>

#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {
namespace {

constexpr char kVersionFile[] = "/etc.defaults/VERSION";
constexpr size_t kNumberSize = 16;

/* Reads key of the VERSION file as a decimal number. */
bool ReadNumber(const char *path, const char *key, int *value) {
    char text[kNumberSize] = "";
    if (VLIBCFileGetKeyValue(path, key, text, sizeof(text), 0) <= 0) return false;
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *value = static_cast<int>(n);
    return true;
}

}  // namespace

int DiskCompatibilityRunningGetIn(const char *root, const char *szDisk, int force) {
    char path[kDiskPathSize];
    if (!JoinPath(path, sizeof(path), root, "%s", kVersionFile)) {
        VLOG_ERR("Fail to get nxm version from %s", kVersionFile);
        return DISK_COMPAT_UNKNOWN;
    }
    int base = 0;
    int nano = 0;
    if (!ReadNumber(path, "base", &base)) {
        VLOG_ERR("Fail to get build number from %s", kVersionFile);
        VLOG_ERR("Failed to get NXM base number");
        return DISK_COMPAT_UNKNOWN;
    }
    if (!ReadNumber(path, "nano", &nano)) {
        VLOG_ERR("Fail to get nano from %s", kVersionFile);
        VLOG_ERR("Failed to get NXM nano number");
        return DISK_COMPAT_UNKNOWN;
    }
    return DiskCompatibilityGetIn(root, szDisk, base, nano, force);
}

}  // namespace vorlhw

extern "C" int VORLDiskCompatibilityRunningGet(const char *szDisk, int force) {
    return vorlhw::DiskCompatibilityRunningGetIn(vorlhw::kSysRoot, szDisk, force);
}
