/*
 * updater_backup_mark.cpp - sealing a backup directory with its mark,
 * checking a kept one against it, and removing the mark.
 */
#include "updater_backup_mark.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_flash.h"
#include "updater_paths.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* The mark's lines are short; a bigger file is not one we wrote. */
constexpr uint64_t kMarkMax = 64 * 1024;

bool MarkPath(const char *dir, char *buf, size_t size) {
    return UPDTJoinPath(buf, size, dir, kBackupMark);
}

/* The mark's text for the copies as they are now: each one's cksum line.
 * With sync, each copy is forced to disk first.  false (logged). */
bool Describe(const char *dir, const std::vector<UPDT_BACKUP_COPY> &copies, bool sync,
              std::string *text) {
    text->clear();
    for (const UPDT_BACKUP_COPY &c : copies) {
        char path[kPathSize];
        if (!UPDTJoinPath(path, sizeof(path), dir, c.name.c_str())) return false;
        struct stat st;
        if (c.optional && lstat(path, &st) != 0 && errno == ENOENT) continue;
        if (sync) {
            vlibc::UniqueFd fd{open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
            if (!fd || fsync(fd.get()) != 0) {
                int e = errno;
                VLOG_ERR("fail to sync backup copy %s, errno = %d, %s", path, e, strerror(e));
                return false;
            }
        }
        /* The copy was just written: cksum reads it from the page cache,
         * not from the device it copies. */
        uint32_t crc = 0;
        uint64_t bytes = 0;
        if (UPDTGetCksum(path, &crc, &bytes) != 0) {
            VLOG_ERR("fail to get the checksum of backup copy %s", path);
            return false;
        }
        if (c.sized && bytes != c.bytes) {
            VLOG_ERR("backup copy %s holds %llu bytes, %llu expected", path,
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(c.bytes));
            return false;
        }
        char line[kPathSize + 64];
        (void)snprintf(line, sizeof(line), "%u %llu %s\n", crc,
                       static_cast<unsigned long long>(bytes), c.name.c_str());
        *text += line;
    }
    return true;
}

/* The first line of a that differs from b's (or "(none)"). */
std::string FirstDiffering(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size()) {
        size_t end = a.find('\n', i);
        if (end == std::string::npos) end = a.size();
        std::string line = a.substr(i, end - i);
        if (b.find(line + "\n") == std::string::npos) return line;
        i = end + 1;
    }
    return "(none)";
}

}  // namespace

bool UPDTBackupMarked(const char *dir) {
    char mark[kPathSize];
    struct stat st;
    return dir != nullptr && MarkPath(dir, mark, sizeof(mark)) && lstat(mark, &st) == 0 &&
           S_ISREG(st.st_mode);
}

int UPDTSealBackup(const char *dir, const std::vector<UPDT_BACKUP_COPY> &copies) {
    VLIBC_CHECK_ARG(nullptr != dir, -1);
    char mark[kPathSize];
    if (!MarkPath(dir, mark, sizeof(mark))) return -1;
    std::string text;
    if (!Describe(dir, copies, true, &text)) return -1;
    /* The copies' names in the directory, and the directory in its parent,
     * before the mark that vouches for them. */
    if (VLIBCFileSyncDir(mark) != 0 || VLIBCFileSyncDir(dir) != 0) return -1;
    VLIBC_FILE_REPLACE how = {};
    how.hidden = 1;
    how.mode = 0600;
    how.data = text.data();
    how.len = text.size();
    if (VLIBCFileReplace(mark, &how) != 0) {
        VLOG_ERR("fail to mark %s, errno = %d, %s", mark, how.failedErrno,
                 strerror(how.failedErrno));
        return -1;
    }
    return 0;
}

int UPDTCheckBackupMark(const char *dir, const std::vector<UPDT_BACKUP_COPY> &copies) {
    VLIBC_CHECK_ARG(nullptr != dir, -1);
    char mark[kPathSize];
    if (!MarkPath(dir, mark, sizeof(mark))) return -1;
    std::string recorded;
    {
        vlibc::UniqueFile in{VLIBCFileOpenText(mark, kMarkMax)};
        if (!in) {
            VLOG_ERR("kept backup %s cannot be checked: its mark %s cannot be read", dir, mark);
            return -1;
        }
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), in.get())) > 0) recorded.append(buf, n);
    }
    std::string now;
    if (!Describe(dir, copies, false, &now) || now != recorded) {
        VLOG_ERR(
            "kept backup %s does not match its mark (recorded [%s], found [%s]): it is not "
            "trusted",
            dir, FirstDiffering(recorded, now).c_str(), FirstDiffering(now, recorded).c_str());
        return -1;
    }
    return 0;
}

int UPDTClearBackupMark(const char *dir) {
    VLIBC_CHECK_ARG(nullptr != dir, -1);
    char mark[kPathSize];
    if (!MarkPath(dir, mark, sizeof(mark))) return -1;
    if (unlink(mark) != 0) {
        int e = errno;
        struct stat st;
        /* No mark, or no backup at all: nothing to force to disk. */
        if (e == ENOENT) return 0;
        if (e == ENOTDIR && lstat(dir, &st) != 0) return 0;
        VLOG_ERR("fail to remove %s, errno = %d, %s", mark, e, strerror(e));
        return -1;
    }
    return VLIBCFileSyncDir(mark) == 0 ? 0 : -1;
}
