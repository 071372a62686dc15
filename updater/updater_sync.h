/*
 * updater_sync.h - flushing file systems.
 */
#ifndef UPDATER_SYNC_H
#define UPDATER_SYNC_H

/* syncfs of the file system holding path (a directory; "/" by default).
 * 0 or -1 (logged). */
int UPDTSyncFs(const char *path = "/");
/* /bin/sync (with VORLSysStatusDump before and after when withDump).  0 or
 * negative. */
int UPDTSync(bool withDump);

#endif
