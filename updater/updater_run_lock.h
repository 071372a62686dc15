/*
 * updater_run_lock.h - one upgrade or hook run at a time on the appliance.
 */
#ifndef UPDATER_RUN_LOCK_H
#define UPDATER_RUN_LOCK_H

/* The lock file of the full upgrade and the hook runs. */
inline constexpr char kRunLockFile[] = "/run/updater.lock";

/* Opens path (created 0600 when missing, never through a symbolic link; it
 * must be a regular file) and takes an exclusive advisory lock on it without
 * waiting.  Returns the descriptor, which holds the lock until it is closed
 * or the process ends (children that exec a program do not inherit it), or
 * -1 when the lock is held elsewhere or the file cannot be used (logged). */
int UPDTTakeRunLock(const char *path);

#endif
