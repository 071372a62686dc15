// `updater -p` in the simulated appliance: the drive database refresh and
// the drive finding, and all four findings together.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eligibility_e2e_util.h"
#include "test_util.h"

namespace {

using elig::BoxSetup;
using elig::ExpectSoft;
using elig::kLi;
using elig::Prepare;
using elig::RunCheck;

// Ends in a slash because file names are appended to it directly.
constexpr char kDbDir[] = "/var/lib/disk-compatibility/";
// Begins with the lower-case form of the model name that DriveSetup sets, so a change to one
// concerns the other.
constexpr char kDbName[] = "ns920+_host_v7";

/* A database whose HDX4000 drives lose support at build 42000. */
std::string DbEndingAt(const std::string &tag) {
    // The tags cut the builds into one interval more than there are tags. With the single tag
    // 42000, builds below it fall in the first interval, "support", and the rest in the second,
    // "not_support". The tag is pasted in without escaping.
    return R"({"disk_compatbility_info":{"HDX4*":{"default":{"nxm_ver":[")" + tag +
           R"("],"compatibility_interval":[{"compatibility":"support"},{"compatibility":"not_support"}]}}}})";
}
// No tags and one interval: every build is supported. Archive puts this text between single quotes
// in a shell line, so it must not contain one.
const std::string kAlwaysSupported =
    R"({"disk_compatbility_info":{"HDX4000":{"default":{"nxm_ver":[],"compatibility_interval":[{"compatibility":"support"}]}}}})";

// Sets up one drive from two sources, the storage cache under /run and the block device's sysfs
// entries. The model is padded with trailing spaces, while the databases name it without them.
// branded decides whether the drive is looked up at all: with "no" the check has nothing to report
// even on an unsupported model.
void AddDrive(appliance::Appliance &box, const std::string &name, bool branded) {
    const std::string cache = std::string("/run/vorlstorage/disks/") + name + "/";
    box.WriteFile(cache + "type", "sata\n");
    box.WriteFile(cache + "serial", "SN-" + name + "\n");
    box.WriteFile(cache + "is_bundle_drive", branded ? "yes\n" : "no\n");
    box.SysfsWrite("block/" + name + "/device/model", "HDX4000   \n");
    box.SysfsWrite("block/" + name + "/device/rev", "FW01\n");
}

BoxSetup DriveSetup() {
    BoxSetup s;
    s.system.extraInfo = {{"upnpmodelname", "NS920+"}};
    return s;
}

// The pair is copied only when the patch's version is higher than the installed one, or when none
// is installed. The findings place the simulated build from 42000 up to below 50000, so a database
// ending at 42000 reports the drive and one ending at 50000 does not. 4294967297 is 2^32 + 1: cut
// to 32 bits it would become 1, lose against 19 and wrongly stop the copy.
TEST(EligibilityDrives, DatabaseRefreshAndDriveFinding) {
    APPLIANCE_REQUIRE();
    struct Case {
        const char *name;
        std::string installedVersion; /* "" no installed pair */
        std::string installedDb;
        std::string patchVersion; /* "" no archive in the patch */
        std::string patchDb;
        bool branded;
        bool wantCopied;
        std::string want;
    } cases[] = {
        {"19 against 20: both copied, new data used", "19", kAlwaysSupported, "20",
         DbEndingAt("42000"), true, true, "DRIVES<br>"},
        {"20 against 20: nothing copied", "20", kAlwaysSupported, "20", DbEndingAt("42000"), true,
         false, ""},
        {"21 against 20: nothing copied", "21", kAlwaysSupported, "20", DbEndingAt("42000"), true,
         false, ""},
        {"nothing installed: copied", "", "", "20", DbEndingAt("42000"), true, true, "DRIVES<br>"},
        {"no archive: installed data used", "19", DbEndingAt("42000"), "", "", true, false,
         "DRIVES<br>"},
        {"still supported by the new build", "19", kAlwaysSupported, "20", DbEndingAt("50000"),
         true, true, ""},
        // The first interval would be "not_support", but its tag is passed
        // over: the build falls before 50000, in the second one.
        {"unreadable tag passed over in place", "19", kAlwaysSupported, "20",
         R"({"disk_compatbility_info":{"HDX4*":{"default":{"nxm_ver":["abc","50000"],)"
         R"("compatibility_interval":[{"compatibility":"not_support"},)"
         R"({"compatibility":"support"},{"compatibility":"not_support"}]}}}})",
         true, true, ""},
        {"not a branded drive: not asked", "19", kAlwaysSupported, "20", DbEndingAt("42000"), false,
         true, ""},
        // A database that cannot be replaced keeps its version number, so
        // the next refresh tries again.
        {"database copy fails: version kept", "19", "<dir>", "20", DbEndingAt("42000"), true, false,
         "DRIVES<br>"},
        {"unreadable patch version: pair skipped", "19", kAlwaysSupported, "x", DbEndingAt("42000"),
         true, false, ""},
        {"patch version beyond int range: copied", "19", kAlwaysSupported, "4294967297",
         DbEndingAt("42000"), true, true, "DRIVES<br>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        BoxSetup s = DriveSetup();
        // Without a patch version the setup keeps no database entries, which stands for a patch
        // without the archive.
        if (!c.patchVersion.empty()) {
            s.patch.diskCompatibility = {
                {std::string("disk-compatibility/") + kDbName + ".version", c.patchVersion + "\n"},
                {std::string("disk-compatibility/") + kDbName + ".db", c.patchDb}};
        }
        Prepare(box, s);
        box.MakeDir(kDbDir);
        if (!c.installedVersion.empty()) {
            box.WriteFile(std::string(kDbDir) + kDbName + ".version", c.installedVersion + "\n");
            // A directory under the database's name cannot be replaced by a file, which makes the
            // copy fail while the version file beside it stays writable.
            if (c.installedDb == "<dir>") {
                box.MakeDir(std::string(kDbDir) + kDbName + ".db");
            } else {
                box.WriteFile(std::string(kDbDir) + kDbName + ".db", c.installedDb);
            }
        }
        AddDrive(box, "sata1", c.branded);
        ExpectSoft(RunCheck(box), c.want);
        const std::string db = box.ReadFile(std::string(kDbDir) + kDbName + ".db");
        const std::string version = box.ReadFile(std::string(kDbDir) + kDbName + ".version");
        // Both files are compared with the patch's contents, since a new version number beside old
        // data would keep later refreshes from repairing it.
        if (c.wantCopied) {
            EXPECT_EQ(db, c.patchDb);
            EXPECT_EQ(version, c.patchVersion + "\n");
        } else if (c.installedDb != "<dir>") {
            EXPECT_EQ(db, c.installedDb);
        }
        if (!c.wantCopied) {
            EXPECT_EQ(version, c.installedVersion.empty() ? "" : c.installedVersion + "\n");
        }
        /* No temporary copies left behind. */
        for (const std::string &f : box.ListDir(kDbDir)) {
            EXPECT_TRUE(f == std::string(kDbName) + ".db" || f == std::string(kDbName) + ".version")
                << f;
        }
    }
}

// Both drives are unsupported, yet the finding appears once. The patch has no archive here, so the
// answer rests on the installed database, and the missing archive is only logged.
TEST(EligibilityDrives, FirstUnsupportedDriveEndsTheQuestions) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    BoxSetup s = DriveSetup();
    Prepare(box, s);
    box.MakeDir(kDbDir);
    box.WriteFile(std::string(kDbDir) + kDbName + ".db", DbEndingAt("42000"));
    AddDrive(box, "sata1", true);
    AddDrive(box, "sata2", true);
    ExpectSoft(RunCheck(box), "DRIVES<br>");
    EXPECT_TRUE(box.SyslogContains("DiskCompatibilityDB.tar does not exist"));
}

// Sets up one cause for each finding in a single run. The output is compared as one text, so the
// order is checked too: packages first, then FULL, DOC3 and finally DRIVES.
TEST(EligibilityDrives, AllFindingsInOrder) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    BoxSetup s = DriveSetup();
    // No other test here sets this size, and no other expects the FULL line.
    s.patch.packageextractsize = 1ll << 30;
    s.patch.diskCompatibility = {
        {std::string("disk-compatibility/") + kDbName + ".version", "20\n"},
        {std::string("disk-compatibility/") + kDbName + ".db", DbEndingAt("42000")}};
    Prepare(box, s);
    box.MakeDir(kDbDir);
    box.WriteFile("/var/packages/GlimCrate/enabled", "");
    box.WriteFile("/var/packages/BellHop/enabled", "");
    box.WriteFile("/var/packages/SheetApp/INFO", "version=\"2.9.1\"\n");
    AddDrive(box, "sata1", true);
    ExpectSoft(RunCheck(box), "INC:" + std::string(kLi) + "GlimCrate</li><br>NEVER:" +
                                  std::string(kLi) + "BellHop</li><br>FULL<br>DOC3<br>DRIVES<br>");
    EXPECT_TRUE(box.SyslogContains("Inform user or block update flow"));
}

}  // namespace

namespace {

/* A tar archive made on the host by the shell line make, run in a private
 * directory that holds the database pair as disk-compatibility/...; its
 * bytes. */
std::string Archive(const std::string &make) {
    // The directory lives only as long as this function, so the archive is returned as bytes and
    // not as a path.
    test_util::TempDir dir;
    const std::string d = dir.path();
    // set -e stops at the first failing command, so a broken step shows up as a nonzero status and
    // not as an incomplete archive. The version is 20 and the database is the one that supports
    // every build.
    const std::string line = "set -e; cd '" + d + "'; mkdir disk-compatibility; printf '20\\n' > " +
                             "disk-compatibility/" + kDbName + ".version; printf '%s' '" +
                             kAlwaysSupported + "' > disk-compatibility/" + kDbName + ".db; " +
                             make;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return test_util::ReadAll(d + "/a.tar");
}

/* Only the database members are taken from DiskCompatibilityDB.tar, into a
 * directory of the check's own: members named as the patch's own files
 * change nothing of the patch; a member with "..", an absolute name, a link
 * or a device node refuses the archive (the refresh is skipped, as for an
 * unreadable one), and nothing is written through it. */
TEST(EligibilityDrives, ArchiveGivesOnlyItsDatabaseMembers) {
    APPLIANCE_REQUIRE();
    // Relative names, parted by a space and left unquoted, so the shell passes them to tar as two
    // arguments.
    const std::string pair = std::string("disk-compatibility/") + kDbName + ".version " +
                             "disk-compatibility/" + kDbName + ".db";
    // tar normally strips a leading slash or a .. part, so -P is needed to keep such names. The
    // transform is anchored to the whole name x and leaves the database pair alone. For the hard
    // link, both names of one file go into the archive, and tar stores the second as a link to the
    // first. Making the device node needs the privilege to run mknod.
    struct Case {
        const char *name;
        std::string make; /* makes a.tar */
        bool refreshed;
    } cases[] = {
        {"the patch's own names beside the database",
         "printf x > checksum.vorl; printf x > zImage; tar -cf a.tar " + pair +
             " checksum.vorl zImage",
         true},
        {"a .. member", "printf x > x; tar -cf a.tar -P --transform 's,^x$,../x,' " + pair + " x",
         false},
        {"an absolute member",
         "printf x > x; tar -cf a.tar -P --transform 's,^x$,/etc/x,' " + pair + " x", false},
        {"a symbolic link",
         "ln -s /etc/victim disk-compatibility/other.db; tar -cf a.tar " + pair +
             " disk-compatibility/other.db",
         false},
        {"a hard link",
         "ln disk-compatibility/" + std::string(kDbName) +
             ".db disk-compatibility/other.db; tar -cf a.tar " + pair +
             " disk-compatibility/other.db",
         false},
        {"a device node",
         "mknod disk-compatibility/other.db c 1 3; tar -cf a.tar " + pair +
             " disk-compatibility/other.db",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        Prepare(box, DriveSetup());
        box.MakeDir(kDbDir);
        // The target of the archive's symbolic link, with known contents, so that a write through
        // the link would show.
        box.WriteFile("/etc/victim", "keep\n");
        // The checksums and file list are recorded before the archive is added, as the state the
        // patch must still have after the check.
        const std::string patchChecksums =
            box.ReadFile(std::string(elig::kPatchDir) + "/checksum.vorl");
        const std::vector<std::string> patchFiles = box.ListDir(elig::kPatchDir);
        ASSERT_TRUE(box.WriteFile(std::string(elig::kPatchDir) + "/DiskCompatibilityDB.tar",
                                  Archive(c.make)));
        // No findings are expected even after a refresh: no drive was added and the database
        // supports every build.
        ExpectSoft(RunCheck(box), "");
        // No database was installed beforehand, so its presence alone tells whether the refresh
        // took place. The log line must appear in exactly the opposite cases.
        EXPECT_EQ(box.Exists(std::string(kDbDir) + kDbName + ".db"), c.refreshed);
        EXPECT_EQ(box.SyslogContains("the database is not refreshed"), !c.refreshed);
        /* The patch as it was, nothing of the archive left in it or outside. */
        std::vector<std::string> files = box.ListDir(elig::kPatchDir);
        // The archive was added after the first listing, so its name has to go before the two
        // lists are compared.
        files.erase(std::remove(files.begin(), files.end(), "DiskCompatibilityDB.tar"),
                    files.end());
        EXPECT_EQ(files, patchFiles);
        EXPECT_EQ(box.ReadFile(std::string(elig::kPatchDir) + "/checksum.vorl"), patchChecksums);
        EXPECT_FALSE(box.Exists("/volume1/x"));
        EXPECT_FALSE(box.Exists("/etc/x"));
        EXPECT_EQ(box.ReadFile("/etc/victim"), "keep\n");
        // The link and device cases use this name. A refused archive must not leave even its
        // well-formed members behind, and this one must not arrive under any circumstances.
        EXPECT_FALSE(box.Exists(std::string(kDbDir) + "other.db"));
    }
}

}  // namespace
