/*
 * updater_run_lock.h - one upgrade or hook run at a time on the appliance.
 */
#ifndef UPDATER_RUN_LOCK_H
#define UPDATER_RUN_LOCK_H

#include <sys/types.h>

/* The lock file of the full upgrade and the hook runs. */
inline constexpr char kRunLockFile[] = "/run/updater.lock";

/* Takes an exclusive advisory lock on path without waiting: on root's own
 * file of mode 0600 with one link, the one at path or (for anything else
 * there, and when nothing is) a fresh one put there, never through a link.
 * Returns the descriptor, which holds the lock until it is closed or the
 * process ends (children that exec a program do not inherit it), or -1
 * when another root run holds it or the lock cannot be taken (logged). */
int UPDTTakeRunLock(const char *path);

/* 1 when a run holds the lock at path now, seen without taking it (*holder,
 * when not null, the process that took it); 0 otherwise, also when what is
 * at path is not a lock file a run would use (a run replaces it). */
int UPDTRunLockHeld(const char *path, pid_t *holder);

#endif
