/* One full upgrade or hook run at a time: a second run started while the
 * first holds the run lock is refused before it touches anything; the
 * checks that only read are not. */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Upgrade;

constexpr char kSecondStatus[] = "/tmp/second.status";
constexpr char kRefusal[] = "another updater run holds /run/updater.lock, refuse to start";

/* The boot loader script of the first run (phase P, before any backup or
 * erase) starts the second one and keeps its exit status. */
std::string StartSecondRun(const std::string &args) {
    return std::string("#!/bin/sh\n") + upgrade_e2e::kUpdater + " " + args +
           " >/dev/null 2>&1\necho $? > " + kSecondStatus + "\n";
}

TEST_F(Upgrade, SecondRunWhileAnUpgradeRunsIsRefusedUnlessItOnlyReads) {
    struct Case {
        const char *name;
        const char *args;
        bool refused;
    };
    const Case cases[] = {
        {"full upgrade", "", true},
        {"pre hooks", "-k pre", true},
        {"post hooks", "-k post", true},
        {"eligibility check", "-p", false},
        {"recovery-copy check", "-a /", false},
    };
    ASSERT_NO_FATAL_FAILURE(Boot());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box_.SetFlash(layout_); /* a fresh chip holding the old images */
        appliance::PatchContents patch;
        patch.ubootScript = StartSecondRun(c.args);
        auto r = Run(patch);
        ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
        EXPECT_EQ(Last(), "R:0") << Dump();
        ExpectFlash(true);
        ExpectStaged(true);
        EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
        const std::string status = box_.ReadFile(kSecondStatus);
        EXPECT_EQ(Logged(kRefusal), c.refused) << Dump();
        if (c.refused) {
            EXPECT_EQ(status, "25\n");
            /* No record of the second run: the first one's A, P, C, R only. */
            EXPECT_EQ(Values('A'), (std::vector<int>{0, 10})) << Dump();
            for (const auto &h : history_) EXPECT_EQ(h.find(":-"), std::string::npos) << Dump();
        } else {
            EXPECT_NE(status, "25\n");
            EXPECT_FALSE(status.empty());
        }
        box_.RemoveFile(kSecondStatus);
    }
}

TEST_F(Upgrade, RunLockThatIsALinkRefusesTheRunBeforeAnything) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    box_.WriteFile("/etc/victim", "keep");
    box_.Symlink("/etc/victim", "/run/updater.lock");
    appliance::PatchContents patch;
    auto r = Run(patch);
    EXPECT_EQ(r.exitStatus, 25) << r.err << Dump();
    EXPECT_TRUE(Logged("fail to open run lock /run/updater.lock")) << Dump();
    EXPECT_TRUE(history_.empty()) << Dump();
    EXPECT_EQ(box_.ReadFile("/etc/victim"), "keep");
    ExpectFlash(false);
    ExpectStaged(false);
}

}  // namespace
