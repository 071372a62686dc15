#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr char kProc[] = "/proc";

/* Calls fn on each line of a procfs file, within the usual bounds, until it
 * answers true; false when the file cannot be read. */
template <typename Fn>
bool EachLine(const char *path, Fn fn) {
    vlibc::UniqueFile in{VLIBCFileOpenText(path, VLIBC_TEXT_FILE_MAX)};
    if (!in) return false;
    char *line = nullptr;
    size_t capacity = 0;
    while (VLIBCFileReadLine(in.get(), &line, &capacity, VLIBC_TEXT_LINE_MAX) >= 0) {
        if (fn(line)) break;
    }
    free(line);
    return true;
}

/* A decimal name of /proc (a process) or of its fd directory, else -1. */
long Number(const char *s) {
    if (*s == '\0' || strlen(s) > 9) return -1;
    for (const char *p = s; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return -1;
    }
    return strtol(s, nullptr, 10);
}

/* The effective user of a live process, (uid_t)-1 when it is gone. */
uid_t ProcessUser(long pid) {
    char path[64];
    (void)snprintf(path, sizeof(path), "%s/%ld/status", kProc, pid);
    uid_t uid = static_cast<uid_t>(-1);
    (void)EachLine(path, [&](const char *line) {
        unsigned real = 0, effective = 0;
        if (sscanf(line, "Uid: %u %u", &real, &effective) != 2) return false;
        uid = static_cast<uid_t>(effective);
        return true;
    });
    return uid;
}

/* Whether process pid holds a lock on the file st names through one of its
 * descriptors: the descriptor's fdinfo lists the locks held through it. */
bool HoldsLockOn(long pid, const struct stat &st) {
    char dir[64];
    (void)snprintf(dir, sizeof(dir), "%s/%ld/fd", kProc, pid);
    vlibc::UniqueDir fds{opendir(dir)};
    if (!fds) return false;
    while (struct dirent *e = fds.Next()) {
        long fd = Number(e->d_name);
        if (fd < 0) continue;
        char path[96];
        (void)snprintf(path, sizeof(path), "%s/%ld/fd/%ld", kProc, pid, fd);
        struct stat other;
        if (stat(path, &other) != 0 || other.st_ino != st.st_ino || other.st_dev != st.st_dev) {
            continue;
        }
        (void)snprintf(path, sizeof(path), "%s/%ld/fdinfo/%ld", kProc, pid, fd);
        bool locked = false;
        (void)EachLine(path, [&](const char *line) {
            locked = strncmp(line, "lock:", 5) == 0;
            return locked;
        });
        if (locked) return true;
    }
    return false;
}

}  // namespace

/* The kernel's lock table (/proc/locks) is no help here: it names a lock by
 * the process that took it, which may have ended while others hold the
 * open file (flock(1) in a shell, a forked child) and is then not shown at
 * all, and by a device that on a stacked file system (overlayfs) is not the
 * one stat reports.  Each process's descriptors are asked instead: a file
 * open through /proc/<pid>/fd is the same file for stat, and its fdinfo
 * lists the locks held through that descriptor.  Only done when a lock was
 * found taken. */
extern "C" int VLIBCFileLockHolders(int fd, VLIBC_LOCK_HOLDER *holders, int max) {
    VLIBC_CHECK_ARG(fd >= 0 && max >= 0 && (max == 0 || holders != nullptr), -1);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        VLIBC_SET_ERR(ERR_STAT_FAILED);
        return -1;
    }
    vlibc::UniqueDir proc{opendir(kProc)};
    if (!proc) {
        VLOG_ERR("fail to read %s, errno = %d", kProc, errno);
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    int count = 0;
    while (count < max) {
        struct dirent *e = proc.Next();
        if (e == nullptr) break;
        long pid = Number(e->d_name);
        if (pid <= 0 || !HoldsLockOn(pid, st)) continue;
        holders[count].pid = static_cast<pid_t>(pid);
        holders[count].uid = ProcessUser(pid);
        ++count;
    }
    return count;
}
