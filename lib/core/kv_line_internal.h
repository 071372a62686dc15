/*
 * kv_line_internal.h - the line grammar of key-value files, shared by the
 * readers and the writer, and a whole-line reader.
 *
 *   key line:   <blanks>key<blanks>=<blanks>value<blanks>   (first '=' splits)
 *   comment:    a line whose first character is ';' or '#'
 *   section:    '[' name ']' followed by blanks only
 * Blanks are space, tab, CR and LF.  A value that starts and ends with '"'
 * loses that one pair of quotes.
 */
#ifndef VLIBC_KV_LINE_INTERNAL_H
#define VLIBC_KV_LINE_INTERNAL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <string_view>

#include "vlibc.h"

namespace vlibc::internal {

inline constexpr bool KvIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view KvTrim(std::string_view s) {
    while (!s.empty() && KvIsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && KvIsBlank(s.back())) s.remove_suffix(1);
    return s;
}

/* When line is a key line whose key is key: true, with *keyText the line's
 * text before the '=' as it stands and *value the trimmed, unquoted value. */
inline bool KvLineMatch(std::string_view line, std::string_view key, std::string_view *keyText,
                        std::string_view *value) {
    if (line.empty() || line.front() == ';' || line.front() == '#') return false;
    /* Cheap rejection first: a matching line starts with the key after its
     * leading blanks. */
    size_t lead = 0;
    while (lead < line.size() && KvIsBlank(line[lead])) ++lead;
    if (line.compare(lead, key.size(), key) != 0) return false;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    if (KvTrim(line.substr(0, eq)) != key) return false;
    std::string_view v = KvTrim(line.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    *keyText = line.substr(0, eq);
    *value = v;
    return true;
}

/* When line is a section header: true with *name the trimmed text between
 * the first '[' and the last ']', *headerLength the header's length up to
 * and including that ']'. */
inline bool KvSectionName(std::string_view line, std::string_view *name, size_t *headerLength) {
    if (line.empty() || line.front() != '[') return false;
    std::string_view header = KvTrim(line);
    if (header.size() < 2 || header.back() != ']') return false;
    *name = KvTrim(header.substr(1, header.size() - 2));
    *headerLength = header.size();
    return true;
}

/* Reads whole lines (each with its '\n') of at most VLIBC_TEXT_LINE_MAX
 * bytes; a longer line ends the reading as a failure. */
class KvLineReader {
public:
    explicit KvLineReader(FILE *file) : file_(file) {}
    KvLineReader(const KvLineReader &) = delete;
    KvLineReader &operator=(const KvLineReader &) = delete;
    ~KvLineReader() { free(buffer_); }
    /* false at the end of the file or on a read error (see failed()). */
    bool Next(std::string_view *line) {
        ssize_t n = VLIBCFileReadLine(file_, &buffer_, &size_, VLIBC_TEXT_LINE_MAX);
        if (n < 0) {
            failed_ = n != -1;
            return false;
        }
        *line = std::string_view(buffer_, static_cast<size_t>(n));
        return true;
    }
    bool failed() const { return failed_; }

private:
    FILE *file_;
    char *buffer_ = nullptr;
    size_t size_ = 0;
    bool failed_ = false;
};

}  // namespace vlibc::internal

#endif
