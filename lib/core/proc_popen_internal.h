/*
 * proc_popen_internal.h - the process-wide table of open pipe streams: a
 * singly linked list, newest first, guarded by a spin lock.  An entry owns
 * only itself; VLIBCProcPclose closes the stream.
 */
#ifndef VLIBC_PROC_POPEN_INTERNAL_H
#define VLIBC_PROC_POPEN_INTERNAL_H

#include <stdio.h>
#include <sys/types.h>

namespace vlibc::internal {

struct PopenEntry {
    FILE *stream;
    pid_t pid;
    PopenEntry *next;
};

/* Head of the table; read or changed only with the lock held (or in a
 * freshly forked child, which inherited a consistent copy). */
extern PopenEntry *g_popenTable;

void PopenTableLock();
void PopenTableUnlock();

}  // namespace vlibc::internal

#endif
