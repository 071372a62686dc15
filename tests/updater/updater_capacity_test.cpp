// System partition and volume space: the sfdisk line, the growable-partition
// boundaries, RAID device errors and the volume check with its message.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"
#include "updater_capacity.h"
#include "vlibc_service.h"

namespace {

class Dir : public test_util::TempDir {
public:
    std::string Write(const std::string &n, const std::string &text, mode_t mode = 0644) const {
        std::string p = *this / n;
        test_util::WriteAll(p, text);
        chmod(p.c_str(), mode);
        return p;
    }
    std::string Read(const std::string &n) const { return test_util::ReadAll(*this / n); }
};

/* An sfdisk that prints one line per partition number and records its
 * arguments. */
std::string FakeSfdisk(const Dir &dir, const std::map<int, std::string> &lines) {
    std::string body = "#!/bin/sh\nprintf '%s|' \"$@\" >> " + (dir / "calls") + "\necho >> " +
                       (dir / "calls") + "\ncase \"$3\" in\n";
    for (const auto &[n, line] : lines) {
        body += "-N" + std::to_string(n) + ") printf '%s\\n' '" + line + "'; echo second line;;\n";
    }
    body += "*) exit 1;;\nesac\n";
    return dir.Write("sfdisk", body, 0755);
}

TEST(RCPartitionConfigs, ParsesFirstLine) {
    struct Case {
        const char *name;
        const char *line;
        long long wantSize;
        unsigned long long wantStart;
        unsigned wantType;
    } cases[] = {
        {"appliance form", "/dev/sda1 2048 4980480 fd", 4980480, 2048, 0xfd},
        {"blanks and tabs", "  /dev/sda1\t 256   530082\t83 extra", 530082, 256, 0x83},
        {"too few fields", "/dev/sda1 2048 4980480", -1, 0, 0},
        {"not numbers", "/dev/sda1 start size fd", -1, 0, 0},
        {"empty line", "", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        std::string sfdisk = FakeSfdisk(dir, {{1, c.line}});
        unsigned long long start = 0;
        unsigned type = 0;
        EXPECT_EQ(RCPartitionConfigsWith(sfdisk.c_str(), 1, "/dev/sda", &start, &type), c.wantSize);
        if (c.wantSize >= 0) {
            EXPECT_EQ(start, c.wantStart);
            EXPECT_EQ(type, c.wantType);
        }
        EXPECT_EQ(dir.Read("calls"), "-l|-uS|-N1|/dev/sda|\n");
    }
}

TEST(RCPartitionConfigs, DiskWithoutDevPrefixAndMissingProgram) {
    Dir dir;
    std::string sfdisk = FakeSfdisk(dir, {{3, "/dev/sda3 1333332 100 83"}});
    EXPECT_EQ(RCPartitionConfigsWith(sfdisk.c_str(), 3, "sda", nullptr, nullptr), 100);
    EXPECT_EQ(dir.Read("calls"), "-l|-uS|-N3|/dev/sda|\n");
    EXPECT_EQ(RCPartitionConfigsWith((dir / "none").c_str(), 3, "sda", nullptr, nullptr), -1);
}

TEST(SystemPartition, GrowableAndSufficientBoundaries) {
    struct Case {
        const char *name;
        bool ali;
        unsigned long long nextStart;
        unsigned long long systemSize;
        int64_t extract;
        bool wantGrowable;
        bool wantSufficient;
    } cases[] = {
        {"growable: counts 361431 KiB", false, 1333332, 530082, 351191, true, true},
        {"growable: one KiB too much", false, 1333332, 530082, 351192, true, false},
        {"other growable size", false, 1333332, 273042, 351191, true, true},
        {"next partition at the limit: real size", false, 1333331, 530082, 351191, false, false},
        {"real size exactly enough", false, 1333331, 530082, 265041 - 10240, false, true},
        {"real size one short", false, 1333331, 530082, 265041 - 10239, false, false},
        {"size not a growable one", false, 1333332, 530084, 255002, false, false},
        {"big partition by real size", false, 1333332, 4980480, 2000000, false, true},
        {"ali_nxm partitions 5 and 7", true, 1333332, 530082, 351191, true, true},
        /* An overflowing size in VERSION is read as the largest one: no
         * margin may wrap it round into a small need. */
        {"largest size", false, 1333332, 4980480, INT64_MAX, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        int sys = c.ali ? 5 : 1, next = c.ali ? 7 : 3;
        std::string sfdisk =
            FakeSfdisk(dir, {{sys, "/dev/sda" + std::to_string(sys) + " 2048 " +
                                       std::to_string(c.systemSize) + " fd"},
                             {next, "/dev/sda" + std::to_string(next) + " " +
                                        std::to_string(c.nextStart) + " 4000000 fd"}});
        UPDT_CAPACITY_ENV env{sfdisk.c_str(), "/dev/null-md0", "/dev/sda",
                              UPDT_PARTITION_LAYOUT{false, sys, next}};
        EXPECT_EQ(UPDTSystemPartitionGrowableIn(env, c.systemSize), c.wantGrowable);
        EXPECT_EQ(UPDTSystemPartitionSufficientIn(env, c.extract), c.wantSufficient);
    }
}

TEST(SystemPartition, UnreadablePartitionsAreNotSufficient) {
    Dir dir;
    std::string sfdisk = FakeSfdisk(dir, {});
    UPDT_CAPACITY_ENV env{sfdisk.c_str(), "/dev/null-md0", "/dev/sda", {false, 1, 3}};
    EXPECT_FALSE(UPDTSystemPartitionGrowableIn(env, 530082));
    EXPECT_FALSE(UPDTSystemPartitionSufficientIn(env, 1));

    // RAID: a missing array device, and a file that is no block device.
    UPDT_CAPACITY_ENV raid{sfdisk.c_str(), (dir / "md0").c_str(), "/dev/sda", {true, 1, 3}};
    EXPECT_FALSE(UPDTSystemPartitionSufficientIn(raid, 1));
    std::string file = dir.Write("md0", std::string(1 << 20, 'x'));
    EXPECT_FALSE(UPDTSystemPartitionSufficientIn(raid, 1));
    EXPECT_EQ(dir.Read("calls"), "-l|-uS|-N3|/dev/sda|\n-l|-uS|-N1|/dev/sda|\n")
        << "the RAID model never asks sfdisk";
}

std::map<std::string, unsigned long long> gFree;
unsigned long long FakeAvail(const char *path) {
    auto it = gFree.find(path);
    return it == gFree.end() ? 0 : it->second;
}

TEST(CheckPackageSize, InternalVolumesDecide) {
    constexpr unsigned long long MiB = 1024 * 1024;
    struct Case {
        const char *name;
        std::map<std::string, unsigned long long> vols;
        int want;
    } cases[] = {
        {"one small internal and two USB",
         {{"/volume1", 15 * MiB},
          {"/volumeUSB1/usbshare", 900 * MiB},
          {"/volumeUSB2/usbshare", 900 * MiB}},
         -1},
        {"only USB volumes", {{"/volumeUSB1/usbshare", 1}, {"/volumeUSB2/usbshare", 1}}, 0},
        {"no volume", {}, 0},
        {"second internal has room", {{"/volume1", 1 * MiB}, {"/volume2", 21 * MiB}}, 0},
        {"exactly twice is not enough", {{"/volume1", 20 * MiB}}, -1},
        {"external kinds never count",
         {{"/volumeX1", 900 * MiB},
          {"/volumeSATA1/satashare", 900 * MiB},
          {"/volumeGluster1", 900 * MiB},
          {"/volume1", 0}},
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        gFree = c.vols;
        PVLIBC_SZLIST list = VLIBCSzListAlloc(1024);
        ASSERT_NE(list, nullptr);
        for (const auto &[path, bytes] : c.vols) ASSERT_GE(VLIBCSzListPush(&list, path.c_str()), 0);
        std::string msg = dir / "update.message";
        EXPECT_EQ(UPDTCheckPackageSizeIn(list, 10240, FakeAvail, msg.c_str()), c.want);
        if (c.want == 0) {
            EXPECT_EQ(access(msg.c_str(), F_OK), -1);
        } else {
            EXPECT_EQ(
                dir.Read("update.message"),
                "extramsg=\"Insufficient capacity for update. Please make sure the volume has "
                "at least 21.00 MB available.\"\n");
        }
        VLIBCSzListFree(list);
    }
}

}  // namespace
