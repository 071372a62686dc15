/* proc_ps_internal.h - the process search behind VLIBCProcPs, with the proc
 * file system's mount point as a parameter. */
#ifndef VLIBC_PROC_PS_INTERNAL_H
#define VLIBC_PROC_PS_INTERNAL_H

#include <sys/types.h>

namespace vlibc::internal {

/* VLIBCProcPs over the proc tree mounted at procRoot ("/proc"). */
int ProcPsAt(const char *procRoot, const char *name, pid_t *pids, int max);

}  // namespace vlibc::internal

#endif
