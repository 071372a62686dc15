/*
 * drive_db_internal.h - the drive compatibility database read into memory,
 * checked whole once, with its drive models indexed; the lookups then read
 * only the entry of the drive's model.
 *
 * The text is read in the dialect of the JSON reading the database has
 * always had (json-c's, without its strict mode): comments, single-quoted
 * strings, literals in any case, NaN and Infinity, trailing commas and data
 * after the document are accepted, and nesting is bounded.  A document that
 * reading accepts is accepted, with the same values; any other is refused.
 * Within an object a repeated key keeps its first place with its last
 * value, and a key or string value ends at its first NUL.
 */
#ifndef DRIVE_DB_INTERNAL_H
#define DRIVE_DB_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

namespace vorlhw {

/* Nesting bound of the database document: values of the root object are at
 * level 1; a value at level kDriveDbMaxDepth or deeper refuses the text. */
inline constexpr int kDriveDbMaxDepth = 16;

/* A growable byte buffer whose growth failure is reported, not thrown. */
class DriveDbText {
public:
    DriveDbText() = default;
    DriveDbText(const DriveDbText &) = delete;
    DriveDbText &operator=(const DriveDbText &) = delete;
    ~DriveDbText();
    [[nodiscard]] bool Append(const char *bytes, size_t n);
    void Clear() { size_ = 0; }
    /* The text so far, NUL-terminated ("" when empty). */
    const char *c_str() const { return data_ != nullptr ? data_ : ""; }
    size_t size() const { return size_; }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

/* A value of the document: where it starts in the text. */
struct DriveDbValue {
    size_t at = 0;
};

enum class DriveDbKind { kObject, kArray, kString, kNull, kOther };

/* Where a walk over an array's elements is. */
struct DriveDbCursor {
    size_t at = 0;
    bool started = false;
};

class DriveDb {
public:
    enum class Status {
        kOk,
        kUnreadable, /* not such a document, or its root is not an object */
        kNoInfo,     /* no "disk_compatbility_info" object in the root */
        kNoMemory,
    };

    /* Checks text (size bytes, from malloc; taken over in every case) and
     * indexes the models of its last "disk_compatbility_info" object.
     * *db is set only on kOk. */
    [[nodiscard]] static Status Open(char *text, size_t size, DriveDb **db);
    ~DriveDb();
    DriveDb(const DriveDb &) = delete;
    DriveDb &operator=(const DriveDb &) = delete;

    /* Models, in the order of their first appearance. */
    size_t ModelCount() const { return modelCount_; }
    const char *ModelKey(size_t i) const;
    DriveDbValue ModelValue(size_t i) const;
    /* The entry of exactly this model name. */
    [[nodiscard]] bool FindModel(const char *model, DriveDbValue *entry) const;

    /* Reading a value: its kind; an object's member (the last one of that
     * key); an array's length and element i; a string's text up to its
     * first NUL (false only when out is out of memory). */
    DriveDbKind Kind(DriveDbValue value) const;
    [[nodiscard]] bool Member(DriveDbValue object, const char *key, DriveDbValue *value) const;
    size_t Length(DriveDbValue array) const;
    [[nodiscard]] bool Element(DriveDbValue array, size_t i, DriveDbValue *value) const;
    /* The elements one after the other: false after the last one. */
    [[nodiscard]] bool NextElement(DriveDbValue array, DriveDbCursor *cursor,
                                   DriveDbValue *value) const;
    [[nodiscard]] bool Text(DriveDbValue string, DriveDbText *out) const;

    /* The text read (size bytes). */
    const char *Source() const { return text_; }
    size_t SourceSize() const { return size_; }

    /* Bytes held for the text and the index. */
    size_t MemoryBytes() const;

private:
    struct Model {
        size_t key;   /* offset in keys_ of the NUL-terminated name */
        size_t value; /* offset in the text of the last value */
        size_t order; /* place of the first appearance */
    };

    DriveDb(char *text, size_t size) : text_(text), size_(size) {}
    [[nodiscard]] bool Index();

    char *text_;
    size_t size_;
    DriveDbText keys_;
    Model *models_ = nullptr;   /* sorted by name once read */
    size_t *byOrder_ = nullptr; /* indexes into models_, in document order */
    size_t modelCount_ = 0;
    size_t modelCapacity_ = 0;

    friend class DriveDbIndexer;
};

/* The status (0 to 3) of a drive of this model and firmware revision for
 * the build tag, from the database; failures are logged. */
[[nodiscard]] int DiskCompatibilityLookup(const DriveDb &db, const char *model,
                                          const char *firmware, const char *tag);

}  // namespace vorlhw

#endif
