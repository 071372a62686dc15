/*
 * Runs the string matcher and the case-ignoring comparison over tables of inputs and checks the
 * answer of each row. The matcher gives 1 for a match, 0 for none and -1 for bad arguments, with
 * the reason in the library's error code. The comparison reports errors through an out parameter
 * instead, and only the sign of its result is checked. The tests share nothing but that error
 * code, which the bad-input loop clears before each call.
 */
#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

// Only the pattern mode gives * and ? a meaning, and it ignores case. ? takes exactly one
// character: in ST40000NM it takes the 4, then 000NM meets 0000NM and fails. An unclosed [ and a
// trailing backslash stand for themselves. The row of repeated a* has no b to find, so a matcher
// that tried every split would run for a very long time.
TEST(StrMatch, ModesTable) {
    struct Case {
        const char *pattern;
        const char *text;
        int mode;
        int want;
    } cases[] = {
        {"WD40EFRX", "WD40EFRX", VLIBC_STR_MATCH_EXACT, 1},
        {"WD40EFRX", "wd40efrx", VLIBC_STR_MATCH_EXACT, 0},
        {"WD40EFRX", "wd40efrx", VLIBC_STR_MATCH_CASE, 1},
        {"WD40EFRX", "WD40EFRX-1", VLIBC_STR_MATCH_CASE, 0},
        {"WD*", "WD*", VLIBC_STR_MATCH_CASE, 1},
        {"WD*", "WD40", VLIBC_STR_MATCH_CASE, 0},
        /* patterns */
        {"WD40EFRX*", "wd40efrx-68n32n0", VLIBC_STR_MATCH_PATTERN, 1},
        {"WD40EFRX*", "WD40EFRX", VLIBC_STR_MATCH_PATTERN, 1},
        {"WD40EFRX*", "WD40EFR", VLIBC_STR_MATCH_PATTERN, 0},
        {"*EFRX", "WD40EFRX", VLIBC_STR_MATCH_PATTERN, 1},
        {"*EFRX", "WD40EFRX ", VLIBC_STR_MATCH_PATTERN, 0},
        {"*", "", VLIBC_STR_MATCH_PATTERN, 1},
        {"", "", VLIBC_STR_MATCH_PATTERN, 1},
        {"", "a", VLIBC_STR_MATCH_PATTERN, 0},
        {"?", "", VLIBC_STR_MATCH_PATTERN, 0},
        {"ST?000NM", "st4000nm", VLIBC_STR_MATCH_PATTERN, 1},
        {"ST?000NM", "ST40000NM", VLIBC_STR_MATCH_PATTERN, 0},
        {"ST[0-9]*NM00?5", "ST4000NM0035", VLIBC_STR_MATCH_PATTERN, 1},
        {"ST[0-9]*NM00?5", "STX000NM0035", VLIBC_STR_MATCH_PATTERN, 0},
        {"HUS[a-c]x", "HUSBX", VLIBC_STR_MATCH_PATTERN, 1},
        {"HUS[A-C]x", "husbx", VLIBC_STR_MATCH_PATTERN, 1},
        {"HUS[!A-C]x", "husbx", VLIBC_STR_MATCH_PATTERN, 0},
        {"HUS[^A-C]x", "husdx", VLIBC_STR_MATCH_PATTERN, 1},
        {"[]]", "]", VLIBC_STR_MATCH_PATTERN, 1},
        {"[!]]", "]", VLIBC_STR_MATCH_PATTERN, 0},
        {"[a-]", "-", VLIBC_STR_MATCH_PATTERN, 1},
        {"[-a]", "-", VLIBC_STR_MATCH_PATTERN, 1},
        {"[ab", "[ab", VLIBC_STR_MATCH_PATTERN, 1},
        {"[ab", "a", VLIBC_STR_MATCH_PATTERN, 0},
        {"a\\*b", "a*b", VLIBC_STR_MATCH_PATTERN, 1},
        {"a\\*b", "axb", VLIBC_STR_MATCH_PATTERN, 0},
        {"a\\", "a\\", VLIBC_STR_MATCH_PATTERN, 1},
        {"*a*b*c*", "xxaxxbxxcxx", VLIBC_STR_MATCH_PATTERN, 1},
        {"*a*b*c*", "xxaxxcxxbxx", VLIBC_STR_MATCH_PATTERN, 0},
        {"a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", VLIBC_STR_MATCH_PATTERN,
         0},
        {"*ab", "aab", VLIBC_STR_MATCH_PATTERN, 1},
        {"M.2*", "m.2 2280", VLIBC_STR_MATCH_PATTERN, 1},
        {"M.2*", "MX2", VLIBC_STR_MATCH_PATTERN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text + " mode " + std::to_string(c.mode));
        EXPECT_EQ(VLIBCStrMatch(c.pattern, c.text, c.mode), c.want);
    }
}

// The null rows use modes 1 and 3; modes 0 and 4 are refused although both strings are usable.
TEST(StrMatch, BadInput) {
    struct Case {
        const char *pattern;
        const char *text;
        int mode;
    } cases[] = {{nullptr, "a", 1}, {"a", nullptr, 3}, {"a", "a", 0}, {"a", "a", 4}};
    for (const auto &c : cases) {
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCStrMatch(c.pattern, c.text, c.mode), -1);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    }
}

// Letters beyond ASCII fold too, but accents still count. "a" sorts before "B", where plain byte
// order would put B (66) before a (97).
TEST(StrCaseCollate, IgnoresCaseNotLetters) {
    struct Case {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0}, {"ΑΒΓ", "αβγ", 0}, {"a", "B", -1},
        {"B", "a", 1},     {"é", "e", 1},     {"", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Starts at a nonzero value, so the check passes only if the call itself writes 0.
        int error = 7;
        int r = VLIBCStrCaseCollate(c.a, c.b, &error);
        EXPECT_EQ(error, 0);
        // Reduces the result to -1, 0 or 1: 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    int error = 0;
    (void)VLIBCStrCaseCollate(nullptr, "a", &error);
    EXPECT_NE(error, 0);
}

}  // namespace
