#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "vlibc_log.h"
#include "volume_internal.h"

namespace {

struct PathKind {
    const char *prefix;
    int kind;
};

/* Tried in this order: "/volume" is a prefix of all the others. */
constexpr PathKind kPathKinds[] = {{"/volumeX", VOLUME_PATH_EUNIT},
                                   {"/volumeUSB", VOLUME_PATH_USB},
                                   {"/volumeSATA", VOLUME_PATH_SATA},
                                   {"/volumeGluster", VOLUME_PATH_GLUSTER},
                                   {"/volume", VOLUME_PATH_INTERNAL}};

}  // namespace

extern "C" int VORLVolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo) {
    VLIBC_CHECK_ARG(nullptr != szPath, -1);
    VLIBC_CHECK_ARG(nullptr != pInfo, -1);
    for (const PathKind &row : kPathKinds) {
        size_t len = strlen(row.prefix);
        if (strncmp(szPath, row.prefix, len) != 0) continue;
        const char *rest = szPath + len;
        if (row.kind == VOLUME_PATH_INTERNAL) {
            size_t digits = strspn(rest, "0123456789");
            if (digits == 0 || (rest[digits] != '\0' && rest[digits] != '/')) break;
        }
        /* As atoi, but a number out of range is clamped, never undefined. */
        long number = strtol(rest, nullptr, 10);
        pInfo->number = number > INT_MAX   ? INT_MAX
                        : number < INT_MIN ? INT_MIN
                                           : static_cast<int>(number);
        pInfo->kind = row.kind;
        return 1;
    }
    VLOG_DEBUG("NOT supported volume path: %s", szPath);
    return 0;
}
