/*
 * disk_internal.h - the disk readers with the file-system root they read
 * under ("" for the running system); the public functions pass "".
 */
#ifndef DISK_INTERNAL_H
#define DISK_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "vorlhw.h"

namespace vorlhw {

inline constexpr char kSysRoot[] = "";
inline constexpr size_t kDiskPathSize = 512;
inline constexpr char kVorlInfoDefaults[] = "/etc.defaults/vorlinfo.conf";

/* root + rest into out; false (ERR_BUFFER_TOO_SMALL set) when cut. */
[[nodiscard]] bool JoinPath(char *out, size_t size, const char *root, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* A device name usable as one path component. */
[[nodiscard]] bool ValidDiskName(const char *szDisk);
/* Reads the first line of path, trailing blanks removed.  Length or -1
 * (ERR_NOT_FOUND when absent, ERR_BUFFER_TOO_SMALL when cut). */
[[nodiscard]] int ReadValueFile(const char *path, char *value, size_t size);
/* ReadValueFile of the disk's "<sys block dir>/<disk>/device/<name>". */
[[nodiscard]] int DeviceValueGet(const char *root, const char *szDisk, const char *name,
                                 char *value, size_t size);
/* Removes leading and trailing blanks in place. */
void TrimBlanks(char *text);
/* Lower-cases ASCII letters in place. */
void LowerCase(char *text);

[[nodiscard]] int DiskEnumIn(const char *root, PDISK_INFO *ppList, unsigned kindMask);
[[nodiscard]] int DiskFilterGeneralIn(const char *root, const DISK_INFO *pDisk);
[[nodiscard]] int DiskAttrGetIn(const char *root, const char *szDisk, const char *szAttr,
                                char *szValue, size_t cbValue);
[[nodiscard]] int DiskModelGetIn(const char *root, const char *szDisk, char *szModel,
                                 size_t cbModel);
[[nodiscard]] int DiskFirmwareGetIn(const char *root, const char *szDisk, char *szFirmware,
                                    size_t cbFirmware);
[[nodiscard]] int DiskSerialGetIn(const char *root, const char *szDisk, char *szSerial,
                                  size_t cbSerial);
[[nodiscard]] int DiskIsBundleDriveIn(const char *root, const char *szDisk);
[[nodiscard]] int DiskIsBundleSsdIn(const char *root, const char *szDisk);
/* kind: the drive's DISK_KIND_* bit as its enumeration read it from its
 * "type", or 0 to read the type now. */
[[nodiscard]] int DiskM2CardIdGetIn(const char *root, const char *szDisk, unsigned kind = 0);
[[nodiscard]] int DiskContainerNameGetIn(const char *root, const char *szDisk, char *szName,
                                         size_t cbName);
[[nodiscard]] int DiskCompatibilityDbPathGetIn(const char *root, const char *szDisk, char *szPath,
                                               size_t cbPath, unsigned kind = 0);
[[nodiscard]] int DiskCompatibilityGetIn(const char *root, const char *szDisk, int buildNumber,
                                         int secondNumber, int force, unsigned kind = 0);
[[nodiscard]] int DiskCompatibilityRunningGetIn(const char *root, const char *szDisk, int force);
[[nodiscard]] int DriveBundleDiskEnumIn(const char *root, PDISK_INFO *ppList, int kind);

/* Two time stamps to the nanosecond. */
inline bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* Whether a file that stat describes was last changed so long ago that it
 * cannot change again without new time stamps.  The kernel stamps a change
 * with its coarse clock (a tick of at most 10 ms), cut to the file
 * system's granularity: once the coarse clock is past the newest stamp by
 * more than a tick and a granularity step (20 ms for nanosecond stamps,
 * 2 s where the file system keeps whole seconds), every later change gets
 * a later stamp.  An answer kept for a younger file must be checked
 * against the file again at each use; once the check is made after that,
 * the stamps alone tell. */
inline bool FileSettled(const struct stat &st) {
    constexpr int64_t kSettledNs = 20 * 1000 * 1000LL;
    constexpr int64_t kSettledCoarseNs = 2 * 1000 * 1000 * 1000LL;
    auto ns = [](const struct timespec &t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    struct timespec now = {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    int64_t newest = ns(st.st_mtim) > ns(st.st_ctim) ? ns(st.st_mtim) : ns(st.st_ctim);
    bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    return ns(now) - newest > (coarse ? kSettledCoarseNs : kSettledNs);
}

}  // namespace vorlhw

#endif
