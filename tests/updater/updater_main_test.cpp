#include <gtest/gtest.h>

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "updater/updater_test_util.h"
#include "updater_main.h"
#include "updater_settings.h"

namespace {

using updater_test::LogCapture;

struct Parsed {
    int ret;
    UpdaterSettings settings;
    std::string log;
};

Parsed Parse(std::vector<std::string> args, bool emmc) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    optind = 0; /* full re-initialisation of getopt */
    opterr = 0;
    LogCapture log;
    p.ret = UPDTParseOptions(static_cast<int>(args.size()), argv.data(), emmc, &p.settings);
    p.log = log.Take();
    return p;
}

TEST(UPDTParseOptions, InvalidOptionsLogTheParsersAnswer) {
    struct Case {
        std::vector<std::string> args;
        const char *wantLog;
    };
    const Case cases[] = {
        {{"updater", "-z"}, "updater: invalid option [?]"},
        {{"updater", "--help"},
         "updater: invalid option [?]"}, /* the one long option is --version */
        {{"updater", "-f", "x"}, "updater: invalid option [f]"},
        {{"updater", "-b", "x"}, "updater: invalid option [b]"},
        {{"updater", "-v"}, "updater: invalid option [?]"}, /* argument missing */
        {{"updater", "-g", "-l"}, "updater: invalid option [?]"},
        {{"updater", "-k", "foo"}, "updater: invalid option for -k [pre/post]"},
        {{"updater", "-k", ""}, "updater: invalid option for -k [pre/post]"},
        {{"updater", "-x", "-k", "pre", "-q", "-h"}, "updater: invalid option [?]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        Parsed p = Parse(c.args, false);
        EXPECT_EQ(p.ret, kOptionsInvalid);
        EXPECT_NE(p.log.find(c.wantLog), std::string::npos) << p.log;
    }
}

TEST(UPDTParseOptions, SettingsFromOptions) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool emmc;
        int wantRet;
        const char *volume;
        const char *language;
        HookKind hook;
    };
    const Case cases[] = {
        {"defaults", {"updater"}, false, kOptionsOk, "/volume1", "enu", HookKind::None},
        {"help stops",
         {"updater", "-h", "-z"},
         false,
         kOptionsUsage,
         "/volume1",
         "enu",
         HookKind::None},
        {"version stops",
         {"updater", "-l", "fre", "--version", "-z"},
         false,
         kOptionsVersion,
         "/volume1",
         "fre",
         HookKind::None},
        {"volume named like the long option",
         {"updater", "-v", "--version"},
         false,
         kOptionsOk,
         "--version",
         "enu",
         HookKind::None},
        {"language cut to 7",
         {"updater", "-l", "abcdefghij"},
         false,
         kOptionsOk,
         "/volume1",
         "abcdefg",
         HookKind::None},
        {"empty language keeps enu",
         {"updater", "-l", ""},
         false,
         kOptionsOk,
         "/volume1",
         "enu",
         HookKind::None},
        {"language with slash refused",
         {"updater", "-l", "../../etc"},
         false,
         kOptionsOk,
         "/volume1",
         "enu",
         HookKind::None},
        {"language a/b refused",
         {"updater", "-l", "a/b"},
         false,
         kOptionsOk,
         "/volume1",
         "enu",
         HookKind::None},
        {"hidden language refused",
         {"updater", "-l", ".x"},
         false,
         kOptionsOk,
         "/volume1",
         "enu",
         HookKind::None},
        {"language kept",
         {"updater", "-l", "fre"},
         false,
         kOptionsOk,
         "/volume1",
         "fre",
         HookKind::None},
        {"volume cut to 31",
         {"updater", "-v", "/volume" + std::string(40, '9')},
         false,
         kOptionsOk,
         "/volume999999999999999999999999",
         "enu",
         HookKind::None},
        {"emmc -g after -v",
         {"updater", "-v", "/volume2", "-g"},
         true,
         kOptionsOk,
         "/tmp",
         "enu",
         HookKind::None},
        {"emmc -v after -g wins",
         {"updater", "-g", "-v", "/volume2"},
         true,
         kOptionsOk,
         "/volume2",
         "enu",
         HookKind::None},
        {"-g without emmc",
         {"updater", "-v", "/volume2", "-g"},
         false,
         kOptionsOk,
         "/volume2",
         "enu",
         HookKind::None},
        {"emmc -g after -d",
         {"updater", "-d", "/volume3", "-g"},
         true,
         kOptionsOk,
         "/tmp",
         "enu",
         HookKind::None},
        {"-r sets the volume",
         {"updater", "-r", "/volume4"},
         false,
         kOptionsOk,
         "/volume4",
         "enu",
         HookKind::None},
        {"post", {"updater", "-k", "post"}, false, kOptionsOk, "/volume1", "enu", HookKind::Post},
        {"pre wins over later post",
         {"updater", "-k", "pre", "-k", "post"},
         false,
         kOptionsOk,
         "/volume1",
         "enu",
         HookKind::Pre},
        {"pre wins over earlier post",
         {"updater", "-k", "post", "-k", "pre"},
         false,
         kOptionsOk,
         "/volume1",
         "enu",
         HookKind::Pre},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = Parse(c.args, c.emmc);
        EXPECT_EQ(p.ret, c.wantRet);
        EXPECT_STREQ(p.settings.volumePath, c.volume);
        EXPECT_STREQ(p.settings.language, c.language);
        EXPECT_EQ(p.settings.hook, c.hook);
    }
}

TEST(UPDTParseOptions, FlagsAndCopiedArguments) {
    Parsed p = Parse({"/volume1/upd@te/updater", "-x", "-s", "-i", "-p", "-a", "/tmpRoot", "-d",
                      "/volume5", "-r", "/volume6", "-g"},
                     false);
    ASSERT_EQ(p.ret, kOptionsOk);
    EXPECT_TRUE(p.settings.decompress);
    EXPECT_TRUE(p.settings.finalLetterS);
    EXPECT_TRUE(p.settings.smallUpdateMigration);
    EXPECT_TRUE(p.settings.eligibility);
    EXPECT_STREQ(p.settings.programPath, "/volume1/upd@te/updater");
    EXPECT_TRUE(p.settings.recoveryCheck);
    EXPECT_STREQ(p.settings.recoveryRoot, "/tmpRoot");
    EXPECT_TRUE(p.settings.diskVersionCheck);
    EXPECT_TRUE(p.settings.smallUpdate);
    EXPECT_TRUE(p.settings.groupUpdate);
    EXPECT_STREQ(p.settings.volumePath, "/volume6");

    Parsed refused = Parse({"updater", "-l", "../x"}, false);
    EXPECT_NE(refused.log.find("refuse language code [../x]"), std::string::npos) << refused.log;
}

TEST(UPDTPrintUsage, BannerThenTheUsageLinesInOrder) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    UPDTPrintUsage(out, "/volume1/upd@te/updater");
    fclose(out);
    std::string got(text, size);
    free(text);
    const std::string want =
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
        " -g: for group update\n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to VorlUpgrade.tar, default to mv hda1.tgz to "
        "VorlUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n"
        " -a: check the recover patch is available or not.\n"
        " -k: execute pre/post hook\n";
    size_t firstLineEnd = got.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos);
    EXPECT_EQ(got.substr(0, got.find(':')), "updater"); /* banner names the program */
    EXPECT_EQ(got.substr(firstLineEnd + 1), want);
}

}  // namespace
