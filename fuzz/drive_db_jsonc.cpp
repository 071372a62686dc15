/*
 * drive_db_jsonc.cpp - the json-c reading of the drive compatibility
 * database (see drive_db_jsonc.h); its lookup is the one the program had
 * before it read the database without building the whole tree.
 */
#include "drive_db_jsonc.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include "disk/disk_internal.h"
#include "vlibc_log.h"

namespace fuzz {
namespace {

// Matched byte for byte against the document, so the spelling has to stay as it is; a document
// without this exact key makes Lookup return kNoInfo.
constexpr char kInfoKey[] = "disk_compatbility_info";
constexpr char kVersionsKey[] = "nxm_ver";
constexpr char kIntervalsKey[] = "compatibility_interval";
constexpr char kCompatibilityKey[] = "compatibility";
constexpr char kDefaultFirmware[] = "default";
// Handed to the tokener as its nesting limit. A deeper document fails to parse and ends as
// kLoadFailed; the path to a status needs six levels: root, info, model, firmware timeline,
// interval array, interval.
constexpr int kJsonMaxDepth = 16;

/* Reads a time tag as a decimal number (the whole text, blanks around it
 * allowed). */
bool ReadTag(const char *text, float *value) {
    char *end = nullptr;
    *value = strtof(text, &end);
    // strtof leaves end at the start when it finds no number, as with empty text.
    if (end == text) return false;
    // Only blanks and tabs may follow the number: "7.2 " passes, "7.2b" fails, though *value
    // already holds 7.2 by then.
    return strspn(end, " \t") == strlen(end);
}

/* Status 0 to 3 from one timeline, or -1 when the lookup fails. */
int TimelineLookup(json_object *timeline, const char *tag, const char *model,
                   const char *firmware) {
    json_object *versions = nullptr;
    json_object *intervals = nullptr;
    bool haveVersions = json_object_object_get_ex(timeline, kVersionsKey, &versions);
    bool haveIntervals = json_object_object_get_ex(timeline, kIntervalsKey, &intervals);
    // Either member may be missing on its own: with no tags, a single interval covers every build.
    if (!haveVersions && !haveIntervals) return -1;
    if ((haveVersions && !json_object_is_type(versions, json_type_array)) ||
        (haveIntervals && !json_object_is_type(intervals, json_type_array))) {
        VLOG_ERR("Wrong timeline type for disk model %s firmware %s", model, firmware);
        return -1;
    }
    size_t n = haveVersions ? json_object_array_length(versions) : 0;
    size_t m = haveIntervals ? json_object_array_length(intervals) : 0;
    // n tags cut the builds into n + 1 intervals, one before each tag and one from the last tag
    // on. Passing this check also proves that intervals is a non-empty array.
    if (m != n + 1) {
        VLOG_ERR("length does not match: %s", model);
        return -1;
    }

    float t = 0;
    if (!ReadTag(tag, &t)) {
        VLOG_ERR("unexpected input string: %s", tag);
        VLOG_ERR("Failed to transform timetag: %s from char to float", tag);
        // ReadTag may have stored the number from the front of a bad tag, so t is set back to 0
        // and the lookup goes on with that.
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
        // A JSON null in the array comes back as a null pointer.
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
        // Equal neighbours pass. The loop keeps running after the interval is found, so a
        // descending tag further on still fails the whole lookup.
        if (havePrevious && value < previous) {
            VLOG_ERR("Time tags of disk model %s firmware %s are not in order", model, firmware);
            return -1;
        }
        havePrevious = true;
        previous = value;
        // index stays at n until the first tag above t. With tags 7.0 and 7.2, t = 6.2 gives
        // interval 0, t = 7.0 gives 1 since a tag belongs to the interval it opens, and t = 7.2
        // leaves 2, the last.
        if (index == n && value > t) index = i;
    }

    json_object *interval = json_object_array_get_idx(intervals, index);
    json_object *compat = nullptr;
    if (interval == nullptr || !json_object_is_type(interval, json_type_object) ||
        !json_object_object_get_ex(interval, kCompatibilityKey, &compat) ||
        !json_object_is_type(compat, json_type_string)) {
        VLOG_ERR("Failed to get compatibility From Node %s", kIntervalsKey);
        // Returned directly and not as -1, so LookupModel passes it on without logging its own
        // timeline error.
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
    // An exact key wins over patterns; otherwise the first key in document order that matches
    // decides.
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
    // The type test comes first so that members are only sought in an object. A firmware key that
    // exists is final: if its value is no object the result is unknown, and the default entry is
    // not tried.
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

JsoncDriveDb::JsoncDriveDb(std::string_view text) {
    /* The program read the file into a NUL-terminated buffer and parsed
     * exactly its bytes. */
    std::string copy(text);
    json_tokener *tok = json_tokener_new_ex(kJsonMaxDepth);
    if (tok == nullptr) abort();
    root_ = json_tokener_parse_ex(tok, copy.c_str(), static_cast<int>(copy.size()));
    // The tree is kept only after a successful parse. A null root_ therefore means a failed parse
    // or a document that is just null, and Lookup answers kLoadFailed for both.
    if (json_tokener_get_error(tok) != json_tokener_success && root_ != nullptr) {
        json_object_put(root_);
        root_ = nullptr;
    }
    json_tokener_free(tok);
}

JsoncDriveDb::~JsoncDriveDb() {
    // root_ holds the one reference to the tree, and releasing it frees every object below; the
    // deleted copy operations keep it from being released twice.
    if (root_ != nullptr) json_object_put(root_);
}

int JsoncDriveDb::Lookup(const char *model, const char *firmware, const char *tag) const {
    if (root_ == nullptr || !json_object_is_type(root_, json_type_object)) return kLoadFailed;
    json_object *info = nullptr;
    if (!json_object_object_get_ex(root_, kInfoKey, &info) ||
        !json_object_is_type(info, json_type_object)) {
        return kNoInfo;
    }
    return LookupModel(info, model, firmware, tag);
}

std::vector<std::pair<std::string, std::vector<std::string>>> JsoncDriveDb::Models(
    size_t max) const {
    std::vector<std::pair<std::string, std::vector<std::string>>> models;
    json_object *info = nullptr;
    // The same conditions under which Lookup returns kLoadFailed or kNoInfo give an empty list
    // here.
    if (root_ == nullptr || !json_object_is_type(root_, json_type_object) ||
        !json_object_object_get_ex(root_, kInfoKey, &info) ||
        !json_object_is_type(info, json_type_object)) {
        return models;
    }
    json_object_object_foreach(info, key, value) {
        if (models.size() >= max) break;
        std::vector<std::string> firmwares;
        if (json_object_is_type(value, json_type_object)) {
            json_object_object_foreach(value, fw, timeline) {
                (void)timeline;
                // max bounds the firmware names of each model separately, as well as the number of
                // models.
                if (firmwares.size() < max) firmwares.emplace_back(fw);
            }
        }
        // A model whose entry is no object is still listed, with no firmware names.
        models.emplace_back(key, std::move(firmwares));
    }
    return models;
}

}  // namespace fuzz
