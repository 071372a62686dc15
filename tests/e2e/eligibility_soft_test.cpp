// `updater -p` in the simulated appliance: the soft stage's findings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eligibility_e2e_util.h"

namespace {

using elig::BoxSetup;
using elig::ExpectSoft;
using elig::kLi;
using elig::Outcome;
using elig::Prepare;
using elig::RunCheck;

// Builds the exact markup of one list entry, so a reason can be compared as a whole string. It
// takes the displayed name, which can differ from the package id: EpochSave is shown as "Epoch
// Save".
std::string Item(const std::string &name) { return std::string(kLi) + name + "</li>"; }

// A finding gives status 62 but keeps can_continue=yes, unlike a hard refusal. The incompatible
// list precedes the never supported one, and each ends with its own <br>. GlimCrate is listed
// before zNebula although it is enabled after it.
TEST(EligibilitySoft, PackageAndDocSuiteFindings) {
    APPLIANCE_REQUIRE();
    struct Case {
        const char *name;
        std::vector<std::string> enabled;
        std::string sheetAppVersion; /* "" no SheetApp */
        bool syncDepot;
        std::string want;
    } cases[] = {
        {"nothing to say", {}, "", false, ""},
        {"incompatible only",
         {"zNebula", "GlimCrate"},
         "",
         false,
         "INC:" + Item("GlimCrate") + Item("zNebula") + "<br>"},
        {"never supported only",
         {"GuardGate", "EpochSave"},
         "",
         false,
         "NEVER:" + Item("Epoch Save") + Item("Guard Gate") + "<br>"},
        {"both lists",
         {"GlimCrate", "SkyHaulSync"},
         "",
         false,
         "INC:" + Item("GlimCrate") + "<br>NEVER:" + Item("SkyHaul Sync") + "<br>"},
        {"installed but not enabled", {}, "", false, ""},
        {"DocSuite 2.9.1", {}, "2.9.1", false, "DOC3<br>"},
        {"DocSuite 2.9.1 with SyncDepot", {}, "2.9.1", true, "DOC3SD<br>"},
        {"DocSuite 3.0", {}, "3.0", false, ""},
        {"DocSuite 0.9", {}, "0.9", false, ""},
        {"DocSuite major beyond int range", {}, "99999999999999999999.1", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        Prepare(box, BoxSetup{});
        // For the two lists the enabled file alone makes a package count; no INFO file is written
        // for these ids.
        for (const std::string &id : c.enabled)
            box.WriteFile("/var/packages/" + id + "/enabled", "");
        box.WriteFile("/var/packages/BellHop/INFO", "version=\"1.0\"\n"); /* not enabled */
        // The DocSuite finding is taken from SheetApp's version: 2.9.1 is reported, 0.9 and 3.0
        // are not.
        if (!c.sheetAppVersion.empty()) {
            box.WriteFile("/var/packages/SheetApp/INFO", "version=\"" + c.sheetAppVersion + "\"\n");
        }
        if (c.syncDepot) box.WriteFile("/var/packages/SyncDepot/INFO", "version=\"1.0\"\n");
        ExpectSoft(RunCheck(box), c.want);
    }
}

// One internal volume with room is enough, and USB volumes are not counted, so without an internal
// volume even 1 TiB passes. Room means twice the size: 60000 KiB needs 120000 KiB, more than the
// 98304 KiB of volume 1 but well within the 524288 KiB of volume 2. A size that cannot be doubled
// must end as "no room".
TEST(EligibilitySoft, PackagePayloadRoom) {
    APPLIANCE_REQUIRE();
    constexpr int64_t kHuge = 1ll << 30; /* KiB: 1 TiB of packages */
    struct Case {
        const char *name;
        int64_t packageExtractSize;                       /* -1: computed from the patch */
        std::vector<std::pair<int, std::string>> volumes; /* number, location */
        std::string patchDir;
        std::string want;
    } cases[] = {
        {"internal volume with room", -1, {{1, "loc-internal"}}, elig::kPatchDir, ""},
        {"internal volume without room", kHuge, {{1, "loc-internal"}}, elig::kPatchDir, "FULL<br>"},
        {"one of two internal volumes has room",
         60000,
         {{1, "loc-internal"}, {2, "loc-internal"}},
         elig::kPatchDir,
         ""},
        {"only USB volumes", kHuge, {{1, "loc-usb"}}, "/root/upd@te", ""},
        {"no volumes", kHuge, {}, "/root/upd@te", ""},
        {"size whose double overflows",
         INT64_MAX,
         {{1, "loc-internal"}},
         elig::kPatchDir,
         "FULL<br>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Appliance box;
        BoxSetup s;
        // The loop below creates volume 1 itself with the size and location of the case, so
        // Prepare must not add it.
        s.addVolume1 = false;
        s.patchDir = c.patchDir;
        s.patch.packageextractsize = c.packageExtractSize;
        for (const auto &[number, location] : c.volumes) {
            appliance::VolumeOptions opts;
            opts.location = location;
            /* volume 2 gets the room the 60000 KiB case needs twice over */
            box.AddVolume(number, number == 2 ? (512ull << 20) : (96ull << 20), opts);
        }
        // This has to follow the loop, because the patch is installed under /volume1 in most rows.
        Prepare(box, s);
        ExpectSoft(RunCheck(box, {}, c.patchDir), c.want);
        // The log line is checked for passing rows too, as an empty reason alone would not prove
        // that the rule ran.
        EXPECT_TRUE(box.SyslogContains(c.want.empty() ? "CheckPackageSizeFullVolume, err=0"
                                                      : "CheckPackageSizeFullVolume, err=-1"));
    }
}

// Without the patch's version record the soft stage fails instead of reporting a finding: the
// status is 62 in both cases, but here no reason file is left.
TEST(EligibilitySoft, PatchRecordMissingFailsTheCheck) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    BoxSetup s;
    s.patch.writeVersion = false;
    Prepare(box, s);
    Outcome o = RunCheck(box);
    EXPECT_EQ(o.exitStatus, 62);
    EXPECT_FALSE(o.reasonFile) << o.raw;
    EXPECT_TRUE(box.SyslogContains("soft check failed"));
}

}  // namespace
