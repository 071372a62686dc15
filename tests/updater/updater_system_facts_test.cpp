// The system facts read at start-up: what a failed read logs appears where
// the fact is used (the database dump, the hook runner, the first look at
// the disk layout), not at the read, and the read leaves the error state as
// it found it.
#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "test_util.h"
#include "updater/updater_test_util.h"
#include "updater_capacity.h"
#include "updater_hook.h"
#include "updater_system_facts.h"
#include "updater_upgrade_tail.h"
#include "vlibc.h"

namespace {

using test_util::TempDir;
using updater_test::LogCapture;

// Steps on by one character after a hit, so overlapping matches would be counted too.
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each case reads the facts from an unusable VERSION and then plays two users of the build number,
// the database dump and the hooks. The read itself must stay quiet about VERSION and leave the
// error state alone; the complaint has to turn up in the log of each user that cannot work with
// the value.
TEST(SystemFacts, ABuildNumberThatCannotBeReadIsLoggedByItsUser) {
    struct Case {
        const char *name;
        const char *version; /* VERSION text; nullptr: none, "/": a directory */
        const char *libLine; /* what the read itself logs, or nullptr */
        bool hookReads;      /* the hooks' wider buffer takes it */
        uint32_t hookBuild;
    };
    // The last row separates the two users. Its twelve digits are too long for the record's own
    // readers, so the dump fails, yet the hooks can read them. As 123456789012 is above UINT32_MAX
    // (4294967295), the hooks get the clamped value and log no failure.
    const Case cases[] = {
        {"no record", nullptr, nullptr, false, 0},
        {"a directory", "/", "is not a regular file", false, 0},
        {"no buildnumber", "majorversion=\"7\"\n", nullptr, false, 0},
        {"too long for the record's readers", "buildnumber=\"123456789012\"\n", nullptr, true,
         UINT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string info = dir.Write("vorlinfo.conf", "support_emmc_boot=\"no\"\n");
        const std::string version = dir / "VERSION";
        if (c.version != nullptr && std::string(c.version) == "/") {
            // Writing a file below VERSION makes VERSION itself a directory.
            dir.Write("VERSION/x", "");
        } else if (c.version != nullptr) {
            dir.Write("VERSION", c.version);
        }

        UPDT_SYSTEM_FACTS facts;
        // Marks the error state with values no failed read would leave by chance: number, file
        // name and errno are all compared after the read.
        VLIBCErrSet(0x1234, "before.cpp", 7);
        errno = EPERM;
        std::string readLog;
        {
            // The block ends the capture and closes the log before the next one opens; googletest
            // allows one capture of stderr at a time.
            LogCapture log;
            UPDTSystemFactsRead(UPDT_SYSTEM_FACTS_SOURCE{version.c_str(), info.c_str(), nullptr},
                                &facts);
            readLog = log.Take();
        }
        EXPECT_EQ(readLog.find("VERSION"), std::string::npos) << readLog;
        EXPECT_EQ(VLIBCErrGet(), 0x1234u);
        EXPECT_STREQ(VLIBCErrGetFile(), "before.cpp");
        EXPECT_EQ(errno, EPERM);
        // A build number that could not be read is kept as an empty string, the twelve-digit one
        // included.
        EXPECT_STREQ(facts.buildNumber, "");

        std::string dumpLog;
        {
            LogCapture log;
            UPDTDumpDatabase(facts);
            dumpLog = log.Take();
        }
        EXPECT_NE(dumpLog.find("Failed to get build number"), std::string::npos) << dumpLog;
        EXPECT_NE(dumpLog.find("Failed to dump pgsql database."), std::string::npos) << dumpLog;
        if (c.libLine != nullptr) {
            // The library's complaint has to come before the user's. If it were missing, find
            // would give npos, which is not less than any position, so this check fails then as
            // well.
            EXPECT_LT(dumpLog.find(c.libLine), dumpLog.find("Failed to get build number"))
                << dumpLog;
        }
        /* The error state the failed read left is the read's again. */
        EXPECT_NE(VLIBCErrGet(), 0x1234u);

        std::string hookLog;
        uint32_t hookBuild = 0;
        {
            LogCapture log;
            hookBuild = UPDTHookBuildNumber(facts);
            hookLog = log.Take();
        }
        EXPECT_EQ(hookBuild, c.hookBuild);
        const std::string failed = "Failed to get buildnum from " + version;
        // The failure line names the VERSION path and is expected exactly in the cases where the
        // hooks cannot read the number.
        EXPECT_EQ(hookLog.find(failed) != std::string::npos, !c.hookReads) << hookLog;
        if (c.libLine != nullptr) {
            // One copy for this user: the hooks tell the read's complaint again although the dump
            // has already logged it, but do not repeat it themselves.
            EXPECT_EQ(Count(hookLog, c.libLine), 1u) << hookLog;
        }
    }
}

// The good case: one capture spans the read, the hooks and the dump, so a failure line from any of
// the three would show at the end.
TEST(SystemFacts, TheBuildNumberIsTheOneOfTheRecordGiven) {
    TempDir dir;
    const std::string info = dir.Write("vorlinfo.conf", "");
    const std::string version = dir.Write("VERSION", "buildnumber=\"41890\"\n");
    UPDT_SYSTEM_FACTS facts;
    LogCapture log;
    UPDTSystemFactsRead(UPDT_SYSTEM_FACTS_SOURCE{version.c_str(), info.c_str(), nullptr}, &facts);
    EXPECT_STREQ(facts.buildNumber, "41890");
    EXPECT_EQ(UPDTHookBuildNumber(facts), 41890u);
    /* Not older than the dump's build: nothing to dump, nothing logged. */
    UPDTDumpDatabase(facts);
    const std::string logged = log.Take();
    EXPECT_EQ(logged.find("Failed"), std::string::npos) << logged;
}

// A settings path that is a directory makes every look at it log one line, so counting the lines
// shows when each setting is read: one at the read, two at the first use of the layout, none at
// the second.
TEST(SystemFacts, TheLayoutIsToldOnceByItsFirstUser) {
    TempDir dir;
    dir.Write("info/x", ""); /* a model settings file that is a directory */
    const std::string info = dir / "info";
    const std::string version = dir.Write("VERSION", "buildnumber=\"41890\"\n");
    UPDT_SYSTEM_FACTS facts;
    std::string readLog;
    {
        LogCapture log;
        UPDTSystemFactsRead(UPDT_SYSTEM_FACTS_SOURCE{version.c_str(), info.c_str(), nullptr},
                            &facts);
        readLog = log.Take();
    }
    /* The eMMC flag is read where start-up always read it. */
    EXPECT_EQ(Count(readLog, "is not a regular file"), 1u) << readLog;
    std::string firstLog;
    {
        LogCapture log;
        const UPDT_CAPACITY_ENV env = UPDTCapacityEnv(facts);
        // Settings that cannot be read give the same layout as settings that say nothing: no raid,
        // system partition 1.
        EXPECT_FALSE(env.layout.raid);
        EXPECT_EQ(env.layout.systemPartition, 1);
        firstLog = log.Take();
    }
    /* ali_nxm and supportraid, in that order. */
    EXPECT_EQ(Count(firstLog, "is not a regular file"), 2u) << firstLog;
    // Started after the first user is done, so it sees just what a repeated request for the layout
    // logs.
    LogCapture again;
    (void)UPDTSystemLayout(facts);
    const std::string againLog = again.Take();
    EXPECT_EQ(againLog.find("is not a regular file"), std::string::npos) << againLog;
}

// Runs the settings through a successful read and checks the layout, the eMMC flag and the
// installer flag that come out.
TEST(SystemFacts, ModelSettingsAndInstaller) {
    struct Case {
        const char *name;
        const char *info;
        const char *initrd; /* made in the directory when not nullptr */
        bool makeInitrd;
        UPDT_PARTITION_LAYOUT layout;
        bool emmc;
        bool installer;
    };
    // A setting counts when its value is exactly "yes"; the capital in "Yes" leaves raid off. The
    // installer flag is set when an initrd path is given and nothing stands there. With no path
    // given (nullptr) it stays false.
    const Case cases[] = {
        {"plain", "", "initrd", true, {false, 1, 3}, false, false},
        {"ali raid emmc",
         "ali_nxm=\"yes\"\nsupportraid=\"yes\"\nsupport_emmc_boot=\"yes\"\n",
         "initrd",
         true,
         {true, 5, 7},
         true,
         false},
        {"not yes",
         "ali_nxm=\"no\"\nsupportraid=\"Yes\"\n",
         "initrd",
         true,
         {false, 1, 3},
         false,
         false},
        {"no initrd", "", "initrd", false, {false, 1, 3}, false, true},
        {"not a running installer", "", nullptr, false, {false, 1, 3}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string info = dir.Write("vorlinfo.conf", c.info);
        const std::string version = dir.Write("VERSION", "buildnumber=\"41890\"\n");
        // Kept in a named string because the source below takes a bare pointer into it.
        const std::string initrd = c.initrd != nullptr ? dir / c.initrd : "";
        // Rows that set makeInitrd must also name an initrd, since a std::string cannot be built
        // from nullptr.
        if (c.makeInitrd) dir.Write(std::string(c.initrd) + "/x", "");
        UPDT_SYSTEM_FACTS facts;
        UPDTSystemFactsRead(
            UPDT_SYSTEM_FACTS_SOURCE{version.c_str(), info.c_str(),
                                     c.initrd != nullptr ? initrd.c_str() : nullptr},
            &facts);
        const UPDT_PARTITION_LAYOUT &layout = UPDTSystemLayout(facts);
        EXPECT_EQ(layout.raid, c.layout.raid);
        EXPECT_EQ(layout.systemPartition, c.layout.systemPartition);
        EXPECT_EQ(layout.nextPartition, c.layout.nextPartition);
        EXPECT_EQ(facts.emmcBoot, c.emmc);
        EXPECT_EQ(facts.installer, c.installer);
    }
}

}  // namespace
