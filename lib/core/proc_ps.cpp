#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "proc_ps_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr int kListCapacity = 256;
constexpr size_t kPidChars = 7;
constexpr size_t kContentSize = 256;
constexpr int kCgroupLineSize = 1024;
constexpr char kContainerMark[] = "docker";

/* The pid named by a directory of the proc tree, or 0 for other names. */
unsigned long PidOf(const char *dirName) {
    char digits[kPidChars + 1];
    (void)vlibc::CopyString(digits, sizeof(digits), dirName);
    char *end = nullptr;
    errno = 0;
    unsigned long pid = strtoul(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '\0') return 0;
    return pid;
}

[[nodiscard]] bool BuildPath(char *path, size_t size, const char *root, unsigned long pid,
                             const char *file) {
    int n = snprintf(path, size, "%s/%lu/%s", root, pid, file);
    return n >= 0 && static_cast<size_t>(n) < size;
}

/* Reads the start of a process file (NUL separators become spaces) and
 * looks for name in it. */
bool ContentContains(const char *root, unsigned long pid, const char *file, const char *name) {
    char path[PATH_MAX];
    if (!BuildPath(path, sizeof(path), root, pid, file)) return false;
    vlibc::UniqueFd fd(VLIBCFileOpenRegular(path, UINT64_MAX));
    if (!fd) return false;
    char content[kContentSize] = {};
    ssize_t n = read(fd.get(), content, sizeof(content));
    if (n < 0) {
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return false;
    }
    for (ssize_t i = 0; i + 1 < n; ++i) {
        if (content[i] == '\0') content[i] = ' ';
    }
    content[kContentSize - 1] = '\0';
    return strstr(content, name) != nullptr;
}

/* 1 when the first line of the process's cgroup file names a container,
 * 0 when it does not, -1 when it cannot be read. */
int InContainer(const char *root, unsigned long pid) {
    char path[PATH_MAX];
    if (!BuildPath(path, sizeof(path), root, pid, "cgroup")) return -1;
    vlibc::UniqueFile file(VLIBCFileOpenText(path, VLIBC_TEXT_FILE_MAX));
    if (!file) return -1;
    char line[kCgroupLineSize];
    if (fgets(line, sizeof(line), file.get()) == nullptr) {
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    return strstr(line, kContainerMark) != nullptr ? 1 : 0;
}

bool Matches(const char *root, unsigned long pid, const char *name, bool onHost) {
    if (!ContentContains(root, pid, "cmdline", name) && !ContentContains(root, pid, "stat", name)) {
        return false;
    }
    /* On the host, processes of containers are not ours to report. */
    return !onHost || InContainer(root, pid) == 0;
}

}  // namespace

namespace vlibc::internal {

int ProcPsAt(const char *procRoot, const char *name, pid_t *pids, int max) {
    if (name == nullptr || (pids != nullptr && max < 1)) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        VLOG_ERR("Bad parameters");
        return -1;
    }
    SzList list{VLIBCSzListAlloc(kListCapacity)};
    if (!list) {
        VLOG_ERR("Fail to allocate list");
        return -1;
    }
    if (VLIBCDirEnum(procRoot, list.ptr(), VLIBC_DIR_ONLY_DIRS) < 0) {
        VLOG_ERR("Fail to enum /proc");
        return -1;
    }

    bool onHost = InContainer(procRoot, 1) == 0;
    int found = 0;
    for (int i = 0; i < list->count; ++i) {
        unsigned long pid = PidOf(list->entries[i]);
        if (pid == 0 || !Matches(procRoot, pid, name, onHost)) continue;
        if (pids == nullptr) return 1;
        pids[found++] = static_cast<pid_t>(pid);
        if (found == max) break;
    }
    return found;
}

}  // namespace vlibc::internal

extern "C" int VLIBCProcPs(const char *name, pid_t *pids, int max) {
    return vlibc::internal::ProcPsAt("/proc", name, pids, max);
}
