#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "updater_execute.h"

namespace {

TEST(UpdtExecute, ZeroOnlyWhenTheShellExitsWithZero) {
    struct Case {
        const char *command;
        int want;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"true && echo shell > /dev/null", 0},
        {"echo a | grep -q a", 0},
        {"exit 3", -1},
        {"exit 255", -1},
        {"false", -1},
        {"kill -KILL $$", -1},
        {"/nonexistent/vlibc-test-prog", -1},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command ? c.command : "(null)");
        EXPECT_EQ(UPDTExecute(c.command), c.want);
    }
}

TEST(UpdtExecute, CommandKeepsTheEnvironmentAndWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(setenv("UPDT_EXECUTE_TEST_VAR", "kept", 1), 0);
    std::string command =
        std::string("[ \"$UPDT_EXECUTE_TEST_VAR\" = kept ] && [ \"$(pwd -P)\" = '") + cwd + "' ]";
    EXPECT_EQ(UPDTExecute(command.c_str()), 0);
    unsetenv("UPDT_EXECUTE_TEST_VAR");
}

}  // namespace
