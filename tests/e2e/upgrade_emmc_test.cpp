/* The eMMC-boot model: the boot partition /dev/sda4 gets the new images and
 * their checksum list, the progress runs 0 to 100 in tens, and every failure
 * of the boot-partition steps leaves the partition as it was. */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Upgrade;

class UpgradeEmmc : public Upgrade {
protected:
    void SetUp() override {
        Upgrade::SetUp();
        if (IsSkipped()) return;
        Emmc();
    }
    void ExpectBootPartition(bool updated) const {
        const std::map<std::string, std::string> files = {
            {"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}};
        for (const auto &[boot, file] : files) {
            SCOPED_TRACE(boot);
            std::string now = box_.ReadFile("/dev/sda4:/" + boot);
            EXPECT_TRUE(now == (updated ? patch_.images.at(file) : oldBoot_.at(boot)));
        }
    }
};

TEST_F(UpgradeEmmc, Succeeds) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    auto r = Run(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0");
    EXPECT_TRUE(Subsequence(Values('P'), {0, 10, 20, 30, 40, 50, 60, 70, 80, 100})) << Dump();
    ExpectProgressForward();
    EXPECT_TRUE(Logged("The Emmc exist.")) << Dump();
    ExpectBootPartition(true);
    // The partition's checksum list names the files as the partition holds
    // them, with the patch's checksums.
    std::string list = box_.ReadFile("/dev/sda4:/checksum.vorl");
    auto [crc, size] = appliance::Cksum(patch.images.at("rd.bin"));
    EXPECT_NE(list.find(std::to_string(crc) + " " + std::to_string(size) + " rd.gz\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("rd.bin"), std::string::npos) << list;
    ExpectFlash(true);
    ExpectStaged(true);
    EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup"));
    // The old images were saved before the new ones went in.
    EXPECT_TRUE(box_.ReadFile("/volume1/vorlb@ckup/zImage") == oldBoot_.at("zImage"));
    ExpectNoMountsLeft();
}

/* /tmp/bootmnt made first by a local user (uid 1000), holding a file of
 * theirs: the upgrade takes the name back as root's own directory and goes
 * on as without it. */
TEST_F(UpgradeEmmc, MountPointOfAnotherUserIsTakenBack) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    attacker_ =
        "set -e; mkdir -m 777 /tmp/bootmnt; : > /tmp/bootmnt/zImage; echo >&3; exec sleep 1000";
    auto r = Run(appliance::PatchContents{});
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0");
    EXPECT_TRUE(Logged("/tmp/bootmnt is not our own directory")) << Dump();
    ExpectBootPartition(true);
    ExpectFlash(true);
    EXPECT_FALSE(box_.Exists("/tmp/bootmnt/zImage"));
    ExpectNoMountsLeft();
}

struct EmmcCase {
    const char *name;
    void (*setup)(appliance::PatchContents &patch, std::map<std::string, std::string> &boot);
    const char *wantLast;
    const char *wantLog;
};

void PrintTo(const EmmcCase &c, std::ostream *os) { *os << c.name; }

const EmmcCase kEmmcCases[] = {
    {"15 a required image cannot be saved",
     [](appliance::PatchContents &, std::map<std::string, std::string> &boot) {
         boot.erase("rd.gz");
     },
     "P:-15", "failed to backup images"},
    {"16 an image without its checksum line is not installed",
     [](appliance::PatchContents &p, std::map<std::string, std::string> &) {
         p.checksumFiles = {"zImage", "vendor"};
     },
     "P:-16", "failed to install images"},
    {"21 an installed image fails its checksum",
     [](appliance::PatchContents &p, std::map<std::string, std::string> &) {
         p.checksumOverrides["zImage"] = "12345 1572864 zImage";
     },
     "P:-21", "failed to verify images"},
    {"19 the patch lacks a required image",
     [](appliance::PatchContents &p, std::map<std::string, std::string> &) {
         p.images.erase("rd.bin");
     },
     "P:-19", "Lake of rd.bin for upgrade"},
};

class UpgradeEmmcFailure : public ::testing::TestWithParam<EmmcCase>, public upgrade_e2e::Rig {
protected:
    using Rig::Run;
};

TEST_P(UpgradeEmmcFailure, LeavesTheBootPartitionAsItWas) {
    APPLIANCE_REQUIRE_FLASH();
    const EmmcCase &c = GetParam();
    sys_.extraInfo.push_back({"support_emmc_boot", "yes"});
    oldBoot_ = {{"zImage", appliance::OldImage("zImage", 0x100000)},
                {"rd.gz", appliance::OldImage("rd.gz", 0x200000)},
                {"vendor", appliance::OldImage("vendor", 0x2000)},
                {"checksum.vorl", "1 2 zImage\n"}};
    appliance::PatchContents patch;
    std::map<std::string, std::string> boot = oldBoot_;
    c.setup(patch, boot);
    oldBoot_ = boot;
    box_.AddBlockDevice("/dev/sda4", 32ull << 20, boot);
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Run(patch);
    int code = -std::stoi(std::string(c.wantLast).substr(2));
    EXPECT_EQ(r.exitStatus, code) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), c.wantLast) << Dump();
    EXPECT_TRUE(Logged(c.wantLog)) << Dump();
    for (const auto &[name, bytes] : boot) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(box_.ReadFile("/dev/sda4:/" + name) == bytes);
    }
    EXPECT_FALSE(box_.Exists("/dev/sda4:/rd.gz") && boot.count("rd.gz") == 0);
    ExpectFlash(false);
    ExpectStaged(false);
    ExpectNoMountsLeft();
}

INSTANTIATE_TEST_SUITE_P(Steps, UpgradeEmmcFailure, ::testing::ValuesIn(kEmmcCases),
                         [](const ::testing::TestParamInfo<EmmcCase> &param) {
                             std::string n;
                             for (const char *p = param.param.name; *p; ++p) {
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

/* A payload failure after the boot partition was updated puts the old
 * images back, together with the flash. */
TEST_F(UpgradeEmmc, PayloadFailureRestoresTheBootPartition) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    appliance::PatchContents patch;
    patch.hda1 = false;
    auto r = Run(patch);
    EXPECT_EQ(r.exitStatus, 26) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "C:-26");
    ExpectBootPartition(false);
    ExpectFlash(false);
    ExpectNoMountsLeft();
}

}  // namespace
