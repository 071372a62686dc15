#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "disk_internal.h"
#include "drive_db_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

/* This file's log lines name it with its folder. */
#undef VLIBC_SOURCE_NAME
#define VLIBC_SOURCE_NAME "disk/disk_compatibility_get.cpp"

namespace vorlhw {
namespace {

constexpr char kVersionsKey[] = "nxm_ver";
constexpr char kIntervalsKey[] = "compatibility_interval";
constexpr char kCompatibilityKey[] = "compatibility";
constexpr char kDefaultFirmware[] = "default";
/* The database is read whole into memory once per run; a file beyond this
 * is taken as an unreadable database. */
constexpr off_t kDbMaxBytes = off_t{1} << 30;
constexpr size_t kTagSize = 32;

/* The last database read is kept for the rest of the run: the eligibility
 * check asks once per drive, and drives sharing a database come one after
 * the other in the drive list.  It is used again only for the same file,
 * unchanged: same device, inode, size, modification and change time.  A
 * file changed so recently that it could change again within the
 * granularity of its time stamps, without getting new ones (not yet
 * FileSettled), is compared with the kept text each time it is used
 * until it is older than that; the database the check has just refreshed
 * from the patch is such a file.  One database at most: the kept one is
 * dropped before another file is read. */
constexpr size_t kCompareChunk = 64 * 1024;

struct CachedDb {
    char path[DISK_COMPAT_DB_PATH_SIZE + kDiskPathSize];
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;
    DriveDb *db;  /* NULL = empty */
    bool settled; /* the file was old enough when last read or compared */
};

/* Guards the cache and every use of the kept database. */
std::mutex gDbCacheLock;
CachedDb gDbCache;

bool SameFile(const CachedDb &entry, const char *path, const struct stat &st) {
    return entry.db != nullptr && strcmp(entry.path, path) == 0 && entry.dev == st.st_dev &&
           entry.ino == st.st_ino && entry.size == st.st_size &&
           SameTime(entry.mtime, st.st_mtim) && SameTime(entry.ctime, st.st_ctim);
}

/* Drops the kept database (gDbCacheLock held). */
void Forget() {
    delete gDbCache.db;
    gDbCache.db = nullptr;
}

/* Whether the file at fd holds exactly the text of db. */
bool SameText(int fd, const DriveDb &db) {
    char *chunk = static_cast<char *>(malloc(kCompareChunk));
    if (chunk == nullptr) return false;
    vlibc::ScopeGuard freeChunk{[chunk] { free(chunk); }};
    size_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, chunk, kCompareChunk, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return at == db.SourceSize();
        size_t got = static_cast<size_t>(n);
        if (got > db.SourceSize() - at || memcmp(chunk, db.Source() + at, got) != 0) return false;
        at += got;
    }
}

/* Why a database could not be used. */
enum class LoadFailure { kNone, kMissing, kUnreadable, kNoInfo };

/* The database of path, read and checked now or kept from before
 * (gDbCacheLock held); NULL with *why set when it cannot be used.  The
 * cache owns the result; a database that is not kept is left in *owned. */
const DriveDb *LoadDatabase(const char *path, DriveDb **owned, LoadFailure *why) {
    /* The one look at the name before the open: a missing file is said to
     * be so, and a kept database that has settled needs no open to be used
     * again: the file's identity (a regular file, links followed as by the
     * open) is enough. */
    struct stat now = {};
    if (stat(path, &now) != 0) {
        *why = LoadFailure::kMissing;
        return nullptr;
    }
    *why = LoadFailure::kUnreadable;
    if (gDbCache.settled && S_ISREG(now.st_mode) && SameFile(gDbCache, path, now)) {
        *why = LoadFailure::kNone;
        return gDbCache.db;
    }
    vlibc::UniqueFd fd{VLIBCFileOpenRegular(path, UINT64_MAX)};
    struct stat st = {};
    if (!fd || fstat(fd.get(), &st) != 0) return nullptr;
    if (st.st_size > kDbMaxBytes) {
        VLOG_ERR("Compatibility database %s is larger than %lld bytes", path,
                 static_cast<long long>(kDbMaxBytes));
        return nullptr;
    }
    /* Settled before its text is looked at: a change after that look gets
     * new stamps. */
    const bool settled = FileSettled(st);
    if (SameFile(gDbCache, path, st) && (gDbCache.settled || SameText(fd.get(), *gDbCache.db))) {
        gDbCache.settled = gDbCache.settled || settled;
        *why = LoadFailure::kNone;
        return gDbCache.db;
    }
    Forget();
    size_t size = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr) return nullptr;
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd.get(), text + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text[got] = '\0';
    DriveDb *db = nullptr;
    DriveDb::Status status = DriveDb::Open(text, got, &db);
    if (status != DriveDb::Status::kOk) {
        if (status == DriveDb::Status::kNoInfo) *why = LoadFailure::kNoInfo;
        return nullptr;
    }
    *why = LoadFailure::kNone;
    if (strlen(path) < sizeof(gDbCache.path)) {
        (void)vlibc::CopyString(gDbCache.path, sizeof(gDbCache.path), path);
        gDbCache.dev = st.st_dev;
        gDbCache.ino = st.st_ino;
        gDbCache.size = st.st_size;
        gDbCache.mtime = st.st_mtim;
        gDbCache.ctime = st.st_ctim;
        gDbCache.db = db;
        gDbCache.settled = settled;
    } else {
        *owned = db;
    }
    return db;
}

/* Reads a time tag as a decimal number (the whole text, blanks around it
 * allowed). */
bool ReadTag(const char *text, float *value) {
    char *end = nullptr;
    *value = strtof(text, &end);
    if (end == text) return false;
    return strspn(end, " \t") == strlen(end);
}

/* Status 0 to 3 from one timeline, or -1 when the lookup fails. */
int TimelineLookup(const DriveDb &db, DriveDbValue timeline, const char *tag, const char *model,
                   const char *firmware) {
    DriveDbValue versions, intervals;
    bool haveVersions = db.Member(timeline, kVersionsKey, &versions);
    bool haveIntervals = db.Member(timeline, kIntervalsKey, &intervals);
    if (!haveVersions && !haveIntervals) return -1;
    if ((haveVersions && db.Kind(versions) != DriveDbKind::kArray) ||
        (haveIntervals && db.Kind(intervals) != DriveDbKind::kArray)) {
        VLOG_ERR("Wrong timeline type for disk model %s firmware %s", model, firmware);
        return -1;
    }
    size_t n = haveVersions ? db.Length(versions) : 0;
    size_t m = haveIntervals ? db.Length(intervals) : 0;
    if (m != n + 1) {
        VLOG_ERR("length does not match: %s", model);
        return -1;
    }

    float t = 0;
    if (!ReadTag(tag, &t)) {
        VLOG_ERR("unexpected input string: %s", tag);
        VLOG_ERR("Failed to transform timetag: %s from char to float", tag);
        t = 0;
    }
    /* A tag that cannot be fetched or read is passed over; the others keep
     * their positions, so each interval stays with the builds it was written
     * for.  The tags that do read must ascend. */
    size_t index = n;
    bool havePrevious = false;
    float previous = 0;
    DriveDbCursor cursor;
    DriveDbText text;
    for (size_t i = 0; i < n; ++i) {
        DriveDbValue entry;
        if (!db.NextElement(versions, &cursor, &entry)) {
            VLOG_ERR("Failed to get compatibility timeline from database");
            return -1;
        }
        if (db.Kind(entry) == DriveDbKind::kNull) {
            VLOG_ERR("Failed to get array's index %d from %s", static_cast<int>(i), kVersionsKey);
            continue;
        }
        if (!db.Text(entry, &text)) {
            VLOG_ERR("Failed to get compatibility timeline from database");
            return -1;
        }
        float value = 0;
        if (db.Kind(entry) != DriveDbKind::kString || !ReadTag(text.c_str(), &value)) {
            VLOG_ERR("unexpected input string: %s", text.c_str());
            VLOG_ERR("Failed to transform timetag: %s from char to float", text.c_str());
            continue;
        }
        if (havePrevious && value < previous) {
            VLOG_ERR("Time tags of disk model %s firmware %s are not in order", model, firmware);
            return -1;
        }
        havePrevious = true;
        previous = value;
        if (index == n && value > t) index = i;
    }

    DriveDbValue interval, compat;
    if (!db.Element(intervals, index, &interval) || db.Kind(interval) != DriveDbKind::kObject ||
        !db.Member(interval, kCompatibilityKey, &compat) ||
        db.Kind(compat) != DriveDbKind::kString || !db.Text(compat, &text)) {
        VLOG_ERR("Failed to get compatibility From Node %s", kIntervalsKey);
        return DISK_COMPAT_UNKNOWN;
    }
    if (strcmp(text.c_str(), "support") == 0) return DISK_COMPAT_SUPPORT;
    if (strcmp(text.c_str(), "not_support") == 0) return DISK_COMPAT_NOT_SUPPORT;
    return DISK_COMPAT_UNVERIFIED;
}

}  // namespace

int DiskCompatibilityLookup(const DriveDb &db, const char *model, const char *firmware,
                            const char *tag) {
    DriveDbValue entry;
    if (!db.FindModel(model, &entry)) {
        bool matched = false;
        for (size_t i = 0; i < db.ModelCount() && !matched; ++i) {
            if (VLIBCStrMatch(db.ModelKey(i), model, VLIBC_STR_MATCH_PATTERN) == 1) {
                entry = db.ModelValue(i);
                matched = true;
            }
        }
        /* A pattern whose entry is null counts as no match: the first
         * pattern that matches decides either way. */
        if (!matched || db.Kind(entry) == DriveDbKind::kNull) return DISK_COMPAT_UNVERIFIED;
    }
    DriveDbValue timeline;
    bool haveTimeline =
        db.Kind(entry) == DriveDbKind::kObject &&
        (db.Member(entry, firmware, &timeline) || db.Member(entry, kDefaultFirmware, &timeline));
    if (!haveTimeline) {
        VLOG_ERR("There's no default firmware for disk model info %s", model);
    }
    if (!haveTimeline || db.Kind(timeline) != DriveDbKind::kObject) {
        VLOG_ERR("Failed to get default time line for disk model %s firmware %s", model, firmware);
        VLOG_ERR("Failed to get compatibility info");
        return DISK_COMPAT_UNKNOWN;
    }
    int status = TimelineLookup(db, timeline, tag, model, firmware);
    if (status < 0) {
        VLOG_ERR("Failed to get compatibility timeline from database");
        return DISK_COMPAT_UNKNOWN;
    }
    return status;
}

int DiskCompatibilityGetIn(const char *root, const char *szDisk, int buildNumber, int secondNumber,
                           int force, unsigned kind) {
    if (szDisk == nullptr) {
        VLOG_ERR("Invalid argument");
        return DISK_COMPAT_UNKNOWN;
    }
    /* Whether the drive is branded matters only for an unsupported answer,
     * and is read then; a name no drive can have is refused here as it
     * always was. */
    if (!ValidDiskName(szDisk)) (void)DiskIsBundleDriveIn(root, szDisk);

    if (force == 0) {
        char infoPath[kDiskPathSize];
        if (!JoinPath(infoPath, sizeof(infoPath), root, "%s", kVorlInfoDefaults) ||
            VLIBCFileCheckKeyValue(infoPath, "support_disk_compatibility", "yes", 0) != 1) {
            return DISK_COMPAT_NOT_CHECKED;
        }
    }

    char model[DISK_ATTR_SIZE] = "";
    if (DiskModelGetIn(root, szDisk, model, sizeof(model)) < 0) {
        VLOG_ERR("Failed to get Disk Model name %s", szDisk);
        return DISK_COMPAT_UNKNOWN;
    }
    TrimBlanks(model);
    if (model[0] == '\0') {
        VLOG_ERR("Failed to trim space %s", szDisk);
        return DISK_COMPAT_UNKNOWN;
    }
    char firmware[DISK_ATTR_SIZE] = "";
    char serial[DISK_ATTR_SIZE] = "";
    if (DiskFirmwareGetIn(root, szDisk, firmware, sizeof(firmware)) < 0 ||
        DiskSerialGetIn(root, szDisk, serial, sizeof(serial)) < 0) {
        VLOG_ERR("Failed to get firmware and SN of %s", szDisk);
        return DISK_COMPAT_UNKNOWN;
    }
    TrimBlanks(firmware);

    char dbPath[DISK_COMPAT_DB_PATH_SIZE + kDiskPathSize];
    if (DiskCompatibilityDbPathGetIn(root, szDisk, dbPath, sizeof(dbPath), kind) < 0) {
        VLOG_ERR("Failed to get database path on %s", szDisk);
        return DISK_COMPAT_UNKNOWN;
    }
    std::lock_guard<std::mutex> cacheLock{gDbCacheLock};
    DriveDb *owned = nullptr;
    LoadFailure why = LoadFailure::kNone;
    const DriveDb *db = LoadDatabase(dbPath, &owned, &why);
    vlibc::ScopeGuard freeDb{[owned] { delete owned; }};
    if (db == nullptr) {
        if (why == LoadFailure::kMissing) {
            VLOG_ERR("Compatibility database %s is not exist", dbPath);
        } else if (why == LoadFailure::kNoInfo) {
            VLOG_ERR("Failed to parse compatibility database %s", dbPath);
        } else {
            VLOG_ERR("Failed to load Compatibility database %s", dbPath);
        }
        return DISK_COMPAT_UNKNOWN;
    }

    char tag[kTagSize];
    (void)snprintf(tag, sizeof(tag), "%d.%d", buildNumber, secondNumber);
    int status = DiskCompatibilityLookup(*db, model, firmware, tag);
    return status == DISK_COMPAT_NOT_SUPPORT && DiskIsBundleDriveIn(root, szDisk) == 1
               ? DISK_COMPAT_NOT_SUPPORT_BUNDLE
               : status;
}

}  // namespace vorlhw

extern "C" int VORLDiskCompatibilityGet(const char *szDisk, int buildNumber, int secondNumber,
                                        int force) {
    return vorlhw::DiskCompatibilityGetIn(vorlhw::kSysRoot, szDisk, buildNumber, secondNumber,
                                          force);
}
