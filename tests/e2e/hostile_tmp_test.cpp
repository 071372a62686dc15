/* A local user (uid 1000 inside the simulated appliance) who got to the
 * updater's fixed names in /tmp first: a FIFO they hold open and never
 * read, their own pre-written file with their lock on it, a hard link to a
 * victim file, a symbolic link, a directory.  Each run must end by itself
 * with the result it has without the attack, leave root's own regular file
 * with one link holding the run's own final record (or nothing, for a
 * scratch file), the victims unchanged and the flash wholly old or wholly
 * new.  A directory holding a file cannot be removed: the run still ends as
 * it would, its writes there failing. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "appliance.h"
#include "eligibility_e2e_util.h"
#include "faults_e2e.h"
#include "upgrade_e2e.h"

namespace {

constexpr char kTmpVictim[] = "/tmp/victim"; /* root's, world-writable: linkable */
constexpr char kEtcVictim[] = "/etc/victim";
constexpr char kPrecious[] = "precious\n";
constexpr char kPlanted[] = "R:0:      \n";
/* An earlier run's failure record in root's own file. */
constexpr char kRootsOld[] = "P:-20:      \n";

/* What the attacker puts at a path (a shell command; "" for no attack) and
 * how they then hold it. */
struct Attack {
    const char *name;
    std::string (*plant)(const std::string &path);
    std::string (*hold)(const std::string &path);
    bool removable = true;  /* false: the name cannot be made root's file */
    bool rootsFile = false; /* root's own file (mode 0644) stands there first */
    uid_t uid = 1000;       /* whose process plants and holds */
};

std::string Nothing(const std::string &) { return ""; }

const Attack kAttacks[] = {
    {"none", Nothing, Nothing},
    {"fifo held open and never read", [](const std::string &p) { return "mkfifo -m 666 " + p; },
     [](const std::string &p) { return "exec 4<>" + p; }},
    {"own file with its lock held",
     [](const std::string &p) { return std::string("printf '") + kPlanted + "' > " + p; },
     [](const std::string &p) { return "exec 4<" + p + " && flock -x 4"; }},
    /* Root's file is readable to all: the lock they hold on it is not a
     * writer's, the run's records go to a new file put in its place. */
    {"roots file with their lock held", [](const std::string &) { return std::string(":"); },
     [](const std::string &p) { return "exec 4<" + p + " && flock -x 4"; }, true, true},
    /* A root process's lock is a writer's: the record is left out, the
     * file as it was (progress only). */
    {"roots file with a root process's lock held",
     [](const std::string &) { return std::string(":"); },
     [](const std::string &p) { return "exec 4<" + p + " && flock -x 4"; }, true, true, 0},
    {"hard link to a victim",
     [](const std::string &p) { return std::string("ln ") + kTmpVictim + " " + p; }, Nothing},
    {"symbolic link to a victim",
     [](const std::string &p) { return std::string("ln -s ") + kEtcVictim + " " + p; }, Nothing},
    {"directory", [](const std::string &p) { return "mkdir " + p; }, Nothing},
    /* What cannot be removed is a file that cannot be opened: its writes
     * fail, the run goes on to its usual end. */
    {"directory holding a file",
     [](const std::string &p) { return "mkdir " + p + " && : > " + p + "/x"; }, Nothing, false},
};

/* The attacker's shell line: plant, hold, tell the fixture, then wait, or
 * (racing) plant again and again whenever the name is free. */
std::string AttackerLine(const Attack &a, const std::string &path, bool racing) {
    std::string plant = a.plant(path);
    if (plant.empty()) return "";
    std::string hold = a.hold(path);
    std::string line = "set -e; " + plant + "; " + (hold.empty() ? "" : hold + "; ") + "echo >&3; ";
    if (!racing) return line + "exec sleep 1000";
    /* A few planters at once, to hit the moment between the run's removal
     * and its next write. */
    std::string loop = "while :; do { " + plant + "; } 2>/dev/null; done";
    return line + "set +e; (" + loop + ") & (" + loop + ") & " + loop;
}

enum class Run { Upgrade, VersionGate, Eligibility };

/* A run and what it leaves at one fixed name. */
struct Target {
    const char *name;
    Run run;
    const char *path;
    int wantStatus;
    const char *wantRecord; /* the progress record, the whole file, or nullptr: no file */
    bool progress;          /* wantRecord is a progress record ("R:0") */
    bool racing;            /* the run removes the name first: the attacker plants it again */
};

const Target kTargets[] = {
    {"upgrade progress", Run::Upgrade, "/tmp/update.progress", 0, "R:0", true, false},
    {"upgrade boot loader scratch", Run::Upgrade, "/tmp/imgbuff.tmp", 0, nullptr, false, false},
    {"version gate progress", Run::VersionGate, "/tmp/update.progress", 20, "A:-20", true, false},
    {"version gate message", Run::VersionGate, "/tmp/update.message", 20,
     "extramsg=\"Please upgrade to NXM 6.0-7321 first.\"\n", false, false},
    {"eligibility reason", Run::Eligibility, "/tmp/customized_reason", 0,
     "leading_note=NOTE\ncan_continue=yes\nreason=\n", false, true},
};

struct Case {
    const Target *target;
    const Attack *attack;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.target->name << ", " << c.attack->name; }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Target &t : kTargets)
        for (const Attack &a : kAttacks) {
            /* The racing planter cannot make root's file again. */
            if (t.racing && a.rootsFile) continue;
            /* A root holder costs every record its retries: one short run. */
            if (a.uid == 0 && (!t.progress || t.run != Run::VersionGate)) continue;
            cases.push_back({&t, &a});
        }
    return cases;
}

class HostileTmp : public ::testing::TestWithParam<Case>, public upgrade_e2e::Rig {};

TEST_P(HostileTmp, RunEndsAsWithoutTheAttackAndLeavesRootsOwnFile) {
    APPLIANCE_REQUIRE_FLASH();
    const Target &t = *GetParam().target;
    appliance::RunOptions opts;
    opts.timeoutSeconds = 60;
    opts.attacker = AttackerLine(*GetParam().attack, t.path, t.racing);
    opts.attackerUid = GetParam().attack->uid;
    ASSERT_TRUE(box_.WriteFile(kTmpVictim, kPrecious, 0666));
    ASSERT_TRUE(box_.WriteFile(kEtcVictim, kPrecious));
    if (GetParam().attack->rootsFile) {
        ASSERT_TRUE(box_.WriteFile(t.path, t.progress ? kRootsOld : "", 0644));
    }

    appliance::RunResult r;
    if (t.run == Run::Eligibility) {
        elig::BoxSetup s;
        s.addVolume1 = false; /* the rig has one */
        s.system = sys_;
        ASSERT_NO_FATAL_FAILURE(elig::Prepare(box_, s));
        r = box_.Run({std::string(elig::kPatchDir) + "/updater", "-p"}, opts);
    } else {
        appliance::PatchContents patch;
        patch.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
        if (t.run == Run::VersionGate) {
            sys_.major = 6;
            sys_.minor = 0;
            sys_.build = 7320;
        }
        ASSERT_NO_FATAL_FAILURE(Boot());
        patch_ = patch;
        ASSERT_TRUE(box_.InstallPatch(patch, upgrade_e2e::kPatchDir));
        r = box_.Run({upgrade_e2e::kUpdater}, opts);
        ExpectFlash(t.wantStatus == 0);
    }
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitStatus, t.wantStatus) << r.err;

    struct stat st;
    std::string host = box_.HostPath(t.path);
    if (!GetParam().attack->removable) {
        ASSERT_EQ(lstat(host.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << std::oct << st.st_mode;
    } else if (t.wantRecord == nullptr) {
        EXPECT_NE(lstat(host.c_str(), &st), 0) << t.path << " left";
    } else {
        ASSERT_EQ(lstat(host.c_str(), &st), 0) << t.path << " missing";
        EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        std::string content = box_.ReadFile(t.path);
        if (GetParam().attack->uid == 0) {
            EXPECT_EQ(content, kRootsOld); /* untouched */
        } else if (t.progress) {
            std::string record = appliance::ProgressRecord(content);
            EXPECT_EQ(record, t.wantRecord) << content;
            EXPECT_EQ(content.find_first_not_of(' ', record.size() + 1), std::string::npos)
                << content;
        } else {
            EXPECT_EQ(content, t.wantRecord);
        }
    }
    EXPECT_EQ(box_.ReadFile(kTmpVictim), kPrecious);
    EXPECT_EQ(box_.ReadFile(kEtcVictim), kPrecious);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileTmp, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<Case> &param) {
        return faults_e2e::Sanitize(
            (std::string(param.param.target->name) + " " + param.param.attack->name).c_str());
    });

}  // namespace
