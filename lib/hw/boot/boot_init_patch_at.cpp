#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "vlibc_log.h"
#include "vorlhw.h"

namespace {

constexpr size_t kBootPathSize = 4096;
constexpr uint64_t kBlockBytes = 512;

}  // namespace

extern "C" int VORLBootInitPatchAt(PVORL_BOOT_IMAGE entries, int count, const char *bootDir) {
    VLIBC_CHECK_ARG(nullptr != entries && 0 < count, -1);
    VLIBC_CHECK_ARG(nullptr != bootDir, -1);
    for (int i = 0; i < count; ++i) {
        VORL_BOOT_IMAGE &e = entries[i];
        struct stat st;
        if (stat(e.patchName, &st) == 0) {
            e.present = 1;
            e.size = static_cast<uint64_t>(st.st_blocks) * kBlockBytes;
            continue;
        }
        if (errno != ENOENT) {
            VLIBCLogPrint(LOG_ERR, "%s(%d): failed to stat file %s", "VORLBootInitPatch", __LINE__,
                          e.patchName);
            VLIBC_SET_ERR(ERR_STAT_FAILED);
            return -1;
        }
        e.present = 0;
        if (e.required == 1) {
            VLOG_ERR("Lake of %s for upgrade", e.patchName);
            VLIBC_SET_ERR(ERR_NOT_FOUND);
            return -1;
        }
        /* The installed image keeps its place: its size is what the
         * partition holds under the boot name. */
        char path[kBootPathSize];
        int n = snprintf(path, sizeof(path), "%s/%s", bootDir, e.bootName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
            VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        if (stat(path, &st) != 0) {
            if (errno == ENOENT) {
                e.size = 0;
                continue;
            }
            VLOG_ERR("Failed to stat file %s", path);
            VLIBC_SET_ERR(ERR_STAT_FAILED);
            return -1;
        }
        e.size = static_cast<uint64_t>(st.st_blocks) * kBlockBytes;
    }
    return 0;
}
