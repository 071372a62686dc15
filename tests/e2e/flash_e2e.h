/*
 * flash_e2e.h - helpers of the end-to-end flash tests: an appliance with a
 * NOR flash and a patch, the flash phase run inside it, and the state of the
 * flash before and after.
 */
#ifndef TESTS_E2E_FLASH_E2E_H
#define TESTS_E2E_FLASH_E2E_H

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"

namespace flash_e2e {

inline std::string ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Contains(const std::vector<std::string> &lines, const std::string &needle) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

/* What a partition holds after a good write of image: the image, then the
 * erased rest of the window. */
inline std::string Written(const std::string &image, size_t window) {
    return image + std::string(window - image.size(), '\xFF');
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

/* An appliance with a volume, the given flash and a patch in /volume1/upd@te. */
class FlashPhase : public ::testing::Test {
protected:
    static constexpr char kPatchDir[] = "/volume1/upd@te";

    void SetUp() override {
        APPLIANCE_REQUIRE_FLASH();
#ifndef FLASH_DRIVER_BINARY
        GTEST_SKIP() << "the flash driver test tool is not built";
#else
        driver_ = ReadHostFile(FLASH_DRIVER_BINARY);
        ASSERT_FALSE(driver_.empty());
#endif
        box_.SetSystemVersion({});
        box_.AddVolume(1, 96ull << 20);
        layout_ = appliance::DefaultNorFlash();
    }

    /* Builds the chip (first run) and records its partitions and FIS entries. */
    void Boot() {
        box_.SetFlash(layout_);
        auto r = box_.Run({"/bin/true"});
        ASSERT_TRUE(r.Ok()) << r.setupError << r.err;
        for (const auto &p : layout_.partitions) before_[p.name] = box_.PartitionBytes(p.name);
        fisBefore_ = box_.FisEntries();
    }

    /* Runs the flash phase on the patch (group update with -g). */
    appliance::RunResult Flash(const appliance::PatchSpec &patch, bool group = false) {
        patch_ = patch;
        box_.InstallPatch(patch, kPatchDir);
        box_.WriteFile("/usr/sbin/flash_driver", driver_, 0755);
        std::vector<std::string> argv = {"/usr/sbin/flash_driver", kPatchDir};
        if (group) argv.push_back("-g");
        auto r = box_.Run(argv);
        journal_ = box_.FlashJournal();
        for (const auto &l : box_.Syslog()) syslog_.push_back(l.text);
        return r;
    }

    bool Logged(const std::string &needle) const { return Contains(syslog_, needle); }
    bool Journaled(const std::string &needle) const { return Contains(journal_, needle); }
    /* Any erase or data write on the chip during the last run. */
    bool ChipTouched() const {
        return std::any_of(journal_.begin(), journal_.end(), [](const std::string &l) {
            return l.rfind("erase ", 0) == 0 || l.rfind("write ", 0) == 0 ||
                   l.rfind("fis ", 0) == 0 || l.rfind("resize ", 0) == 0;
        });
    }
    std::string Dump() const {
        std::string s = "journal:\n";
        for (const auto &l : journal_) s += "  " + l + "\n";
        s += "syslog:\n";
        for (const auto &l : syslog_) s += "  " + l + "\n";
        return s;
    }

    appliance::Appliance box_;
    appliance::FlashLayout layout_;
    appliance::PatchSpec patch_;
    std::string driver_;
    std::map<std::string, std::string> before_;
    std::vector<appliance::FisEntry> fisBefore_;
    std::vector<std::string> journal_;
    std::vector<std::string> syslog_;
};

}  // namespace flash_e2e

#endif
