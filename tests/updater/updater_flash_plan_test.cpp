#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "updater_flash.h"

namespace {

constexpr uint32_t kEb = 0x10000;

struct Slot {
    const char *name;
    uint32_t base;
    uint32_t size;
    uint32_t dataLength;
};

std::vector<VORL_FIS_ENTRY> Fis(const std::vector<Slot> &slots) {
    std::vector<VORL_FIS_ENTRY> out;
    for (const Slot &s : slots) {
        VORL_FIS_ENTRY e{};
        strncpy(e.name, s.name, sizeof(e.name) - 1);
        e.flash_base = s.base;
        e.size = s.size;
        e.data_length = s.dataLength;
        out.push_back(e);
    }
    return out;
}

/* The usual layout: 64 KiB erase blocks, 0x670000 bytes of flash. */
const std::vector<Slot> kLayout = {
    {"RedBoot", 0x000000, 0x040000, 0x030000},      {"zImage", 0x040000, 0x200000, 0x1F0000},
    {"rd.gz", 0x240000, 0x400000, 0x300000},        {"vendor", 0x640000, 0x010000, 0x000100},
    {"RedBoot Config", 0x650000, 0x010000, 0x1000}, {"FIS directory", 0x660000, 0x010000, 0x1000},
};

/* The same flash mapped so that it ends at 4 GiB, as boot flash often is. */
std::vector<Slot> AtTopOfAddressSpace() {
    std::vector<Slot> out = kLayout;
    for (Slot &s : out) s.base += 0xFF990000u;
    return out;
}
constexpr uint32_t kTop = 0xFF990000u;

std::vector<PATCH_INFO> FlashTable() {
    return {
        {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
        {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
        {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
        {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
        {"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
    };
}

/* Images by file name: {present, size, changed}; absent names are missing. */
using Images = std::map<std::string, UPDT_IMAGE_STATE>;

int Probe(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx) {
    const Images &images = *static_cast<const Images *>(ctx);
    auto it = images.find(rec->fileName);
    *state = it == images.end() ? UPDT_IMAGE_STATE{} : it->second;
    return 0;
}

struct Want {
    uint32_t start;
    uint32_t size;
    uint64_t datalen;
    int32_t balance;
    int32_t fNeedUpdate;
};

struct PlanCase {
    const char *what;
    std::vector<Slot> layout;
    Images images;
    int wantRc;
    std::vector<Want> want; /* per flash-table row, when wantRc == 0 */
};

TEST(UpdaterFlashPlan, Table) {
    const UPDT_IMAGE_STATE kNew1M{1, 0x100000, 1};
    const std::vector<PlanCase> cases = {
        {"every image present and new",
         kLayout,
         {{"RedBoot.msys", {1, 0x038000, 1}},
          {"zImage", {1, 0x1F8001, 1}},
          {"rd.bin", kNew1M},
          {"vendor", {1, 0x100, 1}},
          {"FIS directory", {1, 0x10000, 1}}},
         0,
         {{0x000000, 0x040000, 0x038000, 0, 1},
          {0x040000, 0x200000, 0x1F8001, -0, 1},
          {0x240000, 0x400000, 0x100000, 0x30, 1},
          {0x640000, 0x010000, 0x100, 0, 1},
          {0x660000, 0x010000, 0x10000, 0, 1}}},
        {"missing files keep their data length and are not written",
         kLayout,
         {{"zImage", {1, 0x180000, 1}}},
         0,
         {{0x000000, 0x040000, 0x030000, 1, 0},
          {0x040000, 0x200000, 0x180000, 8, 1},
          {0x240000, 0x400000, 0x300000, 0x10, 0},
          {0x640000, 0x010000, 0x100, 0, 0},
          {0x660000, 0x010000, 0x1000, 0, 0}}},
        {"an image one byte over its partition has a negative balance",
         kLayout,
         {{"zImage", {1, 0x200001, 1}}},
         0,
         {{0x000000, 0x040000, 0x030000, 1, 0},
          {0x040000, 0x200000, 0x200001, -1, 1},
          {0x240000, 0x400000, 0x300000, 0x10, 0},
          {0x640000, 0x010000, 0x100, 0, 0},
          {0x660000, 0x010000, 0x1000, 0, 0}}},
        {"block total over the flash size is refused",
         kLayout,
         {{"zImage", {1, 0x400000, 1}}, {"rd.bin", {1, 0x280001, 1}}},
         -1,
         {}},
        {"block total equal to the flash size is accepted",
         kLayout,
         {{"zImage", {1, 0x400000, 1}}, {"rd.bin", {1, 0x270000, 1}}},
         0,
         {{0x000000, 0x040000, 0x030000, 1, 0},
          {0x040000, 0x200000, 0x400000, -0x20, 1},
          {0x240000, 0x400000, 0x270000, 0x19, 1},
          {0x640000, 0x010000, 0x100, 0, 0},
          {0x660000, 0x010000, 0x1000, 0, 0}}},
        {"flash ending at 4 GiB: block total equal to the flash size is accepted",
         AtTopOfAddressSpace(),
         {{"zImage", {1, 0x400000, 1}}, {"rd.bin", {1, 0x270000, 1}}},
         0,
         {{kTop + 0x000000, 0x040000, 0x030000, 1, 0},
          {kTop + 0x040000, 0x200000, 0x400000, -0x20, 1},
          {kTop + 0x240000, 0x400000, 0x270000, 0x19, 1},
          {kTop + 0x640000, 0x010000, 0x100, 0, 0},
          {kTop + 0x660000, 0x010000, 0x1000, 0, 0}}},
        {"flash ending at 4 GiB: block total over the flash size is refused",
         AtTopOfAddressSpace(),
         {{"zImage", {1, 0x400000, 1}}, {"rd.bin", {1, 0x280001, 1}}},
         -1,
         {}},
        {"overlapping entries are refused",
         {{"RedBoot", 0x000000, 0x040000, 0},
          {"zImage", 0x030000, 0x200000, 0},
          {"rd.gz", 0x240000, 0x400000, 0},
          {"vendor", 0x640000, 0x010000, 0},
          {"FIS directory", 0x660000, 0x010000, 0}},
         {},
         -1,
         {}},
        {"no FIS directory entry",
         {{"RedBoot", 0, 0x40000, 0}, {"zImage", 0x40000, 0x200000, 0}},
         {},
         -1,
         {}},
        {"FIS directory below the boot loader",
         {{"FIS directory", 0, 0x10000, 0}, {"RedBoot", 0x10000, 0x40000, 0}},
         {},
         -1,
         {}},
        {"FIS directory of size zero",
         {{"RedBoot", 0, 0x40000, 0}, {"FIS directory", 0x40000, 0, 0}},
         {},
         -1,
         {}},
        {"a table partition missing from the directory",
         {{"RedBoot", 0, 0x40000, 0},
          {"zImage", 0x40000, 0x200000, 0},
          {"FIS directory", 0x240000, 0x10000, 0}},
         {},
         -1,
         {}},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto fis = Fis(c.layout);
        auto table = FlashTable();
        Images images = c.images;
        int rc = UPDTPlanPatchInfo(table.data(), static_cast<int>(table.size()), fis.data(),
                                   static_cast<int>(fis.size()), kEb, Probe, &images);
        ASSERT_EQ(rc, c.wantRc);
        if (rc != 0) continue;
        ASSERT_EQ(c.want.size(), table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(table[i].partName);
            EXPECT_EQ(table[i].start, c.want[i].start);
            EXPECT_EQ(table[i].size, c.want[i].size);
            EXPECT_EQ(table[i].datalen, c.want[i].datalen);
            EXPECT_EQ(table[i].balance, c.want[i].balance);
            EXPECT_EQ(table[i].fNeedUpdate, c.want[i].fNeedUpdate);
            EXPECT_EQ(table[i].adjust, 0);
        }
    }
}

TEST(UpdaterFlashPlan, RejectsBadArguments) {
    auto fis = Fis(kLayout);
    auto table = FlashTable();
    Images images;
    EXPECT_EQ(UPDTPlanPatchInfo(table.data(), 5, fis.data(), 6, 0, Probe, &images), -1);
    EXPECT_EQ(UPDTPlanPatchInfo(table.data(), 0, fis.data(), 6, kEb, Probe, &images), -1);
    EXPECT_EQ(UPDTPlanPatchInfo(table.data(), 5, nullptr, 6, kEb, Probe, &images), -1);
}

/* Resizing: {name, start, size, balance} in, {start, size, balance, adjust,
 * fNeedUpdate} out (in erase blocks). */
struct Row {
    const char *name;
    uint32_t start;
    uint32_t size;
    int32_t balance;
};
struct RowWant {
    uint32_t start;
    uint32_t size;
    int32_t balance;
    int32_t adjust;
    int32_t fNeedUpdate;
};
struct ResizeCase {
    const char *what;
    std::vector<Row> rows;
    int wantRc;
    std::vector<RowWant> want;
};

TEST(UpdaterFlashResize, Table) {
    const std::vector<ResizeCase> cases = {
        {"the richest non-fixed record gives; the boot loader never does",
         {{"RedBoot", 0, 4, 9},
          {"zImage", 4, 32, -1},
          {"rd.gz", 36, 64, 3},
          {"vendor", 100, 1, 9},
          {"FIS directory", 101, 1, 9}},
         0,
         {{0, 4, 9, 0, 0},
          {4, 33, 0, 1, 1},
          {37, 63, 2, -1, 1},
          {100, 1, 9, 0, 0},
          {101, 1, 9, 0, 0}}},
        {"ties: the earlier record gives",
         {{"RedBoot", 0, 4, -1},
          {"zImage", 4, 32, 2},
          {"rd.gz", 36, 64, 2},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         0,
         {{0, 5, 0, 1, 1},
          {5, 31, 1, -1, 1},
          {36, 64, 2, 0, 0},
          {100, 1, 0, 0, 0},
          {101, 1, 0, 0, 0}}},
        {"the running shift moves the partitions in between",
         {{"RedBoot", 0, 4, -2},
          {"zImage", 4, 32, 0},
          {"rd.gz", 36, 64, 5},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         0,
         {{0, 6, 0, 2, 1},
          {6, 32, 0, 0, 1},
          {38, 62, 3, -2, 1},
          {100, 1, 0, 0, 0},
          {101, 1, 0, 0, 0}}},
        {"a later record grows into an earlier donor",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 4, 32, 3},
          {"rd.gz", 36, 64, -2},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         0,
         {{0, 4, 0, 0, 0},
          {4, 30, 1, -2, 1},
          {34, 66, 0, 2, 1},
          {100, 1, 0, 0, 0},
          {101, 1, 0, 0, 0}}},
        {"blocks are taken one at a time from whoever is richest",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 4, 32, -3},
          {"rd.gz", 36, 64, 2},
          {"kernel2", 100, 8, 2},
          {"FIS directory", 108, 1, 0}},
         0,
         {{0, 4, 0, 0, 0},
          {4, 35, 0, 3, 1},
          {39, 62, 0, -2, 1},
          {101, 7, 1, -1, 1},
          {108, 1, 0, 0, 0}}},
        {"a donor too poor to give is refused",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 4, 32, -2},
          {"rd.gz", 36, 64, 1},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         -1,
         {}},
        {"fixed partitions never give",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 4, 32, -1},
          {"rd.gz", 36, 64, 0},
          {"vendor", 100, 10, 9},
          {"RedBoot Config", 110, 10, 9},
          {"FIS directory", 120, 10, 9}},
         -1,
         {}},
        {"the boot loader never gives",
         {{"RedBoot", 0, 40, 30},
          {"zImage", 40, 32, -1},
          {"rd.gz", 72, 28, 0},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         -1,
         {}},
        /* The running shift assumes the partitions follow each other in
         * table order; a directory that says otherwise must not make one
         * grow or move over another. */
        {"an empty partition at the boot loader's address does not grow over it",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 0, 0, -3},
          {"rd.gz", 36, 64, 5},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         -1,
         {}},
        {"partitions out of address order are not moved over each other",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 68, 32, -1},
          {"rd.gz", 4, 64, 3},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         -1,
         {}},
        {"a free gap between the partitions may be taken",
         {{"RedBoot", 0, 4, 0},
          {"zImage", 4, 32, -1},
          {"rd.gz", 40, 60, 3},
          {"vendor", 100, 1, 0},
          {"FIS directory", 101, 1, 0}},
         0,
         {{0, 4, 0, 0, 0},
          {4, 33, 0, 1, 1},
          {41, 59, 2, -1, 1},
          {100, 1, 0, 0, 0},
          {101, 1, 0, 0, 0}}},
    };
    for (const ResizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PATCH_INFO> table;
        for (const Row &r : c.rows) {
            table.push_back({r.name, r.name, r.start * kEb, 0, r.size * kEb, r.balance, 0, 0, 1});
        }
        /* The resize works on the table it is given, in the plan's erase
         * blocks: an empty plan carries them. */
        UPDT_FLASH_RUN flash("");
        ASSERT_EQ(flash.UsePlan(nullptr, 0, kEb), 0);
        int rc = flash.UPDTAdjustPartitionSize(table.data(), static_cast<int>(table.size()));
        ASSERT_EQ(rc, c.wantRc);
        if (rc != 0) continue;
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(table[i].partName);
            EXPECT_EQ(table[i].start, c.want[i].start * kEb);
            EXPECT_EQ(table[i].size, c.want[i].size * kEb);
            EXPECT_EQ(table[i].balance, c.want[i].balance);
            EXPECT_EQ(table[i].adjust, c.want[i].adjust);
            EXPECT_EQ(table[i].fNeedUpdate, c.want[i].fNeedUpdate);
        }
    }
}

}  // namespace
