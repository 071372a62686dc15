#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "disk_internal.h"
#include "vlibc_log.h"

namespace vorlhw {
namespace {

/* Runs the enclosure read with real, effective and saved ids of root, with
 * signals held so that no handler runs with the raised ids; the previous
 * ids and signal mask are put back in every case.  A process that holds
 * root in all six ids already (the updater) has nothing to raise: no mask,
 * no switch. */
class RootIds {
public:
    RootIds() {
        if (getresuid(&ruid_, &euid_, &suid_) == 0 && getresgid(&rgid_, &egid_, &sgid_) == 0 &&
            (ruid_ | euid_ | suid_ | rgid_ | egid_ | sgid_) == 0) {
            return;
        }
        sigset_t all;
        sigfillset(&all);
        if (sigprocmask(SIG_BLOCK, &all, &oldMask_) != 0) {
            VLOG_ERR("ERROR: ENTERCriticalSection");
        } else {
            masked_ = true;
        }
        if (getresuid(&ruid_, &euid_, &suid_) != 0 || getresgid(&rgid_, &egid_, &sgid_) != 0) {
            VLOG_ERR("ERROR: ENTERCriticalSection");
            return;
        }
        saved_ = true;
        /* Raise the group first: with a non-root uid it could not be raised. */
        if (setresgid(0, 0, 0) != 0) VLOG_ERR("WARNING: set%s(%d, %d, %d)", "resgid", 0, 0, 0);
        if (setresuid(0, 0, 0) != 0) VLOG_ERR("WARNING: set%s(%d, %d, %d)", "resuid", 0, 0, 0);
    }
    ~RootIds() {
        if (saved_) {
            /* Drop the user last for the same reason. */
            if (setresgid(rgid_, egid_, sgid_) != 0) {
                int e = errno;
                VLOG_ERR("ERROR: set%s(%d, %d, %d) [%s]", "resgid", static_cast<int>(rgid_),
                         static_cast<int>(egid_), static_cast<int>(sgid_), strerror(e));
            }
            if (setresuid(ruid_, euid_, suid_) != 0) {
                int e = errno;
                VLOG_ERR("ERROR: set%s(%d, %d, %d) [%s]", "resuid", static_cast<int>(ruid_),
                         static_cast<int>(euid_), static_cast<int>(suid_), strerror(e));
            }
        }
        if (masked_ && sigprocmask(SIG_SETMASK, &oldMask_, nullptr) != 0) {
            VLOG_ERR("ERROR: LEAVECriticalSection");
        }
    }
    RootIds(const RootIds &) = delete;
    RootIds &operator=(const RootIds &) = delete;

private:
    sigset_t oldMask_{};
    bool masked_ = false;
    bool saved_ = false;
    uid_t ruid_ = 0, euid_ = 0, suid_ = 0;
    gid_t rgid_ = 0, egid_ = 0, sgid_ = 0;
};

/* "dx1215-2" -> "dx1215": the unit number of a chain is not part of the
 * enclosure model. */
void DropUnitSuffix(char *name) {
    char *dash = strrchr(name, '-');
    if (dash == nullptr || dash == name || dash[1] == '\0') return;
    if (strspn(dash + 1, "0123456789") == strlen(dash + 1)) *dash = '\0';
}

}  // namespace

int DiskContainerNameGetIn(const char *root, const char *szDisk, char *szName, size_t cbName) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    VLIBC_CHECK_ARG(nullptr != szName, -1);
    VLIBC_CHECK_ARG(0 < cbName, -1);
    char value[DISK_ATTR_SIZE] = "";
    int len;
    {
        RootIds asRoot;
        len = DiskAttrGetIn(root, szDisk, "container", value, sizeof(value));
    }
    if (len < 0) {
        if (VLIBCErrGet() != ERR_NOT_FOUND) return -1;
        value[0] = '\0'; /* no enclosure: the host */
    }
    TrimBlanks(value);
    DropUnitSuffix(value);
    if (strlen(value) >= cbName) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szName, value, strlen(value) + 1);
    return static_cast<int>(strlen(value));
}

}  // namespace vorlhw

extern "C" int VORLDiskContainerNameGet(const char *szDisk, char *szName, size_t cbName) {
    return vorlhw::DiskContainerNameGetIn(vorlhw::kSysRoot, szDisk, szName, cbName);
}
