/* The space checks of the analysis on the appliance: the system partition
 * by sfdisk (growable sizes) or, on RAID models, by the size of /dev/md0,
 * and the data volumes of systems up to build 7277 (installer). */
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Rig;

constexpr char kSystemFull[] =
    "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files "
    "and "
    "restore to factory default.\"\n";

TEST(UpgradeCapacity, SystemPartition) {
    APPLIANCE_REQUIRE_FLASH();
    struct Case {
        const char *name;
        bool raid;
        unsigned long long size1, start3;
        int64_t extract;
        bool wantRefused;
    } cases[] = {
        {"growable partition counts 361431 KiB", false, 530082, 1333332, 351191, false},
        {"partition 3 at the limit: its real size", false, 530082, 1333331, 351191, true},
        {"RAID: 32 MiB array takes exactly 22528 KiB", true, 0, 0, 22528, false},
        {"RAID: one KiB more", true, 0, 0, 22529, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.raid) {
            rig.sys_.extraInfo.push_back({"supportraid", "yes"});
            rig.box_.Stub("/sbin/sfdisk", "", 1); /* never asked on RAID models */
        } else {
            rig.Sfdisk(2048, c.size1, c.start3);
        }
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        patch.extractsize = c.extract;
        auto r = rig.Run(patch);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        if (c.wantRefused) {
            EXPECT_EQ(r.exitStatus, 16) << rig.Dump();
            EXPECT_EQ(rig.Last(), "A:-16");
            EXPECT_EQ(rig.box_.ReadFile("/tmp/update.message"), kSystemFull);
        } else {
            EXPECT_EQ(r.exitStatus, 0) << rig.Dump();
            EXPECT_FALSE(rig.box_.Exists("/tmp/update.message"));
        }
        if (c.raid) {
            EXPECT_TRUE(rig.box_.StubCalls("/sbin/sfdisk").empty());
        }
        rig.ExpectNoMountsLeft();
    }
}

TEST(UpgradeCapacity, DataVolumesOfOldSystems) {
    APPLIANCE_REQUIRE_FLASH();
    struct Case {
        const char *name;
        bool internal;
        bool wantRefused;
    } cases[] = {
        {"one small internal volume and two USB volumes", true, true},
        {"only USB volumes", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(false);
        rig.sys_.build = 7000; /* the volume check is for builds up to 7277 */
        rig.box_.SetInstallerEnvironment(true);
        appliance::VolumeOptions usb;
        usb.location = "loc-usb";
        if (c.internal) {
            appliance::VolumeOptions small;
            small.freeBytes = 64ull << 20;
            rig.box_.AddVolume(1, 160ull << 20, small);
        } else {
            rig.patchDir_ = "/volumeUSB2/usbshare/upd@te";
        }
        rig.box_.AddVolume(2, 160ull << 20, usb);
        rig.box_.AddVolume(3, 64ull << 20, usb);
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        patch.packageextractsize = 100000; /* 2 x 100000 KiB needed */
        auto r = rig.Run(patch);
        ASSERT_TRUE(r.setupError.empty()) << r.setupError;
        if (c.wantRefused) {
            EXPECT_EQ(r.exitStatus, 16) << rig.Dump();
            EXPECT_EQ(rig.Last(), "A:-16");
            EXPECT_TRUE(rig.Logged(
                "[CheckPackageSize] Find [3] internal volume, external volume count= [2]"))
                << rig.Dump();
            EXPECT_EQ(
                rig.box_.ReadFile("/tmp/update.message"),
                "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
                "least 196.00 MB available.\"\n");
        } else {
            EXPECT_NE(r.exitStatus, 16) << rig.Dump();
            EXPECT_TRUE(rig.Logged("CheckPackageSize, err=0")) << rig.Dump();
        }
        rig.ExpectNoMountsLeft();
    }
}

}  // namespace
