/*
 * file_replace_leftovers.cpp - what a VLIBCFileReplace killed before its
 * rename left beside its target.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* mkostemp's part of the temporary name. */
constexpr size_t kUniqueLength = 6;

}  // namespace

// Rebuilds the directory and name prefix that VLIBCFileReplace would use and removes the matching
// regular files. how must carry the same infix and hidden as the replace, or nothing matches. A
// running replace's file looks the same as an abandoned one, so no replace of path may be under
// way.
extern "C" int VLIBCFileRemoveReplaceLeftovers(const char *path, const VLIBC_FILE_REPLACE *how) {
    VLIBC_CHECK_ARG(nullptr != path && nullptr != how, -1);
    const char *infix = how->infix != nullptr ? how->infix : ".";
    const char *slash = strrchr(path, '/');
    const char *base = slash == nullptr ? path : slash + 1;
    char dir[VLIBC_REPLACE_TEMP_SIZE];
    char prefix[VLIBC_REPLACE_TEMP_SIZE];
    int d;
    if (slash == nullptr) {
        d = snprintf(dir, sizeof(dir), ".");
    } else if (slash == path) {
        // For "/name" the part before the slash is empty, so the root is named explicitly.
        d = snprintf(dir, sizeof(dir), "/");
    } else {
        d = snprintf(dir, sizeof(dir), "%.*s", static_cast<int>(slash - path), path);
    }
    // For "/etc/foo" with the default infix, dir is "/etc" and prefix is "foo.", so n is 4 and a
    // match has exactly 10 characters.
    int n = snprintf(prefix, sizeof(prefix), "%s%s%s", how->hidden ? "." : "", base, infix);
    if (d < 0 || static_cast<size_t>(d) >= sizeof(dir) || n < 0 ||
        static_cast<size_t>(n) >= sizeof(prefix)) {
        errno = ENAMETOOLONG;
        VLIBCErrSet(ERR_BUFFER_TOO_SMALL, VLIBC_SOURCE_NAME, __LINE__);
        return -1;
    }
    vlibc::UniqueDir entries{opendir(dir)};
    if (!entries) {
        VLIBCErrSet(ERR_OPEN_FAILED, VLIBC_SOURCE_NAME, __LINE__);
        return -1;
    }
    int removed = 0;
    while (struct dirent *e = readdir(entries.get())) {
        struct stat st;
        // The cheap name tests come first, so only candidates cost a stat. Going through the
        // directory's descriptor keeps the check and the unlink in the directory being listed.
        if (strncmp(e->d_name, prefix, static_cast<size_t>(n)) != 0 ||
            strlen(e->d_name) != static_cast<size_t>(n) + kUniqueLength ||
            fstatat(dirfd(entries.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        // A file that cannot be removed is passed over and not counted.
        if (unlinkat(dirfd(entries.get()), e->d_name, 0) == 0) {
            VLOG_INFO("removed %s/%s left by an interrupted rewrite of %s", dir, e->d_name, path);
            ++removed;
        }
    }
    /* Gone for good before the new temporary file takes the space. */
    if (removed > 0) (void)fsync(dirfd(entries.get()));
    return removed;
}
