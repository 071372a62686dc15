/* The command line of the real binary in the simulated appliance: option
 * errors, -h, -d on a running system, -l, the start-up lines. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "appliance.h"
#include "updater_main.h"
#include "vlibc_build.h"
#include "e2e/spine_e2e.h"

namespace {

using spine_e2e::Has;
using spine_e2e::Joined;
using spine_e2e::kUpdater;
using spine_e2e::UpdaterLog;

/* The log line of an option error, whole: the source name and line, then
 * the text. */
bool HasExactLine(const std::vector<std::string> &log, const std::string &text) {
    const std::regex head{R"(^updater_main\.cpp:[0-9]+ )"};
    for (const std::string &l : log) {
        std::smatch m;
        if (std::regex_search(l, m, head) && l.substr(m.length()) == text) return true;
    }
    return false;
}

TEST(SpineOptions, EveryOptionErrorLogsTheParsersAnswerWritesA21AndExits255) {
    APPLIANCE_REQUIRE();
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *wantLog;
    };
    const Case cases[] = {
        {"unknown letter", {"-z"}, "updater: invalid option [?]"},
        {"unknown letter after good ones", {"-x", "-s", "-q", "-h"}, "updater: invalid option [?]"},
        {"-f", {"-f", "x"}, "updater: invalid option [f]"},
        {"-b", {"-b", "x"}, "updater: invalid option [b]"},
        {"-f without its argument", {"-f"}, "updater: invalid option [?]"},
        {"-v without its argument", {"-g", "-v"}, "updater: invalid option [?]"},
        {"-k without its argument", {"-k"}, "updater: invalid option [?]"},
        {"-l without its argument", {"-l"}, "updater: invalid option [?]"},
        {"-r without its argument", {"-r"}, "updater: invalid option [?]"},
        {"-d without its argument", {"-d"}, "updater: invalid option [?]"},
        {"-a without its argument", {"-a"}, "updater: invalid option [?]"},
        {"-k foo", {"-k", "foo"}, "updater: invalid option for -k [pre/post]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        spine_e2e::Basic(box);
        std::vector<std::string> argv{kUpdater};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        appliance::RunResult r = box.Run(argv);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 255) << r.err;
        std::vector<std::string> log = UpdaterLog(box);
        EXPECT_TRUE(HasExactLine(log, c.wantLog)) << Joined(log);
        EXPECT_EQ(appliance::ProgressRecord(box.Progress()), "A:-21");
        EXPECT_EQ(box.Progress(), "A:-21:      ");
    }
}

TEST(SpineOptions, ProgressRecordIsNeverWrittenThroughAPlantedLink) {
    APPLIANCE_REQUIRE();
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        appliance::Appliance box;
        spine_e2e::Basic(box);
        if (!dangling) box.WriteFile("/etc/victim", "precious\n");
        box.Symlink("/etc/victim", "/tmp/update.progress");
        appliance::RunResult r = box.Run({kUpdater, "-z"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 255);
        EXPECT_EQ(box.ReadFile("/etc/victim"), dangling ? "" : "precious\n");
        /* The link made way for root's own file holding the record. */
        struct stat st;
        ASSERT_EQ(lstat(box.HostPath("/tmp/update.progress").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(box.Progress(), "A:-21:      ");
    }
}

TEST(SpineOptions, StartUpLinesComeFirst) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    spine_e2e::Basic(box);
    box.WriteFile("/var/log/vorlupdate.log", "2020/01/01 00:00:00\tolder run\n");
    appliance::RunResult r = box.Run({kUpdater, "-z"});
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    std::vector<std::string> log = UpdaterLog(box);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("updater_main.cpp:"), std::string::npos) << log.front();
    EXPECT_NE(log.front().find(" Start of the updater..."), std::string::npos) << log.front();
    std::string history = box.ReadFile("/var/log/vorlupdate.log");
    EXPECT_EQ(history.rfind("2020/01/01 00:00:00\tolder run\n", 0), 0u) << history;
    EXPECT_NE(history.find("\tStart of the update...\n"), std::string::npos) << history;
}

/* -h prints the usage (its text is UPDTPrintUsage's test), --version the
 * build, and nothing else of a run happens. */
TEST(SpineOptions, HelpAndVersionPrintAndDoNothingElse) {
    APPLIANCE_REQUIRE();
    char *text = nullptr;
    size_t size = 0;
    FILE *usage = open_memstream(&text, &size);
    ASSERT_NE(usage, nullptr);
    UPDTPrintUsage(usage, kUpdater);
    fclose(usage);
    const std::string wantUsage(text, size);
    free(text);
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{"-h", "-z"}, wantUsage},
        {{"--version", "-z"}, std::string("updater (") + VLIBCBuildVersion() + ")\n"},
        {{"-x", "--version"}, std::string("updater (") + VLIBCBuildVersion() + ")\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        appliance::Appliance box;
        spine_e2e::Basic(box);
        std::vector<std::string> argv = {kUpdater};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        appliance::RunResult r = box.Run(argv);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, c.want);
        EXPECT_FALSE(box.Exists("/tmp/update.progress"));
    }
}

TEST(SpineOptions, DiskCheckOnARunningSystemDoesNothingElse) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    spine_e2e::Basic(box);
    box.AddBlockDevice("/dev/md0", 32ull << 20, {{"etc.defaults/VERSION", "majorversion=\"6\"\n"}});
    appliance::RunResult r = box.Run({kUpdater, "-d", "/volume1"});
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_EQ(r.exitStatus, 255) << r.err;
    std::vector<std::string> log = UpdaterLog(box);
    ASSERT_EQ(log.size(), 2u) << Joined(log);
    EXPECT_NE(log[0].find("Start of the updater..."), std::string::npos);
    EXPECT_NE(log[1].find("updater_main.cpp:"), std::string::npos) << log[1];
    EXPECT_NE(log[1].find(" Bad parameters: is network install: 0"), std::string::npos) << log[1];
    EXPECT_FALSE(box.Exists("/tmpRoot"));
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));
    EXPECT_FALSE(box.Exists("/tmp/update.message"));
}

TEST(SpineOptions, LanguageLeavingTheTextsFolderIsRefused) {
    APPLIANCE_REQUIRE();
    struct Case {
        const char *language;
        bool refused;
    };
    const Case cases[] = {
        {"../../etc", true}, {"a/b", true}, {".hidden", true}, {"", false}, {"abcdefghij", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        appliance::Appliance box;
        spine_e2e::Basic(box);
        appliance::RunResult r = box.Run({kUpdater, "-l", c.language, "-h"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<std::string> log = UpdaterLog(box);
        EXPECT_EQ(Has(log, std::string("refuse language code [") + c.language + "], keep [enu]"),
                  c.refused)
            << Joined(log);
    }
}

TEST(SpineOptions, EligibilityCheckReadsTheTextsOfTheKeptLanguage) {
    APPLIANCE_REQUIRE();
    struct Case {
        std::vector<std::string> args;
        const char *wantFolder;
    };
    const Case cases[] = {
        {{"-p"}, "enu"},
        {{"-p", "-l", "abcdefghij"}, "abcdefg"},
        {{"-p", "-l", ""}, "enu"},
        {{"-l", "fre", "-p", "-l", "../../../etc"}, "fre"},
        {{"-p", "-l", "/etc"}, "enu"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantFolder);
        appliance::Appliance box;
        spine_e2e::Basic(box); /* no texts/ in the patch: the check names the file it wanted */
        std::vector<std::string> argv{kUpdater};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        appliance::RunResult r = box.Run(argv);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_NE(r.exitStatus, 0);
        std::vector<std::string> log = UpdaterLog(box);
        EXPECT_TRUE(Has(log, std::string("/volume1/upd@te/texts/") + c.wantFolder + "/strings"))
            << Joined(log);
    }
}

}  // namespace
