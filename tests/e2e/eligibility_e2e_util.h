// Shared set-up for the end-to-end runs of `updater -p`.
#ifndef ELIGIBILITY_E2E_UTIL_H
#define ELIGIBILITY_E2E_UTIL_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"

namespace elig {

inline constexpr char kPatchDir[] = "/volume1/upd@te";
inline constexpr char kReasonFile[] = "/tmp/customized_reason";
inline constexpr uint64_t kVolumeSize = 256ull << 20;
inline constexpr char kLi[] = "<li style=\"list-style-position: inside;\">";

/* Short texts, so that reasons can be compared whole. */
inline appliance::KeyValues MarkerStrings() {
    return {
        {"not_enough_version", "NEV[%s]"},
        {"full_volume_desc", "FULL"},
        {"ldap_with_twc_desc", "LDAP"},
        {"not_supported_pkg_for_twc", "PKG[%s]"},
        {"block_new_nxm_dr_desc", "DR"},
        {"NXM7_not_support_dnxm", "DNXM"},
        {"update_to_new_reelbox", "RB[%s/%s]"},
        {"incompatible_desc", "INC:"},
        {"never_support_desc", "NEVER:"},
        {"update_to_docsuite3_and_replace_syncdepot", "DOC3SD"},
        {"update_to_docsuite3", "DOC3"},
        {"fwupgrade_upgrade_nxm_warning", "DRIVES"},
        {"must_read_description_short", "NOTE"},
    };
}

/* The appliance of a case: a running system, volume 1 holding the patch. */
struct BoxSetup {
    appliance::SystemVersion system;
    appliance::PatchContents patch;
    bool addVolume1 = true;
    std::string patchDir = kPatchDir;
    BoxSetup() { patch.stringOverrides = MarkerStrings(); }
};

inline void Prepare(appliance::Appliance &box, const BoxSetup &s) {
    box.SetSystemVersion(s.system);
    if (s.addVolume1) box.AddVolume(1, kVolumeSize);
    ASSERT_TRUE(box.InstallPatch(s.patch, s.patchDir));
}

struct Outcome {
    int exitStatus = -1;
    bool reasonFile = false;
    std::map<std::string, std::string> keys;
    std::string raw;
};

/* key=value lines as the check writes them (quotes taken off when they
 * enclose the value). */
inline std::map<std::string, std::string> ParseKeyValues(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        out[line.substr(0, eq)] = value;
    }
    return out;
}

inline Outcome RunCheck(appliance::Appliance &box, const std::vector<std::string> &extraArgs = {},
                        const std::string &patchDir = kPatchDir) {
    std::vector<std::string> argv{patchDir + "/updater", "-p"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    appliance::RunResult r = box.Run(argv);
    EXPECT_EQ(r.setupError, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0) << r.err;
    Outcome o;
    o.exitStatus = r.exitStatus;
    o.reasonFile = box.Exists(kReasonFile);
    o.raw = box.ReadFile(kReasonFile);
    o.keys = ParseKeyValues(o.raw);
    return o;
}

/* A refusal by a hard rule. */
inline void ExpectRefused(const Outcome &o, const std::string &reason) {
    EXPECT_EQ(o.exitStatus, 62);
    EXPECT_EQ(o.keys.count("can_continue") ? o.keys.at("can_continue") : "<none>", "no") << o.raw;
    EXPECT_EQ(o.keys.count("reason") ? o.keys.at("reason") : "<none>", reason) << o.raw;
    EXPECT_EQ(o.keys.count("leading_note"), 0u) << o.raw;
}

/* The soft stage reached, with this message. */
inline void ExpectSoft(const Outcome &o, const std::string &reason) {
    EXPECT_EQ(o.exitStatus, reason.empty() ? 0 : 62) << o.raw;
    EXPECT_EQ(o.keys.count("can_continue") ? o.keys.at("can_continue") : "<none>", "yes") << o.raw;
    EXPECT_EQ(o.keys.count("reason") ? o.keys.at("reason") : "<none>", reason) << o.raw;
    EXPECT_EQ(o.keys.count("leading_note") ? o.keys.at("leading_note") : "<none>", "NOTE") << o.raw;
}

inline void ActiveClusterNode(appliance::Appliance &box) {
    box.WriteFile("/tmp/.ha.running", "");
    box.WriteFile("/tmp/ha_role_active", "");
}

}  // namespace elig

#endif
