/* Shared bits of the spine's end-to-end tests (entry, -d, -a). */
#ifndef SPINE_E2E_H
#define SPINE_E2E_H

#include <string>
#include <vector>

#include "appliance.h"

namespace spine_e2e {

constexpr char kUpdater[] = "/volume1/upd@te/updater";

/* The updater's own syslog texts of the last run, in order. */
inline std::vector<std::string> UpdaterLog(const appliance::Appliance &box) {
    std::vector<std::string> out;
    for (const appliance::SyslogLine &l : box.Syslog()) {
        if (l.tag == "updater") out.push_back(l.text);
    }
    return out;
}

inline std::string Joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

inline bool Has(const std::vector<std::string> &lines, const std::string &needle) {
    for (const std::string &l : lines) {
        if (l.find(needle) != std::string::npos) return true;
    }
    return false;
}

/* The VERSION of an NXM 7.1-42218 patch. */
inline std::string PatchVersion(int build = 42218, const std::string &product = "7.1") {
    return "unique=\"vorlane_alpine_nx218\"\nmajorversion=\"7\"\nminorversion=\"1\"\n"
           "buildphase=\"0\"\nproductversion=\"" +
           product + "\"\nbuildnumber=\"" + std::to_string(build) +
           "\"\nextractsize=\"1024\"\npackageextractsize=\"16\"\n"
           "indexdbextractsize=\"4\"\nvorlhdpackimgextractsize=\"4\"\n";
}

/* A running appliance with the updater and the patch's VERSION (unless
 * empty) in /volume1/upd@te. */
inline void Basic(appliance::Appliance &box, const std::string &patchVersion = PatchVersion()) {
    box.SetSystemVersion({});
    box.AddVolume(1, 64ull << 20);
    box.InstallUpdater(kUpdater);
    if (!patchVersion.empty()) box.WriteFile("/volume1/upd@te/VERSION", patchVersion);
}

}  // namespace spine_e2e

#endif
