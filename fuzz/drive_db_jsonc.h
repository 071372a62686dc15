/*
 * drive_db_jsonc.h - the drive compatibility lookup as it reads the
 * database with json-c (the whole document as one tree), kept beside the
 * program's own reading so that the differential target can compare the
 * two answers for every input.
 */
#ifndef DRIVE_DB_JSONC_H
#define DRIVE_DB_JSONC_H

#include <string>
#include <string_view>
#include <vector>

struct json_object;

namespace fuzz {

/* A database text parsed with json-c (nesting bound 16, as the program). */
class JsoncDriveDb {
public:
    explicit JsoncDriveDb(std::string_view text);
    ~JsoncDriveDb();
    JsoncDriveDb(const JsoncDriveDb &) = delete;
    JsoncDriveDb &operator=(const JsoncDriveDb &) = delete;

    /* kLoadFailed, kNoInfo, or the lookup's status 0 to 3. */
    static constexpr int kLoadFailed = -1;
    static constexpr int kNoInfo = -2;
    int Lookup(const char *model, const char *firmware, const char *tag) const;

    /* Model names in document order, each with its firmware names (when its
     * entry is an object): queries worth asking. */
    std::vector<std::pair<std::string, std::vector<std::string>>> Models(size_t max) const;

private:
    ::json_object *root_ = nullptr;
};

}  // namespace fuzz

#endif
