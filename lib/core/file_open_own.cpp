#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* Rounds of remove-and-create: another process may put something at the
 * name between our removal and our O_EXCL create. */
constexpr int kRounds = 4;

/* What is at path (already opened as fd, or not opened: fd -1, with the
 * open's errno) is ours to use as it is. */
bool UsableAsItIs(int fd, const char *path, int flags) {
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
        return (flags & VLIBC_OWN_FRESH) == 0;
    }
    VLOG_ERR("%s is not our own file (mode 0%o, owner %u, %u links), replaced", path,
             static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
             static_cast<unsigned>(st.st_nlink));
    return false;
}

/* Removes whatever is at path (an empty directory too).  false, logged,
 * when something stays. */
bool RemoveName(const char *path) {
    if (unlink(path) == 0 || errno == ENOENT) return true;
    int e = errno;
    if ((e == EISDIR || e == EPERM) && (rmdir(path) == 0 || errno == ENOENT)) return true;
    if (e == EISDIR || e == EPERM) e = errno;
    VLOG_ERR("fail to remove %s, errno = %d, %s", path, e, strerror(e));
    return false;
}

bool MakeBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

}  // namespace

/* A fixed name in /tmp may have been made by anybody before us: only our
 * own regular file with one link is written, anything else is replaced by
 * a file created exclusively, and nothing is ever opened through a link or
 * waited for. */
extern "C" int VLIBCFileOpenOwn(const char *path, mode_t mode, int flags) {
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    for (int round = 0; round < kRounds; ++round) {
        vlibc::UniqueFd fd{open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        bool missing = !fd && errno == ENOENT;
        if (UsableAsItIs(fd.get(), path, flags)) {
            if (!MakeBlocking(fd.get())) break;
            return fd.release();
        }
        if (!fd && !missing) {
            int e = errno;
            VLOG_ERR("%s cannot be opened as a file, errno = %d, %s; replaced", path, e,
                     strerror(e));
        }
        fd.reset();
        if (!missing && !RemoveName(path)) {
            VLIBC_SET_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        fd.reset(open(path,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      mode));
        if (fd) {
            if (!MakeBlocking(fd.get())) break;
            return fd.release();
        }
        if (errno != EEXIST) break;
    }
    int e = errno;
    VLOG_ERR("fail to open %s as our own file, errno = %d, %s", path, e, strerror(e));
    VLIBC_SET_ERR(ERR_OPEN_FAILED);
    errno = e;
    return -1;
}
