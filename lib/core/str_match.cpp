#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace {

int Fold(unsigned char c) { return tolower(c); }

/* Matches one text character c against the pattern element at p; *length is
 * the element's size in the pattern.  p is not at '*' or the end. */
bool MatchElement(const char *p, unsigned char c, size_t *length) {
    if (*p == '?') {
        *length = 1;
        return true;
    }
    if (*p == '\\' && p[1] != '\0') {
        *length = 2;
        return Fold(static_cast<unsigned char>(p[1])) == Fold(c);
    }
    if (*p == '[') {
        const char *q = p + 1;
        bool negate = false;
        if (*q == '!' || *q == '^') {
            negate = true;
            ++q;
        }
        bool hit = false;
        const char *first = q;
        while (*q != '\0' && (*q != ']' || q == first)) {
            unsigned char low = static_cast<unsigned char>(*q);
            unsigned char high = low;
            if (q[1] == '-' && q[2] != '\0' && q[2] != ']') {
                high = static_cast<unsigned char>(q[2]);
                q += 3;
            } else {
                q += 1;
            }
            int folded = Fold(c);
            int upper = toupper(c);
            if ((c >= low && c <= high) || (folded >= low && folded <= high) ||
                (upper >= low && upper <= high)) {
                hit = true;
            }
        }
        if (*q == ']') {
            *length = static_cast<size_t>(q - p) + 1;
            return hit != negate;
        }
        /* No closing bracket: the '[' stands for itself. */
    }
    *length = 1;
    return Fold(static_cast<unsigned char>(*p)) == Fold(c);
}

/* Greedy matching with one backtrack point: the text position after the
 * last '*' is moved on one character at a time, so the cost stays at
 * pattern length times text length. */
bool MatchPattern(const char *p, const char *t) {
    const char *starPattern = nullptr;
    const char *starText = nullptr;
    while (*t != '\0') {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (*p == '\0') return true;
            starPattern = p;
            starText = t;
            continue;
        }
        size_t length = 0;
        if (*p != '\0' && MatchElement(p, static_cast<unsigned char>(*t), &length)) {
            p += length;
            ++t;
            continue;
        }
        if (starPattern == nullptr) return false;
        p = starPattern;
        t = ++starText;
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace

extern "C" int VLIBCStrMatch(const char *pattern, const char *text, int mode) {
    if (pattern == nullptr || text == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    switch (mode) {
        case VLIBC_STR_MATCH_EXACT:
            return strcmp(pattern, text) == 0 ? 1 : 0;
        case VLIBC_STR_MATCH_CASE:
            return strcasecmp(pattern, text) == 0 ? 1 : 0;
        case VLIBC_STR_MATCH_PATTERN:
            return MatchPattern(pattern, text) ? 1 : 0;
        default:
            VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
            return -1;
    }
}
