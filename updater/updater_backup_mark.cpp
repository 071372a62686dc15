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
#include "updater_sync.h"
#include "vorlcksum.h"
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
 * false (logged). */
bool Describe(const char *dir, const std::vector<UPDT_BACKUP_COPY> &copies, std::string *text) {
    text->clear();
    std::vector<const UPDT_BACKUP_COPY *> present;
    std::vector<std::string> paths;
    for (const UPDT_BACKUP_COPY &c : copies) {
        char path[kPathSize];
        if (!UPDTJoinPath(path, sizeof(path), dir, c.name.c_str())) return false;
        struct stat st;
        if (c.optional && lstat(path, &st) != 0 && errno == ENOENT) continue;
        present.push_back(&c);
        paths.emplace_back(path);
    }
    if (present.empty()) return true;
    /* The copies were just written: cksum reads them from the page cache,
     * not from the devices they copy, all in one run of the tool. */
    std::vector<const char *> args;
    for (const std::string &p : paths) args.push_back(p.c_str());
    std::vector<VORL_CKSUM_SUM> sums(present.size());
    if (cksum_sum_files(args.data(), args.size(), sums.data()) != 0) {
        for (size_t i = 0; i < present.size(); ++i) {
            if (sums[i].status != 0) {
                VLOG_ERR("fail to get the checksum of backup copy %s (cksum status %d)", args[i],
                         sums[i].status);
                return false;
            }
        }
        VLOG_ERR("fail to get the checksums of the backup copies in %s", dir);
        return false;
    }
    for (size_t i = 0; i < present.size(); ++i) {
        const UPDT_BACKUP_COPY &c = *present[i];
        const VORL_CKSUM_SUM &sum = sums[i];
        if (sum.crc > UINT32_MAX) {
            VLOG_ERR("cksum gave backup copy %s no 32-bit CRC", args[i]);
            return false;
        }
        if (c.sized && sum.bytes != c.bytes) {
            VLOG_ERR("backup copy %s holds %llu bytes, %llu expected", args[i], sum.bytes,
                     static_cast<unsigned long long>(c.bytes));
            return false;
        }
        char line[kPathSize + 64];
        const VORL_CKSUM_LINE entry = {sum.crc, sum.bytes, c.name.c_str()};
        int n = cksum_line_format(&entry, line, sizeof(line));
        if (n < 0) {
            VLOG_ERR("backup copy %s has a name too long for its mark", args[i]);
            return false;
        }
        text->append(line, static_cast<size_t>(n)).append("\n");
    }
    return true;
}

/* Every copy, the directory and its entry in its parent on the disk: one
 * syncfs of the directory's file system writes them all with one journal
 * commit, where an fsync of each copy and directory costs a commit each.
 * A directory mounted on its own has its entry on another file system.
 * false (logged). */
bool SyncBackup(const char *dir) {
    if (UPDTSyncFs(dir) != 0) {
        VLOG_ERR("fail to sync backup %s to the disk", dir);
        return false;
    }
    struct stat self, parent;
    char up[kPathSize];
    if (!UPDTJoinPath(up, sizeof(up), dir, "..")) return false;
    if (stat(dir, &self) != 0 || stat(up, &parent) != 0) {
        int e = errno;
        VLOG_ERR("fail to stat backup %s, errno = %d, %s", dir, e, strerror(e));
        return false;
    }
    return self.st_dev == parent.st_dev || VLIBCFileSyncDir(dir) == 0;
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
    if (!Describe(dir, copies, &text)) return -1;
    /* The copies with their names, before the mark that vouches for them. */
    if (!SyncBackup(dir)) return -1;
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
    if (!Describe(dir, copies, &now) || now != recorded) {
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
