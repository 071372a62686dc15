#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace {

/* Rounds of remove-and-make: somebody may put a name back between our
 * removal and our mkdir. */
constexpr int kRounds = 4;

bool OwnDir(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* Takes whatever stands at path out of the way.  A directory is first
 * renamed to a private name of ours (its owner may be moving things in it
 * while we remove it) and removed there by rm, which never follows a link
 * and stays on that file system. */
bool RemoveName(const char *path) {
    if (unlink(path) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) {
        int e = errno;
        VLOG_ERR("fail to remove %s, errno = %d, %s", path, e, strerror(e));
        return false;
    }
    if (rmdir(path) == 0 || errno == ENOENT) return true;
    char aside[PATH_MAX];
    int n = snprintf(aside, sizeof(aside), "%s.XXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(aside) || mkdtemp(aside) == nullptr) {
        VLOG_ERR("fail to make a directory beside %s", path);
        return false;
    }
    if (rename(path, aside) != 0) {
        int e = errno;
        (void)rmdir(aside);
        if (e == ENOENT) return true;
        VLOG_ERR("fail to move %s aside, errno = %d, %s", path, e, strerror(e));
        return false;
    }
    if (VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", "--one-file-system", "--", aside,
                   nullptr) != 0) {
        VLOG_ERR("fail to remove %s (moved from %s)", aside, path);
    }
    return true;
}

}  // namespace

/* A working directory at a fixed name in /tmp is ours only when we made it
 * and nobody else may write to it: what another user put there (or a link
 * to anywhere) would decide where our mounts and files land. */
extern "C" int VLIBCDirMakeOwn(const char *path, mode_t mode) {
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    for (int round = 0; round < kRounds; ++round) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            if (OwnDir(st)) return 0;
            VLOG_ERR("%s is not our own directory (mode 0%o, owner %u), made anew", path,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
            if (!RemoveName(path)) break;
        } else if (errno != ENOENT) {
            break;
        }
        if (mkdir(path, mode) != 0 && errno != EEXIST) break;
    }
    int e = errno;
    struct stat st;
    if (lstat(path, &st) == 0 && OwnDir(st)) return 0;
    VLOG_ERR("fail to make %s our own directory, errno = %d, %s", path, e, strerror(e));
    VLIBC_SET_ERR(ERR_OPEN_FAILED);
    return -1;
}
