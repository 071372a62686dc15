/*
 * flash_e2e.h - helpers of the end-to-end flash tests: the full upgrade run
 * by the real updater on an appliance with a NOR flash, and the state of the
 * flash before and after.
 */
#ifndef TESTS_E2E_FLASH_E2E_H
#define TESTS_E2E_FLASH_E2E_H

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "test_util.h"
#include "upgrade_e2e.h"

namespace flash_e2e {

using test_util::ReadAll;

inline bool Contains(const std::vector<std::string> &lines, const std::string &needle) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

using upgrade_e2e::Written;

/* FIS directory slots as RedBoot lays them out: 256 bytes each, the name
 * NUL-padded (cut to 16 bytes), native byte order; no end slot. */
inline std::string FisSlots(const std::vector<appliance::FisEntry> &entries) {
    std::string out;
    for (const auto &e : entries) {
        std::string slot(256, '\0');
        memcpy(&slot[0], e.name.data(), std::min<size_t>(e.name.size(), 16));
        memcpy(&slot[16], &e.flashBase, 4);
        memcpy(&slot[24], &e.size, 4);
        memcpy(&slot[32], &e.dataLength, 4);
        out += slot;
    }
    return out;
}

inline bool SameFis(const std::vector<appliance::FisEntry> &a,
                    const std::vector<appliance::FisEntry> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].flashBase != b[i].flashBase || a[i].size != b[i].size ||
            a[i].dataLength != b[i].dataLength)
            return false;
    }
    return true;
}

inline const appliance::FisEntry *FindFis(const std::vector<appliance::FisEntry> &fis,
                                          const std::string &name) {
    for (const auto &e : fis)
        if (e.name == name) return &e;
    return nullptr;
}

/* The full upgrade of the real updater on an appliance with a NOR flash
 * (see upgrade_e2e.h), with the flash simulator's journal of the run. */
class FlashPhase : public upgrade_e2e::Upgrade {
protected:
    static constexpr int kResultMapFailed = 24; /* the device map could not be made */

    /* Runs the upgrade on the patch (a group update with -g). */
    appliance::RunResult Flash(const appliance::PatchContents &patch, bool group = false) {
        std::vector<std::string> args;
        if (group) args.push_back("-g");
        auto r = Run(patch, args);
        journal_ = box_.FlashJournal();
        return r;
    }

    bool Journaled(const std::string &needle) const { return Contains(journal_, needle); }
    /* Any erase, data write, resize or FIS change on the chip during the run. */
    bool ChipTouched() const {
        return std::any_of(journal_.begin(), journal_.end(), [](const std::string &l) {
            return l.rfind("erase ", 0) == 0 || l.rfind("write ", 0) == 0 ||
                   l.rfind("fis ", 0) == 0 || l.rfind("resize ", 0) == 0;
        });
    }
    std::string Dump() const {
        std::string s = Upgrade::Dump() + "journal:\n";
        for (const auto &l : journal_) s += "  " + l + "\n";
        return s;
    }

    std::vector<std::string> journal_;
};

/* The flash_driver test tool (UPDTCopyFile / UPDTVerifyFile on their own). */
inline std::string DriverBinary() {
#ifdef FLASH_DRIVER_BINARY
    return ReadAll(FLASH_DRIVER_BINARY);
#else
    return "";
#endif
}

}  // namespace flash_e2e

#endif
