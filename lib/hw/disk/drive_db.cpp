/*
 * drive_db.cpp - the drive compatibility database: one pass over the whole
 * text checks it and indexes the drive models; a lookup then reads only the
 * entry of one model, from the same text.
 *
 * The grammar is that of the JSON reading the database has always had
 * (json-c's tokener without its strict mode), so that every text gives the
 * answers it gave:
 *   - blanks are space, tab, LF and CR; "/" starts a comment ("/ *" up to a
 *     "*" followed at once by "/", where the byte after a "*" is consumed
 *     even when it is another "*"; "//" up to and with the next LF);
 *   - strings and keys are quoted with " or '; the escapes are \" \\ \/ \b
 *     \f \n \r \t and \uXXXX, a surrogate that is not part of a pair
 *     becoming U+FFFD; other bytes stand for themselves, except NUL;
 *   - null, NaN, true, false and Infinity in any case, -Infinity;
 *   - numbers: a leading "-", digits, one ".", one exponent mark with a
 *     sign after it; a double may end in exponent marks and signs, which
 *     are dropped; what is left must read whole as a decimal number; a
 *     number must be followed by a blank, ",", "]", "}", "/", "I" or "i";
 *   - a comma may close an array or object; a value may start at level
 *     kDriveDbMaxDepth - 1 at most (the root is level 0);
 *   - after the root, the text is accepted up to the first byte that is not
 *     a blank and does not start a comment; a NUL ends it too, and a NUL
 *     anywhere before that refuses the text.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "drive_db_internal.h"

namespace vorlhw {

DriveDbText::~DriveDbText() { free(data_); }

bool DriveDbText::Append(const char *bytes, size_t n) {
    if (size_ + n + 1 > capacity_) {
        size_t want = capacity_ == 0 ? 64 : capacity_;
        while (want < size_ + n + 1) {
            if (want > SIZE_MAX / 2) return false;
            want *= 2;
        }
        char *grown = static_cast<char *>(realloc(data_, want));
        if (grown == nullptr) return false;
        data_ = grown;
        capacity_ = want;
    }
    if (n > 0) memcpy(data_ + size_, bytes, n);
    size_ += n;
    data_[size_] = '\0';
    return true;
}

namespace {

constexpr char kInfoKey[] = "disk_compatbility_info";
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Whether the number text, with the marks a double may end in dropped,
 * reads whole as a decimal number. */
bool NumberReads(const unsigned char *s, size_t len, bool isDouble) {
    if (!isDouble) return s[0] != '-' || len > 1;
    while (len > 1 &&
           (s[len - 1] == 'e' || s[len - 1] == 'E' || s[len - 1] == '+' || s[len - 1] == '-')) {
        --len;
    }
    size_t i = 0;
    if (s[i] == '-') ++i;
    size_t digits = 0;
    while (i < len && IsDigit(s[i])) ++i, ++digits;
    if (i < len && s[i] == '.') {
        ++i;
        while (i < len && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < len && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < len && (s[j] == '+' || s[j] == '-')) ++j;
        size_t exponent = 0;
        while (j < len && IsDigit(s[j])) ++j, ++exponent;
        if (exponent > 0) i = j;
    }
    return i == len;
}

/* Where the bytes of a string go; each ends the text at its first NUL. */
struct SkipText {
    void Reset() {}
    bool Put(const unsigned char *, size_t) { return true; }
};

/* A text compared with a name as it comes. */
struct NameMatch {
    const char *name;
    size_t len;
    size_t at = 0;
    bool ended = false;
    bool differs = false;
    explicit NameMatch(const char *wanted) : name(wanted), len(strlen(wanted)) {}
    void Reset() {
        at = 0;
        ended = differs = false;
    }
    bool Put(const unsigned char *bytes, size_t n) {
        if (ended || differs) return true;
        const void *nul = memchr(bytes, 0, n);
        if (nul != nullptr) {
            n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes);
            ended = true;
        }
        if (n > len - at || memcmp(name + at, bytes, n) != 0) {
            differs = true;
        } else {
            at += n;
        }
        return true;
    }
    bool Matches() const { return !differs && at == len; }
};

/* A text appended to a DriveDbText (false when out of memory); start is
 * where it begins there. */
struct AppendText {
    DriveDbText *out;
    size_t start = 0;
    bool ended = false;
    void Reset() {
        start = out->size();
        ended = false;
    }
    bool Put(const unsigned char *bytes, size_t n) {
        if (ended) return true;
        const void *nul = memchr(bytes, 0, n);
        if (nul != nullptr) {
            n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes);
            ended = true;
        }
        return out->Append(reinterpret_cast<const char *>(bytes), n);
    }
};

class Scanner {
public:
    Scanner(const char *text, size_t size, size_t at = 0)
        : b_(reinterpret_cast<const unsigned char *>(text)), n_(size), p(at) {}

    bool AtEnd() const { return p >= n_; }
    unsigned char Peek() const { return b_[p]; }
    bool NoMemory() const { return noMemory_; }

    /* Blanks and comments between two tokens of the document. */
    [[nodiscard]] bool SkipBlanks() { return Blanks(false) == kGo; }

    /* What follows the root value: true when the text is accepted (the
     * document ends at the first byte that is neither blank nor comment). */
    [[nodiscard]] bool Trailing() { return Blanks(true) != kRefuse; }

    /* Whether the document ended early, at a NUL in a comment after a value:
     * that value, at EndedAt(), is then the whole document. */
    bool Ended() const { return ended_; }
    size_t EndedAt() const { return endedAt_; }

    /* One value at level depth, starting at p. */
    [[nodiscard]] bool SkipValue(int depth) {
        if (AtEnd()) return false;
        switch (Peek()) {
            case '{': {
                SkipText key;
                return Members(depth, key,
                               [this, depth](SkipText &) { return SkipValue(depth + 1); });
            }
            case '[':
                return Elements(depth, [this, depth] { return SkipValue(depth + 1); });
            case '"':
            case '\'': {
                SkipText text;
                return String(text);
            }
            case 'n':
            case 'N':
                return p + 1 < n_ && (b_[p + 1] | 0x20) == 'a' ? Word("nan") : Word("null");
            case 't':
            case 'T':
                return Word("true");
            case 'f':
            case 'F':
                return Word("false");
            case 'i':
            case 'I':
                return Word("infinity");
            default:
                if (Peek() == '-' || IsDigit(Peek())) return Number(depth);
                return false;
        }
    }

    /* The members of the object at p: for each, key gets its name and
     * onValue(key) reads its value, which starts at p. */
    template <class Key, class OnValue>
    [[nodiscard]] bool Members(int depth, Key &key, OnValue onValue) {
        ++p; /* '{' */
        if (!SkipBlanks()) return false;
        for (;;) {
            if (AtEnd()) return false;
            unsigned char c = Peek();
            if (c == '}') {
                ++p;
                return true;
            }
            if (c != '"' && c != '\'') return false;
            key.Reset();
            if (!String(key) || !SkipBlanks() || AtEnd() || Peek() != ':') return false;
            ++p;
            if (!SkipBlanks() || AtEnd() || depth >= kDriveDbMaxDepth - 1) return false;
            const size_t start = p;
            if (!onValue(key) || !BlanksAfter(start) || AtEnd()) return false;
            c = Peek();
            ++p;
            if (c == '}') return true;
            if (c != ',' || !SkipBlanks()) return false;
        }
    }

    /* The elements of the array at p, each read by onElement() from p. */
    template <class OnElement>
    [[nodiscard]] bool Elements(int depth, OnElement onElement) {
        ++p; /* '[' */
        if (!SkipBlanks()) return false;
        for (;;) {
            if (AtEnd()) return false;
            if (Peek() == ']') {
                ++p;
                return true;
            }
            if (depth >= kDriveDbMaxDepth - 1) return false;
            const size_t start = p;
            if (!onElement() || !BlanksAfter(start) || AtEnd()) return false;
            unsigned char c = Peek();
            ++p;
            if (c == ']') return true;
            if (c != ',' || !SkipBlanks()) return false;
        }
    }

    /* The string at p (its opening quote), its bytes into text. */
    template <class Text>
    [[nodiscard]] bool String(Text &text) {
        const unsigned char quote = b_[p++];
        for (;;) {
            size_t run = p;
            while (p < n_ && b_[p] != quote && b_[p] != '\\' && b_[p] != '\0') ++p;
            if (p > run && !Put(text, b_ + run, p - run)) return false;
            if (AtEnd() || Peek() == '\0') return false;
            if (b_[p++] == quote) return true;
            if (!Escape(text)) return false;
        }
    }

private:
    enum Outcome { kGo, kRefuse, kEnd };

    template <class Text>
    bool Put(Text &text, const unsigned char *bytes, size_t n) {
        if (text.Put(bytes, n)) return true;
        noMemory_ = true;
        return false;
    }
    template <class Text>
    bool Put(Text &text, const char *bytes) {
        return Put(text, reinterpret_cast<const unsigned char *>(bytes), strlen(bytes));
    }

    /* Blanks and comments.  Running out of text inside a comment refuses
     * it; so does a NUL in a comment, except right after a value, where it
     * ends the document there (kEnd). */
    Outcome Blanks(bool afterValue) {
        const Outcome atNul = afterValue ? kEnd : kRefuse;
        for (;;) {
            while (p < n_ && IsBlank(b_[p])) ++p;
            if (AtEnd() || Peek() != '/') return kGo;
            ++p;
            if (AtEnd()) return kRefuse;
            unsigned char c = b_[p++];
            if (c == '/') {
                while (p < n_ && b_[p] != '\n') {
                    if (b_[p] == '\0') return atNul;
                    ++p;
                }
                if (AtEnd()) return kRefuse;
                ++p;
            } else if (c == '*') {
                for (;;) {
                    while (p < n_ && b_[p] != '*') {
                        if (b_[p] == '\0') return atNul;
                        ++p;
                    }
                    if (AtEnd() || ++p >= n_) return kRefuse;
                    c = b_[p++];
                    if (c == '/') break;
                    if (c == '\0') return atNul;
                }
            } else {
                return kRefuse;
            }
        }
    }

    /* The blanks after the value that starts at start: true to go on; at
     * the end of the document, false with Ended() set. */
    bool BlanksAfter(size_t start) {
        Outcome outcome = Blanks(true);
        if (outcome == kEnd) {
            ended_ = true;
            endedAt_ = start;
        }
        return outcome == kGo;
    }

    /* A literal, in any case. */
    bool Word(const char *word) {
        for (; *word != '\0'; ++word, ++p) {
            if (AtEnd() || (b_[p] | 0x20) != *word) return false;
        }
        return true;
    }

    bool Number(int depth) {
        const size_t start = p;
        bool isDouble = false, isExponent = false, minusOk = true, plusOk = false;
        while (p < n_) {
            unsigned char c = b_[p];
            if (!(IsDigit(c) || (!isExponent && (c == 'e' || c == 'E')) || (minusOk && c == '-') ||
                  (plusOk && c == '+') || (!isDouble && c == '.'))) {
                break;
            }
            minusOk = plusOk = false;
            if (c == '.') {
                isDouble = minusOk = plusOk = true;
            } else if (c == 'e' || c == 'E') {
                isExponent = isDouble = minusOk = plusOk = true;
            }
            ++p;
        }
        if (AtEnd() || depth == 0) return false;
        unsigned char c = Peek();
        if (!(IsBlank(c) || c == ',' || c == ']' || c == '}' || c == '/' || c == 'I' || c == 'i')) {
            return false;
        }
        if (b_[start] == '-' && p - start == 1 && (c == 'I' || c == 'i')) return Word("infinity");
        return NumberReads(b_ + start, p - start, isDouble);
    }

    static bool IsHighSurrogate(unsigned code) { return (code & 0xFC00) == 0xD800; }
    static bool IsLowSurrogate(unsigned code) { return (code & 0xFC00) == 0xDC00; }

    /* The escape after a backslash. */
    template <class Text>
    bool Escape(Text &text) {
        if (AtEnd()) return false;
        unsigned char c = b_[p++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                return Put(text, &c, 1);
            case 'b':
                return Put(text, "\b");
            case 'f':
                return Put(text, "\f");
            case 'n':
                return Put(text, "\n");
            case 'r':
                return Put(text, "\r");
            case 't':
                return Put(text, "\t");
            case 'u':
                return Unicode(text);
            default:
                return false;
        }
    }

    /* \uXXXX, or a pair of them; p after the "u". */
    template <class Text>
    bool Unicode(Text &text) {
        unsigned high = 0;
        for (;;) {
            unsigned code = 0;
            for (int i = 0; i < 4; ++i, ++p) {
                int digit = AtEnd() ? -1 : HexValue(Peek());
                if (digit < 0) return false;
                code = code << 4 | static_cast<unsigned>(digit);
            }
            if (high != 0) {
                if (IsLowSurrogate(code)) {
                    code = (((high & 0x3FF) << 10) | (code & 0x3FF)) + 0x10000;
                } else if (!Put(text, kReplacement)) {
                    return false;
                }
                high = 0;
            }
            unsigned char utf8[4];
            if (code < 0x80) {
                utf8[0] = static_cast<unsigned char>(code);
                return Put(text, utf8, 1);
            }
            if (code < 0x800) {
                utf8[0] = static_cast<unsigned char>(0xC0 | code >> 6);
                utf8[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
                return Put(text, utf8, 2);
            }
            if (IsHighSurrogate(code)) {
                /* Its pair must follow as the next escape; anything else
                 * stands for itself after a replacement character. */
                high = code;
                if (AtEnd()) return false;
                if (Peek() != '\\') return Put(text, kReplacement);
                ++p;
                if (AtEnd()) return false;
                if (Peek() != 'u') return Put(text, kReplacement) && Escape(text);
                ++p;
                continue;
            }
            if (IsLowSurrogate(code) || code >= 0x110000) return Put(text, kReplacement);
            if (code < 0x10000) {
                utf8[0] = static_cast<unsigned char>(0xE0 | code >> 12);
                utf8[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
                utf8[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
                return Put(text, utf8, 3);
            }
            utf8[0] = static_cast<unsigned char>(0xF0 | ((code >> 18) & 0x07));
            utf8[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            utf8[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            utf8[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            return Put(text, utf8, 4);
        }
    }

    const unsigned char *b_;
    size_t n_;
    bool noMemory_ = false;
    bool ended_ = false;
    size_t endedAt_ = 0;

public:
    size_t p;
};

}  // namespace

/* Builds the model index of a DriveDb in one pass over its text. */
class DriveDbIndexer {
public:
    explicit DriveDbIndexer(DriveDb &db) : db_(db), scan_(db.text_, db.size_) {}

    DriveDb::Status Run() {
        if (!scan_.SkipBlanks() || scan_.AtEnd()) return DriveDb::Status::kUnreadable;
        /* A root that is no object is refused, unless the document ends
         * early at a value inside it. */
        bool ok = false;
        if (scan_.Peek() == '{') {
            ok = Root();
        } else {
            (void)scan_.SkipValue(0);
        }
        if (!ok && scan_.Ended()) {
            /* The document is the value where it ended: read it again as
             * the root (it was checked whole already). */
            Scanner again(db_.text_, db_.size_, scan_.EndedAt());
            scan_ = again;
            infoIsObject_ = false;
            db_.keys_.Clear();
            db_.modelCount_ = 0;
            ok = Root();
        } else if (ok && !scan_.Trailing()) {
            ok = false;
        }
        if (!ok) {
            return noMemory_ || scan_.NoMemory() ? DriveDb::Status::kNoMemory
                                                 : DriveDb::Status::kUnreadable;
        }
        if (!infoIsObject_) return DriveDb::Status::kNoInfo;
        return Finish() ? DriveDb::Status::kOk : DriveDb::Status::kNoMemory;
    }

private:
    /* The root object and its members. */
    bool Root() {
        if (scan_.Peek() != '{') return false;
        NameMatch key(kInfoKey);
        return scan_.Members(0, key, [this](NameMatch &name) { return RootMember(name); });
    }

    /* A member of the root: the last "disk_compatbility_info" is the one. */
    bool RootMember(const NameMatch &name) {
        if (!name.Matches()) return scan_.SkipValue(1);
        db_.keys_.Clear();
        db_.modelCount_ = 0;
        infoIsObject_ = scan_.Peek() == '{';
        if (!infoIsObject_) return scan_.SkipValue(1);
        AppendText model{&db_.keys_};
        return scan_.Members(1, model, [this](AppendText &key) { return Model(key); });
    }

    /* A member of the info object, its name just appended to the keys. */
    bool Model(const AppendText &name) {
        if (!db_.keys_.Append("", 1) || !Grow()) {
            noMemory_ = true;
            return false;
        }
        db_.models_[db_.modelCount_] = {name.start, scan_.p, db_.modelCount_};
        ++db_.modelCount_;
        return scan_.SkipValue(2);
    }

    bool Grow() {
        if (db_.modelCount_ < db_.modelCapacity_) return true;
        size_t want = db_.modelCapacity_ == 0 ? 256 : db_.modelCapacity_ * 2;
        if (want > SIZE_MAX / sizeof(DriveDb::Model)) return false;
        void *grown = realloc(db_.models_, want * sizeof(DriveDb::Model));
        if (grown == nullptr) return false;
        db_.models_ = static_cast<DriveDb::Model *>(grown);
        db_.modelCapacity_ = want;
        return true;
    }

    /* Sorts the models by name; a repeated name keeps its first place and
     * its last value. */
    bool Finish() {
        DriveDb::Model *models = db_.models_;
        const char *keys = db_.keys_.c_str();
        std::sort(models, models + db_.modelCount_,
                  [keys](const DriveDb::Model &a, const DriveDb::Model &b) {
                      int order = strcmp(keys + a.key, keys + b.key);
                      return order != 0 ? order < 0 : a.order < b.order;
                  });
        size_t kept = 0;
        for (size_t i = 0; i < db_.modelCount_; ++i) {
            if (kept > 0 && strcmp(keys + models[kept - 1].key, keys + models[i].key) == 0) {
                models[kept - 1].value = models[i].value;
            } else {
                models[kept++] = models[i];
            }
        }
        db_.modelCount_ = kept;
        if (kept == 0) return true;
        db_.byOrder_ = static_cast<size_t *>(malloc(kept * sizeof(size_t)));
        if (db_.byOrder_ == nullptr) return false;
        for (size_t i = 0; i < kept; ++i) db_.byOrder_[i] = i;
        std::sort(db_.byOrder_, db_.byOrder_ + kept,
                  [models](size_t a, size_t b) { return models[a].order < models[b].order; });
        return true;
    }

    DriveDb &db_;
    Scanner scan_;
    bool infoIsObject_ = false;
    bool noMemory_ = false;
};

DriveDb::Status DriveDb::Open(char *text, size_t size, DriveDb **db) {
    DriveDb *opened = new (std::nothrow) DriveDb(text, size);
    if (opened == nullptr) {
        free(text);
        return Status::kNoMemory;
    }
    Status status = DriveDbIndexer(*opened).Run();
    if (status != Status::kOk) {
        delete opened;
        return status;
    }
    *db = opened;
    return status;
}

DriveDb::~DriveDb() {
    free(text_);
    free(models_);
    free(byOrder_);
}

const char *DriveDb::ModelKey(size_t i) const { return keys_.c_str() + models_[byOrder_[i]].key; }

DriveDbValue DriveDb::ModelValue(size_t i) const { return {models_[byOrder_[i]].value}; }

bool DriveDb::FindModel(const char *model, DriveDbValue *entry) const {
    const char *keys = keys_.c_str();
    const Model *begin = models_;
    const Model *end = models_ + modelCount_;
    const Model *found = std::lower_bound(
        begin, end, model,
        [keys](const Model &m, const char *name) { return strcmp(keys + m.key, name) < 0; });
    if (found == end || strcmp(keys + found->key, model) != 0) return false;
    *entry = {found->value};
    return true;
}

DriveDbKind DriveDb::Kind(DriveDbValue value) const {
    switch (text_[value.at]) {
        case '{':
            return DriveDbKind::kObject;
        case '[':
            return DriveDbKind::kArray;
        case '"':
        case '\'':
            return DriveDbKind::kString;
        case 'n':
        case 'N':
            return (text_[value.at + 1] | 0x20) == 'u' ? DriveDbKind::kNull : DriveDbKind::kOther;
        default:
            return DriveDbKind::kOther;
    }
}

/* The text was checked whole when it was opened, so reading one of its
 * values again cannot fail; levels are counted from 1 here, which only
 * makes the nesting bound looser than it was when the text was checked. */

bool DriveDb::Member(DriveDbValue object, const char *key, DriveDbValue *value) const {
    if (Kind(object) != DriveDbKind::kObject) return false;
    Scanner scan(text_, size_, object.at);
    NameMatch name(key);
    bool found = false;
    (void)scan.Members(1, name, [&](NameMatch &n) {
        if (n.Matches()) {
            *value = {scan.p};
            found = true;
        }
        return scan.SkipValue(2);
    });
    return found;
}

size_t DriveDb::Length(DriveDbValue array) const {
    if (Kind(array) != DriveDbKind::kArray) return 0;
    Scanner scan(text_, size_, array.at);
    size_t n = 0;
    (void)scan.Elements(1, [&] {
        ++n;
        return scan.SkipValue(2);
    });
    return n;
}

bool DriveDb::Element(DriveDbValue array, size_t i, DriveDbValue *value) const {
    if (Kind(array) != DriveDbKind::kArray) return false;
    Scanner scan(text_, size_, array.at);
    size_t n = 0;
    bool found = false;
    (void)scan.Elements(1, [&] {
        if (n++ == i) {
            *value = {scan.p};
            found = true;
            return false; /* no need to read further */
        }
        return scan.SkipValue(2);
    });
    return found;
}

bool DriveDb::NextElement(DriveDbValue array, DriveDbCursor *cursor, DriveDbValue *value) const {
    if (Kind(array) != DriveDbKind::kArray) return false;
    Scanner scan(text_, size_, cursor->at);
    if (!cursor->started) {
        cursor->started = true;
        scan.p = array.at + 1;
        if (!scan.SkipBlanks()) return false;
    } else {
        /* past the element the cursor is on, and its comma */
        if (!scan.SkipValue(2) || !scan.SkipBlanks() || scan.AtEnd() || scan.Peek() != ',') {
            return false;
        }
        ++scan.p;
        if (!scan.SkipBlanks()) return false;
    }
    if (scan.AtEnd() || scan.Peek() == ']') return false;
    cursor->at = scan.p;
    *value = {scan.p};
    return true;
}

bool DriveDb::Text(DriveDbValue string, DriveDbText *out) const {
    out->Clear();
    if (!out->Append("", 0)) return false;
    if (Kind(string) != DriveDbKind::kString) return true;
    Scanner scan(text_, size_, string.at);
    AppendText text{out};
    return scan.String(text);
}

size_t DriveDb::MemoryBytes() const {
    return size_ + keys_.size() + modelCapacity_ * sizeof(Model) + modelCount_ * sizeof(size_t);
}

}  // namespace vorlhw
