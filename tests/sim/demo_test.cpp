#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliance.h"

using ::testing::HasSubstr;

namespace {

#ifdef APPLIANCE_DEMO_BINARY
struct DemoCase {
    const char *name;
    const char *args;
    const char *success; /* verdict text when the run went as the mode intends */
};

void PrintTo(const DemoCase &c, std::ostream *os) { *os << c.name; }

class DemoTest : public ::testing::TestWithParam<DemoCase> {};

/* The demo runs to its verdict in every mode and never reports a success it
 * did not see: its exit status follows what the upgrade run showed. */
TEST_P(DemoTest, RunsToAnHonestVerdict) {
    APPLIANCE_REQUIRE_FLASH();
    const DemoCase &c = GetParam();
    std::string out;
    FILE *p = popen((std::string(APPLIANCE_DEMO_BINARY) + " " + c.args + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_THAT(out, HasSubstr("What is simulated")) << out;
    EXPECT_THAT(out, HasSubstr("== Verdict ==")) << out;
    bool claimed = out.find(c.success) != std::string::npos;
    EXPECT_EQ(WEXITSTATUS(status), claimed ? 0 : 1) << out;
    if (claimed && std::string(c.args) != "--fail-flash") {
        EXPECT_THAT(out, HasSubstr("upgrade      exit status 0")) << out;
        EXPECT_THAT(out, HasSubstr("final progress record \"R:0\"")) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DemoTest,
    ::testing::Values(DemoCase{"Nor", "", "The upgrade completed: exit status 0 and progress R:0"},
                      DemoCase{"Emmc", "--emmc", "The upgrade completed: exit status 0 and progress R:0"},
                      DemoCase{"FailFlash", "--fail-flash",
                               "the flash was rolled back: every partition reads as before"}),
    [](const ::testing::TestParamInfo<DemoCase> &param) { return std::string(param.param.name); });
#endif

}  // namespace
