/*
 * SIGKILL of the updater in the middle of a full upgrade: the updater is
 * killed as it starts one of its tools (the N-th call of cp, dd, tar, ...),
 * the state it leaves is checked, and a second run with the same patch must
 * complete the upgrade.
 */
#include <fstream>
#include <sstream>

#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Rig;

constexpr char kRealDir[] = "/usr/lib/fault-injection";
constexpr char kStateDir[] = "/run/fault-injection";

const char *const kTools[] = {"cp", "rm", "mkdir", "mv", "dd", "tar", "sync", "cksum", "mount", "umount"};

std::string HostBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* Wraps /usr/bin/<tool>: each call is journaled; the killAt-th call of the
 * tool killKey names kills the updater (its nearest ancestor of that name)
 * and fails; every other call runs the real tool.  Shell builtins only, so
 * the wrapper needs none of the tools it wraps. */
void WrapTools(appliance::Appliance &box, const std::string &killTool, int killAt) {
    for (const char *tool : kTools) {
        std::string real = std::string(kRealDir) + "/" + tool;
        box.WriteFile(real, HostBytes(std::string("/usr/bin/") + tool), 0755);
        std::string script =
            "#!/bin/sh\n"
            "s=" + std::string(kStateDir) + "\n"
            "c=0; [ -r $s/" + tool + ".count ] && read c < $s/" + tool + ".count\n"
            "c=$((c + 1)); echo $c > $s/" + tool + ".count\n"
            "echo \"" + tool + " $c\" >> $s/journal\n";
        if (tool == killTool) {
            script += "if [ $c -eq " + std::to_string(killAt) + " ]; then\n"
                      "  p=$PPID\n"
                      "  while [ \"$p\" -gt 1 ]; do\n"
                      "    read comm < /proc/$p/comm\n"
                      "    if [ \"$comm\" = updater ]; then kill -KILL $p; echo killed >> $s/journal; exit 1; fi\n"
                      "    n=1; while read k v; do [ \"$k\" = PPid: ] && n=$v; done < /proc/$p/status; p=$n\n"
                      "  done\n"
                      "fi\n";
        }
        script += "exec " + real + " \"$@\"\n";
        box.WriteFile(std::string("/usr/bin/") + tool, script, 0755);
    }
    box.MakeDir(kStateDir);
}

/* The calls of the wrapped tools in a good run of the default patch, in
 * order: rm 1, mkdir 1, dd 1-5 (flash backup), the flash write (no tool),
 * mkdir 2, mount 1 (/tmpRoot), rm 2, mkdir 3, cp 1-3 (System-Migration
 * copy), umount 1, mv 1-4 (payload staging), rm 3 (the backup removed). */
struct KillPoint {
    const char *tool;
    int call;
    const char *what;
    bool flashNew;    /* the flash holds the new images when it is killed */
    bool rootMounted; /* /tmpRoot is left mounted */
    const char *record; /* the progress record it leaves */
};

void PrintTo(const KillPoint &p, std::ostream *os) { *os << p.tool << ' ' << p.call << ", " << p.what; }

class FaultKill : public ::testing::TestWithParam<KillPoint>, public Rig {
protected:
    using Rig::Run; /* not testing::Test's */
    void SetUp() override { APPLIANCE_REQUIRE_FLASH(); }
};

/* A record "X:N" as the progress file holds it. */
bool WellFormedRecord(const std::string &record) {
    if (record.size() < 3 || record[1] != ':' || std::string("APCRS").find(record[0]) == std::string::npos) {
        return false;
    }
    size_t i = 2;
    if (record[i] == '-') ++i;
    if (i >= record.size()) return false;
    for (; i < record.size(); ++i) {
        if (record[i] < '0' || record[i] > '9') return false;
    }
    return true;
}

TEST_P(FaultKill, KilledRunLeavesWholeFilesAndTheNextRunCompletes) {
    const KillPoint &k = GetParam();
    SCOPED_TRACE(std::string(k.tool) + " " + std::to_string(k.call) + ": " + k.what);
    ASSERT_NO_FATAL_FAILURE(Boot());
    WrapTools(box_, k.tool, k.call);
    appliance::PatchSpec patch;
    auto r = Run(patch);
    std::string journal = box_.ReadFile(std::string(kStateDir) + "/journal");
    ASSERT_NE(journal.find("killed"), std::string::npos) << journal << Dump();
    EXPECT_EQ(r.exitStatus, 128 + 9) << r.err << Dump();

    /* What the killed run leaves: a whole progress record of the phase it
     * was in, whole key-value files, no temporary file beside them. */
    std::string record = appliance::ProgressRecord(box_.Progress());
    EXPECT_TRUE(WellFormedRecord(record)) << record;
    EXPECT_EQ(record, k.record) << Dump();
    for (const std::string &name : box_.ListDir("/tmp")) {
        EXPECT_EQ(name.find("update.message."), std::string::npos) << name;
        EXPECT_EQ(name.find("update.progress."), std::string::npos) << name;
    }
    std::string message = box_.ReadFile("/tmp/update.message");
    if (!message.empty()) {
        EXPECT_EQ(message.back(), '\n') << message;
    }
    ExpectFlash(k.flashNew);
    std::string mounts = box_.ReadFile(upgrade_e2e::kMountsAfter);
    EXPECT_EQ(mounts.find(" /tmpRoot ") != std::string::npos, k.rootMounted) << mounts;

    /* The operator starts the upgrade again (the patch unpacked anew); a
     * mount the killed run left is still there on a real appliance. */
    WrapTools(box_, "", 0);
    std::string again = patchDir_ + "/updater";
    if (k.rootMounted) {
        box_.Stub("/usr/sbin/premount", "", 0, "/bin/mkdir -p /tmpRoot && /bin/mount /dev/md0 /tmpRoot");
    }
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
    appliance::RunOptions opts;
    opts.recordProgress = true;
    opts.timeoutSeconds = 120;
    std::string line = std::string(k.rootMounted ? "/usr/sbin/premount && " : "") + again +
                       "; rc=$?; cat /proc/mounts > " + upgrade_e2e::kMountsAfter + "; exit $rc";
    auto second = box_.Run({"/bin/sh", "-c", line}, opts);
    history_ = box_.ProgressHistory();
    syslog_.clear();
    for (const auto &l : box_.Syslog()) syslog_.push_back(l.text);
    ASSERT_EQ(second.exitStatus, 0) << second.err << Dump();
    EXPECT_EQ(Last(), "R:0") << Dump();
    ExpectFlash(true);
    ExpectStaged(true);
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    ExpectNoMountsLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Points, FaultKill,
    ::testing::Values(KillPoint{"rm", 1, "before the flash backup", false, false, "P:20"},
                      KillPoint{"dd", 3, "in the middle of the flash backup", false, false, "P:35"},
                      KillPoint{"mkdir", 2, "after the flash write", true, false, "C:0"},
                      KillPoint{"mount", 1, "mounting the root partition", true, false, "C:0"},
                      KillPoint{"cp", 2, "copying the System-Migration images", true, true, "C:0"},
                      KillPoint{"umount", 1, "unmounting the root partition", true, true, "C:0"},
                      KillPoint{"mv", 2, "in the middle of the payload staging", true, false, "C:40"},
                      /* The success record is written before the backup goes:
                       * the upgrade is complete, b@ckup stays behind. */
                      KillPoint{"rm", 3, "removing the flash backup", true, false, "R:0"}),
    [](const ::testing::TestParamInfo<KillPoint> &p) {
        return std::string(p.param.tool) + std::to_string(p.param.call);
    });

/* The kill points above assume this order of tool calls. */
TEST(FaultKillSequence, GoodRunCallsTheToolsTheKillPointsAssume) {
    APPLIANCE_REQUIRE_FLASH();
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Boot());
    WrapTools(rig.box_, "", 0);
    auto r = rig.Run(appliance::PatchSpec{});
    ASSERT_EQ(r.exitStatus, 0) << r.err << rig.Dump();
    EXPECT_EQ(rig.box_.ReadFile(std::string(kStateDir) + "/journal"),
              "cksum 1\ncksum 2\ncksum 3\n" /* the images against checksum.vorl */
              "rm 1\nmkdir 1\ndd 1\ndd 2\ndd 3\ndd 4\ndd 5\nmkdir 2\nmount 1\nrm 2\nmkdir 3\n"
              "cp 1\ncp 2\ncp 3\numount 1\nmv 1\nmv 2\nmv 3\nmv 4\nrm 3\n");
    rig.ExpectFlash(true);
}

}  // namespace
