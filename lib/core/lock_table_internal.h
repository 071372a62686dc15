/*
 * lock_table_internal.h - the calling thread's table of open lock files,
 * shared by the lock functions and the fork flags that close it.
 */
#ifndef VLIBC_LOCK_TABLE_INTERNAL_H
#define VLIBC_LOCK_TABLE_INTERNAL_H

namespace vlibc::internal {

/* Closes every lock file held in the calling thread's table (the child side
 * of PROC_FORK_CLOSE_LOCKS / PROC_FORK_CLOSE_FDS). */
void LockTableCloseAll();

/* Forgets the table without closing (the fork handler, in every child). */
void LockTableForget();

}  // namespace vlibc::internal

#endif
