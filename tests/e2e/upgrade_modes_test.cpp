/* The variants of the full upgrade: noflashupdate, group update, small
 * update, extraction with -x, a staging that runs out of space half-way,
 * the database dump of old systems and the stop-reason reset of the
 * failure tail. */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Upgrade;

bool HasLetter(const std::vector<std::string> &history, char letter) {
    return std::any_of(history.begin(), history.end(),
                       [letter](const std::string &h) { return !h.empty() && h[0] == letter; });
}

TEST_F(Upgrade, NoFlashUpdateGoesStraightToThePayload) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.noflashupdate = true;
    auto r = Run(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_FALSE(HasLetter(history_, 'P')) << Dump();
    ASSERT_GE(history_.size(), 2u);
    EXPECT_EQ(history_[0], "A:0");
    EXPECT_EQ(history_[1], "C:0") << Dump();
    EXPECT_TRUE(Logged("==== Skip flash update ====")) << Dump();
    ExpectFlash(false);
    ExpectStaged(true);
    ExpectNoMountsLeft();
}

TEST_F(Upgrade, NoFlashUpdateFailureRollsNothingBack) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.noflashupdate = true;
    patch.hda1 = false;
    auto r = Run(patch);
    EXPECT_EQ(r.exitStatus, 26) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "C:-26");
    EXPECT_FALSE(HasLetter(history_, 'P')) << Dump();
    EXPECT_FALSE(Logged("skip recoverying")) << Dump();
    EXPECT_FALSE(Logged("UPDTRollBack")) << Dump();
    ExpectFlash(false);
    ExpectStaged(false);
    ExpectNoMountsLeft();
}

TEST_F(Upgrade, GroupUpdateSkipsAnalysisBackupsAndStaging) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.build = 41000; /* older than the system: the analysis would refuse it */
    auto r = Run(patch, {"-g"});
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0");
    EXPECT_FALSE(Logged("orgBuildNumber")) << Dump();
    EXPECT_FALSE(Logged("szCmd=[/bin/rm -rf")) << "no flash backup" << Dump();
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    ExpectFlash(true);
    ExpectStaged(false);
    EXPECT_FALSE(box_.Exists("/dev/md0:/.vorl/patch")) << "no System-Migration copy";
    ExpectNoMountsLeft();
}

/* The installed copy of the program, started by its own path, finds no
 * patch record beside it: whatever the mode, it ends as a missing record
 * ends the run and does nothing in that directory. */
TEST_F(Upgrade, ProgramStartedOutsideAPatchDirectoryDoesNothingThere) {
    constexpr char kInstalled[] = "/usr/sbin/updater";
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_TRUE(box_.InstallUpdater(kInstalled));
    const std::vector<std::string> before = box_.ListDir("/usr/sbin");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{}, 7}, {{"-g"}, 7}, {{"-r", "/volume1"}, 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "full upgrade" : c.args[0]);
        std::vector<std::string> argv{kInstalled};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = box_.Run(argv);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_TRUE(box_.SyslogContains("/usr/sbin holds no VERSION: not a patch directory"));
        EXPECT_EQ(box_.ListDir("/usr/sbin"), before);
        EXPECT_EQ(appliance::ProgressRecord(box_.ReadFile("/tmp/update.progress")),
                  "A:-" + std::to_string(c.status));
        ExpectFlash(false);
    }
}

TEST_F(Upgrade, SmallUpdateWritesTheFlashAndBringsTheSasTool) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.sasFwUpgradeTool = "#!/bin/sh\necho sas\n";
    box_.WriteFile("/volume1/sas_fw_upgrade_tool", "old tool");
    auto r = Run(patch, {"-r", "/volume1"});
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0");
    ExpectFlash(true);
    ExpectStaged(false);
    EXPECT_EQ(box_.ReadFile("/volume1/sas_fw_upgrade_tool"), patch.sasFwUpgradeTool);
    EXPECT_FALSE(box_.Exists("/dev/md0:/.vorl/patch")) << "only with -i";
    ExpectNoMountsLeft();
}

TEST_F(Upgrade, FinalLetterSAndExtraction) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    auto r = Run(patch, {"-x", "-s"});
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "S:0");
    ExpectStaged(true, true);
    std::string tar = box_.ReadFile("/volume1/VorlUpgrade.tar");
    EXPECT_NE(tar.find("usr/bin/hello"), std::string::npos) << "an uncompressed tar";
    EXPECT_NE(tar.find("echo new system"), std::string::npos);
    EXPECT_TRUE(box_.Exists("/volume1/upd@te/hda1.tgz")) << "extracted, not moved";
    ExpectNoMountsLeft();
}

/* The volume fills up half-way through the staging. */
TEST_F(Upgrade, StagingThatRunsOutOfSpaceTakesEverythingBack) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {{"moving the packages", {"-v", "/volume2"}},
                 {"extracting the system", {"-v", "/volume2", "-x"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        upgrade_e2e::Rig rig;
        rig.box_.AddVolume(2, 24ull << 20);
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        if (c.args.size() == 3) {
            patch.hda1Files["usr/share/big"] =
                std::string(32u << 20, 'z'); /* small archive, big tar */
        } else {
            patch.packages["Big.spk"] = std::string(32u << 20, 'z');
        }
        auto r = rig.Run(patch, c.args);
        EXPECT_EQ(r.exitStatus, 26) << r.setupError << r.err << rig.Dump();
        EXPECT_EQ(rig.Last(), "C:-26") << rig.Dump();
        rig.ExpectFlash(false);
        std::vector<std::string> left = rig.box_.ListDir("/volume2");
        left.erase(std::remove(left.begin(), left.end(), "lost+found"), left.end());
        EXPECT_TRUE(left.empty()) << "left on the volume: " << (left.empty() ? "" : left[0]);
        EXPECT_FALSE(rig.box_.Exists("/volume1/upd@te/b@ckup"));
        rig.ExpectNoMountsLeft();
    }
}

/* Systems before build 5874 get their database dumped; the script never
 * goes through a name placed in /tmp beforehand and is gone afterwards. */
TEST_F(Upgrade, DatabaseDumpOfOldSystems) {
    for (int build : {5000, 5874}) {
        SCOPED_TRACE(build);
        upgrade_e2e::Rig rig;
        rig.sys_.build = build;
        rig.box_.MakeDir("/volume1/@database/pgsql");
        rig.box_.Symlink("/volume1/@database/pgsql", "/var/services/pgsql");
        rig.box_.Stub("/usr/vorl/etc.defaults/rc.sysv/S20pgsql.sh", "", 0);
        rig.box_.Stub("/usr/bin/pg_dumpall", "", 0);
        rig.box_.WriteFile("/tmp/victim", "untouched");
        rig.box_.Symlink("/tmp/victim", "/tmp/.@DDPGDUMP.sh");
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        auto r = rig.Run(appliance::PatchContents{}, {"-g"}); /* old systems pass no version gate */
        EXPECT_EQ(r.exitStatus, 0) << r.setupError << r.err << rig.Dump();
        auto dumps = rig.box_.StubCalls("/usr/bin/pg_dumpall");
        if (build < 5874) {
            ASSERT_EQ(dumps.size(), 1u) << rig.Dump();
            EXPECT_EQ(dumps[0], (std::vector<std::string>{
                                    "/usr/bin/pg_dumpall", "-U", "postgres", "--disable-triggers",
                                    "-f", "/volume1/@database/pgsql/pgsql-32bit.sql"}));
            auto ctl = rig.box_.StubCalls("/usr/vorl/etc.defaults/rc.sysv/S20pgsql.sh");
            ASSERT_EQ(ctl.size(), 2u);
            EXPECT_EQ(ctl[0].at(1), "start");
            EXPECT_EQ(ctl[1].at(1), "stop");
        } else {
            EXPECT_TRUE(dumps.empty());
        }
        EXPECT_EQ(rig.box_.ReadFile("/tmp/victim"), "untouched");
        if (build < 5874) {
            EXPECT_FALSE(rig.box_.Exists("/tmp/.@DDPGDUMP.sh"));
        }
    }
}

/* The failure tail on build 7135 takes "nxm-upgrade" off the package
 * services' stop reasons; other services and other builds keep theirs. */
TEST_F(Upgrade, FailureTailResetsPackageStopReasonsOnBuild7135) {
    const std::string base = "/usr/vorl/etc/vorlservice.d/";
    const std::string over = "/usr/vorl/etc/vorlservice.override/";
    for (int build : {7135, 7136}) {
        SCOPED_TRACE(build);
        upgrade_e2e::Rig rig;
        rig.sys_.build = build; /* below 7321: the version gate fails the run */
        rig.box_.WriteFile(base + "pkgA.cfg", R"({"auto_start":"yes","type":"package"})");
        rig.box_.WriteFile(over + "pkgA.cfg", R"({"stop_reasons":["nxm-upgrade","user"],"x":"1"})");
        rig.box_.WriteFile(base + "pkgB.cfg", R"({"auto_start":"no","type":"package"})");
        rig.box_.WriteFile(over + "pkgB.cfg", R"({"stop_reasons":["nxm-upgrade"]})");
        rig.box_.WriteFile(base + "smbd.cfg", R"({"auto_start":"yes"})");
        rig.box_.WriteFile(over + "smbd.cfg", R"({"stop_reasons":["nxm-upgrade"]})");
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        auto r = rig.Run(appliance::PatchContents{});
        EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << rig.Dump();
        EXPECT_EQ(rig.Last(), "A:-20");
        std::string a = rig.box_.ReadFile(over + "pkgA.cfg");
        std::string b = rig.box_.ReadFile(over + "pkgB.cfg");
        std::string smbd = rig.box_.ReadFile(over + "smbd.cfg");
        EXPECT_NE(smbd.find("nxm-upgrade"), std::string::npos) << "not a package";
        if (build == 7135) {
            EXPECT_TRUE(rig.Logged("Start reset reason for v.7135 ")) << rig.Dump();
            EXPECT_EQ(a.find("nxm-upgrade"), std::string::npos) << a;
            EXPECT_NE(a.find("\"user\""), std::string::npos) << a;
            EXPECT_NE(a.find("\"x\""), std::string::npos) << a;
            EXPECT_EQ(b.find("nxm-upgrade"), std::string::npos) << b;
        } else {
            EXPECT_TRUE(rig.Logged("No need to reset reason for v.7136 ")) << rig.Dump();
            EXPECT_NE(a.find("nxm-upgrade"), std::string::npos);
            EXPECT_NE(b.find("nxm-upgrade"), std::string::npos);
        }
    }
}

}  // namespace
