#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "servicecfg_info_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vlibc {

bool ServiceCfgLayerPath(const ServiceCfgDirs &dirs, int layer, const char *szService, char *path,
                         size_t size) {
    int n = snprintf(path, size, "%s/%s%s", dirs.layer[layer], szService, kServiceCfgSuffix);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLOG_ERR("Fail to get config for service [%s]", szService);
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

int ServiceEnumIn(const ServiceCfgDirs &dirs, PVLIBC_SZLIST *pList) {
    VLIBC_CHECK_ARG(nullptr != pList && nullptr != *pList, -1);
    const char *baseDir = dirs.layer[0];
    UniqueDir dir{opendir(baseDir)};
    if (!dir) {
        int e = errno;
        VLOG_ERR("Failed to open [%s], errno = %d, %s", baseDir, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    /* Collected into a sorted list first, so the caller's list only ever
     * gains whole results. */
    SzList sorted{VLIBCSzListAlloc(1024)};
    if (!sorted) return -1;
    sorted->order = VLIBC_SZLIST_ORDER_BYTES;
    const size_t suffixLen = strlen(kServiceCfgSuffix);
    struct dirent *entry;
    while ((entry = dir.Next()) != nullptr) {
        size_t len = strlen(entry->d_name);
        if (len <= suffixLen || strcmp(entry->d_name + len - suffixLen, kServiceCfgSuffix) != 0) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        char name[NAME_MAX + 1];
        memcpy(name, entry->d_name, len - suffixLen);
        name[len - suffixLen] = '\0';
        if (VLIBCSzListInsert(sorted.ptr(), 0, name) < 0) return -1;
    }
    if (errno != 0) {
        int e = errno;
        VLOG_ERR("Failed to read [%s], errno = %d, %s", baseDir, e, strerror(e));
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    for (int i = 0; i < sorted->count; ++i) {
        if (VLIBCSzListPush(pList, VLIBCSzListGet(sorted.get(), i)) < 0) return -1;
    }
    return (*pList)->count;
}

}  // namespace vlibc

extern "C" int VORLServiceEnum(PVLIBC_SZLIST *pList) {
    return vlibc::ServiceEnumIn(vlibc::kServiceCfgDirs, pList);
}
