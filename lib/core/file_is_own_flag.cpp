#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"

/* A flag in /tmp says something about the system only when the program's
 * own user put it there: anybody may create a name in /tmp, and a link
 * (symbolic, or hard to some file of ours elsewhere) is nobody's flag. */
extern "C" int VLIBCFileIsOwnFlag(const char *path) {
    VLIBC_CHECK_ARG(((void *)0) != path, 0);
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) return 1;
    VLOG_ERR("%s is not our own flag file (mode 0%o, owner %u, %u links), ignored", path,
             static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
             static_cast<unsigned>(st.st_nlink));
    return 0;
}
