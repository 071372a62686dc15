/*
 * updater_sync.h - flushing file systems.
 */
#ifndef UPDATER_SYNC_H
#define UPDATER_SYNC_H

/* syncfs of the file system holding "/".  0 or -1. */
int UPDTSyncFs();
/* /bin/sync (with VORLSysStatusDump before and after when withDump).  0 or
 * negative. */
int UPDTSync(bool withDump);

#endif
