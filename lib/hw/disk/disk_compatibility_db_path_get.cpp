#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>

#include "disk_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vorlhw {
namespace {

constexpr size_t kHostModelSize = 32;
constexpr size_t kBaseNameSize = 128;
constexpr int kNotAsked = -2;

/* The platform file's answers the path is made of, asked once per drive:
 * kept for the run while the file is the same one, unchanged (device,
 * inode, size, modification and change time) and settled when it was read. */
struct PlatformAnswers {
    bool valid = false;
    char path[kDiskPathSize] = "";
    struct stat st = {};
    char host[kHostModelSize] = "";
    int hostLength = 0;
    int singleHost = kNotAsked; /* VLIBCFileCheckKeyValue's answer */
};

std::mutex gPlatformLock;
PlatformAnswers gPlatform;

/* Whether the kept answers are those of path as stat now sees it
 * (gPlatformLock held). */
bool Kept(const char *path, const struct stat &now) {
    const struct stat &was = gPlatform.st;
    return gPlatform.valid && strcmp(gPlatform.path, path) == 0 && was.st_dev == now.st_dev &&
           was.st_ino == now.st_ino && was.st_size == now.st_size &&
           SameTime(was.st_mtim, now.st_mtim) && SameTime(was.st_ctim, now.st_ctim);
}

/* VLIBCFileGetKeyValue(path, "upnpmodelname", ...), kept for the run. */
int HostModel(const char *path, char *host, size_t size) {
    std::lock_guard<std::mutex> lock{gPlatformLock};
    struct stat st = {};
    bool known = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    if (known && Kept(path, st) && static_cast<size_t>(gPlatform.hostLength) < size) {
        memcpy(host, gPlatform.host, static_cast<size_t>(gPlatform.hostLength) + 1);
        return gPlatform.hostLength;
    }
    gPlatform.valid = false;
    const bool settled = known && FileSettled(st);
    int n = VLIBCFileGetKeyValue(path, "upnpmodelname", host, size, 0);
    if (n > 0 && settled && static_cast<size_t>(n) < sizeof(gPlatform.host) &&
        vlibc::CopyString(gPlatform.path, sizeof(gPlatform.path), path) < sizeof(gPlatform.path)) {
        memcpy(gPlatform.host, host, static_cast<size_t>(n) + 1);
        gPlatform.hostLength = n;
        gPlatform.st = st;
        gPlatform.singleHost = kNotAsked;
        gPlatform.valid = true;
    }
    return n;
}

/* VLIBCFileCheckKeyValue(path, "support_single_host_disk_db", "yes", 0),
 * kept with the host model. */
int SingleHostDb(const char *path) {
    std::lock_guard<std::mutex> lock{gPlatformLock};
    struct stat st = {};
    bool kept = stat(path, &st) == 0 && Kept(path, st);
    if (kept && gPlatform.singleHost != kNotAsked) return gPlatform.singleHost;
    int answer = VLIBCFileCheckKeyValue(path, "support_single_host_disk_db", "yes", 0);
    if (kept) gPlatform.singleHost = answer;
    return answer;
}

}  // namespace

int DiskCompatibilityDbPathGetIn(const char *root, const char *szDisk, char *szPath, size_t cbPath,
                                 unsigned kind) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szPath, -1);
    VLIBC_CHECK_ARG(0 < cbPath, -1);
    char infoPath[kDiskPathSize];
    if (!JoinPath(infoPath, sizeof(infoPath), root, "%s", kVorlInfoDefaults)) return -1;

    char host[kHostModelSize] = "";
    if (HostModel(infoPath, host, sizeof(host)) <= 0) {
        VLOG_ERR("Failed to get value of %s in %s", "upnpmodelname", kVorlInfoDefaults);
        return -1;
    }
    LowerCase(host);
    TrimBlanks(host);
    if (host[0] == '\0') {
        VLOG_ERR("Failed to lower case/trim model name %s", host);
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }

    char base[kBaseNameSize] = "";
    int card = DiskM2CardIdGetIn(root, szDisk, kind);
    if (card < 0) return -1;
    int n = 0;
    if (card < DISK_M2_CARD_ON_BOARD) {
        n = snprintf(base, sizeof(base), "%s_%s", host, VORLDiskM2CardModelName(card));
    } else {
        char container[DISK_ATTR_SIZE] = "";
        if (DiskContainerNameGetIn(root, szDisk, container, sizeof(container)) < 0) {
            VLOG_ERR("Failed to get container name %s", szDisk);
            container[0] = '\0';
        }
        if (container[0] == '\0' || SingleHostDb(infoPath) == 1) {
            n = snprintf(base, sizeof(base), "%s_host", host);
        } else {
            n = snprintf(base, sizeof(base), "%s", container);
        }
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof(base)) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    LowerCase(base);
    char path[kDiskPathSize];
    if (!JoinPath(path, sizeof(path), root, DISK_COMPAT_DB_DIR "/%s_v7.db", base)) return -1;
    if (vlibc::CopyString(szPath, cbPath, path) >= cbPath) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace vorlhw

extern "C" int VORLDiskCompatibilityDbPathGet(const char *szDisk, char *szPath, size_t cbPath) {
    return vorlhw::DiskCompatibilityDbPathGetIn(vorlhw::kSysRoot, szDisk, szPath, cbPath);
}
