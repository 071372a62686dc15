/*
 * file_lock_internal.h - lock files of the platform: one file per protected
 * resource, selected by one bit of a mask each.  The public functions use
 * the fixed directory VLIBC_LOCK_DIR; the directory is a parameter here.
 */
#ifndef VLIBC_FILE_LOCK_INTERNAL_H
#define VLIBC_FILE_LOCK_INTERNAL_H

#include <stdint.h>

namespace vlibc::internal {

/* Bit i of a lock mask selects kLockNames[i]. */
inline constexpr const char *kLockNames[] = {
    "lock_vorlinfo",     "lock_pw",          "lock_gr",
    "lock_rc",           "lock_host",        "lock_smb",
    "lock_exports",      "lock_nw",          "lock_apple",
    "lock_snmp",         "lock_win",         "lock_tapebkp",
    "lock_connect",      "lock_usbidmap",    "lock_duseruid",
    "lock_dusergid",     "lock_fstab",       "lock_hotswap",
    "lock_space",        "lock_ttys1",       "lock_srvmgr",
    "lock_vorlmount",    "lock_lunbkptask",  "lock_lunbkp_env",
    "lock_pkg",          "lock_ftp_currlog", "lock_sshd_refernce",
    "lock_sftp_currlog",
};
inline constexpr int kLockCount = sizeof(kLockNames) / sizeof(kLockNames[0]);
inline constexpr uint32_t kLockAllMask = (1u << kLockCount) - 1;
inline constexpr int kLockRetryMilliseconds = 50;

/* VLIBCFileLockMask / VLIBCFileUnlockMask on the lock files in dir. */
int FileLockMaskIn(const char *dir, uint32_t mask, int flags, int timeoutSeconds);
int FileUnlockMaskIn(const char *dir, uint32_t mask);

}  // namespace vlibc::internal

#endif
