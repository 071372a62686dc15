/*
 * Exercises the simulated appliance itself, so that tests built on it can rely on what it reports.
 * The usual path is to plant files, devices, volumes or stubs on an Appliance, run a shell script
 * in it, then compare the script's output with what the host side reads back through ReadFile,
 * Exists and the recorders. Files persist from one run to the next within one Appliance, while
 * captured syslog and progress history belong to the latest run. Tests skip or stop early through
 * the APPLIANCE_REQUIRE macros or an access check where the host lacks something they need.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliance.h"
#include "test_util.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the script inside the box. Failures come back in two places: err holds what the script
// printed, setupError what went wrong before it could start, which is why the checks print both.
appliance::RunResult Sh(appliance::Appliance &box, const std::string &script,
                        const appliance::RunOptions &opts = {}) {
    return box.Run({"/bin/sh", "-c", script}, opts);
}

/* A sleep whose command line is unique to this test process (other
 * worktrees may run the same test at the same time). */
std::string Sleeper() { return "sleep 987654." + std::to_string(getpid()); }

/* Everything of an appliance still present on the host: mounts, attached
 * loop devices and processes that name its directory or are our sleeper. */
std::vector<std::string> LeftOnHost(const std::string &base) {
    std::vector<std::string> left;
    std::istringstream info(test_util::ReadAll("/proc/self/mountinfo"));
    // A mount belongs to the appliance if its base directory appears anywhere in the line, as
    // mount point or as source.
    for (std::string line; std::getline(info, line);)
        if (line.find(base) != std::string::npos) left.push_back("mount: " + line);
    if (DIR *d = opendir("/sys/block")) {
        while (struct dirent *e = readdir(d)) {
            // Block devices without a loop/backing_file entry read as an empty string here, which
            // cannot contain the base path, so they drop out without a separate test.
            std::string backing =
                test_util::ReadAll(std::string("/sys/block/") + e->d_name + "/loop/backing_file");
            if (backing.find(base) != std::string::npos)
                left.push_back(std::string("loop: ") + e->d_name);
        }
        closedir(d);
    }
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            // atoi gives 0 for names that are not numbers, such as "self" or "meminfo", so only
            // process directories remain. The test's own process is left out.
            if (atoi(e->d_name) <= 0 || atoi(e->d_name) == getpid()) continue;
            std::string cmd = test_util::ReadAll(std::string("/proc/") + e->d_name + "/cmdline");
            // Arguments in cmdline are separated by NUL bytes. With blanks instead,
            // "sleep\0987654.42\0" becomes "sleep 987654.42 " and the text from Sleeper() can be
            // found in it.
            for (auto &c : cmd)
                if (c == '\0') c = ' ';
            if (cmd.find(base) != std::string::npos || cmd.find(Sleeper()) != std::string::npos)
                left.push_back(std::string("process ") + e->d_name + ": " + cmd);
        }
        closedir(d);
    }
    return left;
}

TEST(SandboxTest, ProgramSeesOnlyTheFixture) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    box.SetSystemVersion({});
    box.WriteFile("/tmp/seed", "seeded\n");
    box.WriteFile("/etc/vorlinfo.conf", "runha=\"no\"\n");
    // The commands are joined by semicolons, so the exit status is that of the last echo. Whether
    // the earlier steps worked shows only in their output, which is checked piece by piece below.
    auto r = Sh(box,
                "cat /etc.defaults/VERSION /tmp/seed /etc/vorlinfo.conf; echo dev: $(ls /dev);"
                " echo sys: $(ls /sys); test -d /initrd && echo initrd-present;"
                " echo from-inside > /tmp/out; echo probe > /etc/appliance-probe-file;"
                " echo env: $(env | sort | tr '\\n' ' ')");
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("majorversion=\"7\""));
    EXPECT_THAT(r.out, HasSubstr("seeded"));
    EXPECT_THAT(r.out, HasSubstr("runha=\"no\""));
    EXPECT_THAT(r.out, HasSubstr("initrd-present"));
    for (const char *node : {"null", "zero", "urandom", "log", "loop-control"})
        EXPECT_THAT(r.out, HasSubstr(node));
    EXPECT_THAT(r.out, Not(HasSubstr("vda")));         /* no host devices */
    // The unquoted $(ls /sys) turns newlines into blanks, and ls sorts, so the two directories
    // appear as "block class".
    EXPECT_THAT(r.out, HasSubstr("sys: block class")); /* only the fixture's sysfs tree */
    // The variables are sorted before they are joined, so this string also proves that nothing
    // sorts before PATH or between PATH and PWD. PWD=/ shows the default working directory.
    EXPECT_THAT(r.out, HasSubstr("env: PATH=/usr/sbin:/usr/bin:/sbin:/bin PWD=/"));
    EXPECT_EQ(box.ReadFile("/tmp/out"), "from-inside\n");
    EXPECT_EQ(box.ReadFile("/etc/appliance-probe-file"), "probe\n");
    // access() runs in the test process, so it looks at the host's /etc and not at the
    // appliance's.
    EXPECT_NE(access("/etc/appliance-probe-file", F_OK), 0) << "the write reached the host";
    EXPECT_EQ(box.ReadFile("/tmp/seed"), "seeded\n");
}

TEST(SandboxTest, InstallerEnvironmentHasNoInitrdAndHostFilesCanBeHidden) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    box.SetInstallerEnvironment(true);
    // Hides a program of the host from the appliance. The host's own file must survive, which the
    // last check of this test confirms.
    box.RemoveFile("/usr/bin/xz");
    // test sets $? to 1 for a missing path, so initrd=1 and xz=1 mean that both are absent.
    auto r = Sh(box, "test -e /initrd; echo initrd=$?; test -e /usr/bin/xz; echo xz=$?", {});
    EXPECT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    EXPECT_THAT(r.out, HasSubstr("initrd=1"));
    EXPECT_THAT(r.out, HasSubstr("xz=1"));
    EXPECT_FALSE(box.Exists("/usr/bin/xz"));
    // A host program that was not hidden still shows through.
    EXPECT_TRUE(box.Exists("/usr/bin/cksum"));
    EXPECT_EQ(access("/usr/bin/xz", F_OK), 0);
}

TEST(SandboxTest, SyslogLinesAreCapturedWithTheirPriority) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    // The build tree may lie under the host's /tmp, which the appliance
    // replaces: run a copy of the probe from inside.
    std::ifstream probeFile(appliance::Appliance::ProbeBinary(), std::ios::binary);
    std::stringstream probeBytes;
    probeBytes << probeFile.rdbuf();
    // A probe that could not be opened also ends up as an empty string, so this stops the test
    // before an empty program is planted.
    ASSERT_FALSE(probeBytes.str().empty());
    const std::string probe = "/usr/local/bin/appliance-probe";
    // The mode matters: the file is executed directly in the next step.
    box.WriteFile(probe, probeBytes.str(), 0755);
    auto r = box.Run({probe, "syslog", std::to_string(LOG_ERR),
                      "updater.cpp:12 Start of the updater...", "second line\n"});
    EXPECT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    // A second run with a single message. Its one line must replace the two lines of the run
    // before.
    auto r2 = Sh(box, "logger -u /dev/log -p daemon.info -t mytag 'from logger'");
    EXPECT_EQ(r2.exitStatus, 0) << r2.err;
    auto lines = box.Syslog();
    ASSERT_EQ(lines.size(), 1u) << "Syslog() holds the last run only";
    EXPECT_EQ(lines[0].priority, LOG_INFO);
    EXPECT_EQ(lines[0].facility, LOG_DAEMON);
    EXPECT_EQ(lines[0].tag, "mytag");
    EXPECT_EQ(lines[0].text, "from logger");
    // The same command again, because its lines were replaced by those of the logger run before
    // anyone looked at them.
    r = box.Run({probe, "syslog", std::to_string(LOG_ERR), "updater.cpp:12 Start of the updater...",
                 "second line\n"});
    lines = box.Syslog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].tag, "probe");
    EXPECT_EQ(lines[0].text, "updater.cpp:12 Start of the updater...");
    // The message was sent with a trailing newline, which the capture takes off.
    EXPECT_EQ(lines[1].text, "second line");
    EXPECT_TRUE(box.SyslogContains("Start of the updater"));
}

TEST(SandboxTest, BlockDeviceMountsUnderItsOwnName) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    box.AddBlockDevice("/dev/sda4", 32 << 20, {{"zImage", "old kernel"}, {"sub/dir/file", "x"}});
    // Joined by &&, so exit status 0 means that each step worked, the unmount included.
    auto r =
        Sh(box,
           "mkdir -p /tmp/bootmnt && mount /dev/sda4 /tmp/bootmnt && cat /tmp/bootmnt/zImage && "
           "echo && grep bootmnt /proc/mounts && echo new > /tmp/bootmnt/added && "
           "umount /tmp/bootmnt && cat /sys/block/sda/sda4/size");
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    EXPECT_THAT(r.out, HasSubstr("old kernel"));
    // The mount table must name the device the script asked for, not whatever backs it on the
    // host.
    EXPECT_THAT(r.out, HasSubstr("/dev/sda4 /tmp/bootmnt ext4 rw"));
    // sysfs gives sizes in 512-byte sectors: 32 << 20 is 33554432 bytes, and 33554432 / 512 =
    // 65536.
    EXPECT_THAT(r.out, HasSubstr("65536"));
    // "DEVICE:/path" reads a file from the device's own filesystem. The script has unmounted it by
    // now, so this shows that the write reached the device.
    EXPECT_EQ(box.ReadFile("/dev/sda4:/added"), "new\n");
    EXPECT_EQ(box.ReadFile("/dev/sda4:/sub/dir/file"), "x");
    EXPECT_FALSE(box.Exists("/dev/sda4:/missing"));
}

TEST(SandboxTest, VolumesHaveRealFreeSpaceAndKeepTheirFiles) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    appliance::VolumeOptions exact;
    // Free space is asked for exactly, and it is more than the 64 MiB passed as the size in the
    // next call; the statement below on blocks * bsize holds it to this figure.
    exact.freeBytes = 104857600;
    box.AddVolume(1, 64 << 20, exact);
    appliance::VolumeOptions usb;
    usb.location = "loc-usb";
    // Number 1 is used twice without a clash: with loc-usb the volume appears as
    // /volumeUSB1/usbshare instead of /volume1.
    box.AddVolume(1, 32 << 20, usb);
    appliance::VolumeOptions ro;
    ro.readOnly = true;
    box.AddVolume(2, 32 << 20, ro);
    // Planting works on a volume that is read-only for the program; the run can read this file but
    // must fail to add another.
    box.WriteFile("/volume2/seeded", "before\n");
    box.WriteFile("/volume1/upd@te/VERSION", "buildnumber=\"1\"\n");
    // The last command is meant to fail on the read-only volume. Its || branch prints ro-refused
    // and brings the exit status back to 0.
    auto r = Sh(box,
                "stat -f -c '%a %S' /volume1; grep -E ' /volume' /proc/mounts; cat "
                "/run/vorlstorage/volumetab;"
                " cat /volume1/upd@te/VERSION; echo payload > /volume1/VorlUpgrade.tar.gz;"
                " echo usb > /volumeUSB1/usbshare/f; cat /volume2/seeded; echo x > /volume2/y || "
                "echo ro-refused");
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    std::istringstream out(r.out);
    unsigned long long blocks = 0, bsize = 0;
    // The first output line holds the free blocks and the block size, for example 25600 and 4096,
    // whose product is 104857600.
    out >> blocks >> bsize;
    EXPECT_EQ(blocks * bsize, 104857600ull);
    // Device names follow the volume number: volume 1 is on /dev/md2 and volume 2 on /dev/md3.
    EXPECT_THAT(r.out, HasSubstr("/dev/md2 /volume1 ext4 rw"));
    EXPECT_THAT(r.out, HasSubstr("/dev/sdq1 /volumeUSB1/usbshare ext4 rw"));
    EXPECT_THAT(r.out, HasSubstr("/dev/md3 /volume2 ext4 ro"));
    EXPECT_THAT(r.out, HasSubstr("before\nro-refused"));
    EXPECT_THAT(r.out, HasSubstr("/dev/md2 /volume1 normal none loc-internal cnr-internal\n"));
    EXPECT_THAT(r.out,
                HasSubstr("/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-internal\n"));
    EXPECT_THAT(r.out, HasSubstr("buildnumber=\"1\""));
    EXPECT_EQ(box.ReadFile("/volume1/VorlUpgrade.tar.gz"), "payload\n");
    EXPECT_EQ(box.ReadFile("/volumeUSB1/usbshare/f"), "usb\n");
    EXPECT_TRUE(box.Exists("/volume1/upd@te/VERSION"));
    EXPECT_THAT(box.ListDir("/volume1/upd@te"), ::testing::ElementsAre("VERSION"));
    /* the second run sees what the first left, with the same free space */
    r = Sh(box, "cat /volume1/VorlUpgrade.tar.gz; stat -f -c '%a %S' /volume1");
    // The first run added files to this volume, yet the same 25600 free blocks are expected.
    EXPECT_THAT(r.out, HasSubstr("payload\n25600 4096"));
    /* a removal from a volume takes effect at the next run */
    box.RemoveFile("/volume1/VorlUpgrade.tar.gz");
    // The removal must be visible to the host side at once, before any run has carried it out.
    EXPECT_FALSE(box.Exists("/volume1/VorlUpgrade.tar.gz"));
    r = Sh(box, "test -e /volume1/VorlUpgrade.tar.gz; echo gone=$?");
    EXPECT_THAT(r.out, HasSubstr("gone=1"));
    // Asked again after the run, so that the file does not come back when the volume is put away.
    EXPECT_FALSE(box.Exists("/volume1/VorlUpgrade.tar.gz"));
}

TEST(SandboxTest, StubsRecordArgvExactly) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    // The arguments are the path, the text to print, the exit status and an extra shell line to
    // run.
    box.Stub("/sbin/sfdisk", "/dev/sda1 2048 4980480 fd\n", 3, "echo extra >&2");
    // Calls the stub once by full path and once through PATH. The second call is the last command,
    // so its status 3 becomes that of the run. Blanks, an empty argument and a newline are the
    // cases that a careless log would split or lose.
    auto r = Sh(box, "/sbin/sfdisk -l 'a b' ''; echo rc=$?; sfdisk \"$(printf 'x\\ny')\"");
    EXPECT_EQ(r.exitStatus, 3) << r.err << r.setupError;
    EXPECT_THAT(r.out, HasSubstr("/dev/sda1 2048 4980480 fd\nrc=3"));
    EXPECT_THAT(r.err, HasSubstr("extra"));
    using Argv = std::vector<std::string>;
    // Both calls are recorded with the full path as first element, even though the second was
    // typed as plain sfdisk.
    EXPECT_EQ(box.StubCalls("/sbin/sfdisk"),
              (std::vector<Argv>{{"/sbin/sfdisk", "-l", "a b", ""}, {"/sbin/sfdisk", "x\ny"}}));
    EXPECT_TRUE(box.StubCalls("/usr/bin/none").empty());
}

TEST(SandboxTest, ToolAndConfigurationHelpers) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    // Each row is disk, partition number, start, size and type. The stub joins the first two, so
    // {"/dev/sda", 1, 2048, 530082, "fd"} prints as "/dev/sda1 2048 530082 fd".
    box.StubSfdisk({{"/dev/sda", 1, 2048, 530082, "fd"}, {"/dev/sda", 3, 1333332, 100, "f"}});
    box.AddPackage("ReelBox", "2.3.4-1554");
    box.AddPackage("SheetApp", "2.9.1", false);
    box.SetServiceConfig("ldap-server", 2, "{\"pause\": \"yes\"}");
    auto r = Sh(box,
                "/sbin/sfdisk -l -uS -N1 /dev/sda; /sbin/sfdisk -l -uS -N3 /dev/sda; /sbin/sfdisk "
                "-l -uS -N2 "
                "/dev/sda; echo rc=$?; cat /var/packages/ReelBox/INFO; ls /var/packages/*/enabled;"
                " cat /run/vorlservice/service/ldap-server.cfg");
    EXPECT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    // Compared as a whole, so any stray output fails. Asking for partition 2, which has no row,
    // prints nothing and gives rc=1.
    EXPECT_EQ(r.out,
              "/dev/sda1 2048 530082 fd\n/dev/sda3 1333332 100 f\nrc=1\n"
              "package=\"ReelBox\"\nversion=\"2.3.4-1554\"\n/var/packages/ReelBox/"
              "enabled\n{\"pause\": \"yes\"}");
    // The call that found no partition is recorded as well.
    EXPECT_EQ(box.StubCalls("/sbin/sfdisk").size(), 3u);
    EXPECT_EQ(box.StubCalls("/sbin/sfdisk")[0],
              (std::vector<std::string>{"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sda"}));
}

TEST(SandboxTest, NothingIsLeftBehindAfterARun) {
    APPLIANCE_REQUIRE();
    // Kept outside the block because the last check needs the path after the appliance is
    // destroyed.
    std::string base;
    {
        appliance::Appliance box;
        base = box.BaseDir();
        box.AddBlockDevice("/dev/sda4", 16 << 20);
        box.AddVolume(1, 32 << 20);
        std::string why;
        // Flash is added only where the host supports it; without it the rest of the test still
        // applies.
        if (appliance::Appliance::Supported(true, &why)) box.SetFlash(appliance::DefaultNorFlash());
        /* leaves a mount, a background process and an open file behind */
        auto r = Sh(box,
                    "mkdir -p /tmp/bootmnt && mount /dev/sda4 /tmp/bootmnt && "
                    "(" +
                        Sleeper() + " </dev/null >/tmp/bootmnt/log 2>&1 &) ; echo started",
                    {.recordProgress = access("/dev/fuse", R_OK | W_OK) == 0});
        EXPECT_EQ(r.exitStatus, 0) << r.err << r.setupError;
        EXPECT_THAT(LeftOnHost(base), ::testing::IsEmpty());
        /* a run that times out is torn down the same way */
        auto t = Sh(box, "mount /dev/sda4 /tmp/bootmnt; " + Sleeper(), {.timeoutSeconds = 1});
        EXPECT_TRUE(t.timedOut);
        EXPECT_EQ(t.termSignal, SIGKILL);
        EXPECT_THAT(LeftOnHost(base), ::testing::IsEmpty());
        // Between runs the base directory must stay; it goes away with the Appliance object.
        struct stat st;
        EXPECT_EQ(stat(base.c_str(), &st), 0);
    }
    struct stat st;
    // With APPLIANCE_KEEP set in the environment the tree may stay, so the check is left out.
    if (!getenv("APPLIANCE_KEEP")) {
        EXPECT_NE(stat(base.c_str(), &st), 0) << "temporary tree left";
    }
}

TEST(SandboxTest, ExecFailureAndSignalsAreReported) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    auto r = box.Run({"/no/such/program"});
    // The value a shell also uses for a command that was not found.
    EXPECT_EQ(r.exitStatus, 127);
    EXPECT_THAT(r.err, HasSubstr("/no/such/program"));
    r = Sh(box, "kill -TERM $$");
    EXPECT_EQ(r.termSignal, SIGTERM);
    // A run ended by a signal has no exit status, so -1 stands in its place and termSignal tells
    // the cause.
    EXPECT_EQ(r.exitStatus, -1);
    // cat returns only at end of input, so reaching pwd shows that stdin is closed after the given
    // data.
    r = Sh(box, "cat; pwd", {.cwd = "/etc", .stdinData = "from stdin\n"});
    EXPECT_EQ(r.out, "from stdin\n/etc\n");
}

TEST(SandboxTest, EveryProgressRecordIsRecorded) {
    APPLIANCE_REQUIRE();
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "the progress recorder needs /dev/fuse";
    appliance::Appliance box;
    /* Records overwrite each other at offset 0, as the updater writes them;
     * one is written under flock like the updater's writer, after a pause. */
    const std::string script =
        "for r in 'A:0:      ' 'A:10:      ' 'P:0:      ' 'P:100:      '; do printf '%s' \"$r\" "
        "1<> /tmp/update.progress; done;"
        " sleep 0.3; flock /tmp/update.progress printf 'C:0:      ' 1<> /tmp/update.progress;"
        " printf 'R:0:      ' 1<> /tmp/update.progress; cat /tmp/update.progress";
    // Taken just before and after the run, as bounds for the time stamps of the records.
    auto before = std::chrono::steady_clock::now();
    auto r = Sh(box, script, {.recordProgress = true});
    auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    // The trailing colon and blanks are gone: "A:10:      " is recorded as "A:10".
    const std::vector<std::string> records = {"A:0", "A:10", "P:0", "P:100", "C:0", "R:0"};
    EXPECT_EQ(box.ProgressHistory(), records);
    /* Each record carries the time it was written, on the steady clock: in
     * order, within the run, the pause between P:100 and C:0 seen. */
    auto timeline = box.ProgressTimeline();
    ASSERT_EQ(timeline.size(), records.size());
    // Turns a clock reading into seconds as a double, the form in which the timeline holds its
    // times.
    auto seconds = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    for (size_t i = 0; i < timeline.size(); ++i) {
        SCOPED_TRACE(records[i]);
        EXPECT_EQ(timeline[i].record, records[i]);
        EXPECT_GE(timeline[i].monotonicSeconds, seconds(before));
        EXPECT_LE(timeline[i].monotonicSeconds, seconds(after));
        if (i) {
            EXPECT_GE(timeline[i].monotonicSeconds, timeline[i - 1].monotonicSeconds);
        }
    }
    // Entry 3 is P:100 and entry 4 is C:0; the script sleeps 0.3 seconds between them.
    EXPECT_GE(timeline[4].monotonicSeconds - timeline[3].monotonicSeconds, 0.3);
    // The script opens the file with <>, which does not truncate. Ten characters written over
    // twelve leave the last two blanks in place, so eight blanks follow "R:0:" and not six.
    EXPECT_EQ(r.out, "R:0:        "); /* the tail of the 12-character P:100 record */
    EXPECT_EQ(box.Progress(), "R:0:        ");
    EXPECT_EQ(appliance::ProgressRecord(box.Progress()), "R:0");
    /* without recording, the file behaves as a plain file and nothing is recorded */
    r = Sh(box, "rm /tmp/update.progress && printf 'A:-21:      ' > /tmp/update.progress");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(box.ProgressHistory().empty());
    EXPECT_EQ(appliance::ProgressRecord(box.Progress()), "A:-21");
}

TEST(SandboxTest, FlashPartitionsAreServedByTheSimulator) {
    APPLIANCE_REQUIRE_FLASH();
    appliance::Appliance box;
    auto layout = appliance::DefaultNorFlash();
    box.SetFlash(layout);
    // The loop prints the names in device order, so the expected text also fixes which number each
    // partition has; mtd1 is zImage, index 1 in the layout.
    auto r =
        Sh(box, "for i in 0 1 2 3 4 5; do cat /sys/class/mtd/mtd$i/name; done; cksum /dev/mtd1");
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    EXPECT_THAT(r.out,
                HasSubstr("RedBoot\nzImage\nrd.gz\nvendor\nRedBoot Config\nFIS directory\n"));
    std::string zimage = box.PartitionBytes("zImage");
    ASSERT_EQ(zimage.size(), layout.partitions[1].size);
    // The partition is read at its full size, which may exceed the planted data, so only the
    // leading part is compared.
    EXPECT_EQ(zimage.substr(0, layout.partitions[1].data.size()), layout.partitions[1].data);
    auto [crc, size] = appliance::Cksum(zimage);
    EXPECT_THAT(r.out, HasSubstr(std::to_string(crc) + " " + std::to_string(size) + " /dev/mtd1"));
    auto fis = box.FisEntries();
    ASSERT_GE(fis.size(), 6u);
    EXPECT_EQ(fis[1].name, "zImage");
    EXPECT_EQ(fis[1].flashBase, layout.partitions[1].offset);
    /* the chip is kept across runs; a queued fault fires in the next run only */
    box.FlashControl("fail-erase mtd1 1");
    r = Sh(box,
           "mtd_debug erase /dev/mtd1 0 65536 >/dev/null 2>&1; echo first=$?; mtd_debug erase "
           "/dev/mtd1 0 65536 >/dev/null 2>&1; echo second=$?");
    EXPECT_THAT(r.out, HasSubstr("first=1\nsecond=0"));
    // Erased flash reads as 0xff; 0x10000 is the same 65536 bytes that the script erased.
    EXPECT_EQ(box.PartitionBytes("zImage").substr(0, 0x10000), std::string(0x10000, '\xff'));
    EXPECT_FALSE(box.FlashJournal().empty());
}

TEST(SandboxTest, SmallTmpFillsUpAndIsCopiedBack) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    box.WriteFile("/tmp/seed", "from before");
    box.WriteFile("/tmp/gone", "removed by the run");
    // /tmp holds 1 << 20 = 1048576 bytes and head tries to write 2097152, so it must fail; the !
    // turns that failure into success and lets the chain go on. The partial file is then removed.
    auto r = Sh(box,
                "cat /tmp/seed && rm /tmp/gone && echo kept > /tmp/kept && "
                "! head -c 2097152 /dev/zero > /tmp/big 2>/dev/null && rm -f /tmp/big && "
                "df -k /tmp | tail -1",
                {.tmpBytes = 1 << 20});
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    EXPECT_THAT(r.out, HasSubstr("from before"));
    EXPECT_THAT(r.out, HasSubstr("tmpfs"));
    EXPECT_EQ(box.ReadFile("/tmp/kept"), "kept\n");
    // Deletions made in the small /tmp must be carried back as well, not only new files.
    EXPECT_FALSE(box.Exists("/tmp/gone"));
    EXPECT_FALSE(box.Exists("/tmp/big"));
    /* the next run without the option sees the same files */
    r = Sh(box, "cat /tmp/kept /tmp/seed");
    EXPECT_EQ(r.out, "kept\nfrom before");
}

}  // namespace

namespace {

TEST(SandboxTest, PlantedNamesAreWhatWasAskedForAndFailuresStopTheRun) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    ASSERT_TRUE(box.WriteFile("/tmp/victim", "v\n", 0666));
    ASSERT_TRUE(box.HardLink("/tmp/victim", "/tmp/second"));
    ASSERT_TRUE(box.MakeFifo("/tmp/fifo", 0620));
    ASSERT_TRUE(box.Symlink("/etc/nowhere", "/tmp/link"));
    ASSERT_TRUE(box.WriteFile("/tmp/theirs", "x"));
    ASSERT_TRUE(box.Chown("/tmp/theirs", 1000, 1000));
    // The columns are link count, octal mode, type and owner. /tmp/second shows 2 links because it
    // shares its file with /tmp/victim, and /tmp/theirs shows 644, the mode it gets when none is
    // given.
    auto r = Sh(box,
                "stat -c '%h %a %F %u' /tmp/second /tmp/fifo /tmp/theirs; readlink /tmp/link; "
                "stat -c '%a' /dev/null");
    ASSERT_TRUE(r.Ok()) << r.setupError << r.err;
    EXPECT_EQ(r.out,
              "2 666 regular file 0\n1 620 fifo 0\n1 644 regular file 1000\n/etc/nowhere\n666\n");
    EXPECT_GT(r.maxRssKiB, 0);

    /* A setter that cannot plant (the parent is a file) says so, and the
     * next run does not start on the wrong appliance. */
    EXPECT_FALSE(box.Symlink("/etc/x", "/tmp/victim/below"));
    EXPECT_FALSE(box.MakeFifo("/tmp/victim/fifo"));
    r = Sh(box, "true");
    // The script is just "true", so -1 can only mean that the run was never started.
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_THAT(r.setupError, HasSubstr("/tmp/victim/below"));
}

TEST(SandboxTest, AttackerRunsAsAnotherUserDuringTheRun) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    appliance::RunOptions opts;
    // A second script that runs as user 1000 beside the main one. It writes to descriptor 3 once
    // its files are in place, so the main script can read them. Opening the fifo with <> does not
    // wait for another process at the other end, and the final sleep keeps it open.
    opts.attacker =
        "id -u > /tmp/who && mkfifo /tmp/held && exec 4<>/tmp/held && echo >&3 && exec sleep 100";
    auto r = Sh(box, "cat /tmp/who; stat -c '%u %F' /tmp/held", opts);
    ASSERT_TRUE(r.Ok()) << r.setupError << r.err;
    EXPECT_EQ(r.out, "1000\n1000 fifo\n");
    /* An attacker that fails before it is ready fails the setup. */
    opts.attacker = "mkdir /no/such/dir && echo >&3";
    r = Sh(box, "true", opts);
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_THAT(r.setupError, HasSubstr("attacker"));
}

}  // namespace
