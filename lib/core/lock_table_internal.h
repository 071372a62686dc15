/*
 * lock_table_internal.h - the calling thread's table of open lock files,
 * shared by the lock functions and the fork flags that close it.
 *
 * Each entry is one lock file this thread holds: its path, the descriptor
 * carrying the advisory lock, the lock mode and the nesting count.  The
 * table is per thread, so two threads of one process contend for a lock
 * file like two processes do.
 */
#ifndef VLIBC_LOCK_TABLE_INTERNAL_H
#define VLIBC_LOCK_TABLE_INTERNAL_H

namespace vlibc::internal {

inline constexpr int kLockTableSize = 64;
inline constexpr int kLockPathSize = 256;

struct LockEntry {
    char path[kLockPathSize];
    int fd;
    int flags; /* VLIBC_LOCK_SHARED or VLIBC_LOCK_EXCLUSIVE */
    int count; /* nesting count; 0 = free slot */
};

/* The entry this thread holds for path, or nullptr. */
LockEntry *LockTableFind(const char *path);

/* Records a newly taken lock with count 1; nullptr when the table is full
 * or the path does not fit (the caller still owns fd then). */
LockEntry *LockTableAdd(const char *path, int fd, int flags);

/* Frees the slot (the descriptor is not touched). */
void LockTableRemove(LockEntry *entry);

/* Closes every lock file held in the calling thread's table, including
 * descriptors inherited across fork (the child side of
 * PROC_FORK_CLOSE_LOCKS / PROC_FORK_CLOSE_FDS).  Async-signal-safe. */
void LockTableCloseAll();

/* The descriptors LockTableCloseAll would close, at most size of them put
 * in fds; their number. */
int LockTableFds(int *fds, int size);

/* Forgets the table without closing (the fork handler, in every child):
 * the child does not own the parent's locks and must never release them,
 * since an inherited descriptor shares the parent's lock.  The descriptors
 * stay known to LockTableCloseAll.  Async-signal-safe. */
void LockTableForget();

}  // namespace vlibc::internal

#endif
