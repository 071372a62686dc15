/* -d in the installer environment: the system installed on a root partition
 * (an ext4 image on a loop device) against the patch on the volume, and
 * /tmpRoot unmounted afterwards whatever the outcome. */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appliance.h"
#include "e2e/spine_e2e.h"

namespace {

using spine_e2e::Has;
using spine_e2e::Joined;
using spine_e2e::UpdaterLog;

/* Runs the updater, then records whether /tmpRoot is still mounted. */
constexpr char kWrapper[] =
    "/volume1/upd@te/updater \"$@\"; rc=$?; "
    "grep ' /tmpRoot ' /proc/mounts > /tmp/mounts-after; exit $rc";

std::string InstalledVersion(int major, int minor, int build, const std::string &product) {
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
           std::to_string(minor) + "\"\nbuildphase=\"2\"\nproductversion=\"" + product +
           "\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
}

constexpr char kInstalledInfo[] = "unique=\"vorlane_alpine_nx218\"\n";

struct Installer {
    appliance::Appliance box;
    /* disk: files of the root partition (nullptr map: no root device). */
    Installer(const std::map<std::string, std::string> *disk,
              const std::string &patchVersion = spine_e2e::PatchVersion(), bool emmc = false) {
        appliance::SystemVersion running; /* the installer's own files */
        if (emmc) running.extraInfo.push_back({"support_emmc_boot", "yes"});
        box.SetSystemVersion(running);
        box.SetInstallerEnvironment(true);
        box.AddVolume(1, 64ull << 20);
        box.InstallUpdater(spine_e2e::kUpdater);
        if (!patchVersion.empty()) box.WriteFile("/volume1/upd@te/VERSION", patchVersion);
        if (disk) box.AddBlockDevice("/dev/md0", 32ull << 20, *disk);
    }
    appliance::RunResult Run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{"/bin/sh", "-c", kWrapper, "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        return box.Run(argv);
    }
};

TEST(SpineDiskCheck, InstalledSystemAgainstThePatch) {
    APPLIANCE_REQUIRE();
    const std::map<std::string, std::string> older = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "6.2.4")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> numeric = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> sameBuild = {
        {"etc.defaults/VERSION", InstalledVersion(7, 1, 42218, "7.1")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> newer = {
        {"etc.defaults/VERSION", InstalledVersion(7, 2, 50000, "7.2")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> ancient = {
        {"etc.defaults/VERSION", InstalledVersion(1, 0, 900, "1.0")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> oldBuild = {
        {"etc.defaults/VERSION", InstalledVersion(5, 0, 4000, "5.0")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> empty = {{"lost+found/.keep", ""}};

    const std::string patch = spine_e2e::PatchVersion(); /* 7.1-42218 */
    const std::string noVersion;

    struct Case {
        const char *name;
        const std::map<std::string, std::string> *disk;
        const std::string *patch;
        int wantStatus;
        const char *wantLog;     /* in the syslog, or nullptr */
        const char *wantHistory; /* "Upgrade from" line text, or nullptr: none */
    };
    const Case cases[] = {
        {"older system", &older, &patch, 0, "orgBuildNumber = 25556, newBuildNumber=42218",
         "Upgrade from version 6.2.4.25556 to version 7.1.42218"},
        {"older system without product version", &numeric, &patch, 0, nullptr,
         "Upgrade from version 6.2.2.25556 to version 7.1.42218"},
        {"same build passes in the installer", &sameBuild, &patch, 0, nullptr,
         "Upgrade from version 7.1.42218 to version 7.1.42218"},
        {"old build needs no intermediate release here", &oldBuild, &patch, 0, nullptr,
         "Upgrade from version 5.0.4000 to version 7.1.42218"},
        {"newer system", &newer, &patch, 10, "orgBuildNumber = 50000, newBuildNumber=42218",
         nullptr},
        {"major 1", &ancient, &patch, 13, "orgMajorVersion=1, patch version: 7", nullptr},
        {"no patch VERSION", &older, &noVersion, 7, "the file [/volume1/upd@te/VERSION]", nullptr},
        {"no system on the disk", &empty, &patch, 0, "fail to read company in /tmpRoot/", nullptr},
        {"no root device", nullptr, &patch, 5, "fail to mount root partition at /tmpRoot", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installer inst(c.disk, *c.patch);
        appliance::RunResult r = inst.Run({"-d", "/volume1"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        std::vector<std::string> log = UpdaterLog(inst.box);
        EXPECT_EQ(r.exitStatus, c.wantStatus) << r.err << Joined(log);
        if (c.wantLog) {
            EXPECT_TRUE(Has(log, c.wantLog)) << Joined(log);
        }
        std::string history = inst.box.ReadFile("/var/log/vorlupdate.log");
        if (c.wantHistory) {
            EXPECT_NE(history.find(std::string("\t") + c.wantHistory + "\n"), std::string::npos)
                << history;
        } else {
            EXPECT_EQ(history.find("Upgrade from version"), std::string::npos) << history;
        }
        EXPECT_TRUE(inst.box.Exists("/tmp/mounts-after"));
        EXPECT_EQ(inst.box.ReadFile("/tmp/mounts-after"), "") << "/tmpRoot left mounted";
        EXPECT_FALSE(inst.box.Exists("/tmp/update.message"));
    }
}

TEST(SpineDiskCheck, AlreadyMountedRootIsUsedAndUnmounted) {
    APPLIANCE_REQUIRE();
    const std::map<std::string, std::string> older = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "6.2.4")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    Installer inst(&older);
    appliance::RunResult r =
        inst.box.Run({"/bin/sh", "-c",
                      std::string("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot && ") + kWrapper,
                      "sh", "-d", "/volume1"});
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    std::vector<std::string> log = UpdaterLog(inst.box);
    EXPECT_EQ(r.exitStatus, 0) << r.err << Joined(log);
    EXPECT_TRUE(Has(log, "already mounted. dev=/dev/md0, path=/tmpRoot")) << Joined(log);
    EXPECT_EQ(inst.box.ReadFile("/tmp/mounts-after"), "");
}

TEST(SpineDiskCheck, RootPartitionFollowsTheModelsSystemPartition) {
    APPLIANCE_REQUIRE();
    /* No system array: partition 1 of the disk holds the installed system,
     * or partition 5 on ali_nxm models (partition 1 is then something else:
     * here a newer system that the check would refuse with 10). */
    const std::map<std::string, std::string> older = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "6.2.4")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    const std::map<std::string, std::string> newer = {
        {"etc.defaults/VERSION", InstalledVersion(7, 2, 50000, "7.2")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    struct Case {
        const char *name;
        bool ali;
        int wantStatus;
    };
    const Case cases[] = {{"partition 1", false, 10}, {"ali_nxm: partition 5", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installer inst(nullptr);
        if (c.ali) {
            appliance::SystemVersion running;
            running.extraInfo.push_back({"ali_nxm", "yes"});
            inst.box.SetSystemVersion(running);
        }
        inst.box.AddBlockDevice("/dev/sda1", 32ull << 20, newer);
        inst.box.AddBlockDevice("/dev/sda5", 32ull << 20, older);
        appliance::RunResult r = inst.Run({"-d", "/volume1"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        std::vector<std::string> log = UpdaterLog(inst.box);
        EXPECT_EQ(r.exitStatus, c.wantStatus) << r.err << Joined(log);
        EXPECT_EQ(inst.box.ReadFile("/tmp/mounts-after"), "") << "/tmpRoot left mounted";
    }
}

TEST(SpineDiskCheck, MountPointThatIsAFileGivesFive) {
    APPLIANCE_REQUIRE();
    const std::map<std::string, std::string> older = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "6.2.4")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    Installer inst(&older);
    inst.box.WriteFile("/tmpRoot", "not a directory");
    appliance::RunResult r = inst.Run({"-d", "/volume1"});
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    std::vector<std::string> log = UpdaterLog(inst.box);
    EXPECT_EQ(r.exitStatus, 5) << r.err << Joined(log);
    EXPECT_TRUE(Has(log, "fail to make directory :/tmpRoot")) << Joined(log);
    EXPECT_TRUE(Has(log, "fail to mount root partition at /tmpRoot")) << Joined(log);
    EXPECT_EQ(inst.box.ReadFile("/tmpRoot"), "not a directory");
}

TEST(SpineDiskCheck, DisableNcqScriptRunsFirstInTheInstaller) {
    APPLIANCE_REQUIRE();
    const std::map<std::string, std::string> older = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "6.2.4")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    for (int exitCode : {0, 3}) {
        SCOPED_TRACE(exitCode);
        Installer inst(&older);
        inst.box.WriteFile("/usr/vorl/etc/rc.d/J30DisableNCQ.sh",
                           "echo ran > /tmp/ncq-ran\nexit " + std::to_string(exitCode) + "\n",
                           0755);
        appliance::RunResult r = inst.Run({"-d", "/volume1"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(inst.box.ReadFile("/tmp/ncq-ran"), "ran\n");
        std::vector<std::string> log = UpdaterLog(inst.box);
        EXPECT_EQ(Has(log, "Disable NCQ done"), exitCode == 0) << Joined(log);
    }
}

TEST(SpineDiskCheck, EmmcGroupUpdateVolumeFollowsOptionOrder) {
    APPLIANCE_REQUIRE();
    const std::map<std::string, std::string> older = {
        {"etc.defaults/VERSION", InstalledVersion(6, 2, 25556, "6.2.4")},
        {"etc.defaults/vorlinfo.conf", kInstalledInfo}};
    struct Case {
        const char *name;
        bool emmc;
        std::vector<std::string> args;
        int wantStatus;
        const char *wantLog;
    };
    const Case cases[] = {
        /* -g after the volume: the patch is looked for under /tmp. */
        {"emmc, -g last", true, {"-d", "/volume1", "-g"}, 7, "the file [/tmp/upd@te/VERSION]"},
        {"emmc, -v after -g wins",
         true,
         {"-d", "/volume9", "-g", "-v", "/volume1"},
         0,
         "orgBuildNumber = 25556, newBuildNumber=42218"},
        {"no emmc, -g keeps the volume",
         false,
         {"-d", "/volume1", "-g"},
         0,
         "orgBuildNumber = 25556"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installer inst(&older, spine_e2e::PatchVersion(), c.emmc);
        appliance::RunResult r = inst.Run(c.args);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        std::vector<std::string> log = UpdaterLog(inst.box);
        EXPECT_EQ(r.exitStatus, c.wantStatus) << r.err << Joined(log);
        EXPECT_TRUE(Has(log, c.wantLog)) << Joined(log);
        EXPECT_EQ(inst.box.ReadFile("/tmp/mounts-after"), "");
    }
}

}  // namespace
