/*
 * upgrade_e2e.h - the full upgrade run end to end in the simulated
 * appliance: a NOR-flash model (and, with Emmc(), an eMMC-boot model with
 * its boot partition /dev/sda4), a system disk that sfdisk describes, the
 * root partition /dev/md0, and the patch in /volume1/upd@te.
 */
#ifndef TESTS_E2E_UPGRADE_E2E_H
#define TESTS_E2E_UPGRADE_E2E_H

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "appliance.h"

namespace upgrade_e2e {

constexpr char kPatchDir[] = "/volume1/upd@te";
constexpr char kUpdater[] = "/volume1/upd@te/updater";
constexpr char kMountsAfter[] = "/tmp/.mounts.after";

inline std::string Written(const std::string &image, size_t window) {
    return image + std::string(window - image.size(), '\xFF');
}

/* One appliance and the runs made on it. */
class Rig {
public:
    /* internalVolume false: no /volume1 (give the patch directory then). */
    explicit Rig(bool internalVolume = true) {
        sys_ = appliance::SystemVersion{};
        if (internalVolume) box_.AddVolume(1, 160ull << 20);
        layout_ = appliance::DefaultNorFlash();
        Sfdisk(2048, 4980480, 9000000);
    }

    /* The system disk: partition 1 (start, sectors) and the start of 3. */
    void Sfdisk(unsigned long long start1, unsigned long long size1, unsigned long long start3) {
        box_.Stub("/sbin/sfdisk", "", 0,
                  "case \"$3\" in\n"
                  "-N1) echo \"/dev/sda1 " +
                      std::to_string(start1) + " " + std::to_string(size1) +
                      " fd\";;\n"
                      "-N3) echo \"/dev/sda3 " +
                      std::to_string(start3) +
                      " 4000000 fd\";;\n"
                      "*) exit 1;;\nesac");
    }

    /* An eMMC-boot model: boot partition /dev/sda4 holding old images. */
    void Emmc() {
        sys_.extraInfo.push_back({"support_emmc_boot", "yes"});
        oldBoot_ = {{"zImage", appliance::OldImage("zImage", 0x100000)},
                    {"rd.gz", appliance::OldImage("rd.gz", 0x200000)},
                    {"vendor", appliance::OldImage("vendor", 0x2000)}};
        box_.AddBlockDevice("/dev/sda4", 32ull << 20, oldBoot_);
    }

    /* Builds the chip on a first run and records the flash as it is. */
    void Boot() {
        if (withRoot_)
            box_.AddBlockDevice("/dev/md0", rootBytes_,
                                {{"etc.defaults/VERSION", "majorversion=\"7\"\n"}});
        box_.SetSystemVersion(sys_);
        box_.SetFlash(layout_);
        auto r = box_.Run({"/bin/true"});
        ASSERT_TRUE(r.Ok()) << r.setupError << r.err;
        for (const auto &p : layout_.partitions) before_[p.name] = box_.PartitionBytes(p.name);
        fisBefore_ = box_.FisEntries();
        if (!flashFault_.empty()) box_.FlashControl(flashFault_);
    }

    /* Installs the patch and runs the updater with args; the mounts left
     * at its end are saved in kMountsAfter. */
    appliance::RunResult Run(const appliance::PatchContents &patch,
                             const std::vector<std::string> &args = {}) {
        patch_ = patch;
        EXPECT_TRUE(box_.InstallPatch(patch, patchDir_));
        /* "--argv0 NAME" runs the updater under that program name. */
        const std::string updater = patchDir_ + "/updater";
        std::string line = updater;
        size_t first = 0;
        if (args.size() >= 2 && args[0] == "--argv0") {
            line = "exec -a '" + args[1] + "' " + updater;
            line = "/bin/bash -c \"" + line + "\"";
            first = 2;
        }
        for (size_t i = first; i < args.size(); ++i) line += " '" + args[i] + "'";
        line += "; rc=$?; cat /proc/mounts > " + std::string(kMountsAfter) + "; exit $rc";
        appliance::RunOptions opts;
        opts.recordProgress = true;
        opts.timeoutSeconds = 120;
        opts.attacker = attacker_;
        opts.attackerUid = attackerUid_;
        auto r = box_.Run({"/bin/sh", "-c", line}, opts);
        history_ = box_.ProgressHistory();
        syslog_.clear();
        for (const auto &l : box_.Syslog()) syslog_.push_back(l.text);
        return r;
    }

    bool Logged(const std::string &needle) const {
        return std::any_of(syslog_.begin(), syslog_.end(), [&](const std::string &l) {
            return l.find(needle) != std::string::npos;
        });
    }
    std::string Dump() const {
        std::string s = "progress:";
        for (size_t i = 0; i < history_.size(); ++i) {
            if (i == 0 || history_[i] != history_[i - 1]) s += " " + history_[i];
        }
        s += "\nsyslog:\n";
        for (const auto &l : syslog_) s += "  " + l + "\n";
        return s;
    }
    /* The records of one phase letter, in order. */
    std::vector<int> Values(char letter) const {
        std::vector<int> v;
        for (const auto &h : history_) {
            if (h.size() > 2 && h[0] == letter) v.push_back(std::stoi(h.substr(2)));
        }
        return v;
    }
    /* true when want appears in have in this order (others may lie between). */
    static bool Subsequence(const std::vector<int> &have, const std::vector<int> &want) {
        size_t i = 0;
        for (int v : have) {
            if (i < want.size() && v == want[i]) ++i;
        }
        return i == want.size();
    }
    std::string Last() const { return history_.empty() ? "" : history_.back(); }

    /* Within the run the non-negative P values never go back (so the
     * backup's and the write's records stay between the step values that
     * frame them), and P:100 (at most one) says the flash was written and
     * verified. */
    void ExpectProgressForward() const {
        int high = -1;
        int hundreds = 0;
        for (int v : Values('P')) {
            if (v < 0) continue;
            EXPECT_GE(v, high) << "P went back" << Dump();
            high = std::max(high, v);
            hundreds += v == 100 ? 1 : 0;
        }
        EXPECT_LE(hundreds, 1) << Dump();
        EXPECT_EQ(hundreds == 1, Logged("==== Finish flash update ====")) << Dump();
    }

    /* No mount at /tmpRoot or /tmp/bootmnt at the end of the run. */
    void ExpectNoMountsLeft() const {
        std::string mounts = box_.ReadFile(kMountsAfter);
        EXPECT_FALSE(mounts.empty());
        EXPECT_EQ(mounts.find(" /tmpRoot "), std::string::npos) << mounts;
        EXPECT_EQ(mounts.find(" /tmp/bootmnt "), std::string::npos) << mounts;
    }

    /* The flash holds the new images (true) or is as before (false). */
    void ExpectFlash(bool updated) const {
        const std::map<std::string, std::string> files = {
            {"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}};
        for (const auto &[part, file] : files) {
            SCOPED_TRACE(part);
            if (before_.count(part) == 0) continue; /* not on this chip */
            std::string now = box_.PartitionBytes(part);
            if (updated) {
                EXPECT_TRUE(now == Written(patch_.images.at(file), before_.at(part).size()));
            } else {
                EXPECT_TRUE(now == before_.at(part));
            }
        }
        if (!updated) {
            auto fis = box_.FisEntries();
            ASSERT_EQ(fis.size(), fisBefore_.size());
            for (size_t i = 0; i < fis.size(); ++i) {
                EXPECT_EQ(fis[i].name, fisBefore_[i].name);
                EXPECT_EQ(fis[i].dataLength, fisBefore_[i].dataLength);
                EXPECT_EQ(fis[i].size, fisBefore_[i].size);
                EXPECT_EQ(fis[i].flashBase, fisBefore_[i].flashBase);
            }
        }
    }

    /* The payload staged on /volume1 under its names (or none of them). */
    void ExpectStaged(bool staged, bool extracted = false) const {
        const char *names[] = {"/volume1/VorlUpgrade.tar.gz", "/volume1/VorlUpgrade.tar",
                               "/volume1/VorlUpgradePackages/Base.spk",
                               "/volume1/VorlUpgradeIndexdb.txz",
                               "/volume1/VorlUpgradeVorlhdpackImg.txz"};
        for (const char *n : names) {
            SCOPED_TRACE(n);
            bool want = staged;
            if (std::string(n) == "/volume1/VorlUpgrade.tar.gz") want = staged && !extracted;
            if (std::string(n) == "/volume1/VorlUpgrade.tar") want = staged && extracted;
            EXPECT_EQ(box_.Exists(n), want);
        }
        if (!staged) {
            EXPECT_FALSE(box_.Exists("/volume1/VorlUpgradePackages"));
        }
    }

    appliance::Appliance box_;
    bool withRoot_ = true;   /* the root partition /dev/md0 */
    std::string flashFault_; /* FlashControl() for the updater's run */
    std::string patchDir_ = kPatchDir;
    /* A shell line run as another user before the updater (RunOptions). */
    std::string attacker_;
    uid_t attackerUid_ = 1000;
    uint64_t rootBytes_ = 32ull << 20;
    appliance::SystemVersion sys_;
    appliance::FlashLayout layout_;
    appliance::PatchContents patch_;
    std::map<std::string, std::string> before_;
    std::vector<appliance::FisEntry> fisBefore_;
    std::map<std::string, std::string> oldBoot_;
    std::vector<std::string> history_;
    std::vector<std::string> syslog_;
};

class Upgrade : public ::testing::Test, public Rig {
protected:
    using Rig::Run; /* not testing::Test's */
    void SetUp() override { APPLIANCE_REQUIRE_FLASH(); }
};

}  // namespace upgrade_e2e

#endif
