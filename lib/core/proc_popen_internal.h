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

/* The mode string of VLIBCProcPopenV, one flag per character. */
struct PopenMode {
    bool read = false;        /* 'r': the pipe carries the child's output */
    bool write = false;       /* 'w': the pipe feeds the child's stdin */
    bool both = false;        /* 'B': stdout and stderr into the pipe */
    bool errOnly = false;     /* 'E': only stderr into the pipe */
    bool keepCloexec = false; /* 'e' */
    bool asOwner = false;     /* 'p' */
};

/* Sets the flags of text's characters in *mode; false for a character not
 * listed above, or unless exactly one of 'r' and 'w' is given. */
bool PopenParseMode(const char *text, PopenMode *mode);

}  // namespace vlibc::internal

#endif
