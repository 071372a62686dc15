/*
 * updater_capacity.h - whether the system partition and a data volume can
 * take the patch.
 *
 * The system partition is /dev/md0 on RAID models ("supportraid"), else
 * partition 1 of /dev/sda (5 on "ali_nxm" models); both settings come from
 * /etc.defaults/vorlinfo.conf, in the run's system facts (its layout).  Partition facts
 * are read with "/sbin/sfdisk -l -uS -N<n> /dev/<disk>", whose first output
 * line is "<device> <start> <sectors> <type in hex> ...".
 */
#ifndef UPDATER_CAPACITY_H
#define UPDATER_CAPACITY_H

#include <cstddef>
#include <cstdint>

#include "updater_system_facts.h"
#include "updater_version.h"
#include "vlibc.h"

inline constexpr char kSfdiskPath[] = "/sbin/sfdisk";
inline constexpr char kRaidSystemDevice[] = "/dev/md0";
inline constexpr char kSystemDisk[] = "/dev/sda";

inline constexpr int64_t kExtractMarginKiB = 10240;
inline constexpr uint64_t kGrowableNextStartSector = 1333331;
inline constexpr uint64_t kGrowableSizeA = 530082;
inline constexpr uint64_t kGrowableSizeB = 273042;
inline constexpr int64_t kGrowableCapacityKiB = 361431;
inline constexpr int32_t kVolumeCheckMaxBuild = 7277;

/* Where the capacity checks look; the public functions use the fixed
 * programs and devices with the platform's layout. */
struct UPDT_CAPACITY_ENV {
    const char *sfdisk;     /* kSfdiskPath */
    const char *raidDevice; /* kRaidSystemDevice */
    const char *disk;       /* kSystemDisk */
    UPDT_PARTITION_LAYOUT layout;
};

/* The platform's environment: the fixed ones with the facts' layout. */
UPDT_CAPACITY_ENV UPDTCapacityEnv(const UPDT_SYSTEM_FACTS &facts);

/* Partition number of disk ("sda" or "/dev/sda"): returns its size in
 * 512-byte sectors and gives its start sector and type; -1 when sfdisk
 * cannot be run or its first line has too few fields. */
long long RCPartitionConfigs(int number, const char *disk, unsigned long long *start,
                             unsigned *type);
long long RCPartitionConfigsWith(const char *sfdisk, int number, const char *disk,
                                 unsigned long long *start, unsigned *type);

/* Whether a system partition of size sectors may be counted as the
 * kGrowableCapacityKiB it will be grown to. */
bool UPDTSystemPartitionGrowable(const UPDT_SYSTEM_FACTS &facts, uint64_t size);
bool UPDTSystemPartitionGrowableIn(const UPDT_CAPACITY_ENV &env, uint64_t size);

/* Whether the system partition can take extractsize KiB (plus the margin). */
bool UPDTSystemPartitionSufficient(const UPDT_SYSTEM_FACTS &facts, int64_t extractsize);
bool UPDTSystemPartitionSufficientIn(const UPDT_CAPACITY_ENV &env, int64_t extractsize);

/* Free space, in bytes, of a mounted volume. */
typedef unsigned long long (*UPDT_AVAIL_FN)(const char *path);

/* The volume check of the analysis over the mounted volume paths vols: 0
 * when the first internal volume with more than 2 x packageKiB KiB free is
 * found or there is no internal volume at all, else -1 with the message
 * written to messageFile. */
int UPDTCheckPackageSizeIn(const VLIBC_SZLIST *vols, int64_t packageKiB, UPDT_AVAIL_FN avail,
                           const char *messageFile);
/* The same over the volumes mounted now (/proc/mounts, "/volume..."). */
int CheckPackageSize(int64_t packageKiB);
/* The decisions of the two above without the message file: 0, or -1 with
 * the text they would store as extramsg in message (empty when the volumes
 * could not be listed). */
int UPDTPackageSizeVerdict(const VLIBC_SZLIST *vols, int64_t packageKiB, UPDT_AVAIL_FN avail,
                           char *message, size_t size);
int UPDTPackageSizeCheck(int64_t packageKiB, char *message, size_t size);

/* The text of extramsg and the upgrade log line that an analysis leaves. */
inline constexpr size_t kAnalysisMessageSize = 256;
inline constexpr char kSystemVolumeMessage[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore "
    "to factory default.";

#endif
