/* proc_switch_owner.cpp - run a program as the owner of its file
 * (PROC_EXEC_AS_OWNER, popen mode letter 'p'). */
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "proc_internal.h"
#include "vlibc.h"

namespace vlibc::internal {

namespace {

constexpr long kDefaultPwBufferSize = 16384;
/* Files of this group are run with the effective ids only; the real and
 * saved ids stay, so the program can still tell who started it. */
constexpr gid_t kEffectiveOnlyGroup = 1;

int SwitchEffective(uid_t uid, gid_t gid) {
    if (::getegid() != gid && ::setegid(gid) < 0) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: setegid(%d) [%s]", static_cast<int>(gid),
                      strerror(errno));
        return -1;
    }
    if (::geteuid() != uid && ::seteuid(uid) < 0) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: seteuid(%d) [%s]", static_cast<int>(uid),
                      strerror(errno));
        return -1;
    }
    return 0;
}

int SwitchFull(uid_t uid, gid_t gid) {
    if (::setresgid(gid, gid, gid) < 0) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: setresgid(%d) [%s]", static_cast<int>(gid),
                      strerror(errno));
        return -1;
    }
    if (::setresuid(uid, uid, uid) < 0) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: setresuid(%d) [%s]", static_cast<int>(uid),
                      strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int ProcSwitchToOwner(const char *path) {
    if (path == nullptr) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
        return -1;
    }
    struct stat st;
    if (::stat(path, &st) < 0) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, strerror(errno));
        return -1;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = kDefaultPwBufferSize;
    char *buffer = static_cast<char *>(::malloc(static_cast<size_t>(size)));
    if (buffer == nullptr) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", size, strerror(errno));
        return -1;
    }
    struct passwd account;
    struct passwd *found = nullptr;
    int rc = ::getpwuid_r(st.st_uid, &account, buffer, static_cast<size_t>(size), &found);
    int ret = -1;
    if (found == nullptr) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                      rc != 0 ? strerror(rc) : "UID not found");
    } else if (::initgroups(account.pw_name, account.pw_gid) < 0) {
        VLIBCLogPrint(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", account.pw_name,
                      static_cast<int>(account.pw_gid), strerror(errno));
    } else if (st.st_gid == kEffectiveOnlyGroup) {
        ret = SwitchEffective(account.pw_uid, account.pw_gid);
    } else {
        ret = SwitchFull(account.pw_uid, account.pw_gid);
    }
    ::free(buffer);
    return ret;
}

}  // namespace vlibc::internal
