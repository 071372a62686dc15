// `updater -p` in the simulated appliance: the preamble and the hard rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eligibility_e2e_util.h"

namespace {

using elig::BoxSetup;
using elig::ExpectRefused;
using elig::ExpectSoft;
using elig::Outcome;
using elig::Prepare;
using elig::RunCheck;

// The flag /tmp/.ha.running without /tmp/ha_role_active is what makes this box a passive node;
// ActiveClusterNode in the helper header writes both. The run must end with status 0 before a rule
// is reached, so neither a refusal nor a soft answer may replace the reason file.
TEST(EligibilityPreamble, PassiveClusterNodeLeavesOldReasonAlone) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    BoxSetup s;
    s.system.build = 15000; /* would fail the minimum version and LDAP rules if they ran */
    Prepare(box, s);
    box.WriteFile("/tmp/.ha.running", "");
    // Seeding a line the check would not write itself is what lets the raw comparison below tell
    // an untouched file from a rewritten one.
    box.WriteFile(elig::kReasonFile, "can_continue=old\n");
    Outcome o = RunCheck(box);
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_EQ(o.raw, "can_continue=old\n");
}

// Each block gets its own appliance, because the cluster flags in /tmp and the reason file outlive
// a run and would otherwise decide the next block's result.
TEST(EligibilityPreamble, ClusterSettingsAndStringTable) {
    APPLIANCE_REQUIRE();
    {
        SCOPED_TRACE("settings say no cluster: marker created, check runs");
        appliance::Appliance box;
        BoxSetup s;
        // No cluster flag exists in /tmp yet, so the answer has to come from support_ha here
        // together with runha below. The check then stores it as /tmp/.ha.not.running.
        s.system.extraInfo = {{"support_ha", "yes"}};
        Prepare(box, s);
        box.SetKeyValues("/etc/vorlinfo.conf", {{"runha", "no"}});
        box.WriteFile(elig::kReasonFile, "can_continue=old\n");
        // An empty expected reason means status 0 with can_continue=yes and a reason key that is
        // present but empty, so this also proves that the seeded old file was replaced.
        ExpectSoft(RunCheck(box), "");
        EXPECT_TRUE(box.Exists("/tmp/.ha.not.running"));
        EXPECT_FALSE(box.Exists("/tmp/.ha.running"));
    }
    {
        SCOPED_TRACE("no string table for the language: 62 and no reason file");
        appliance::Appliance box;
        Prepare(box, BoxSetup{});
        box.WriteFile(elig::kReasonFile, "can_continue=old\n");
        // The seeded file must be gone afterwards: the old answer is dropped before the string
        // table is opened, and a failure there leaves no new one. A status of 62 therefore does
        // not imply that a reason file exists.
        Outcome o = RunCheck(box, {"-l", "xyz"});
        EXPECT_EQ(o.exitStatus, 62);
        EXPECT_FALSE(o.reasonFile);
        EXPECT_TRUE(box.SyslogContains("Failed to get strings! /volume1/upd@te/texts/xyz/strings"));
    }
    {
        SCOPED_TRACE("a second language is used when asked for");
        appliance::Appliance box;
        BoxSetup s;
        s.patch.languages = {"enu", "ger"};
        // Version 2.0 build 1000 fails the version rule, which forces a text out of the string
        // table. Without a refusal the reason would be empty and would not show that the ger table
        // could be read.
        s.system.build = 1000;
        s.system.major = 2;
        s.system.minor = 0;
        Prepare(box, s);
        ExpectRefused(RunCheck(box, {"-l", "ger"}), "NEV[NXM 2.1]");
    }
}

TEST(EligibilityH1, LadderTargetsAtTheirBoundaries) {
    APPLIANCE_REQUIRE();
    struct Case {
        int major, minor, build;
        std::string osName;
        std::string want; /* empty: passes */
    } cases[] = {
        {2, 0, 1000, "NXM", "NEV[NXM 2.1]"},       // 200
        {2, 1, 1000, "NXM", "NEV[NXM 4.3]"},       // 201
        {4, 2, 3000, "NXM", "NEV[NXM 4.3]"},       // 402
        {4, 3, 3000, "NXM", "NEV[NXM 5.0]"},       // 403
        {4, 99, 3000, "NXM", "NEV[NXM 5.0]"},      // 499
        {5, 2, 5564, "NXM", "NEV[NXM 5.2-5565]"},  // 502, B 5564
        {5, 2, 5565, "NXM", "NEV[NXM 6.0-7321]"},  // 502, B 5565
        {6, 0, 7320, "NXM", "NEV[NXM 6.0-7321]"},  // 600, B 7320
        {6, 0, 7320, "VorlOS", "NEV[VorlOS 6.0-7321]"},
        {6, 0, 7321, "NXM", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "-" +
                     std::to_string(c.build) + " " + c.osName);
        appliance::Appliance box;
        BoxSetup s;
        s.system.major = c.major;
        s.system.minor = c.minor;
        s.system.build = c.build;
        // The name in the message comes from the running system, which the VorlOS row proves: with
        // the same version and build as the row before it, only the name in the reason changes.
        s.system.osName = c.osName;
        Prepare(box, s);
        Outcome o = RunCheck(box);
        if (c.want.empty()) {
            ExpectSoft(o, "");
        } else {
            ExpectRefused(o, c.want);
            EXPECT_TRUE(box.SyslogContains("Version not enough"));
        }
    }
}

// The text is filled in by plain replacement: the first %s becomes the version, %% becomes a
// single %, and other conversions stay as they are. So "%n%x%s%s%p%d%%" turns into "%n%xNXM
// 2.1%s%p%d%", with the second %s kept. Handing the text to a printf-style function would read
// arguments that were not passed.
TEST(EligibilityH1, TextsFromThePatchAreNeverFormats) {
    APPLIANCE_REQUIRE();
    struct Case {
        const char *name;
        std::string text; /* "" with remove: key left out */
        bool remove;
        std::string wantRefused; /* empty: the soft stage overwrites */
    } cases[] = {
        {"missing text: empty reason, soft stage overwrites", "", true, ""},
        {"conversions and extra %s are kept as text", "%n%x%s%s%p%d%%", false,
         "%n%xNXM 2.1%s%p%d%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        BoxSetup s;
        s.system.major = 2;
        s.system.minor = 0;
        s.system.build = 1000;
        if (c.remove) {
            // BoxSetup has already put the NEV marker for this key into stringOverrides, so the
            // case depends on the removal winning over that override.
            s.patch.removeStrings = {"not_enough_version"};
        } else {
            // This adds a second entry for a key MarkerStrings already set. The expected reason
            // has no NEV in it, so the later entry has to win.
            s.patch.stringOverrides.push_back({"not_enough_version", c.text});
        }
        Prepare(box, s);
        Outcome o = RunCheck(box);
        if (c.wantRefused.empty()) {
            ExpectSoft(o, "");
            EXPECT_TRUE(box.SyslogContains("Failed to find key"));
        } else {
            ExpectRefused(o, c.wantRefused);
        }
    }
}

// A refusal needs both little space and a LUN file with at least one section. The limit itself is
// still too little: 104857600 bytes (100 * 1024 * 1024) is refused, and 104861696, one block more,
// passes.
TEST(EligibilityH2, IscsiLunFreeSpace) {
    APPLIANCE_REQUIRE();
    constexpr uint64_t kLimit = 104857600;
    const std::string lun = "[lun1]\nname=\"a\"\n";
    struct Volume {
        int number;
        uint64_t freeBytes;
        std::string lunFile; /* relative to the volume */
        std::string lunText;
    };
    struct Case {
        const char *name;
        std::vector<Volume> volumes;
        std::string want; /* empty: passes */
    } cases[] = {
        {"exactly 100 MiB and a LUN section",
         {{2, kLimit, "@iSCSI/LUN/iscsi_lun.conf", lun}},
         "FULL<br>[/volume2]"},
        // Free space comes in 4 KiB blocks: the smallest step above the limit.
        {"one block more", {{2, kLimit + 4096, "@iSCSI/LUN/iscsi_lun.conf", lun}}, ""},
        {"target LUN file", {{2, kLimit, "@iSCSITrg/iscsi_lun.conf", lun}}, "FULL<br>[/volume2]"},
        {"LUN file without sections", {{2, kLimit, "@iSCSI/LUN/iscsi_lun.conf", "name=a\n"}}, ""},
        {"no LUN file", {{2, kLimit, "", ""}}, ""},
        {"first failing volume by number",
         {{3, kLimit, "@iSCSI/LUN/iscsi_lun.conf", lun},
          {2, kLimit, "@iSCSITrg/iscsi_lun.conf", lun}},
         "FULL<br>[/volume2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        BoxSetup s;
        // Prepare also creates volume 1, which holds the patch and gets no LUN file, so it cannot
        // cause the refusal. The volumes of the case start at number 2 for that reason.
        Prepare(box, s);
        for (const Volume &v : c.volumes) {
            appliance::VolumeOptions opts;
            opts.freeBytes = v.freeBytes;
            box.AddVolume(v.number, 0, opts);
            // Without a file the volume is still short of space, which shows that low space alone
            // does not refuse.
            if (!v.lunFile.empty()) {
                box.WriteFile("/volume" + std::to_string(v.number) + "/" + v.lunFile, v.lunText);
            }
        }
        Outcome o = RunCheck(box);
        if (c.want.empty()) {
            ExpectSoft(o, "");
        } else {
            ExpectRefused(o, c.want);
            // The path is fixed because each refused row expects volume 2. In the last row volume
            // 3 is created first and fails too, so the order of creation must not decide which one
            // is reported.
            EXPECT_TRUE(
                box.SyslogContains("Out of free space for iSCSI LUN updater. root path: /volume2"));
        }
    }
}

// The LDAP rule runs before the package rule, and its refusal ends the check, so vorlpkg is not
// asked in that row. Build 15016 is the last one refused; 15017 goes on to the package question.
// Off a cluster both rules are skipped, although that row has ldap-server enabled and a stub that
// would report the package.
TEST(EligibilityH3H4, OnlyOnAClusterNode) {
    APPLIANCE_REQUIRE();
    const std::string ldapOn = R"({"auto_start":"yes"})";
    const std::string ldapOff = R"({"auto_start":"no"})";
    struct Case {
        const char *name;
        bool cluster;
        int build;
        std::string ldap; /* base file, "" none */
        int pkgExit;
        std::string want;
        bool pkgAsked;
    } cases[] = {
        {"LDAP rule: build 15016 with ldap-server enabled", true, 15016, ldapOn, 1, "LDAP<br>",
         false},
        {"LDAP rule: build 15017", true, 15017, ldapOn, 1, "", true},
        {"LDAP rule: ldap-server disabled", true, 15016, ldapOff, 1, "", true},
        {"LDAP rule: no ldap-server service", true, 15016, "", 1, "", true},
        {"LDAP rule: off a cluster", false, 15016, ldapOn, 0, "", false},
        {"cluster package rule: VastPool installed", true, 42000, "", 0, "PKG[VastPool]", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        BoxSetup s;
        s.system.build = c.build;
        Prepare(box, s);
        // Both flags are needed: with /tmp/.ha.running alone the node would count as passive and
        // the check would leave before these rules.
        if (c.cluster) elig::ActiveClusterNode(box);
        if (!c.ldap.empty()) box.WriteFile("/usr/vorl/etc/vorlservice.d/ldap-server.cfg", c.ldap);
        // The exit status is the whole answer: 0 means VastPool is installed and refuses, 1 means
        // it is not.
        box.Stub("/usr/vorl/bin/vorlpkg", "", c.pkgExit);
        Outcome o = RunCheck(box);
        if (c.want.empty()) {
            ExpectSoft(o, "");
        } else {
            ExpectRefused(o, c.want);
        }
        // The recorded calls separate a rule that passed from one that did not run, which the
        // reason alone cannot show.
        auto calls = box.StubCalls("/usr/vorl/bin/vorlpkg");
        if (c.pkgAsked) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0],
                      (std::vector<std::string>{"/usr/vorl/bin/vorlpkg", "version", "VastPool"}));
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

// A flag file in /tmp beats runsystemdr in both directions; the setting is read when no flag is
// there, and the answer is then stored as a flag. The skip flag suppresses only the refusal: the
// state is still looked up and stored, so .systemdr.running appears in that row too.
TEST(EligibilityH5, DisasterRecoveryState) {
    APPLIANCE_REQUIRE();
    struct Case {
        const char *name;
        std::string runsystemdr; /* "" leaves the key out */
        std::vector<std::string> tmpFlags;
        bool refused;
        std::string flagAfter;
    } cases[] = {
        {"running", "yes", {}, true, "/tmp/.systemdr.running"},
        {"running, check skipped",
         "yes",
         {"/tmp/.skip_dr_upgrade_check"},
         false,
         "/tmp/.systemdr.running"},
        {"not running", "no", {}, false, "/tmp/.systemdr.not.running"},
        {"cached not running wins over the setting",
         "yes",
         {"/tmp/.systemdr.not.running"},
         false,
         "/tmp/.systemdr.not.running"},
        {"cached running wins over the setting",
         "",
         {"/tmp/.systemdr.running"},
         true,
         "/tmp/.systemdr.running"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        Prepare(box, BoxSetup{});
        if (!c.runsystemdr.empty())
            box.SetKeyValues("/etc/vorlinfo.conf", {{"runsystemdr", c.runsystemdr}});
        for (const std::string &f : c.tmpFlags) box.WriteFile(f, "");
        Outcome o = RunCheck(box);
        if (c.refused) {
            ExpectRefused(o, "DR<br>");
        } else {
            ExpectSoft(o, "");
        }
        EXPECT_TRUE(box.Exists(c.flagAfter));
    }
}

// For ReelBox 2.3.4 the build decides: 1554 is refused, 1555 passes, a version without a build is
// refused, and a build too large for an int must count as new enough instead of wrapping to a
// small number.
TEST(EligibilityH6H7, VirtualNxmAndReelBox) {
    APPLIANCE_REQUIRE();
    constexpr char kDnxm[] = "/var/packages/Docker/target/tool/dnxmctl";
    struct Case {
        const char *name;
        int dnxmExit;            /* -1: no tool */
        std::string reelBoxInfo; /* "" no INFO file */
        int wantExit;
        std::string wantReason; /* "<soft>": soft stage, "<none>": no reason file */
    } cases[] = {
        {"dnxmctl finds instances", 0, "", 62, "DNXM"},
        {"dnxmctl finds none", 1, "", 0, "<soft>"},
        {"ReelBox 2.3.4-1554", -1, "version=\"2.3.4-1554\"\n", 62, "RB[NXM/NXM]"},
        {"ReelBox 2.3.4-1555", -1, "version=\"2.3.4-1555\"\n", 0, "<soft>"},
        {"ReelBox 2.3.4", -1, "version=\"2.3.4\"\n", 62, "RB[NXM/NXM]"},
        {"ReelBox build beyond int range", -1, "version=\"2.3.4-99999999999999999999\"\n", 0,
         "<soft>"},
        {"ReelBox INFO without version", -1, "package=\"ReelBox\"\n", 62, "<none>"},
        {"ReelBox version empty", -1, "version=\"\"\n", 62, "<none>"},
        {"ReelBox INFO unreadable", -1, "<dir>", 62, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        Prepare(box, BoxSetup{});
        // With -1 the tool does not exist, which passes the first rule and lets the ReelBox rows
        // reach theirs.
        if (c.dnxmExit >= 0) box.Stub(kDnxm, "", c.dnxmExit);
        if (c.reelBoxInfo == "<dir>") {
            // A directory at this path makes INFO exist but not readable as a file, which must be
            // handled differently from a missing package.
            box.MakeDir("/var/packages/ReelBox/INFO");
        } else if (!c.reelBoxInfo.empty()) {
            box.WriteFile("/var/packages/ReelBox/INFO", c.reelBoxInfo);
        }
        Outcome o = RunCheck(box);
        if (c.wantReason == "<soft>") {
            ExpectSoft(o, "");
        } else if (c.wantReason == "<none>") {
            // ExpectRefused cannot be used here, since it looks for keys in a reason file and this
            // failure leaves none.
            EXPECT_EQ(o.exitStatus, c.wantExit);
            EXPECT_FALSE(o.reasonFile) << o.raw;
            EXPECT_TRUE(box.SyslogContains("Failed to parse version to update"));
        } else {
            ExpectRefused(o, c.wantReason);
        }
        if (c.dnxmExit >= 0) {
            auto calls = box.StubCalls(kDnxm);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], (std::vector<std::string>{kDnxm, "--check-dnxm-exist"}));
        }
    }
}

}  // namespace
