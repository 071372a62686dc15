// Expansion of string-table texts: only the allowed "%s" are filled.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "updater_util_eligibility_internal.h"

namespace {

// Anything that is neither "%%" nor a "%s" with an argument left is copied as it stands. "%%"
// gives one "%", and its second "%" does not start a new conversion, so "%%s stays" becomes "%s
// stays" and uses up no argument.
TEST(EligibilityFormatText, FillsOnlyTheAllowedArguments) {
    const char *one[] = {"NXM 6.0-7321"};
    const char *two[] = {"NXM", "NXM"};
    struct Case {
        const char *format;
        const char *const *args;
        int maxArgs;
        const char *want;
    } cases[] = {
        {"Update to %s first.", one, 1, "Update to NXM 6.0-7321 first."},
        {"%s then %s", one, 1, "NXM 6.0-7321 then %s"},
        {"%s and %s and %s", two, 2, "NXM and NXM and %s"},
        {"no arguments %s", nullptr, 0, "no arguments %s"},
        {"%n%x%d%p %08.3f %", one, 1, "%n%x%d%p %08.3f %"},
        {"100%% sure, %s", one, 1, "100% sure, NXM 6.0-7321"},
        {"%%s stays", one, 1, "%s stays"},
        {"", one, 1, ""},
        {"trailing %", one, 1, "trailing %"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        char out[128];
        // Filled with non-zero bytes so that a missing terminator shows.
        memset(out, 'z', sizeof(out));
        updt::FormatText(out, sizeof(out), c.format, c.args, c.maxArgs);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(EligibilityFormatText, CutsToTheBuffer) {
    const char *arg[] = {"abcdefghij"};
    struct Case {
        size_t size;
        // The size includes the terminator. The full text has 12 characters: size 13 holds it,
        // size 12 loses the ">", and size 4 leaves room for "<ab". Sizes may not exceed the 64
        // bytes of out.
        const char *want;
    } cases[] = {
        {1, ""}, {4, "<ab"}, {12, "<abcdefghij"}, {13, "<abcdefghij>"}, {64, "<abcdefghij>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char out[64];
        memset(out, 'z', sizeof(out));
        updt::FormatText(out, c.size, "<%s>", arg, 1);
        EXPECT_STREQ(out, c.want);
        EXPECT_LT(strlen(out), c.size);
    }
}

}  // namespace
