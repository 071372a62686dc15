/*
 * updater_backup_mark.h - the mark that makes a backup directory (b@ckup of
 * the flash, vorlb@ckup of the eMMC boot images) the only copy of what the
 * run is about to overwrite.
 *
 * The mark, <backup dir>/write_in_progress, is written once every copy and
 * the directory are on the disk, before the first change of what they
 * hold, and stays until the run is over: a whole success, or a rollback
 * that completed.  It is one line "<crc> <bytes> <name>" per copy, as
 * /usr/bin/cksum prints it, so a later run can tell a kept backup from a
 * damaged one before it trusts it.
 */
#ifndef UPDATER_BACKUP_MARK_H
#define UPDATER_BACKUP_MARK_H

#include <stdint.h>

#include <string>
#include <vector>

inline constexpr char kBackupMark[] = "write_in_progress";

/* One copy in a backup directory: its file name there and, when known, the
 * bytes it must hold (the size of what it copies).  An optional copy that
 * is not there is left out of the mark (and of the check). */
struct UPDT_BACKUP_COPY {
    std::string name;
    bool sized = false;
    uint64_t bytes = 0;
    bool optional = false;
};

/* true when dir holds the mark (a regular file). */
bool UPDTBackupMarked(const char *dir);

/* Forces each copy and the directory (and its entry in its parent) to disk,
 * checks each copy's byte count, then writes the mark listing the copies,
 * on disk with its name before it returns.  0, or -1 (logged) with no new
 * mark. */
int UPDTSealBackup(const char *dir, const std::vector<UPDT_BACKUP_COPY> &copies);

/* A kept backup is trusted only when its mark lists exactly these copies
 * and each one still has the checksum and size the mark recorded.  0, or
 * -1 after a line naming the backup and what does not match. */
int UPDTCheckBackupMark(const char *dir, const std::vector<UPDT_BACKUP_COPY> &copies);

/* Removes the mark (none is fine), on disk before it returns.  0 or -1
 * (logged). */
int UPDTClearBackupMark(const char *dir);

#endif
