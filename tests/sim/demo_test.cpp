#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliance.h"

using ::testing::HasSubstr;

namespace {

#ifdef APPLIANCE_DEMO_BINARY
/* The demo runs to its verdict in every mode and never reports a success it
 * did not see: its exit status follows what the upgrade run showed. */
TEST(DemoTest, RunsToAnHonestVerdict) {
    APPLIANCE_REQUIRE_FLASH();
    struct Case {
        const char *args;
        const char *success; /* verdict text when the run went as the mode intends */
    };
    const Case cases[] = {
        {"", "The upgrade completed: exit status 0 and progress R:0"},
        {"--emmc", "The upgrade completed: exit status 0 and progress R:0"},
        {"--fail-flash", "the flash was rolled back: every partition reads as before"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        FILE *p = popen((std::string(APPLIANCE_DEMO_BINARY) + " " + c.args + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_THAT(out, HasSubstr("== Verdict ==")) << out;
        EXPECT_THAT(out, HasSubstr("What is simulated")) << out;
        bool claimed = out.find(c.success) != std::string::npos;
        EXPECT_EQ(WEXITSTATUS(status), claimed ? 0 : 1) << out;
        if (claimed && std::string(c.args) != "--fail-flash") {
            EXPECT_THAT(out, HasSubstr("upgrade      exit status 0")) << out;
            EXPECT_THAT(out, HasSubstr("final progress record \"R:0\"")) << out;
        }
    }
}
#endif

}  // namespace
