/*
 * Collects the entry names of one directory into a caller's list, without descending into
 * subdirectories, and returns the list's count.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

bool IsDirectory(DIR *dir, const struct dirent *entry) {
    // Some file systems report DT_UNKNOWN, and only then is a stat spent. A symbolic link to a
    // directory does not count as a directory either way.
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" int VLIBCDirEnum(const char *path, PVLIBC_SZLIST *list, int flags) {
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    VLIBC_CHECK_ARG(((void *)0) != list && ((void *)0) != *list, -1);
    vlibc::UniqueDir dir{opendir(path)};
    if (!dir) {
        int e = errno;
        VLOG_ERR("opendir(%s) failed, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    struct dirent *entry;
    while ((entry = dir.Next()) != nullptr) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if ((flags & VLIBC_DIR_ONLY_DIRS) != 0 && !IsDirectory(dir.get(), entry)) continue;
        // On failure the names pushed so far stay in the list.
        if (VLIBCSzListPush(list, entry->d_name) < 0) return -1;
    }
    // Next returns null both at the end and on an error; errno tells them apart.
    if (errno != 0) {
        int e = errno;
        VLOG_ERR("readdir(%s) failed, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    // Earlier entries count too: a list that came with 3 names and gained 2 returns 5.
    return (*list)->count;
}
