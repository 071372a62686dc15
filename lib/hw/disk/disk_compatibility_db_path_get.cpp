#include <string.h>

#include "disk_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vorlhw {
namespace {

constexpr size_t kHostModelSize = 32;
constexpr size_t kBaseNameSize = 128;

}  // namespace

int DiskCompatibilityDbPathGetIn(const char *root, const char *szDisk, char *szPath,
                                 size_t cbPath) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szPath, -1);
    VLIBC_CHECK_ARG(0 < cbPath, -1);
    char infoPath[kDiskPathSize];
    if (!JoinPath(infoPath, sizeof(infoPath), root, "%s", kVorlInfoDefaults)) return -1;

    char host[kHostModelSize] = "";
    if (VLIBCFileGetKeyValue(infoPath, "upnpmodelname", host, sizeof(host), 0) <= 0) {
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
    int card = DiskM2CardIdGetIn(root, szDisk);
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
        if (container[0] == '\0' ||
            VLIBCFileCheckKeyValue(infoPath, "support_single_host_disk_db", "yes", 0) == 1) {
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
