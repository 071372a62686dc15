// `updater -k pre` in the simulated appliance: the version rule against the
// running system's build number, and each pre-hook with the cluster, rsync
// and web-API tools as recording stubs.
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "updater/vault_test_format.h"

namespace {

using appliance::Appliance;
using appliance::RunResult;
using Argv = std::vector<std::string>;
using namespace vault_test;

constexpr char kUpdater[] = "/usr/sbin/updater";
constexpr char kInfo[] = "/var/packages/TwinCluster/INFO";
constexpr char kWebApi[] = "/usr/vorl/bin/vorlwebapi";
constexpr char kCrmNode[] = "/usr/bin/crm_node";
constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kPassword[] = "pw-Zq81-never-shown";

const std::string kVaultContents = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B\n";

struct Layout {
    const char *name;
    std::string tool, script, passwordFile;
};
const Layout kTwinCluster = {"TwinCluster", "/var/packages/TwinCluster/target/sbin/hactl",
                             "/var/packages/TwinCluster/target/sbin/handle_ais.sh",
                             "/var/packages/TwinCluster/target/etc/rsync.pass"};
const Layout kVorlHA = {"vorlha", "/usr/vorl/vorlha/sbin/hactl",
                        "/usr/vorl/vorlha/sbin/handle_ais.sh", "/usr/vorl/vorlha/etc/rsync.pass"};

constexpr char kScript[] =
    "#!/bin/sh\n"
    "case \"$(echo \"$1\" | cut -c1-8)\" in\n"
    "\t\"API_REQ \")\n"
    "\t\t;;\n"
    "esac\n";

std::string AsString(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes AsBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string VaultPath(const std::string &pkg) {
    return "/var/packages/" + pkg + "/target/etc/vorlpki/vault";
}

class HooksPreTest : public ::testing::Test {
protected:
    void SetUp() override {
        APPLIANCE_REQUIRE();
        Reset();
    }
    /* A fresh appliance: a running system of build 30000, not on a cluster
     * unless the test says so. */
    void Reset() {
        box_ = std::make_unique<Appliance>();
        box().InstallUpdater(kUpdater);
        SetBuild(30000);
        box().MakeDir("/var/lib/ha");
    }
    Appliance &box() { return *box_; }
    const Appliance &box() const { return *box_; }
    void SetBuild(int build, appliance::KeyValues extraInfo = {}) {
        appliance::SystemVersion v;
        v.build = build;
        v.extraInfo = std::move(extraInfo);
        box().SetSystemVersion(v);
    }
    RunResult RunPre() {
        RunResult r = box().Run({kUpdater, "-k", "pre"});
        EXPECT_TRUE(r.setupError.empty()) << r.setupError;
        return r;
    }
    /* A log line of the hook runner's source with exactly this text. */
    bool Logged(const std::string &text) const {
        const std::regex line(
            "updater_hook\\.cpp:[0-9]+ " +
            std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
        for (const auto &l : box().Syslog()) {
            if (std::regex_match(l.text, line)) return true;
        }
        return false;
    }
    int CountLogged(const std::string &needle) const {
        int n = 0;
        for (const auto &l : box().Syslog()) n += l.text.find(needle) != std::string::npos;
        return n;
    }
    void WriteOldVault(const std::string &pkg) {
        box().WriteFile(VaultPath(pkg), AsString(EncodeOld(pkg, AsBytes(kVaultContents))), 0600);
    }
    /* The vault of pkg opened with its key file, or "" when it does not open. */
    std::string OpenNewVault(const std::string &pkg) const {
        auto opened = DecodeNew(AsBytes(box().ReadFile(VaultPath(pkg))),
                                AsBytes(box().ReadFile(VaultPath(pkg) + ".key")));
        return opened ? AsString(*opened) : "";
    }
    /* A cluster control tool answering each question. */
    void ControlTool(const Layout &l, const std::string &status, const std::string &name,
                     const std::string &address) {
        box().Stub(l.tool, "", 0,
                   "case \"$1\" in --status) echo '" + status + "';; --remote-name) echo '" + name +
                       "';; --remote-drbdip) echo '" + address + "';; esac");
    }
    void ClusterPackage(const Layout &l) {
        box().WriteFile(kInfo, "package=\"TwinCluster\"\n");
        box().WriteFile(l.script, kScript, 0755);
        box().WriteFile(l.passwordFile, std::string(kPassword) + "\n", 0600);
    }
    /* Nothing of the password in the log or on any stub's command line. */
    void ExpectPasswordHidden(const std::vector<std::string> &stubs) const {
        for (const auto &l : box().Syslog())
            EXPECT_EQ(l.text.find(kPassword), std::string::npos) << l.text;
        for (const auto &s : stubs) {
            for (const auto &call : box().StubCalls(s)) {
                for (const auto &arg : call)
                    EXPECT_EQ(arg.find(kPassword), std::string::npos) << arg;
            }
        }
    }
    std::unique_ptr<Appliance> box_;
};

TEST_F(HooksPreTest, BuildNumberDecidesWhichVersionedHooksRun) {
    const struct {
        const char *name;
        int build;  // -1: VERSION without buildnumber; -2: no VERSION file; -3: junk value
        bool vaultRuns;
        bool kptiRuns;
    } cases[] = {
        {"build 23722", 23722, true, true},
        {"build 23723", 23723, false, true},
        {"build 25000", 25000, false, true},
        {"build 25001", 25001, false, false},
        {"no buildnumber key", -1, true, true},
        {"no VERSION file", -2, true, true},
        {"value that is not a number", -3, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetBuild(c.build < 0 ? 1 : c.build, {{"support_spectre_meltdown_mitigation", "yes"}});
        if (c.build == -1) box().WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
        if (c.build == -2) box().RemoveFile("/etc.defaults/VERSION");
        if (c.build == -3) box().WriteFile("/etc.defaults/VERSION", "buildnumber=\"-25001x\"\n");
        box().WriteFile("/tmp/.ha.not.running", "");
        box().Stub(kWebApi,
                   R"({"success":true,"data":{"enable_spectre_meltdown_mitigation":true}})", 0);
        WriteOldVault("Docker");

        RunResult r = RunPre();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(Logged("Failed to get buildnum from /etc.defaults/VERSION"),
                  c.build == -1 || c.build == -2);
        EXPECT_EQ(Logged("execute hook action for version: 23722"), c.vaultRuns);
        EXPECT_EQ(Logged("execute hook action for version: 25000"), c.kptiRuns);
        EXPECT_EQ(OpenNewVault("Docker") == kVaultContents, c.vaultRuns);
        EXPECT_EQ(box().StubCalls(kWebApi).size(), c.kptiRuns ? 1u : 0u);
        EXPECT_EQ(CountLogged("execute hook action for version: 0"), 4);
    }
}

TEST_F(HooksPreTest, VaultsOfEveryPackageMoveOnceAndAFailingOneIsPassedOver) {
    SetBuild(20000);
    const std::vector<std::string> packages = {"Docker", "MailHub-Server", "FastXfer", "HyperBox"};
    for (const auto &p : packages) WriteOldVault(p);
    const std::string broken =
        AsString(EncodeOld("FastXfer", AsBytes(kVaultContents))).substr(0, 40);
    box().WriteFile(VaultPath("FastXfer"), broken, 0600);
    // MailHub-Server's key file cannot be put in place.
    box().MakeDir(VaultPath("MailHub-Server") + ".key/busy");
    const std::string mailhub = box().ReadFile(VaultPath("MailHub-Server"));

    RunResult r = RunPre();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Logged("UpdateVorlPKIVaultKey fail (load)"));
    EXPECT_TRUE(Logged("UpdateVorlPKIVaultKey fail (close)"));
    EXPECT_EQ(box().ReadFile(VaultPath("MailHub-Server")), mailhub);
    EXPECT_TRUE(Logged("failed to execute action: 23722"));
    EXPECT_FALSE(Logged("upgrade flow is interruptted by hard type pre-hook, err=1"));
    EXPECT_EQ(box().ReadFile(VaultPath("FastXfer")), broken);
    std::map<std::string, std::string> after;
    for (const auto &p : packages) {
        if (p == "FastXfer" || p == "MailHub-Server") continue;
        SCOPED_TRACE(p);
        EXPECT_EQ(OpenNewVault(p), kVaultContents);
        after[p] = box().ReadFile(VaultPath(p));
        const std::vector<std::string> names =
            box().ListDir("/var/packages/" + p + "/target/etc/vorlpki");
        EXPECT_EQ(names, (std::vector<std::string>{"vault", "vault.key"}));
    }
    for (const auto &l : box().Syslog())
        EXPECT_EQ(l.text.find("BEGIN PRIVATE KEY"), std::string::npos);

    WriteOldVault("FastXfer");
    r = RunPre();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(CountLogged("new vault, skip update"), 2);
    EXPECT_TRUE(Logged("UpdateVorlPKIVaultKey fail (close)"));
    EXPECT_EQ(OpenNewVault("FastXfer"), kVaultContents);
    for (const auto &[p, bytes] : after) EXPECT_EQ(box().ReadFile(VaultPath(p)), bytes) << p;
}

TEST_F(HooksPreTest, HealthyClusterGetsThePreparedScriptThroughRsync) {
    for (const Layout *l : {&kTwinCluster, &kVorlHA}) {
        SCOPED_TRACE(l->name);
        Reset();
        ClusterPackage(*l);
        ControlTool(*l, "healthy", "nas-b", "169.254.1.2");
        box().Stub(kRsync, "", 0);

        RunResult r = RunPre();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const auto calls = box().StubCalls(kRsync);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (Argv{kRsync, "--port=874", "--password-file=" + l->passwordFile,
                                  "/tmp/ha/handle_ais.sh", "root@169.254.1.2::ha/handle_ais.sh"}));
        EXPECT_EQ(box().StubCalls(l->tool), (std::vector<Argv>{{l->tool, "--status"},
                                                               {l->tool, "--remote-name"},
                                                               {l->tool, "--remote-drbdip"}}));
        const std::string script = box().ReadFile("/tmp/ha/handle_ais.sh");
        const size_t dispatch = script.find(" in\n");
        ASSERT_NE(dispatch, std::string::npos);
        const size_t chk = script.find("\t\"P_CHKREQ\")\n"),
                     start = script.find("\t\"START   \")\n"),
                     pre = script.find("\t\"UPDT_PRE\")\n"), api = script.find("\t\"API_REQ \")\n");
        EXPECT_TRUE(dispatch < chk && chk < start && start < pre && pre < api) << script;
        EXPECT_NE(script.find("\"$(" + l->tool + " --status)\" = \"standby\""), std::string::npos);
        EXPECT_EQ(box().ReadFile(l->script), kScript);
        EXPECT_TRUE(Logged("HA is not healthy(), skip run pre hook"));  // the other layout
        ExpectPasswordHidden({kRsync, l->tool});
    }
}

/* What the prepared script does with the messages the upgrade service sends
 * it: the upgrade's own cases run the patch's updater, the cluster's own
 * cases stay as they were. */
TEST_F(HooksPreTest, PreparedScriptAnswersTheUpgradeMessages) {
    const Layout &l = kTwinCluster;
    ClusterPackage(l);
    ControlTool(l, "healthy", "nas-b", "169.254.1.2");
    box().Stub(kRsync, "", 0);
    ASSERT_EQ(RunPre().exitStatus, 0);
    const std::string prepared = "/tmp/ha/handle_ais.sh";
    ASSERT_TRUE(box().Exists(prepared));

    const std::string patchUpdater = "/volume1/upd@te/updater";
    constexpr char kStarted[] = "/tmp/.upgrade.started";
    /* The control tool answers "active" until its polls-th question. */
    auto statusAfter = [](int polls) {
        return "c=0; [ -r /tmp/.polls ] && read c < /tmp/.polls; c=$((c + 1)); echo $c > "
               "/tmp/.polls; "
               "[ $c -ge " +
               std::to_string(polls) + " ] && echo standby || echo active; exit 0";
    };
    const struct {
        const char *name;
        const char *message;
        std::string updaterShell; /* the patch updater stub's extra shell */
        int updaterExit;
        int standbyAt; /* 0: no control tool questions expected */
        int wantExit;
        std::vector<Argv> wantUpdaterCalls;
        bool wantStarted; /* the upgrade itself was started in the background */
    } cases[] = {
        {"the eligibility check answers with its status",
         "P_CHKREQ",
         "",
         62,
         0,
         62,
         {{patchUpdater, "-p"}},
         false},
        {"start runs the pre hooks, then the upgrade in the background",
         "START   ",
         std::string("[ $# -eq 0 ] && : > ") + kStarted,
         0,
         0,
         0,
         {{patchUpdater, "-k", "pre"}, {patchUpdater}},
         true},
        {"a failing pre hook stops the start with its status",
         "START   ",
         "[ \"$1\" = -k ] && exit 5",
         0,
         0,
         5,
         {{patchUpdater, "-k", "pre"}},
         false},
        {"the pre-upgrade request waits until the node is standby",
         "UPDT_PRE",
         "",
         0,
         2,
         0,
         {},
         false},
        {"the cluster's own messages keep their case", "API_REQ 1", "", 0, 0, 0, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box().RemoveFile(kStarted);
        box().RemoveFile("/tmp/.polls");
        box().Stub(patchUpdater, "", c.updaterExit, c.updaterShell);
        box().Stub(l.tool, "", 0, statusAfter(c.standbyAt));
        /* The background upgrade is given a few seconds to show up. */
        const std::string line = "/bin/sh " + prepared + " '" + c.message +
                                 "'; rc=$?; n=0; while [ $n -lt 50 ] && [ ! -e " + kStarted +
                                 " ]; do n=$((n + 1)); sleep 0.1; done; exit $rc";
        appliance::RunOptions opts;
        opts.timeoutSeconds = 30;
        RunResult r =
            box().Run({"/bin/sh", "-c",
                       c.wantStarted ? line : "/bin/sh " + prepared + " '" + c.message + "'"},
                      opts);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_EQ(r.exitStatus, c.wantExit) << r.err;
        EXPECT_EQ(box().StubCalls(patchUpdater), c.wantUpdaterCalls);
        EXPECT_EQ(box().Exists(kStarted), c.wantStarted);
        const auto polls = box().StubCalls(l.tool);
        EXPECT_EQ(polls.size(), static_cast<size_t>(c.standbyAt));
        for (const auto &call : polls) EXPECT_EQ(call, (Argv{l.tool, "--status"}));
    }
}

TEST_F(HooksPreTest, UnhealthyOrMissingClusterIsSkipped) {
    const struct {
        const char *name;
        bool installed;
        const char *status;
        const char *wantLine;
        size_t wantToolCalls;
    } cases[] = {
        {"degraded", true, "degraded", "HA is not healthy(degraded), skip run pre hook", 1},
        {"no answer", true, "", "HA is not healthy(), skip run pre hook", 1},
        {"not installed", false, "healthy", "HA is not healthy(), skip run pre hook", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClusterPackage(kTwinCluster);
        if (!c.installed) box().RemoveFile(kInfo);
        ControlTool(kTwinCluster, c.status, "nas-b", "169.254.1.2");
        box().Stub(kRsync, "", 0);
        RunResult r = RunPre();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(Logged(c.wantLine));
        EXPECT_EQ(box().StubCalls(kTwinCluster.tool).size(), c.wantToolCalls);
        EXPECT_TRUE(box().StubCalls(kRsync).empty());
        EXPECT_FALSE(box().Exists("/tmp/ha/handle_ais.sh"));
    }
}

TEST_F(HooksPreTest, FailingHardHookStopsTheRunWithItsStatus) {
    const struct {
        const char *name;
        const char *peerName;
        const char *address;
        int rsyncExit;
        int want;
    } cases[] = {
        {"peer name with shell text", "nas-b;reboot", "169.254.1.2", 0, 2},
        {"peer address with shell text", "nas-b", "$(reboot)", 0, 2},
        {"peer address as an option", "nas-b", "--rsh=/bin/sh", 0, 2},
        {"no peer name", "", "169.254.1.2", 0, 2},
        {"rsync fails", "nas-b", "169.254.1.2", 12, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetBuild(30000, {{"support_spectre_meltdown_mitigation", "yes"}});
        ClusterPackage(kTwinCluster);
        ControlTool(kTwinCluster, "healthy", c.peerName, c.address);
        box().Stub(kRsync, "", c.rsyncExit);
        box().Stub(kWebApi,
                   R"({"success":true,"data":{"enable_spectre_meltdown_mitigation":true}})", 0);
        box().WriteFile("/tmp/.ha.not.running", "");

        RunResult r = RunPre();
        EXPECT_EQ(r.exitStatus, c.want) << r.err;
        EXPECT_TRUE(Logged("upgrade flow is interruptted by hard type pre-hook, err=" +
                           std::to_string(c.want)));
        EXPECT_EQ(box().StubCalls(kRsync).size(), c.rsyncExit ? 1u : 0u);
        EXPECT_TRUE(box().StubCalls(kWebApi).empty());  // later hooks do not run
        for (const auto &call : box().StubCalls(kRsync)) {
            for (const auto &arg : call) EXPECT_EQ(arg.find("reboot"), std::string::npos);
        }
        ExpectPasswordHidden({kRsync});
    }
}

TEST_F(HooksPreTest, PeerDiskInformationIsCopiedWhenTheClusterRuns) {
    box().WriteFile("/tmp/.ha.running", "");
    box().WriteFile("/tmp/ha/info_hd.remote", "disk1=\"ST4000\"\n");
    RunResult r = RunPre();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(box().ReadFile("/var/lib/ha/info_hd.remote"), "disk1=\"ST4000\"\n");
    EXPECT_FALSE(Logged("Failed to copy /tmp/ha/info_hd.remote"));

    // A copy that fails is logged and does not stop the run.
    box().RemoveFile("/var/lib/ha/info_hd.remote");
    box().RemoveFile("/tmp/ha/info_hd.remote");
    r = RunPre();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Logged("Failed to copy /tmp/ha/info_hd.remote"));

    // Not on a cluster: nothing is copied.
    Reset();
    box().WriteFile("/tmp/.ha.not.running", "");
    box().WriteFile("/tmp/ha/info_hd.remote", "x\n");
    r = RunPre();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_FALSE(box().Exists("/var/lib/ha/info_hd.remote"));
}

TEST_F(HooksPreTest, KptiSettingSync) {
    const std::string on = R"({"success":true,"data":{"enable_spectre_meltdown_mitigation":true}})";
    const std::string off =
        R"({"success":true,"data":{"enable_spectre_meltdown_mitigation":false}})";
    // The peer's answer lands in /tmp/ha/ha.webapi.return.<request number>.
    const std::string answer =
        "id=$(printf '%s' \"$4\" | cut -c9-16 | tr -d ' '); mkdir -p /tmp/ha; "
        "printf '%s' \"$ANSWER\" > /tmp/ha/ha.webapi.return.$id";
    const struct {
        const char *name;
        bool supported;
        bool cluster;
        std::string local;
        std::string peerAnswer;  // "" : the peer writes no answer
        int crmExit;
        int want;
        const char *wantLine;
        const char *wantSetting;
    } cases[] = {
        {"not supported", false, true, on, R"({"success":true})", 0, 0, nullptr, nullptr},
        {"single node", true, false, on, R"({"success":true})", 0, 0, nullptr, nullptr},
        {"cluster, on", true, true, on, R"({"success":true})", 0, 0, nullptr, "true"},
        {"cluster, off", true, true, off, R"({"success":true})", 0, 0, nullptr, "false"},
        {"local reply unreadable", true, true, "Segmentation fault", R"({"success":true})", 0, 1,
         "Failed to check KPTI resposne", nullptr},
        {"local reply without the setting", true, true, R"({"success":true,"data":{}})",
         R"({"success":true})", 0, 1, "Failed to check KPTI resposne", nullptr},
        {"peer refuses", true, true, on, R"({"success":false,"error":{"code":105}})", 0, 4,
         R"(WebAPI failure: {"success":false,"error":{"code":105}})", "true"},
        {"peer writes no answer", true, true, on, "", 0, 4,
         "WebAPI failure: no answer from the peer", "true"},
        {"message not delivered", true, true, on, R"({"success":true})", 1, 3,
         "WebAPI failure: /usr/bin/crm_node --mesg to nas-b returned 1", "true"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetBuild(24000, c.supported
                            ? appliance::KeyValues{{"support_spectre_meltdown_mitigation", "yes"}}
                            : appliance::KeyValues{});
        box().RemoveFile(c.cluster ? "/tmp/.ha.not.running" : "/tmp/.ha.running");
        box().WriteFile(c.cluster ? "/tmp/.ha.running" : "/tmp/.ha.not.running", "");
        box().Stub(kWebApi, c.local, 0);
        ControlTool(kTwinCluster, "healthy", "nas-b", "169.254.1.2");
        box().Stub(kCrmNode, "", c.crmExit,
                   c.peerAnswer.empty() ? "" : "ANSWER='" + c.peerAnswer + "'; " + answer);

        RunResult r = RunPre();
        EXPECT_EQ(r.exitStatus, c.want) << r.err;
        if (c.wantLine) {
            EXPECT_TRUE(Logged(c.wantLine));
        }
        const std::vector<Argv> wantGet = {{kWebApi, "--exec",
                                            "api=VORL.Core.Hardware.SpectreMeltdown", "method=get",
                                            "version=1"}};
        EXPECT_EQ(box().StubCalls(kWebApi), c.supported ? wantGet : std::vector<Argv>{});
        const auto calls = box().StubCalls(kCrmNode);
        if (!c.wantSetting) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 5u);
        EXPECT_EQ(Argv(calls[0].begin(), calls[0].begin() + 4),
                  (Argv{kCrmNode, "--node", "nas-b", "--mesg"}));
        std::smatch m;
        const std::string mesg = calls[0][4];
        ASSERT_TRUE(std::regex_match(
            mesg, m,
            std::regex(
                "API_REQ  *([0-9]+)--exec api=VORL\\.Core\\.Hardware\\.SpectreMeltdown method=set "
                "version=1 enable_spectre_meltdown_mitigation=(true|false)")))
            << mesg;
        // The request number fills a field of 8 ("%8d") right after "API_REQ ".
        EXPECT_TRUE(std::regex_match(mesg.substr(8, 8), std::regex(" *[0-9]+"))) << mesg;
        EXPECT_EQ(mesg.substr(16, 6), "--exec") << mesg;
        EXPECT_EQ(m[2].str(), c.wantSetting);
        EXPECT_FALSE(box().Exists("/tmp/ha/ha.webapi.return." + m[1].str()));
    }
}

}  // namespace
