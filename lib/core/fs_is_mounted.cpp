/*
 * Answers whether a device is mounted at exactly the given directory, by scanning the mount table
 * for that directory and comparing the sources. An unreadable table also gives 0.
 */
#include <mntent.h>
#include <string.h>
#include <sys/stat.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"

namespace {

bool BlockDevice(const char *path, dev_t *rdev) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    *rdev = st.st_rdev;
    return true;
}

}  // namespace

extern "C" int VLIBCFsIsMounted(const char *device, const char *dir) {
    VLIBC_CHECK_ARG(nullptr != device && nullptr != dir, 0);
    vlibc::UniqueFile mounts{VLIBCFileOpenText(PROC_MOUNTS_PATH, VLIBC_TEXT_FILE_MAX)};
    if (!mounts) return 0;
    dev_t want = 0;
    // A device that is no block device, such as a network share, can match by name only.
    bool wantBlock = BlockDevice(device, &want);
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(mounts.get(), &entry, buffer, sizeof(buffer)) != nullptr) {
        if (strcmp(entry.mnt_dir, dir) != 0) continue;
        if (strcmp(entry.mnt_fsname, device) == 0) return 1;
        dev_t have = 0;
        // Comparing device numbers finds the same disk under another name, such as a symbolic link
        // to its node.
        if (wantBlock && BlockDevice(entry.mnt_fsname, &have) && have == want) return 1;
    }
    return 0;
}
