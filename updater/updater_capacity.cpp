/*
 * updater_capacity.cpp - system partition and volume space, file system
 * flushing.
 */
#include "updater_capacity.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "updater_platform.h"
#include "updater_progress.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"

namespace {

constexpr size_t kSfdiskLineSize = 512;
constexpr size_t kArgSize = 64;
constexpr int kVolumeListCapacity = 1024;

/* "/dev/sda" -> "sda". */
const char *DiskName(const char *disk) {
    constexpr char kDevPrefix[] = "/dev/";
    if (strncmp(disk, kDevPrefix, sizeof(kDevPrefix) - 1) == 0)
        return disk + sizeof(kDevPrefix) - 1;
    return disk;
}

/* Parses one unsigned field at *p (base), moving *p past it. */
bool NextField(const char **p, int base, unsigned long long *value) {
    const char *s = *p;
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '\0' || *s == '\n') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, base);
    if (end == s || errno != 0) return false;
    *value = v;
    *p = end;
    return true;
}

}  // namespace

UPDT_CAPACITY_ENV UPDTCapacityEnv(const UPDT_SYSTEM_FACTS &facts) {
    return UPDT_CAPACITY_ENV{kSfdiskPath, kRaidSystemDevice, kSystemDisk, UPDTSystemLayout(facts)};
}

long long RCPartitionConfigsWith(const char *sfdisk, int number, const char *disk,
                                 unsigned long long *start, unsigned *type) {
    VLIBC_CHECK_ARG(nullptr != sfdisk && nullptr != disk, -1);
    char numberArg[kArgSize];
    char deviceArg[kArgSize];
    int n1 = snprintf(numberArg, sizeof(numberArg), "-N%d", number);
    int n2 = snprintf(deviceArg, sizeof(deviceArg), "/dev/%s", DiskName(disk));
    if (n1 < 0 || static_cast<size_t>(n1) >= sizeof(numberArg) || n2 < 0 ||
        static_cast<size_t>(n2) >= sizeof(deviceArg)) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    FILE *out = VLIBCProcPopen(sfdisk, "r", "-l", "-uS", numberArg, deviceArg, nullptr);
    if (out == nullptr) {
        VLOG_ERR("Failed to run %s " VLIBC_ERR_FMT, sfdisk, VLIBC_ERR_ARGS);
        return -1;
    }
    char line[kSfdiskLineSize] = "";
    bool gotLine = VLIBCProcFgets(line, sizeof(line), out) != nullptr;
    /* Drain the rest so the child never blocks on a full pipe. */
    char rest[kSfdiskLineSize];
    while (gotLine && VLIBCProcFgets(rest, sizeof(rest), out) != nullptr) {
    }
    (void)VLIBCProcPclose(out);
    if (!gotLine) {
        VLOG_ERR("No partition information of %s from %s", deviceArg, sfdisk);
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p; /* device name */
    unsigned long long first = 0, size = 0, kind = 0;
    if (!NextField(&p, 10, &first) || !NextField(&p, 10, &size) || !NextField(&p, 16, &kind)) {
        VLOG_ERR("Unexpected partition information of %s: [%s]", deviceArg, line);
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (start != nullptr) *start = first;
    if (type != nullptr) *type = static_cast<unsigned>(kind);
    return static_cast<long long>(size);
}

long long RCPartitionConfigs(int number, const char *disk, unsigned long long *start,
                             unsigned *type) {
    return RCPartitionConfigsWith(kSfdiskPath, number, disk, start, type);
}

bool UPDTSystemPartitionGrowableIn(const UPDT_CAPACITY_ENV &env, uint64_t size) {
    unsigned long long start = 0;
    int next = env.layout.nextPartition;
    if (RCPartitionConfigsWith(env.sfdisk, next, env.disk, &start, nullptr) < 0) {
        VLOG_ERR("RCPartitionConfigs(/dev/sda%d) failed", next);
        return false;
    }
    if (start > kGrowableNextStartSector) return size == kGrowableSizeA || size == kGrowableSizeB;
    VLOG_ERR("System Partition is not resizeable. (%llu)", start);
    return false;
}

bool UPDTSystemPartitionGrowable(const UPDT_SYSTEM_FACTS &facts, uint64_t size) {
    return UPDTSystemPartitionGrowableIn(UPDTCapacityEnv(facts), size);
}

bool UPDTSystemPartitionSufficientIn(const UPDT_CAPACITY_ENV &env, int64_t extractsize) {
    /* A size near the top of the range must not wrap into a small need. */
    long long needed = 0;
    if (__builtin_add_overflow(static_cast<long long>(extractsize),
                               static_cast<long long>(kExtractMarginKiB), &needed)) {
        needed = LLONG_MAX;
    }
    unsigned long availKiB = 0;
    if (env.layout.raid) {
        vlibc::UniqueFd fd{open(env.raidDevice, O_RDONLY | O_CLOEXEC)};
        if (!fd) {
            VLOG_ERR("Failed to open [%s]", env.raidDevice);
            return false;
        }
        uint64_t bytes = 0;
        if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            VLOG_ERR("Failed to ioctl get size [BLKGETSIZE64]");
            return false;
        }
        availKiB = static_cast<unsigned long>(bytes / 1024);
    } else {
        int part = env.layout.systemPartition;
        long long size = RCPartitionConfigsWith(env.sfdisk, part, env.disk, nullptr, nullptr);
        if (size < 0) {
            VLOG_ERR("RCPartitionConfigs(/dev/sda%d) failed", part);
            return false;
        }
        if (UPDTSystemPartitionGrowableIn(env, static_cast<uint64_t>(size))) {
            availKiB = static_cast<unsigned long>(kGrowableCapacityKiB);
        } else {
            availKiB = static_cast<unsigned long>(size / 2);
        }
    }
    if (static_cast<long long>(availKiB) >= needed) return true;
    VLOG_ERR("System Partition is not sufficient. (%lu < %lld)", availKiB, needed);
    return false;
}

bool UPDTSystemPartitionSufficient(const UPDT_SYSTEM_FACTS &facts, int64_t extractsize) {
    return UPDTSystemPartitionSufficientIn(UPDTCapacityEnv(facts), extractsize);
}

int UPDTPackageSizeVerdict(const VLIBC_SZLIST *vols, int64_t packageKiB, UPDT_AVAIL_FN avail,
                           char *message, size_t size) {
    VLIBC_CHECK_ARG(nullptr != vols && nullptr != avail && nullptr != message && size > 0, -1);
    message[0] = '\0';
    const unsigned long long neededKiB =
        packageKiB > 0 ? 2ull * static_cast<unsigned long long>(packageKiB) : 0;
    int external = 0;
    int internal = 0;
    for (int i = 0; i < vols->count; ++i) {
        const char *path = VLIBCSzListGet(vols, i);
        VOLUME_PATH_INFO info{};
        if (VORLVolumePathParse(path, &info) != 1 || info.kind != VOLUME_PATH_INTERNAL) {
            ++external;
            continue;
        }
        ++internal;
        if (avail(path) / 1024 > neededKiB) {
            VLOG_ERR("%s, err=%d", "CheckPackageSize", 0);
            return 0;
        }
    }
    if (internal == 0) {
        VLOG_ERR("%s, err=%d", "CheckPackageSize", 0);
        return 0;
    }
    VLOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize",
             vols->count, external);
    int n = snprintf(message, size,
                     "Insufficient capacity for update. Please make sure the volume has at least "
                     "%.2f MB available.",
                     static_cast<double>(neededKiB / 1024 + 1));
    if (n < 0 || static_cast<size_t>(n) >= size) message[0] = '\0';
    VLOG_ERR("%s, err=%d", "CheckPackageSize", -1);
    return -1;
}

int UPDTCheckPackageSizeIn(const VLIBC_SZLIST *vols, int64_t packageKiB, UPDT_AVAIL_FN avail,
                           const char *messageFile) {
    VLIBC_CHECK_ARG(nullptr != vols && nullptr != avail && nullptr != messageFile, -1);
    char text[kAnalysisMessageSize];
    if (UPDTPackageSizeVerdict(vols, packageKiB, avail, text, sizeof(text)) == 0) return 0;
    if (text[0] != '\0' && UPDTSetMessageIn(messageFile, text) < 0) {
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
    return -1;
}

int UPDTPackageSizeCheck(int64_t packageKiB, char *message, size_t size) {
    VLIBC_CHECK_ARG(nullptr != message && size > 0, -1);
    message[0] = '\0';
    vlibc::SzList vols{VLIBCSzListAlloc(kVolumeListCapacity)};
    if (!vols) {
        VLOG_ERR("%s, err=%d", "CheckPackageSize", -1);
        return -1;
    }
    const FS_PATH_FILTER filter{"/volume", 0};
    if (VLIBCFsPathEnum(vols.ptr(), &filter) < 0) {
        VLOG_ERR("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        VLOG_ERR("%s, err=%d", "CheckPackageSize", -1);
        return -1;
    }
    return UPDTPackageSizeVerdict(vols.get(), packageKiB, VLIBCFsGetFsAvailSize, message, size);
}

int CheckPackageSize(int64_t packageKiB) {
    char text[kAnalysisMessageSize];
    if (UPDTPackageSizeCheck(packageKiB, text, sizeof(text)) == 0) return 0;
    if (text[0] != '\0' && UPDTSetMessage(text) < 0) {
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
    return -1;
}
