// `updater -k pre` in the simulated appliance with hostile answers from the
// cluster control tool: the peer's name and address carry shell
// metacharacters, spaces, newlines and leading dashes.  Every payload calls
// `pwned`, which leaves /tmp/PWNED: no run may leave it, write /etc/victim,
// crash, or get past the check of the answers.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"

namespace {

constexpr char kUpdater[] = "/usr/sbin/updater";
constexpr char kTool[] = "/var/packages/TwinCluster/target/sbin/hactl";
constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kCanary[] = "/tmp/PWNED";
constexpr char kVictim[] = "/etc/victim";
constexpr char kPrecious[] = "precious\n";

/* The cluster package's message script, with its dispatch. */
constexpr char kScript[] =
    "#!/bin/sh\n"
    "case \"$(echo \"$1\" | cut -c1-8)\" in\n"
    "\t\"API_REQ \")\n"
    "\t\t;;\n"
    "esac\n";

/* No single quote: the stub answers with echo '...'.  The first, empty,
 * leaves the answers plain. */
const char *const kPayloads[] = {"",        ";pwned;",   "$(pwned)", "`pwned`", "|pwned",
                                 "&pwned&", "a b pwned", "a\npwned", "-pwned"};

/* A healthy cluster package whose control tool names this peer. */
void HealthyCluster(appliance::Appliance &box, const std::string &name,
                    const std::string &address) {
    box.InstallUpdater(kUpdater);
    appliance::SystemVersion v;
    v.build = 30000;
    box.SetSystemVersion(v);
    box.MakeDir("/var/lib/ha");
    box.WriteFile("/var/packages/TwinCluster/INFO", "package=\"TwinCluster\"\n");
    box.WriteFile("/var/packages/TwinCluster/target/sbin/handle_ais.sh", kScript, 0755);
    box.WriteFile("/var/packages/TwinCluster/target/etc/rsync.pass", "pw\n", 0600);
    box.Stub(kTool, "", 0,
             "case \"$1\" in --status) echo 'healthy';; --remote-name) echo '" + name +
                 "';; --remote-drbdip) echo '" + address + "';; esac");
    box.Stub(kRsync, "", 0);
}

TEST(HostileHooks, ClusterAnswersRunNothing) {
    APPLIANCE_REQUIRE();
    for (const char *n : kPayloads) {
        SCOPED_TRACE(n);
        appliance::Appliance box;
        HealthyCluster(box, std::string("nas") + n, std::string("169.254.1.2") + n);
        box.Stub("/usr/bin/pwned", "", 0, "echo x > /tmp/PWNED");
        box.WriteFile(kVictim, kPrecious);

        appliance::RunResult r = box.Run({kUpdater, "-k", "pre"});
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.termSignal, 0) << r.err;
        EXPECT_FALSE(box.Exists(kCanary)) << "a payload ran";
        EXPECT_EQ(box.ReadFile(kVictim), kPrecious);
        /* The script the peer runs holds neither answer. */
        const std::string script = box.ReadFile("/tmp/ha/handle_ais.sh");
        EXPECT_EQ(script.find("pwned"), std::string::npos) << script;
        /* An answer reaches rsync only as one argument of its own. */
        for (const auto &call : box.StubCalls(kRsync)) {
            for (const auto &arg : call) {
                if (arg.find("pwned") != std::string::npos) {
                    EXPECT_EQ(arg.rfind("root@", 0), 0u) << arg;
                }
            }
        }
        if (*n == '\0') {
            /* The plain answers, for comparison: the script goes out. */
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(box.StubCalls(kRsync).size(), 1u);
        } else {
            /* A peer answer that is no host name and address stops the hook. */
            EXPECT_EQ(r.exitStatus, 2) << r.err;
            EXPECT_TRUE(
                box.SyslogContains("peer node answer refused: not a host name and address"));
            EXPECT_TRUE(box.StubCalls(kRsync).empty());
        }
    }
}

/* /tmp/ha made first by a local user (uid 1000), holding their files and
 * a link to a victim: the hooks take the name back as root's own directory
 * and go on as without it; nothing of theirs is copied or followed. */
TEST(HostileHooks, WorkingDirectoryOfAnotherUserIsTakenBack) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    HealthyCluster(box, "nas", "169.254.1.2");
    box.WriteFile("/tmp/.ha.running", ""); /* the disk information is copied too */
    box.WriteFile(kVictim, kPrecious);
    appliance::RunOptions opts;
    opts.attacker = std::string("set -e; mkdir -m 777 /tmp/ha; : > /tmp/ha/planted; ln -s ") +
                    kVictim + " /tmp/ha/info_hd.remote; echo >&3; exec sleep 1000";
    appliance::RunResult r = box.Run({kUpdater, "-k", "pre"}, opts);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(box.StubCalls(kRsync).size(), 1u);
    struct stat st;
    ASSERT_EQ(lstat(box.HostPath("/tmp/ha").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_FALSE(box.Exists("/tmp/ha/planted"));
    EXPECT_FALSE(box.Exists("/var/lib/ha/info_hd.remote"));
    EXPECT_EQ(box.ReadFile(kVictim), kPrecious);
    EXPECT_TRUE(box.SyslogContains("/tmp/ha is not our own directory"));
}

}  // namespace
