/*
 * Tests how version records are read from disk, how an upgrade between two versions is allowed or
 * refused, and how numbers are parsed. The reading tests write small key="value" files into
 * temporary directories and compare the return value, the error number, a piece of the log and the
 * filled record. The upgrade tests skip the files and build their records with Sys and Patch, then
 * look at the log and message files the check writes. The tables lean on one rule throughout: the
 * combined version is major * 100 + minor % 100. Null arguments are tried separately, with a
 * marker in the error number that has to survive.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <string>

#include "updater/updater_test_util.h"
#include "updater_version.h"

namespace {

using updater_test::Exists;
using updater_test::LogCapture;
using updater_test::ReadAll;
using updater_test::TempDir;
using updater_test::WriteAll;

// A complete pair of system files; the failing rows below replace one of the two and keep the
// other, so the fault lies in a known place.
constexpr char kInfo[] = "unique=\"vorl_x86_ds420\"\nos_name=\"NXM\"\n";
constexpr char kVersion[] =
    "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"1\"\nproductversion=\"6.2.4\"\n"
    "buildnumber=\"25556\"\n";

/* A system root with the given files (nullopt: the file is absent). */
struct SysRoot {
    TempDir dir;
    SysRoot(std::optional<std::string> info, std::optional<std::string> version) {
        // The directory is made even when both files are absent, so those cases test a missing
        // file and not a missing directory.
        mkdir((dir / "etc.defaults").c_str(), 0755);
        if (info) WriteAll(dir / "etc.defaults/vorlinfo.conf", *info);
        if (version) WriteAll(dir / "etc.defaults/VERSION", *version);
    }
};

// Each row is a full system root. The company is read from vorlinfo.conf first, with error 8 when
// that fails; after it come the VERSION keys, with error 6. That is why a root with junk in both
// files reports 8. A missing product version is logged but does not fail the read.
TEST(UPDTGetSysVersion, ReadsValidatesAndReportsEachFault) {
    // Far longer than any sensible line, to show that a reader neither stops at it nor takes its
    // tail for a new key.
    const std::string longLine = "comment=\"" + std::string(100000, 'x') + "\"\n";
    // The length is passed because the text holds a zero byte, at which a plain C string would
    // end. The 18 bytes take in the literal's own terminator, so another zero byte stands right
    // before whatever is appended.
    const std::string junk("\x01\xff\xfe=\x00\x80garbage\n\n=\n", 18);
    struct Case {
        const char *name;
        std::optional<std::string> info;
        std::optional<std::string> version;
        int wantRet;
        int wantErr;
        const char *wantLog; /* a part of the log line, or nullptr */
        // Failing rows leave these fields out; they become zero and are not compared, because the
        // loop moves on after a failure.
        int32_t major, minor, combined, build, phase;
        const char *product;
        const char *osName;
    };
    // The rows work out the combined version at its edges. Minor 150 counts as 50, so 7 gives 750;
    // minor -1 gives 599. A combined value of 100 passes and 99 is refused. Numbers that fit their
    // field are clamped, as the row of nines shows with INT32_MAX, while text too long for the
    // field counts as a failed read, as with major 99999 or the 17 digits of build phase. Build
    // number 0 is refused, and so are an empty or non-numeric one, which parse to 0; -42 is
    // accepted.
    const Case cases[] = {
        {"complete", kInfo, kVersion, 0, 0, nullptr, 6, 2, 602, 25556, 1, "6.2.4", "NXM"},
        {"os name defaults to NXM", "unique=\"u\"\n", kVersion, 0, 0, nullptr, 6, 2, 602, 25556, 1,
         "6.2.4", "NXM"},
        {"no product version", kInfo,
         "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"25556\"\n", 0, 0,
         "fail to read porduct version in ", 6, 2, 602, 25556, 0, "", "NXM"},
        {"minor mod 100", kInfo,
         "majorversion=\"7\"\nminorversion=\"150\"\nbuildphase=\"0\"\nbuildnumber=\"9\"\n"
         "productversion=\"\"\n",
         0, 0, nullptr, 7, 150, 750, 9, 0, "", "NXM"},
        {"combined exactly 100", kInfo,
         "majorversion=\"1\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"1\"\n"
         "productversion=\"\"\n",
         0, 0, nullptr, 1, 0, 100, 1, 0, "", "NXM"},
        {"negative and clamped numbers", kInfo,
         "majorversion=\"6\"\nminorversion=\"-1\"\nbuildphase=\"9999999999999999\"\n"
         "buildnumber=\"-42\"\nproductversion=\"x\"\n",
         0, 0, nullptr, 6, -1, 599, -42, INT32_MAX, "x", "NXM"},
        {"junk and long lines around the keys", junk + longLine + kInfo, junk + longLine + kVersion,
         0, 0, nullptr, 6, 2, 602, 25556, 1, "6.2.4", "NXM"},
        {"no vorlinfo", std::nullopt, kVersion, -1, 8, "fail to read company in "},
        {"no unique", "os_name=\"NXM\"\n", kVersion, -1, 8, "fail to read company in "},
        {"empty unique", "unique=\"\"\n", kVersion, -1, 8, "fail to read company in "},
        {"no VERSION", kInfo, std::nullopt, -1, 6, "fail to read major version in "},
        {"no major", kInfo, "minorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\"3\"\n", -1, 6,
         "fail to read major version in "},
        {"major too long for its field", kInfo,
         "majorversion=\"99999\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\"3\"\n", -1, 6,
         "fail to read major version in "},
        {"no minor", kInfo, "majorversion=\"6\"\nbuildphase=\"1\"\nbuildnumber=\"3\"\n", -1, 6,
         "fail to read minor version in "},
        {"no build phase", kInfo, "majorversion=\"6\"\nminorversion=\"2\"\nbuildnumber=\"3\"\n", -1,
         6, "fail to read buildphase in "},
        {"build phase too long", kInfo,
         "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"12345678901234567\"\n"
         "buildnumber=\"3\"\n",
         -1, 6, "fail to read buildphase in "},
        {"no build number", kInfo, "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"1\"\n", -1,
         6, "fail to read buildnumber in "},
        {"key without =", kInfo,
         "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber\n", -1, 6,
         "fail to read buildnumber in "},
        {"build number 0", kInfo,
         "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\"0\"\n", -1, 6,
         "bad buildnumber or version of system in ["},
        {"empty build number", kInfo,
         "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\n", -1, 6,
         "bad buildnumber or version of system in ["},
        {"non-numeric build number", kInfo,
         "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\"abc\"\n", -1, 6,
         "bad buildnumber or version of system in ["},
        {"combined 99", kInfo,
         "majorversion=\"0\"\nminorversion=\"99\"\nbuildphase=\"1\"\nbuildnumber=\"5\"\n", -1, 6,
         "]: 5, 0, 99"},
        {"binary junk only", junk, junk, -1, 8, "fail to read company in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SysRoot root(c.info, c.version);
        UPDT_SYS_VERSION rec;
        rec.buildNumber = -7; /* stays on failure */
        int err = 0;
        LogCapture log;
        // The log capture has to be running before this call, since the lines are compared
        // afterwards.
        int ret = UPDTGetSysVersion(root.dir.path().c_str(), &rec, &err);
        std::string lines = log.Take();
        EXPECT_EQ(ret, c.wantRet);
        EXPECT_EQ(err, c.wantErr);
        if (c.wantLog) {
            EXPECT_NE(lines.find(c.wantLog), std::string::npos) << lines;
        }
        if (c.wantRet != 0) {
            // A failed read must not store a build number, even when the fault was found in the
            // number itself.
            EXPECT_EQ(rec.buildNumber, -7);
            continue;
        }
        EXPECT_EQ(rec.major, c.major);
        EXPECT_EQ(rec.minor, c.minor);
        EXPECT_EQ(rec.combined, c.combined);
        EXPECT_EQ(rec.buildNumber, c.build);
        EXPECT_EQ(rec.buildPhase, c.phase);
        EXPECT_STREQ(rec.productVersion, c.product);
        EXPECT_STREQ(rec.osName, c.osName);
    }
}

// Uses one root twice: first without VERSION, where the log has to name the full path, then with
// it, where a root path ending in a slash must work as well and the file's own os_name replaces
// the default.
TEST(UPDTGetSysVersion, NamesTheFilesAndTakesOwnOsName) {
    SysRoot root("unique=\"vorl_x\"\nos_name=\"NXMPro\"\n", std::nullopt);
    UPDT_SYS_VERSION rec;
    int err = 0;
    LogCapture log;
    EXPECT_EQ(UPDTGetSysVersion(root.dir.path().c_str(), &rec, &err), -1);
    std::string lines = log.Take();
    // The path in the log is the given root plus "/etc.defaults/VERSION", so the root is not
    // resolved or shortened.
    EXPECT_NE(
        lines.find("fail to read major version in " + root.dir.path() + "/etc.defaults/VERSION"),
        std::string::npos)
        << lines;

    WriteAll(root.dir / "etc.defaults/VERSION", kVersion);
    ASSERT_EQ(UPDTGetSysVersion((root.dir.path() + "/").c_str(), &rec, &err), 0);
    EXPECT_STREQ(rec.osName, "NXMPro");
    EXPECT_STREQ(rec.unique, "vorl_x");

    // A marker: a null root or record is refused with -1 and without touching the error number.
    // With a null error pointer the return value is the one sign of failure.
    err = 99;
    EXPECT_EQ(UPDTGetSysVersion(nullptr, &rec, &err), -1);
    EXPECT_EQ(UPDTGetSysVersion(root.dir.path().c_str(), nullptr, &err), -1);
    EXPECT_EQ(err, 99);
    EXPECT_EQ(UPDTGetSysVersion(root.dir.path().c_str(), &rec, nullptr), -1);
}

// Holds each key the patch reader asks for, once. The cases drop one key with Without, or drop it
// and append another value, so that the key does not stand there twice.
constexpr char kPatch[] =
    "unique=\"vorl_x86_ds420\"\nmajorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"0\"\n"
    "productversion=\"7.0\"\nbuildnumber=\"41890\"\nextractsize=\"351191\"\n"
    "packageextractsize=\"2048\"\nindexdbextractsize=\"17\"\nvorlhdpackimgextractsize=\"5\"\n";

std::string Without(const std::string &text, const std::string &key) {
    std::string out, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // The match is tied to the start of the line and includes the "=". Removing "extractsize"
        // therefore keeps "packageextractsize" and "indexdbextractsize", which merely end in that
        // name.
        if (line.rfind(key + "=", 0) != 0) out += line + "\n";
    }
    return out;
}

// Takes one key away per row. A missing unique gives error 9, the other required keys give 7, and
// a missing product version is logged while the read still succeeds. All four sizes are required.
TEST(UPDTGetPatchVersion, ReadsValidatesAndReportsEachFault) {
    // 127 digits still fit the size field and are clamped; the row with 128 digits is refused as
    // too long.
    const std::string huge = std::string(127, '9');
    struct Case {
        const char *name;
        std::optional<std::string> version;
        int wantRet;
        int wantErr;
        const char *wantLog;
    };
    // An empty VERSION is reported with the same line as an absent one. Major 0 with minor 0 makes
    // the combined version 0, below the limit of 100, and a build number of binary bytes parses to
    // 0, so both end in the "bad buildnumber" line.
    const Case cases[] = {
        {"complete", kPatch, 0, 0, nullptr},
        {"no VERSION", std::nullopt, -1, 7, "the file ["},
        {"empty VERSION", "", -1, 7, "the file ["},
        {"no unique", Without(kPatch, "unique"), -1, 9, nullptr},
        {"no major", Without(kPatch, "majorversion"), -1, 7, "Fail to read new major version"},
        {"no minor", Without(kPatch, "minorversion"), -1, 7, "Fail to read new minor version"},
        {"no phase", Without(kPatch, "buildphase"), -1, 7, "Fail to read new build phase"},
        {"no product", Without(kPatch, "productversion"), 0, 0, "Fail to read new product version"},
        {"no build", Without(kPatch, "buildnumber"), -1, 7, "Fail to read new build number"},
        {"no extract size", Without(kPatch, "extractsize"), -1, 7, "Fail to get patch size"},
        {"no package size", Without(kPatch, "packageextractsize"), -1, 7,
         "Fail to get package size"},
        {"no indexdb size", Without(kPatch, "indexdbextractsize"), -1, 7,
         "Fail to get indexdb size"},
        {"no hdpack size", Without(kPatch, "vorlhdpackimgextractsize"), -1, 7,
         "Fail to get vorlhdpack size"},
        {"extract size too long for its field",
         Without(kPatch, "extractsize") + "extractsize=\"" + std::string(128, '1') + "\"\n", -1, 7,
         "Fail to get patch size"},
        {"build 0", Without(kPatch, "buildnumber") + "buildnumber=\"0\"\n", -1, 7,
         "bad buildnumber or version of patch in ["},
        {"combined below 100", Without(kPatch, "majorversion") + "majorversion=\"0\"\n", -1, 7,
         "bad buildnumber or version of patch in ["},
        {"build binary junk", Without(kPatch, "buildnumber") + "buildnumber=\"\x01\x02\"\n", -1, 7,
         "bad buildnumber or version of patch in ["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Without a text no file is made, and the directory stays empty.
        if (c.version) WriteAll(dir / "VERSION", *c.version);
        UPDT_PATCH_VERSION rec;
        int err = 0;
        LogCapture log;
        int ret = UPDTGetPatchVersion(dir.path().c_str(), &rec, &err);
        std::string lines = log.Take();
        EXPECT_EQ(ret, c.wantRet);
        EXPECT_EQ(err, c.wantErr);
        if (c.wantLog) {
            EXPECT_NE(lines.find(c.wantLog), std::string::npos) << lines;
        }
        // Reached by the complete row and by the one without a product version, so the product
        // version is not compared here.
        if (ret == 0) {
            EXPECT_STREQ(rec.unique, "vorl_x86_ds420");
            EXPECT_EQ(rec.major, 7);
            EXPECT_EQ(rec.combined, 700);
            EXPECT_EQ(rec.buildNumber, 41890);
            EXPECT_EQ(rec.extractSize, 351191);
            EXPECT_EQ(rec.packageExtractSize, 2048);
            EXPECT_EQ(rec.indexExtractSize, 17);
            EXPECT_EQ(rec.hdpackImgExtractSize, 5);
        }
    }

    /* Sizes: huge values clamp, negative ones stay negative. */
    TempDir dir;
    // Both size keys are taken out before their new values are added. "-12x" has to give -12:
    // digits are read up to the first other character, and a negative size is not refused.
    WriteAll(dir / "VERSION", Without(Without(kPatch, "extractsize"), "packageextractsize") +
                                  "extractsize=\"" + huge + "\"\npackageextractsize=\"-12x\"\n");
    UPDT_PATCH_VERSION rec;
    int err = 0;
    ASSERT_EQ(UPDTGetPatchVersion(dir.path().c_str(), &rec, &err), 0);
    EXPECT_EQ(rec.extractSize, INT64_MAX);
    EXPECT_EQ(rec.packageExtractSize, -12);
}

// Two ways for VERSION to exist and still be refused with error 7: as a directory, and as a file
// whose owner may not read it.
TEST(UPDTGetPatchVersion, VersionMustBeAReadableRegularFile) {
    TempDir dir;
    mkdir((dir / "VERSION").c_str(), 0755);
    UPDT_PATCH_VERSION rec;
    int err = 0;
    LogCapture log;
    EXPECT_EQ(UPDTGetPatchVersion(dir.path().c_str(), &rec, &err), -1);
    EXPECT_EQ(err, 7);
    EXPECT_NE(log.Take().find("the file [" + dir.path() + "/VERSION]"), std::string::npos);

    TempDir other;
    WriteAll(other / "VERSION", kPatch);
    // Group and others keep their read bits. Root can open such a file all the same, so when the
    // tests run as root the refusal has to come from the mode and not from a failed open.
    chmod((other / "VERSION").c_str(), 0044); /* not readable by its owner */
    err = 0;
    EXPECT_EQ(UPDTGetPatchVersion(other.path().c_str(), &rec, &err), -1);
    EXPECT_EQ(err, 7);
}

// Builds a system record without files. An empty product version makes the log line use the
// numeric form, so the default suits rows that do not care about it; phase appears in that form
// alone.
UPDT_SYS_VERSION Sys(int32_t major, int32_t minor, int32_t build, const char *product = "",
                     int32_t phase = 0) {
    UPDT_SYS_VERSION s;
    s.major = major;
    s.minor = minor;
    // The same rule the file reader is tested for: major 5 and minor 2 give 502.
    s.combined = major * 100 + minor % 100;
    s.buildNumber = build;
    s.buildPhase = phase;
    snprintf(s.productVersion, sizeof(s.productVersion), "%s", product);
    return s;
}

UPDT_PATCH_VERSION Patch(int32_t major, int32_t build, const char *product = "7.0") {
    // Computes the combined version as for minor version 0, which fits the default product version
    // "7.0".
    UPDT_PATCH_VERSION p;
    p.major = major;
    p.combined = major * 100;
    p.buildNumber = build;
    snprintf(p.productVersion, sizeof(p.productVersion), "%s", product);
    return p;
}

// Feeds pairs of versions through the checks and looks at what each outcome leaves behind. Major
// versions come first (error 13), then the ladder of steps that must be installed before (error
// 20), then the build numbers (error 10). A ladder refusal writes the message file, an accepted
// upgrade writes one line to the upgrade log, and the other refusals write neither.
TEST(UPDTCheckUpgradePath, GateLadderAndLogLines) {
    struct Case {
        const char *name;
        UPDT_SYS_VERSION sys;
        UPDT_PATCH_VERSION patch;
        bool installer;
        bool allowSameBuild;
        int wantRet;
        int wantErr;
        const char *wantMessage; /* extramsg value, nullptr: no message file */
        const char *wantLogLine; /* upgrade log line text, nullptr: nothing logged */
    };
    // Rows are chosen so that two checks would refuse and the first must win: system build 100
    // with patch major 1 gives 13, not 20, and patch build 1 against 7000 gives 20, not 10. The
    // ladder's last edges are exact: build 5564 is sent to 5.2-5565, build 5565 to 6.0-7321, and
    // 7321 passes. The installer skips the ladder. An equal build passes in the installer or with
    // allowSameBuild, but an older one is refused even with both.
    const Case cases[] = {
        {"system major 1", Sys(1, 0, 9000), Patch(7, 41890), false, false, -1, 13, nullptr,
         nullptr},
        {"patch major 1 before the ladder", Sys(6, 0, 100), Patch(1, 41890), false, false, -1, 13,
         nullptr, nullptr},
        {"below 2.1", Sys(2, 0, 1000), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 2.1 first.", nullptr},
        {"below 4.3", Sys(4, 2, 3000), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 4.3 first.", nullptr},
        {"4.3 but below 5.0", Sys(4, 3, 4000), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 5.0 first.", nullptr},
        {"5.2 below build 5565", Sys(5, 2, 5564), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 5.2-5565 first.", nullptr},
        {"6.0 at build 7000", Sys(6, 0, 7000), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 6.0-7321 first.", nullptr},
        {"build 5565 takes the last rung", Sys(5, 2, 5565), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 6.0-7321 first.", nullptr},
        {"build 7320", Sys(6, 0, 7320), Patch(7, 41890), false, false, -1, 20,
         "Please upgrade to NXM 6.0-7321 first.", nullptr},
        {"ladder ignores the patch build", Sys(6, 0, 7000), Patch(7, 1), false, false, -1, 20,
         "Please upgrade to NXM 6.0-7321 first.", nullptr},
        {"build 7321 passes, numeric form", Sys(6, 0, 7321, "", 3), Patch(7, 41890, "7.0"), false,
         false, 0, 0, nullptr, "Upgrade from version 6.0.3.7321 to version 7.0.41890"},
        {"product version form", Sys(6, 2, 25556, "6.2.4"), Patch(7, 41890, "7.0"), false, false, 0,
         0, nullptr, "Upgrade from version 6.2.4.25556 to version 7.0.41890"},
        {"installer skips the ladder", Sys(2, 0, 1000, "2.0"), Patch(7, 41890), true, false, 0, 0,
         nullptr, "Upgrade from version 2.0.1000 to version 7.0.41890"},
        {"same build normal", Sys(7, 0, 41890), Patch(7, 41890), false, false, -1, 10, nullptr,
         nullptr},
        {"same build installer", Sys(7, 0, 41890), Patch(7, 41890), true, false, 0, 0, nullptr,
         "Upgrade from version 7.0.0.41890 to version 7.0.41890"},
        {"same build allowed", Sys(7, 0, 41890), Patch(7, 41890), false, true, 0, 0, nullptr,
         "Upgrade from version 7.0.0.41890 to version 7.0.41890"},
        {"older patch in the installer", Sys(7, 0, 41890), Patch(7, 41889), true, true, -1, 10,
         nullptr, nullptr},
    };
    // The line starts with date, time and a tab. The time itself changes from run to run, so just
    // its shape is checked.
    const std::regex stamp("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\t");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, so a file found or missing there is the work of this one
        // call.
        TempDir dir;
        std::string logPath = dir / "vorlupdate.log";
        std::string msgPath = dir / "update.message";
        int err = 0;
        LogCapture log;
        // Takes the paths of the log and message files as arguments, which keeps the test's output
        // in its own directory.
        int ret = UPDTCheckUpgradePathFiles(&c.sys, &c.patch, c.installer, c.allowSameBuild, &err,
                                            logPath.c_str(), msgPath.c_str());
        std::string lines = log.Take();
        EXPECT_EQ(ret, c.wantRet);
        EXPECT_EQ(err, c.wantErr);
        if (c.wantMessage) {
            EXPECT_EQ(ReadAll(msgPath), std::string("extramsg=\"") + c.wantMessage + "\"\n");
            // The log gives the combined value, for example 502 for system 5.2.
            EXPECT_NE(lines.find("orgNXMVersion=" + std::to_string(c.sys.combined)),
                      std::string::npos);
        } else {
            EXPECT_FALSE(Exists(msgPath));
        }
        if (c.wantLogLine) {
            std::string got = ReadAll(logPath);
            EXPECT_TRUE(std::regex_search(got, stamp)) << got;
            // Compares everything after the first tab up to the end of the file, so a second line
            // would fail too. With a product version the system is written as "6.2.4.25556";
            // without one, major, minor, phase and build make "6.0.3.7321".
            EXPECT_EQ(got.substr(got.find('\t') + 1), std::string(c.wantLogLine) + "\n");
        } else {
            EXPECT_FALSE(Exists(logPath));
        }
        if (c.wantErr == 13) {
            EXPECT_NE(lines.find("orgMajorVersion=" + std::to_string(c.sys.major) +
                                 ", patch version: " + std::to_string(c.patch.major)),
                      std::string::npos);
        }
        // Accepted upgrades and refusals for the build both get as far as comparing the build
        // numbers, so both must have logged the pair.
        if (c.wantErr == 10 || c.wantRet == 0) {
            EXPECT_NE(lines.find("orgBuildNumber = " + std::to_string(c.sys.buildNumber) +
                                 ", newBuildNumber=" + std::to_string(c.patch.buildNumber)),
                      std::string::npos)
                << lines;
        }
    }
}

TEST(UPDTCheckUpgradePath, NullArgumentsLeaveTheErrorNumber) {
    UPDT_SYS_VERSION s = Sys(7, 0, 1);
    UPDT_PATCH_VERSION p = Patch(7, 2);
    int err = 99;
    EXPECT_EQ(UPDTCheckUpgradePath(nullptr, &p, false, false, &err), -1);
    EXPECT_EQ(UPDTCheckUpgradePath(&s, nullptr, false, false, &err), -1);
    EXPECT_EQ(UPDTCheckUpgradePath(&s, &p, false, false, nullptr), -1);
    // Neither of the calls that were given err may have changed it.
    EXPECT_EQ(err, 99);
}

// Covers the parser the version numbers depend on: leading blanks and a sign are taken, reading
// stops at the first character that is no digit, and text without digits gives 0.
TEST(UPDTParseInt, LeadingDigitsClampedNeverOverflowing) {
    struct Case {
        const char *text;
        int32_t want32;
        int64_t want64;
    };
    // Each width clamps to its own range. 2147483648 is one above INT32_MAX, so the 32-bit result
    // stops at 2147483647 while the 64-bit one is exact; 9223372036854775808 is one above
    // INT64_MAX and clamps in both. The negative rows do the same at the lower end.
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"12abc", 12, 12},
        {" 7", 7, 7},
        {"-5", -5, -5},
        {"+9", 9, 9},
        {"-", 0, 0},
        {"2147483647", INT32_MAX, 2147483647},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"-2147483649", INT32_MIN, -2147483649LL},
        {"9223372036854775808", INT32_MAX, INT64_MAX},
        {"-99999999999999999999999", INT32_MIN, INT64_MIN},
        {"\xff\x01"
         "5",
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UPDTParseInt32(c.text), c.want32);
        EXPECT_EQ(UPDTParseInt64(c.text), c.want64);
    }
    // A null text counts as one without digits.
    EXPECT_EQ(UPDTParseInt32(nullptr), 0);
}

}  // namespace
