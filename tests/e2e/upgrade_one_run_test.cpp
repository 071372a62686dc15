/* One full upgrade or hook run at a time: a second run started while the
 * first holds the run lock is refused before it touches anything; the
 * checks that only read are not. */
#include <sys/stat.h>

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

/* What anybody put at the lock's name before the run (where /run lets
 * everybody make names), and a lock another user holds there for the whole
 * run, keep no upgrade or hook run out: the name is replaced by root's own
 * lock file, nothing is followed. */
TEST_F(Upgrade, RunLockPlantedOrHeldByAnotherUserKeepsNoRunOut) {
    constexpr char kLock[] = "/run/updater.lock";
    constexpr char kHold[] =
        "exec 4</run/updater.lock && flock -x 4 && echo >&3 && exec sleep 1000";
    struct Case {
        const char *name;
        const char *args;
        bool rootFile;       /* root's own file of mode 0644 at the name first */
        const char *planted; /* the attacker's line, "" for none */
    };
    const Case cases[] = {
        {"link to a victim", "", false, ""},
        {"another user's file, their lock held", "", false,
         "set -e; : > /run/updater.lock; exec 4</run/updater.lock; flock -x 4; echo >&3; "
         "exec sleep 1000"},
        {"root's readable file, their lock held", "", true, kHold},
        {"root's readable file, their lock held, pre hooks", "-k pre", true, kHold},
    };
    ASSERT_NO_FATAL_FAILURE(Boot());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box_.SetFlash(layout_);
        ASSERT_TRUE(box_.Chmod("/run", 01777));
        box_.RemoveFile(kLock);
        ASSERT_TRUE(box_.WriteFile("/etc/victim", "keep"));
        if (c.planted[0] == '\0') {
            ASSERT_TRUE(box_.Symlink("/etc/victim", kLock));
        }
        if (c.rootFile) {
            ASSERT_TRUE(box_.WriteFile(kLock, "", 0644));
        }
        attacker_ = c.planted;
        std::vector<std::string> args;
        if (c.args[0] != '\0') args = {"-k", "pre"};
        auto r = Run(appliance::PatchContents{}, args);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 0) << r.err << Dump();
        EXPECT_FALSE(Logged(kRefusal)) << Dump();
        if (args.empty()) {
            EXPECT_EQ(Last(), "R:0") << Dump();
            ExpectFlash(true);
        }
        struct stat st;
        ASSERT_EQ(lstat(box_.HostPath(kLock).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(box_.ReadFile("/etc/victim"), "keep");
    }
}

}  // namespace
