/*
 * Checks the library's error state, a code with the source file and line that set it, and
 * VLIBCErrorLogSet, which appends text to a log file. The log function doubles as a handy way to
 * cause a failure and then a success.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "vlibc.h"
#include "test_util.h"
#include "vlibc_log.h"

namespace {

using test_util::ReadAll;
using test_util::TempDir;

// A success does not clear the state, so code, file and line still describe the earlier failure.
// Callers must go by the return value first and read the state only after a failure.
TEST(ErrorState, FailureTripleSurvivesLaterSuccess) {
    TempDir dir;
    std::string log = dir.path() + "/x.log";
    ASSERT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
    const int line = VLIBCErrGetLine();
    ASSERT_EQ(VLIBCErrorLogSet(log.c_str(), "ok"), 0);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_STREQ(VLIBCErrGetFile(), "error_log_set.cpp");
    EXPECT_EQ(VLIBCErrGetLine(), line);
}

// Threads do not start under qemu-user on some hosts: suites named *Native
// run in the native builds only.
TEST(ErrorStateNative, IsPerThread) {
    VLIBCErrSet(ERR_OPEN_FAILED, "file_get_key_value.cpp", 42);
    std::thread other([] {
        // The new thread starts with code 0 although the main thread has already set one. The
        // value it then sets must not show up in the main thread after the join.
        EXPECT_EQ(VLIBCErrGet(), 0u);
        VLIBCErrSet(ERR_LOCK_FAILED, "x.cpp", 1);
    });
    other.join();
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_STREQ(VLIBCErrGetFile(), "file_get_key_value.cpp");
}

TEST(ErrorState, MacroRecordsBaseNameAndLine) {
    // The macro has to stay on the line directly below this one. Anything put between them, even a
    // comment, makes the expected number wrong.
    int line = __LINE__ + 1;
    VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBCErrGetFile(), "error_state_test.cpp");
    EXPECT_EQ(VLIBCErrGetLine(), line);
}

// A newline is added even to text that already ends in one, so "second\n" leaves an empty line
// behind it.
TEST(ErrorLogSet, CreatesAppendsAndAddsExactlyOneNewline) {
    TempDir dir;
    std::string log = dir.path() + "/x.log";
    ASSERT_EQ(VLIBCErrorLogSet(log.c_str(), "first"), 0);
    ASSERT_EQ(VLIBCErrorLogSet(log.c_str(), "second\n"), 0);
    EXPECT_EQ(ReadAll(log), "first\nsecond\n\n");
}

TEST(ErrorLogSet, FailuresSetTheirCodes) {
    TempDir dir;
    struct Case {
        const char *path;
        const char *text;
        uint32_t code;
    } cases[] = {
        {nullptr, "x", ERR_BAD_PARAMETERS},
        {"/tmp/x", nullptr, ERR_BAD_PARAMETERS},
        {"/nonexistent-dir/x.log", "x", ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        // A null path cannot be streamed as a C string, hence the substitute text.
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // State from the previous case would otherwise satisfy the code check by itself.
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCErrorLogSet(c.path, c.text), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_STREQ(VLIBCErrGetFile(), "error_log_set.cpp");
    }
}

}  // namespace
