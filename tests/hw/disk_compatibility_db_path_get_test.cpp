// Database names: host, adapter cards, enclosures, single-host platforms.
#include <string>

#include <gtest/gtest.h>

#include "disk/disk_internal.h"
#include "disk_test_root.h"

namespace {

using disktest::Drive;
using disktest::Root;

// Builds /sys/devices/pci0000:00/0000:00:01.0[/card]/0000:01:00.0/nvme/nvme0
// with /sys/block/<name>/device linking to it.
void NvmeBehind(const Root &root, const std::string &name, int cardDevice) {
    std::string bridge = "sys/devices/pci0000:00/0000:00:01.0";
    if (cardDevice >= 0) {
        char id[16];
        snprintf(id, sizeof(id), "0x%04x", cardDevice);
        root.Write(bridge + "/subsystem_vendor", "0x5654\n");
        root.Write(bridge + "/subsystem_device", std::string(id) + "\n");
    }
    std::string dev = bridge + "/0000:01:00.0/nvme/" + name;
    root.Write(dev + "/model", "NV1000\n");
    std::filesystem::create_directories(root / ("sys/block/" + name));
    std::filesystem::create_symlink(root / dev, root / ("sys/block/" + name + "/device"));
}

TEST(DiskCompatibilityDbPathGet, NamesByPlacement) {
    struct Case {
        const char *name;
        std::string platform;
        Drive drive;
        int cardDevice;  // -2: a SATA bay drive, -1: NVMe on board
        const char *want;
        int wantCard;
    } cases[] = {
        {"host bay", "", Drive{}, -2, "ns920+_host_v7.db", DISK_M2_CARD_NONE},
        {"enclosure", "", Drive{.name = "sas1", .type = "sata", .container = "DX1215-2"}, -2,
         "dx1215_v7.db", DISK_M2_CARD_NONE},
        {"enclosure on a single-host platform", "support_single_host_disk_db=\"yes\"\n",
         Drive{.name = "sas1", .type = "sata", .container = "DX1215"}, -2, "ns920+_host_v7.db",
         DISK_M2_CARD_NONE},
        {"on-board M.2", "", Drive{.name = "nvme0n1", .type = "nvme"}, -1, "ns920+_host_v7.db",
         DISK_M2_CARD_ON_BOARD},
        {"adapter card 0", "", Drive{.name = "nvme0n1", .type = "nvme"}, 0x0a01,
         "ns920+_vm2a1_v7.db", DISK_M2_CARD_VM2A1},
        {"adapter card 3", "", Drive{.name = "nvme0n1", .type = "nvme"}, 0x0a04,
         "ns920+_ve25m2_v7.db", DISK_M2_CARD_VE25M2},
        {"foreign card id", "", Drive{.name = "nvme0n1", .type = "nvme"}, 0x0b01,
         "ns920+_host_v7.db", DISK_M2_CARD_ON_BOARD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        root.Platform(c.platform);
        Drive d = c.drive;
        if (c.cardDevice >= -1) {
            d.hasDevice = false;
            root.AddDrive(d);
            std::filesystem::remove_all(root / ("sys/block/" + d.name));
            NvmeBehind(root, d.name, c.cardDevice);
        } else {
            root.AddDrive(d);
        }
        EXPECT_EQ(vorlhw::DiskM2CardIdGetIn(root.c_str(), d.name.c_str()), c.wantCard);
        char path[512] = "";
        ASSERT_EQ(
            vorlhw::DiskCompatibilityDbPathGetIn(root.c_str(), d.name.c_str(), path, sizeof(path)),
            0);
        EXPECT_EQ(std::string(path), root / ("var/lib/disk-compatibility/" + std::string(c.want)));

        /* With the kind its enumeration read, the drive's type is not read
         * again: the same card and path without it. */
        PDISK_INFO list = nullptr;
        ASSERT_GE(vorlhw::DiskEnumIn(root.c_str(), &list, DISK_KIND_HOST_DRIVES), 1);
        unsigned kind = 0;
        for (PDISK_INFO p = list; p != nullptr; p = p->pNext) {
            if (d.name == p->szName) kind = p->kind;
        }
        VORLDiskInfoListFree(list);
        ASSERT_NE(kind, 0u);
        ASSERT_TRUE(std::filesystem::remove(
            root / (std::string(DISK_CACHE_DIR + 1) + "/" + d.name + "/type")));
        EXPECT_EQ(vorlhw::DiskM2CardIdGetIn(root.c_str(), d.name.c_str()), -1);
        EXPECT_EQ(vorlhw::DiskM2CardIdGetIn(root.c_str(), d.name.c_str(), kind), c.wantCard);
        char again[512] = "";
        ASSERT_EQ(vorlhw::DiskCompatibilityDbPathGetIn(root.c_str(), d.name.c_str(), again,
                                                       sizeof(again), kind),
                  0);
        EXPECT_STREQ(again, path);
    }
}

TEST(DiskM2CardIdGet, NetworkCardFoundThroughItsInterface) {
    Root root;
    root.Platform("");
    Drive d{.name = "nvme0n1", .type = "nvme", .hasDevice = false};
    root.AddDrive(d);
    std::filesystem::remove_all(root / "sys/block/nvme0n1");
    // Switch with the NIC function and the M.2 bridge side by side.
    std::string sw = "sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0";
    root.Write(sw + "/0000:02:00.0/subsystem_vendor", "0x5654\n");
    root.Write(sw + "/0000:02:00.0/subsystem_device", "0x0a03\n");
    std::string nvme = sw + "/0000:02:04.0/0000:04:00.0/nvme/nvme0";
    root.Write(nvme + "/model", "NV1000\n");
    std::filesystem::create_directories(root / "sys/block/nvme0n1");
    std::filesystem::create_symlink(root / nvme, root / "sys/block/nvme0n1/device");
    std::filesystem::create_directories(root / "sys/class/net/eth2");
    std::filesystem::create_symlink(root / (sw + "/0000:02:00.0"),
                                    root / "sys/class/net/eth2/device");
    EXPECT_EQ(vorlhw::DiskM2CardIdGetIn(root.c_str(), "nvme0n1"), DISK_M2_CARD_VE10M2);
}

TEST(DiskCompatibilityDbPathGet, Failures) {
    Root root;
    root.AddDrive(Drive{});
    char path[512];
    // No host model.
    EXPECT_EQ(vorlhw::DiskCompatibilityDbPathGetIn(root.c_str(), "sata1", path, sizeof(path)), -1);
    root.Platform("");
    EXPECT_EQ(vorlhw::DiskCompatibilityDbPathGetIn(root.c_str(), "sata1", path, 8), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BUFFER_TOO_SMALL));
    // A drive unknown to the storage daemon.
    EXPECT_EQ(vorlhw::DiskCompatibilityDbPathGetIn(root.c_str(), "sdz", path, sizeof(path)), -1);
    EXPECT_EQ(vorlhw::DiskCompatibilityDbPathGetIn(root.c_str(), "../etc", path, sizeof(path)), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

}  // namespace
