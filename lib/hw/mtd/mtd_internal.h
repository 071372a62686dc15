/*
 * mtd_internal.h - shared by the sources of lib/hw/mtd: the kernel's MTD
 * request layouts checked against the sizes the board driver expects, and
 * the name lookup over a chosen sysfs pattern.
 */
#ifndef MTD_INTERNAL_H
#define MTD_INTERNAL_H

#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>

#include "vorlhw.h"

static_assert(sizeof(struct mtd_info_user) == VORL_MTD_INFO_SIZE, "mtd_info_user is 32 bytes");
static_assert(sizeof(struct erase_info_user) == 8, "erase_info_user is 8 bytes");
static_assert(MEMGETINFO == 0x80204D01u, "MEMGETINFO");
static_assert(MEMERASE == 0x40084D02u, "MEMERASE");
static_assert(MEMLOCK == 0x40084D05u, "MEMLOCK");
static_assert(MEMUNLOCK == 0x40084D06u, "MEMUNLOCK");
static_assert(_IOW('M', 22, VORL_MTD_PART_REQ) == VORL_MTD_REQ_MODIFY_PART, "resize request");
static_assert(_IOW('M', 23, VORL_FIS_ENTRY_REQ) == VORL_MTD_REQ_MODIFY_FIS, "FIS entry request");

namespace vorlmtd {

inline constexpr char kSysfsNamePattern[] = "/sys/class/mtd/mtd*/name";

/* VORLMTDFindPartByName over the files matching pattern ("<dir>/mtd*\/name"):
 * the directory component must be "mtd<digits>". */
int FindPartByNameIn(const char *pattern, const char *name);

/* open(device, flags | O_CLOEXEC, mode) for the public function fn; on
 * failure logged, ERR_OPEN_FAILED set and errno kept.  The descriptor or -1. */
int OpenAs(const char *fn, const char *device, int flags, mode_t mode);

/* MEMGETINFO on the open device for the public function fn; on failure
 * logged and ERR_SYSCALL_FAILED set.  0 or -1. */
int GetInfo(const char *fn, int fd, const char *device, struct mtd_info_user *info);

/* For the public function fn: opens device read-write and applies request
 * (MEMERASE, MEMLOCK, MEMUNLOCK) to the whole partition; what names the
 * request in the failure line ("Could not <what> MTD device").  0 or -1. */
int WholePartitionRequest(const char *fn, const char *device, unsigned long request,
                          const char *what);

}  // namespace vorlmtd

#endif
