/*
 * VLIBCStrMatch: the exact and case modes against strcmp/strcasecmp, the
 * glob mode against a plain dynamic-programming matcher over the documented
 * pattern grammar (the library's matcher backtracks greedily).
 *
 * Input: pattern \x01 text \x01 mode byte.
 */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vlibc.h"

namespace {

// Compares VLIBCStrMatch with a separately computed answer for each mode. For the glob mode, Parse
// turns the pattern into Elements, In decides whether one element accepts one byte, and Reference
// combines them in a table over all pairs of pattern and text suffixes. An Element is either a
// star, an any-character mark, or a set of byte ranges that may be negated. The table grows with
// pattern length times text length, which is why inputs above 256 characters are dropped.
struct Element {
    bool star = false;
    bool any = false;
    bool negate = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges; /* one char: low == high */
};

std::vector<Element> Parse(const std::string &p) {
    std::vector<Element> out;
    size_t i = 0;
    while (i < p.size()) {
        Element e;
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '*') {
            e.star = true;
            ++i;
        } else if (c == '?') {
            e.any = true;
            ++i;
        } else if (c == '\\' && i + 1 < p.size()) {
            unsigned char l = static_cast<unsigned char>(p[i + 1]);
            e.ranges.push_back({l, l});
            i += 2;
        } else if (c == '[') {
            size_t q = i + 1;
            Element cls;
            if (q < p.size() && (p[q] == '!' || p[q] == '^')) {
                cls.negate = true;
                ++q;
            }
            size_t first = q;
            // A ']' directly after '[' or after the negation mark is a member, not the end: "[]a]"
            // holds ']' and 'a'. A closed class therefore has at least one range.
            while (q < p.size() && (p[q] != ']' || q == first)) {
                unsigned char low = static_cast<unsigned char>(p[q]);
                // "[a-c]" gives one range and moves q by three. In "[a-]" the '-' has no upper end
                // before the ']', so 'a' and '-' become separate members.
                if (q + 2 < p.size() && p[q + 1] == '-' && p[q + 2] != ']') {
                    cls.ranges.push_back({low, static_cast<unsigned char>(p[q + 2])});
                    q += 3;
                } else {
                    cls.ranges.push_back({low, low});
                    q += 1;
                }
            }
            if (q < p.size()) { /* closed by ']' */
                out.push_back(cls);
                i = q + 1;
                continue;
            }
            // Only the '[' is consumed and cls is dropped, so "[ab" is parsed again from 'a' and
            // yields three literals.
            e.ranges.push_back({'[', '['}); /* a '[' without ']' is literal */
            ++i;
        } else {
            e.ranges.push_back({c, c});
            ++i;
        }
        out.push_back(e);
    }
    return out;
}

bool In(const Element &e, unsigned char c) {
    if (e.any) return true;
    // "[a]" and "a" parse to the same element and both count as a single character here. Stars do
    // not reach this function, since Reference handles them itself.
    bool isClass = e.negate || e.ranges.size() != 1 || e.ranges[0].first != e.ranges[0].second;
    bool hit = false;
    for (auto [low, high] : e.ranges) {
        // Trying both cases lets 'B' fall into [a-c] through 'b'. The negation is applied after
        // this, so [!a] refuses 'A' as well.
        int forms[] = {c, tolower(c), toupper(c)};
        for (int f : forms) {
            if (f >= low && f <= high) hit = true;
        }
    }
    if (!isClass) { /* a single character: ASCII case ignored */
        return tolower(e.ranges[0].first) == tolower(c);
    }
    return hit != e.negate;
}

bool Reference(const std::string &pattern, const std::string &text) {
    std::vector<Element> el = Parse(pattern);
    const size_t n = el.size(), m = text.size();
    /* ok[i][j]: el[i..] matches text[j..] */
    std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
    // The end of the pattern matches only the end of the text; every other cell grows from this
    // one.
    ok[n][m] = 1;
    // Both loops run downwards because a cell needs row i + 1 and column j + 1 to be final.
    // Testing before the decrement keeps the unsigned index from wrapping at 0.
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m + 1; j-- > 0;) {
            if (el[i].star) {
                // A star either takes nothing and hands over to the next element, or takes one
                // character and stays. For "*b" on "ab", cell [0][0] is true through [0][1], which
                // is true through [1][1].
                ok[i][j] = ok[i + 1][j] || (j < m && ok[i][j + 1]);
            } else {
                ok[i][j] =
                    j < m && In(el[i], static_cast<unsigned char>(text[j])) && ok[i + 1][j + 1];
            }
        }
    }
    return ok[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 3);
    std::string pattern = fuzz::CString(parts[0]);
    std::string text = fuzz::CString(parts[1]);
    if (pattern.size() > 256 || text.size() > 256) return 0;
    // The remainder has five possible values but the switch names three modes, so the others reach
    // the default branch and must be refused.
    int mode =
        parts[2].empty() ? VLIBC_STR_MATCH_PATTERN : static_cast<unsigned char>(parts[2][0]) % 5;

    int got = VLIBCStrMatch(pattern.c_str(), text.c_str(), mode);
    switch (mode) {
        case VLIBC_STR_MATCH_EXACT:
            FUZZ_CHECK(got == (pattern == text ? 1 : 0));
            break;
        case VLIBC_STR_MATCH_CASE:
            FUZZ_CHECK(got == (strcasecmp(pattern.c_str(), text.c_str()) == 0 ? 1 : 0));
            break;
        case VLIBC_STR_MATCH_PATTERN:
            FUZZ_CHECK(got == (Reference(pattern, text) ? 1 : 0));
            break;
        default:
            FUZZ_CHECK(got == -1 && VLIBCErrGet() == ERR_BAD_PARAMETERS);
    }
    FUZZ_CHECK(VLIBCStrMatch(nullptr, text.c_str(), mode) == -1);
    return 0;
}
