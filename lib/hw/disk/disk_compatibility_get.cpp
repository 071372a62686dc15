#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "disk_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

/* This file's log lines name it with its folder. */
#undef VLIBC_SOURCE_NAME
#define VLIBC_SOURCE_NAME "disk/disk_compatibility_get.cpp"

namespace vorlhw {
namespace {

constexpr char kInfoKey[] = "disk_compatbility_info";
constexpr char kVersionsKey[] = "nxm_ver";
constexpr char kIntervalsKey[] = "compatibility_interval";
constexpr char kCompatibilityKey[] = "compatibility";
constexpr char kDefaultFirmware[] = "default";
/* The database comes with every patch: bound what a parse may cost. */
constexpr int kJsonMaxDepth = 16;
constexpr off_t kDbMaxSize = 32 * 1024 * 1024;
constexpr size_t kTagSize = 32;

/* The last database parsed is kept for the rest of the run: the eligibility
 * check asks once per drive, drives sharing a database come one after the
 * other in the drive list, and parsing a database of several MB costs far
 * more than every other step of a query.  It is used again only for the same
 * file, unchanged: same device, inode, size, modification and change time.
 * A file changed so recently that it could change again within the
 * granularity of its time stamps, without getting new ones, is not kept:
 * younger than kStableNs, or than kStableCoarseNs on a file system whose time
 * stamps are whole seconds.  One tree at most: a parsed database takes some
 * 25 times its file size in memory, so the kept tree is dropped before
 * another file is parsed. */
constexpr int64_t kStableNs = 100 * 1000 * 1000LL;
constexpr int64_t kStableCoarseNs = 2 * 1000 * 1000 * 1000LL;

struct CachedDb {
    char path[DISK_COMPAT_DB_PATH_SIZE + kDiskPathSize];
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;
    json_object *root; /* one reference held by the cache; NULL = empty */
};

/* Guards the cache and every use of the cached tree (json-c's reference
 * counts are not atomic). */
std::mutex gDbCacheLock;
CachedDb gDbCache;

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const CachedDb &entry, const char *path, const struct stat &st) {
    return entry.root != nullptr && strcmp(entry.path, path) == 0 && entry.dev == st.st_dev &&
           entry.ino == st.st_ino && entry.size == st.st_size && SameTime(entry.mtime, st.st_mtim) &&
           SameTime(entry.ctime, st.st_ctim);
}

int64_t Nanoseconds(const struct timespec &t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

bool Stable(const struct stat &st) {
    struct timespec now = {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    int64_t newest = Nanoseconds(st.st_mtim) > Nanoseconds(st.st_ctim) ? Nanoseconds(st.st_mtim)
                                                                      : Nanoseconds(st.st_ctim);
    bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    return Nanoseconds(now) - newest > (coarse ? kStableCoarseNs : kStableNs);
}

/* Drops the kept tree (gDbCacheLock held). */
void Forget() {
    if (gDbCache.root != nullptr) json_object_put(gDbCache.root);
    gDbCache.root = nullptr;
}

/* Keeps a reference to root for path (gDbCacheLock held, cache empty). */
void Remember(const char *path, const struct stat &st, json_object *root) {
    if (strlen(path) >= sizeof(gDbCache.path) || !Stable(st)) return;
    (void)vlibc::CopyString(gDbCache.path, sizeof(gDbCache.path), path);
    gDbCache.dev = st.st_dev;
    gDbCache.ino = st.st_ino;
    gDbCache.size = st.st_size;
    gDbCache.mtime = st.st_mtim;
    gDbCache.ctime = st.st_ctim;
    gDbCache.root = json_object_get(root);
}

/* Parses the database file, or takes the tree parsed from the same file
 * before (gDbCacheLock held); NULL when it is unreadable, too big, too deep
 * or not JSON.  The caller owns one reference. */
json_object *LoadDatabase(const char *path) {
    vlibc::UniqueFd fd{open(path, O_RDONLY | O_CLOEXEC)};
    struct stat st = {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kDbMaxSize) {
        return nullptr;
    }
    if (SameFile(gDbCache, path, st)) return json_object_get(gDbCache.root);
    Forget();
    size_t size = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr) return nullptr;
    vlibc::ScopeGuard freeText{[text] { free(text); }};
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd.get(), text + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text[got] = '\0';
    json_tokener *tok = json_tokener_new_ex(kJsonMaxDepth);
    if (tok == nullptr) return nullptr;
    json_object *root = json_tokener_parse_ex(tok, text, static_cast<int>(got));
    if (json_tokener_get_error(tok) != json_tokener_success) {
        if (root != nullptr) json_object_put(root);
        root = nullptr;
    }
    json_tokener_free(tok);
    if (root != nullptr) Remember(path, st, root);
    return root;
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
int TimelineLookup(json_object *timeline, const char *tag, const char *model,
                   const char *firmware) {
    json_object *versions = nullptr;
    json_object *intervals = nullptr;
    bool haveVersions = json_object_object_get_ex(timeline, kVersionsKey, &versions);
    bool haveIntervals = json_object_object_get_ex(timeline, kIntervalsKey, &intervals);
    if (!haveVersions && !haveIntervals) return -1;
    if ((haveVersions && !json_object_is_type(versions, json_type_array)) ||
        (haveIntervals && !json_object_is_type(intervals, json_type_array))) {
        VLOG_ERR("Wrong timeline type for disk model %s firmware %s", model, firmware);
        return -1;
    }
    size_t n = haveVersions ? json_object_array_length(versions) : 0;
    size_t m = haveIntervals ? json_object_array_length(intervals) : 0;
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
    for (size_t i = 0; i < n; ++i) {
        json_object *entry = json_object_array_get_idx(versions, i);
        if (entry == nullptr) {
            VLOG_ERR("Failed to get array's index %d from %s", static_cast<int>(i), kVersionsKey);
            continue;
        }
        float value = 0;
        if (!json_object_is_type(entry, json_type_string) ||
            !ReadTag(json_object_get_string(entry), &value)) {
            VLOG_ERR("unexpected input string: %s", json_object_get_string(entry));
            VLOG_ERR("Failed to transform timetag: %s from char to float",
                     json_object_get_string(entry));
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

    json_object *interval = json_object_array_get_idx(intervals, index);
    json_object *compat = nullptr;
    if (interval == nullptr || !json_object_is_type(interval, json_type_object) ||
        !json_object_object_get_ex(interval, kCompatibilityKey, &compat) ||
        !json_object_is_type(compat, json_type_string)) {
        VLOG_ERR("Failed to get compatibility From Node %s", kIntervalsKey);
        return DISK_COMPAT_UNKNOWN;
    }
    const char *text = json_object_get_string(compat);
    if (strcmp(text, "support") == 0) return DISK_COMPAT_SUPPORT;
    if (strcmp(text, "not_support") == 0) return DISK_COMPAT_NOT_SUPPORT;
    return DISK_COMPAT_UNVERIFIED;
}

/* Status of a model in the database's info object. */
int LookupModel(json_object *info, const char *model, const char *firmware, const char *tag) {
    json_object *entry = nullptr;
    if (!json_object_object_get_ex(info, model, &entry)) {
        entry = nullptr;
        json_object_object_foreach(info, key, value) {
            if (VLIBCStrMatch(key, model, VLIBC_STR_MATCH_PATTERN) == 1) {
                entry = value;
                break;
            }
        }
        if (entry == nullptr) return DISK_COMPAT_UNVERIFIED;
    }
    json_object *timeline = nullptr;
    if (!json_object_is_type(entry, json_type_object) ||
        (!json_object_object_get_ex(entry, firmware, &timeline) &&
         !json_object_object_get_ex(entry, kDefaultFirmware, &timeline))) {
        VLOG_ERR("There's no default firmware for disk model info %s", model);
        timeline = nullptr;
    }
    if (timeline == nullptr || !json_object_is_type(timeline, json_type_object)) {
        VLOG_ERR("Failed to get default time line for disk model %s firmware %s", model, firmware);
        VLOG_ERR("Failed to get compatibility info");
        return DISK_COMPAT_UNKNOWN;
    }
    int status = TimelineLookup(timeline, tag, model, firmware);
    if (status < 0) {
        VLOG_ERR("Failed to get compatibility timeline from database");
        return DISK_COMPAT_UNKNOWN;
    }
    return status;
}

}  // namespace

int DiskCompatibilityGetIn(const char *root, const char *szDisk, int buildNumber,
                           int secondNumber, int force) {
    if (szDisk == nullptr) {
        VLOG_ERR("Invalid argument");
        return DISK_COMPAT_UNKNOWN;
    }
    bool branded = DiskIsBundleDriveIn(root, szDisk) == 1;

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
    if (DiskCompatibilityDbPathGetIn(root, szDisk, dbPath, sizeof(dbPath)) < 0) {
        VLOG_ERR("Failed to get database path on %s", szDisk);
        return DISK_COMPAT_UNKNOWN;
    }
    if (access(dbPath, F_OK) != 0) {
        VLOG_ERR("Compatibility database %s is not exist", dbPath);
        return DISK_COMPAT_UNKNOWN;
    }
    std::lock_guard<std::mutex> cacheLock{gDbCacheLock};
    json_object *db = LoadDatabase(dbPath);
    if (db == nullptr || !json_object_is_type(db, json_type_object)) {
        VLOG_ERR("Failed to load Compatibility database %s", dbPath);
        if (db != nullptr) json_object_put(db);
        return DISK_COMPAT_UNKNOWN;
    }
    vlibc::ScopeGuard freeDb{[db] { json_object_put(db); }};
    json_object *info = nullptr;
    if (!json_object_object_get_ex(db, kInfoKey, &info) ||
        !json_object_is_type(info, json_type_object)) {
        VLOG_ERR("Failed to parse compatibility database %s", dbPath);
        return DISK_COMPAT_UNKNOWN;
    }

    char tag[kTagSize];
    (void)snprintf(tag, sizeof(tag), "%d.%d", buildNumber, secondNumber);
    int status = LookupModel(info, model, firmware, tag);
    return status == DISK_COMPAT_NOT_SUPPORT && branded ? DISK_COMPAT_NOT_SUPPORT_BUNDLE : status;
}

}  // namespace vorlhw

extern "C" int VORLDiskCompatibilityGet(const char *szDisk, int buildNumber, int secondNumber,
                                        int force) {
    return vorlhw::DiskCompatibilityGetIn(vorlhw::kSysRoot, szDisk, buildNumber, secondNumber,
                                          force);
}
