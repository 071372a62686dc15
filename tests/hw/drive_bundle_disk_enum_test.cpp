// Disk enumeration by kind mask and the branded-drive lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk_internal.h"
#include "disk_test_root.h"

namespace {

using disktest::Drive;
using disktest::Root;

std::vector<std::string> Names(PDISK_INFO list) {
    std::vector<std::string> out;
    for (PDISK_INFO p = list; p != nullptr; p = p->pNext) out.push_back(p->szName);
    VORLDiskInfoListFree(list);
    return out;
}

void Populate(const Root &root) {
    root.AddDrive(Drive{.name = "sata2", .type = "sata", .bundle = "yes"});
    root.AddDrive(Drive{.name = "sata1", .type = "sata", .bundle = "no"});
    root.AddDrive(Drive{.name = "sas1", .type = "sas", .bundle = "yes", .bundleSsd = "yes"});
    root.AddDrive(Drive{.name = "nvme0n1", .type = "nvme", .bundle = "yes", .bundleSsd = "yes"});
    root.AddDrive(Drive{.name = "usb1", .type = "usb", .bundle = "yes", .bundleSsd = "yes"});
    root.AddDrive(Drive{.name = "eunit1", .type = "eunit", .bundle = "yes"});
    root.AddDrive(Drive{.name = "ghost", .type = "sata", .bundle = "yes", .hasDevice = false});
    root.AddDrive(Drive{.name = "m2s1", .type = "m2sata", .bundle = "yes"});
    // Block devices without a cache entry (loop, ram) are no disks.
    std::filesystem::create_directories(root / "sys/block/loop0/device");
}

TEST(DiskEnum, MaskSelectsKindsSortedByName) {
    Root root;
    Populate(root);
    struct Case {
        unsigned mask;
        std::vector<std::string> want;
    } cases[] = {
        {DISK_KIND_HOST_DRIVES, {"ghost", "m2s1", "nvme0n1", "sas1", "sata1", "sata2"}},
        {DISK_KIND_USB | DISK_KIND_EUNIT, {"eunit1", "usb1"}},
        {DISK_KIND_NVME, {"nvme0n1"}},
        {DISK_KIND_ISCSI, {}},
    };
    EXPECT_EQ(DISK_KIND_HOST_DRIVES, 163u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        PDISK_INFO list = nullptr;
        EXPECT_EQ(vorlhw::DiskEnumIn(root.c_str(), &list, c.mask), static_cast<int>(c.want.size()));
        EXPECT_EQ(Names(list), c.want);
    }
    PDISK_INFO list = nullptr;
    Root empty;
    EXPECT_EQ(vorlhw::DiskEnumIn(empty.c_str(), &list, 163), -1);
}

TEST(DriveBundleDiskEnum, KindsThreeAndOne) {
    Root root;
    Populate(root);
    struct Case {
        int kind;
        int want;
        std::vector<std::string> names;
    } cases[] = {
        {DRIVE_BUNDLE_KIND_DRIVE, 4, {"m2s1", "nvme0n1", "sas1", "sata2"}},
        {DRIVE_BUNDLE_KIND_SSD, 2, {"nvme0n1", "sas1"}},
        {2, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        PDISK_INFO list = nullptr;
        EXPECT_EQ(vorlhw::DriveBundleDiskEnumIn(root.c_str(), &list, c.kind), c.want);
        EXPECT_EQ(Names(list), c.names);
    }
    EXPECT_LT(vorlhw::DriveBundleDiskEnumIn(root.c_str(), nullptr, DRIVE_BUNDLE_KIND_DRIVE), 0);
    Root none;
    PDISK_INFO list = reinterpret_cast<PDISK_INFO>(&none);
    std::filesystem::create_directories(none / "sys/block");
    EXPECT_EQ(vorlhw::DriveBundleDiskEnumIn(none.c_str(), &list, DRIVE_BUNDLE_KIND_DRIVE), 0);
    EXPECT_EQ(list, nullptr);
}

TEST(DiskReaders, ModelFirmwareSerialAndFlags) {
    Root root;
    root.AddDrive(Drive{.name = "sata1",
                        .model = "HDX4000   ",
                        .firmware = "FW01",
                        .serial = "SN1",
                        .bundle = "yes",
                        .container = " DX517-10 "});
    // NVMe: firmware_rev, and the model from the cache when sysfs has none.
    root.Write("run/vorlstorage/disks/nvme0n1/type", "nvme\n");
    root.Write("run/vorlstorage/disks/nvme0n1/model", "NV1000\n");
    root.Write("sys/block/nvme0n1/device/firmware_rev", "2B0Q\n");
    root.Write("sys/block/nvme0n1/device/serial", "  S4EV  \n");
    char buf[DISK_ATTR_SIZE];
    EXPECT_EQ(vorlhw::DiskModelGetIn(root.c_str(), "sata1", buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "HDX4000");
    EXPECT_EQ(vorlhw::DiskFirmwareGetIn(root.c_str(), "sata1", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "FW01");
    EXPECT_EQ(vorlhw::DiskSerialGetIn(root.c_str(), "sata1", buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "SN1");
    EXPECT_EQ(vorlhw::DiskModelGetIn(root.c_str(), "nvme0n1", buf, sizeof(buf)), 6);
    EXPECT_STREQ(buf, "NV1000");
    EXPECT_EQ(vorlhw::DiskFirmwareGetIn(root.c_str(), "nvme0n1", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "2B0Q");
    EXPECT_EQ(vorlhw::DiskSerialGetIn(root.c_str(), "nvme0n1", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "S4EV");
    EXPECT_EQ(vorlhw::DiskModelGetIn(root.c_str(), "sata1", buf, 7), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BUFFER_TOO_SMALL));
    EXPECT_EQ(vorlhw::DiskModelGetIn(root.c_str(), "sdz", buf, sizeof(buf)), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_NOT_FOUND));

    EXPECT_EQ(vorlhw::DiskIsBundleDriveIn(root.c_str(), "sata1"), 1);
    EXPECT_EQ(vorlhw::DiskIsBundleSsdIn(root.c_str(), "sata1"), 0);
    EXPECT_EQ(vorlhw::DiskIsBundleDriveIn(root.c_str(), "nvme0n1"), 0);
    EXPECT_EQ(vorlhw::DiskIsBundleDriveIn(root.c_str(), "sdz"), -1);

    EXPECT_EQ(vorlhw::DiskContainerNameGetIn(root.c_str(), "sata1", buf, sizeof(buf)), 5);
    EXPECT_STREQ(buf, "DX517");
    EXPECT_EQ(vorlhw::DiskContainerNameGetIn(root.c_str(), "nvme0n1", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(getuid(), geteuid());
}

}  // namespace
