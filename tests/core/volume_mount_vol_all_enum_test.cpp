// Mounted volumes by location mask, sorted by volume number.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service_volume_test_util.h"
#include "volume_internal.h"

namespace {

using Volumes = std::vector<std::pair<int, std::string>>;

// Takes over the list: paths and numbers are copied out first, then the list is freed, so the
// caller must not touch it again. Null gives an empty result.
Volumes Collect(PVOLUME_INFO list) {
    Volumes out;
    for (PVOLUME_INFO p = list; p != nullptr; p = p->pNext)
        out.emplace_back(p->volNumber, p->szPath);
    VORLVolumeInfoListFree(list);
    return out;
}

// The mask rows show bit 1 for internal, 2 for expansion unit, 4 for USB and 8 for eSATA; 0 is
// taken as 3, that is 1 + 2. /volume7 stands in the table but not in the mounts, so no row expects
// it. Sorting is by number and not by text, which puts /volume2 before /volume10, and /volume1
// comes ahead of /volumeSATA1 where both have number 1.
TEST(VolumeMountVolAllEnum, MaskSelectsLocationsAndOnlyMountedVolumes) {
    svtest::TempDir dir;
    std::string tab =
        dir.Write("volumetab",
                  "/dev/md4 /volume10 normal none loc-internal cnr-internal\n"
                  "/dev/md2 /volume2 normal none loc-eunit cnr-eunit\n"
                  "/dev/md3 /volume1 normal none loc-internal cnr-internal\n"
                  "/dev/md5 /volume7 normal none loc-internal cnr-internal\n"
                  "/dev/sdq1 /volumeUSB3/usbshare normal none loc-usb cnr-cross\n"
                  "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-cross\n");
    std::string mounts = dir.Write("mounts",
                                   "/dev/md4 /volume10 ext4 rw,relatime 0 0\n"
                                   "/dev/md2 /volume2 btrfs rw 0 0\n"
                                   "/dev/md3 /volume1 ext4 rw 0 0\n"
                                   "/dev/sdq1 /volumeUSB3/usbshare vfat rw 0 0\n"
                                   "/dev/sdr1 /volumeSATA1/satashare ext4 ro 0 0\n");
    struct Case {
        const char *name;
        // 0 selects every volume; another value keeps only the volume with that number, still
        // subject to the mask.
        int selector;
        unsigned mask;
        Volumes want;
    } cases[] = {
        {"mask 3", 0, 3, {{1, "/volume1"}, {2, "/volume2"}, {10, "/volume10"}}},
        {"mask 0 means 3", 0, 0, {{1, "/volume1"}, {2, "/volume2"}, {10, "/volume10"}}},
        {"internal only", 0, 1, {{1, "/volume1"}, {10, "/volume10"}}},
        {"usb", 0, 4, {{3, "/volumeUSB3/usbshare"}}},
        {"all",
         0,
         15,
         {{1, "/volume1"},
          {1, "/volumeSATA1/satashare"},
          {2, "/volume2"},
          {3, "/volumeUSB3/usbshare"},
          {10, "/volume10"}}},
        {"one volume", 2, 3, {{2, "/volume2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Collect(vlibc::VolumeMountVolAllEnumIn(tab.c_str(), mounts.c_str(), c.selector,
                                                         c.mask, 0)),
                  c.want);
    }
}

// Each half leaves out one of the two input files, and either gap gives null. Null alone does not
// tell an error from an empty result; for the missing mounts file the error code does.
TEST(VolumeMountVolAllEnum, NoTableOrNoMountsGivesNothing) {
    svtest::TempDir dir;
    std::string mounts = dir.Write("mounts", "/dev/md3 /volume1 ext4 rw 0 0\n");
    EXPECT_EQ(vlibc::VolumeMountVolAllEnumIn((dir / "absent").c_str(), mounts.c_str(), 0, 3, 0),
              nullptr);
    std::string tab =
        dir.Write("volumetab", "/dev/md3 /volume1 normal none loc-internal cnr-internal\n");
    EXPECT_EQ(vlibc::VolumeMountVolAllEnumIn(tab.c_str(), (dir / "nomounts").c_str(), 0, 3, 0),
              nullptr);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
}

}  // namespace
