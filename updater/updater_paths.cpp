/*
 * updater_paths.cpp - joining paths and asking whether one exists.
 */
#include "updater_paths.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "vlibc_log.h"

bool UPDTJoinPath(char *out, size_t size, const char *dir, const char *name, const char *leaf) {
    /* "/" and "name" give "/name", not "//name". */
    size_t len = strlen(dir);
    const char *sep = len > 0 && dir[len - 1] == '/' ? "" : "/";
    int n = leaf != nullptr ? snprintf(out, size, "%s%s%s/%s", dir, sep, name, leaf)
                            : snprintf(out, size, "%s%s%s", dir, sep, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLOG_ERR("path too long: %s/%s", dir, name);
        return false;
    }
    return true;
}

bool UPDTPathExists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}
