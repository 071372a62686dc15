// `updater -k post` in the simulated appliance.
#include <string>

#include <gtest/gtest.h>

#include "appliance.h"

namespace {

TEST(HooksPost, PostTableRunsItsEntryAndSucceeds) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    box.InstallUpdater("/usr/sbin/updater");
    for (bool withBuild : {true, false}) {
        SCOPED_TRACE(withBuild ? "with build number" : "without build number");
        box.SetSystemVersion({});
        if (!withBuild) box.WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
        appliance::RunResult r = box.Run({"/usr/sbin/updater", "-k", "post"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        int executed = 0;
        for (const auto &l : box.Syslog()) {
            executed += l.text.find("execute hook action for version: 0") != std::string::npos;
            EXPECT_EQ(l.text.find("post-hook of version"), std::string::npos) << l.text;
        }
        EXPECT_EQ(executed, 1);
        EXPECT_EQ(box.SyslogContains("Failed to get buildnum from /etc.defaults/VERSION"),
                  !withBuild);
    }
}

}  // namespace
