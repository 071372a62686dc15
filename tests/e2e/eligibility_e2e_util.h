// Shared set-up for the end-to-end runs of `updater -p`.
#ifndef ELIGIBILITY_E2E_UTIL_H
#define ELIGIBILITY_E2E_UTIL_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "appliance.h"
#include "test_util.h"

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

/* The answer updater-plan gives for the check on the same appliance (it
 * writes no reason file): {exit status of the check, keys}; the status is
 * -1 when the plan could not tell. */
struct PlannedAnswer {
    int result = -1;
    bool replacesReasonFile = false;
    bool databaseNotRefreshed = false;
    std::map<std::string, std::string> keys;
};

inline PlannedAnswer PlanCheck(appliance::Appliance &box, const std::vector<std::string> &extraArgs,
                               const std::string &patchDir) {
    PlannedAnswer a;
#ifdef UPDATER_PLAN_BINARY
    const std::string tool = "/tmp/.updater-plan";
    if (!box.Exists(tool)) {
        const std::string bytes = test_util::ReadAll(UPDATER_PLAN_BINARY);
        EXPECT_TRUE(box.WriteFile(tool, bytes, 0755));
        EXPECT_GT(bytes.size(), 0u) << UPDATER_PLAN_BINARY;
    }
    std::vector<std::string> argv{tool, "--json"};
    for (size_t i = 0; i + 1 < extraArgs.size(); ++i) {
        if (extraArgs[i] == "-l") argv.insert(argv.end(), {"-l", extraArgs[i + 1]});
    }
    argv.push_back(patchDir);
    appliance::RunResult r = box.Run(argv);
    json_object *root = json_tokener_parse(r.out.c_str());
    EXPECT_NE(root, nullptr) << r.setupError << r.out << r.err;
    json_object *elig = nullptr;
    if (root != nullptr && json_object_object_get_ex(root, "eligibility", &elig)) {
        json_object *v = nullptr;
        if (json_object_object_get_ex(elig, "result", &v) && v != nullptr)
            a.result = json_object_get_int(v);
        if (json_object_object_get_ex(elig, "replaces_reason_file", &v))
            a.replacesReasonFile = json_object_get_boolean(v);
        if (json_object_object_get_ex(elig, "database_not_refreshed", &v))
            a.databaseNotRefreshed = json_object_get_boolean(v);
        if (json_object_object_get_ex(elig, "reason_file", &v)) {
            json_object_object_foreach(v, key, value) {
                a.keys[key] = json_object_get_string(value);
            }
        }
    }
    json_object_put(root);
#else
    (void)box;
    (void)extraArgs;
    (void)patchDir;
#endif
    return a;
}

inline Outcome RunCheck(appliance::Appliance &box, const std::vector<std::string> &extraArgs = {},
                        const std::string &patchDir = kPatchDir) {
    /* First what updater-plan says the check will answer: it must leave the
     * reason file as it is, and be what the check then answers. */
    const bool fileBefore = box.Exists(kReasonFile);
    const std::string before = box.ReadFile(kReasonFile);
    /* Nor does it cache the cluster's or disaster recovery's answer. */
    const char *const kCachedAnswers[] = {"/tmp/.ha.running", "/tmp/.ha.not.running",
                                          "/tmp/.systemdr.running", "/tmp/.systemdr.not.running"};
    std::map<std::string, bool> flagsBefore;
    for (const char *flag : kCachedAnswers) flagsBefore[flag] = box.Exists(flag);
    PlannedAnswer planned = PlanCheck(box, extraArgs, patchDir);
    EXPECT_EQ(box.Exists(kReasonFile), fileBefore) << "the plan changed " << kReasonFile;
    EXPECT_EQ(box.ReadFile(kReasonFile), before) << "the plan changed " << kReasonFile;
#ifdef UPDATER_PLAN_BINARY
    for (const char *flag : kCachedAnswers) {
        EXPECT_EQ(box.Exists(flag), flagsBefore[flag]) << "the plan changed " << flag;
    }
#endif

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
#ifdef UPDATER_PLAN_BINARY
    /* The plan leaves the installed drive database alone: where the check
     * would refresh it from the patch first, the drive finding may differ. */
    if (!planned.databaseNotRefreshed) {
        EXPECT_EQ(planned.result, o.exitStatus) << "updater-plan's answer differs from -p's";
        if (planned.replacesReasonFile) {
            EXPECT_EQ(planned.keys, o.keys) << "updater-plan's reason file differs: " << o.raw;
        }
    }
#endif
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
