// `updater -p` in the simulated appliance with hostile inputs: member
// names of DiskCompatibilityDB.tar and language codes with shell
// metacharacters, spaces, newlines and leading dashes, and a link or FIFO
// planted at /tmp/customized_reason.  Every payload calls `pwned`, which
// leaves /tmp/PWNED: no run may leave it, write /etc/victim, crash or hang.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eligibility_e2e_util.h"

namespace {

constexpr char kCanary[] = "/tmp/PWNED";
constexpr char kVictim[] = "/etc/victim";
constexpr char kPrecious[] = "precious\n";
constexpr char kDbDir[] = "/var/lib/disk-compatibility/";

const char *const kPayloads[] = {";pwned;", "$(pwned)",  "`pwned`",  "|pwned",
                                 "&pwned&", "a b pwned", "a\npwned", "-pwned"};

struct Case {
    std::string name;
    std::function<void(appliance::Appliance &, elig::BoxSetup &, std::vector<std::string> &)> setup;
};

TEST(HostileEligibility, RunNothingAndWriteNothingOutside) {
    APPLIANCE_REQUIRE();
    std::vector<Case> cases;
    /* Every payload as a database name, in one archive. */
    cases.push_back(
        {"archive member names",
         [](appliance::Appliance &, elig::BoxSetup &s, std::vector<std::string> &) {
             for (const char *n : kPayloads) {
                 std::string base = std::string("disk-compatibility/") + n;
                 s.patch.diskCompatibility[base + ".version"] = "20\n";
                 s.patch.diskCompatibility[base + ".db"] = "{}";
                 s.patch.diskCompatibility[std::string("disk-compatibility/db") + n + ".version"] =
                     "20\n";
             }
         }});
    for (const char *n : kPayloads) {
        cases.push_back({std::string("-l ") + n, [n](appliance::Appliance &, elig::BoxSetup &,
                                                     std::vector<std::string> &a) {
                             a = {"-l", n};
                         }});
    }
    cases.push_back({"link at /tmp/customized_reason",
                     [](appliance::Appliance &box, elig::BoxSetup &, std::vector<std::string> &) {
                         box.Symlink(kVictim, "/tmp/customized_reason");
                     }});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        elig::BoxSetup s;
        std::vector<std::string> args;
        c.setup(box, s, args);
        box.WriteFile(kVictim, kPrecious);
        box.Stub("/usr/bin/pwned", "", 0, "echo x > /tmp/PWNED");
        ASSERT_NO_FATAL_FAILURE(elig::Prepare(box, s));
        box.MakeDir(kDbDir);
        elig::Outcome o = elig::RunCheck(box, args);
        EXPECT_FALSE(box.Exists(kCanary)) << "a payload ran";
        EXPECT_EQ(box.ReadFile(kVictim), kPrecious);
        EXPECT_GE(o.exitStatus, 0);
        EXPECT_LT(o.exitStatus, 128);
        if (!s.patch.diskCompatibility.empty()) {
            /* Each database lands under its exact name, in its directory. */
            for (const char *n : kPayloads) {
                SCOPED_TRACE(n);
                EXPECT_EQ(box.ReadFile(std::string(kDbDir) + n + ".db"), "{}");
                EXPECT_EQ(box.ReadFile(std::string(kDbDir) + n + ".version"), "20\n");
            }
        }
    }
}

}  // namespace
