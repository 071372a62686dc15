/* The flag files in /tmp that decide the eligibility check's verdict count
 * only when root made them: each one planted by root keeps its meaning,
 * the same one planted by a local user (uid 1000) before the run is
 * ignored, and the check answers as it would without it. */
#include <gtest/gtest.h>

#include <string>

#include "eligibility_e2e_util.h"
#include "faults_e2e.h"

namespace {

constexpr char kOldReason[] = "can_continue=old\n";

/* What the check answers. */
enum class Verdict {
    Soft,      /* 0, the soft keys with an empty reason */
    RefusedDr, /* 62, the disaster-recovery reason */
    Untouched, /* 0, the old reason file left as it was (a passive cluster node) */
};

struct Row {
    const char *flag;
    const char *runsystemdr; /* "" leaves the key out */
    bool clusterSettings;    /* support_ha and runha "yes" */
    const char *rootFlag;    /* a flag root made as well ("" none) */
    Verdict byRoot;          /* the flag made by root */
    Verdict byOther;         /* the flag made by uid 1000: as without it */
};

const Row kRows[] = {
    {"/tmp/.skip_dr_upgrade_check", "yes", false, "", Verdict::Soft, Verdict::RefusedDr},
    {"/tmp/.systemdr.not.running", "yes", false, "", Verdict::Soft, Verdict::RefusedDr},
    {"/tmp/.systemdr.running", "no", false, "", Verdict::RefusedDr, Verdict::Soft},
    {"/tmp/.ha.running", "", false, "", Verdict::Untouched, Verdict::Soft},
    {"/tmp/.ha.not.running", "", true, "", Verdict::Soft, Verdict::Untouched},
    {"/tmp/ha_role_active", "", false, "/tmp/.ha.running", Verdict::Soft, Verdict::Untouched},
};

struct Case {
    const Row *row;
    bool byRoot;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.row->flag << (c.byRoot ? " by root" : " by uid 1000");
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Row &r : kRows) {
        cases.push_back({&r, true});
        cases.push_back({&r, false});
    }
    return cases;
}

class HostileFlags : public ::testing::TestWithParam<Case> {};

TEST_P(HostileFlags, CountOnlyWhenRootMadeThem) {
    APPLIANCE_REQUIRE();
    const Row &row = *GetParam().row;
    appliance::Appliance box;
    elig::BoxSetup s;
    if (row.clusterSettings) s.system.extraInfo = {{"support_ha", "yes"}};
    ASSERT_NO_FATAL_FAILURE(elig::Prepare(box, s));
    appliance::KeyValues conf;
    if (row.runsystemdr[0] != '\0') conf.push_back({"runsystemdr", row.runsystemdr});
    if (row.clusterSettings) conf.push_back({"runha", "yes"});
    if (!conf.empty()) {
        ASSERT_TRUE(box.SetKeyValues("/etc/vorlinfo.conf", conf));
    }
    if (row.rootFlag[0] != '\0') {
        ASSERT_TRUE(box.WriteFile(row.rootFlag, ""));
    }
    ASSERT_TRUE(box.WriteFile(elig::kReasonFile, kOldReason));
    appliance::RunOptions opts;
    opts.timeoutSeconds = 60;
    if (GetParam().byRoot) {
        ASSERT_TRUE(box.WriteFile(row.flag, ""));
    } else {
        opts.attacker = std::string("set -e; : > ") + row.flag + "; echo >&3; exec sleep 1000";
    }
    /* The check alone: what the flags say is cached in /tmp by whoever
     * asks first. */
    appliance::RunResult r = box.Run({std::string(elig::kPatchDir) + "/updater", "-p"}, opts);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_FALSE(r.timedOut);
    elig::Outcome o;
    o.exitStatus = r.exitStatus;
    o.reasonFile = box.Exists(elig::kReasonFile);
    o.raw = box.ReadFile(elig::kReasonFile);
    o.keys = elig::ParseKeyValues(o.raw);
    switch (GetParam().byRoot ? row.byRoot : row.byOther) {
        case Verdict::Soft:
            elig::ExpectSoft(o, "");
            break;
        case Verdict::RefusedDr:
            elig::ExpectRefused(o, "DR<br>");
            break;
        case Verdict::Untouched:
            EXPECT_EQ(o.exitStatus, 0);
            EXPECT_EQ(o.raw, kOldReason);
            break;
    }
    EXPECT_EQ(box.SyslogContains(std::string(row.flag) + " is not our own flag file"),
              !GetParam().byRoot);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFlags, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             return faults_e2e::Sanitize(
                                 (std::string(p.param.row->flag) +
                                  (p.param.byRoot ? " by root" : " by another user"))
                                     .c_str());
                         });

}  // namespace
