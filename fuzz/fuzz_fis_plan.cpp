/*
 * The FIS directory reader over a file holding the directory's bytes, and
 * the flash plan over what it read: the five-row flash table, the image
 * states and the erase block size taken from the input.  A plan that is
 * accepted and resized must write no record beyond its partition, outside
 * its partition or over another partition.
 *
 * Input: plan bytes \x01 FIS directory bytes.  Plan bytes: erase block
 * size, then per record: present, file size.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "updater_flash.h"
#include "vorlhw.h"

namespace {

int Probe(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx) {
    auto *fdp = static_cast<FuzzedDataProvider *>(ctx);
    (void)rec;
    /* As the real probe: an image in the patch is written (an unchanged
     * boot loader counts as absent). */
    state->present = fdp->ConsumeBool() ? 1 : 0;
    state->changed = state->present;
    /* Mostly sizes a flash can hold, now and then any file size. */
    state->fileSize = fdp->ConsumeBool() ? fdp->ConsumeIntegralInRange<uint64_t>(0, INT64_MAX)
                                         : fdp->ConsumeIntegralInRange<uint64_t>(0, 0x1000000);
    return 0;
}

/* The reference reading of the directory: the slot count, or -1. */
int ExpectedSlots(std::string_view bytes) {
    int n = 0;
    for (size_t at = 0;; at += VORL_FIS_SLOT_SIZE, ++n) {
        if (bytes.size() - at < VORL_FIS_SLOT_SIZE || at > bytes.size()) return -1;
        if (static_cast<unsigned char>(bytes[at]) == 0xFF) return n;
        VORL_FIS_ENTRY e;
        memcpy(&e, bytes.data() + at, sizeof(e));
        if (memchr(e.name, '\0', sizeof(e.name)) == nullptr) return -1;
        if (static_cast<uint64_t>(e.flash_base) + e.size > (1ull << 32)) return -1;
    }
}

/* Fixed partitions are never moved or resized. */
bool IsFixed(const char *name) {
    return strcmp(name, "vendor") == 0 || strcmp(name, "RedBoot Config") == 0 ||
           strcmp(name, "FIS directory") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 2);
    const std::string path = fuzz::ScratchDir() + "/fis";
    fuzz::WriteFile(path, parts[1]);

    int want = ExpectedSlots(parts[1]);
    size_t bytes = 0;
    int n = VORLMTDGetPartitionInfo(path.c_str(), nullptr, 0, &bytes);
    FUZZ_CHECK(n == want);
    if (n <= 0) return 0;
    FUZZ_CHECK(bytes == static_cast<size_t>(n) * VORL_FIS_SLOT_SIZE);
    std::vector<VORL_FIS_ENTRY> entries(static_cast<size_t>(n) + 1);
    memset(entries.data(), 0x5A, entries.size() * sizeof(VORL_FIS_ENTRY));
    FUZZ_CHECK(VORLMTDGetPartitionInfo(path.c_str(), entries.data(), bytes - 1, &bytes) == -1);
    FUZZ_CHECK(static_cast<unsigned char>(entries[0].name[0]) == 0x5A); /* untouched */
    FUZZ_CHECK(VORLMTDGetPartitionInfo(path.c_str(), entries.data(), bytes, &bytes) == n);
    FUZZ_CHECK(memcmp(entries.data(), parts[1].data(), bytes) == 0);

    FuzzedDataProvider fdp(reinterpret_cast<const uint8_t *>(parts[0].data()), parts[0].size());
    /* The kernel's erase size: a power of two. */
    uint32_t eraseBlock = 1u << fdp.ConsumeIntegralInRange<int>(12, 20);
    PATCH_INFO table[kPatchInfoMax] = {
        {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
        {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
        {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
        {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
        {"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
    };
    if (UPDTPlanPatchInfo(table, kPatchInfoMax, entries.data(), n, eraseBlock, Probe, &fdp) < 0) {
        return 0;
    }
    PATCH_INFO before[kPatchInfoMax];
    memcpy(before, table, sizeof(table));
    bool needResize = false;
    for (const PATCH_INFO &rec : table) needResize |= rec.balance < 0;
    UPDT_FLASH_RUN flash("");
    if (flash.UsePlan(table, kPatchInfoMax, eraseBlock) != 0) return 0;
    if (needResize && flash.UPDTAdjustPartitionSize(table, kPatchInfoMax) < 0) return 0;

    if (getenv("FIS_PLAN_DUMP") != nullptr) {
        fprintf(stderr, "eraseBlock 0x%X\n", eraseBlock);
        for (int i = 0; i < n; ++i) {
            fprintf(stderr, "FIS %-16.16s base 0x%08X size 0x%08X len 0x%08X\n", entries[i].name,
                    entries[i].flash_base, entries[i].size, entries[i].data_length);
        }
        for (const PATCH_INFO &r : table) {
            fprintf(stderr,
                    "REC %-14s start 0x%08X size 0x%08X datalen 0x%llX bal %d adj %d upd %d\n",
                    r.partName, r.start, r.size, static_cast<unsigned long long>(r.datalen),
                    r.balance, r.adjust, r.fNeedUpdate);
        }
    }
    /* The layout after the plan: the records where they end up, and every
     * other FIS entry where it is.  The directory had no overlap (the plan
     * refuses one), so any overlap now is the plan's. */
    struct Range {
        const char *name;
        uint64_t start, end;
        bool written;
    };
    std::vector<Range> layout;
    for (const PATCH_INFO &rec : table) {
        layout.push_back({rec.partName, rec.start, static_cast<uint64_t>(rec.start) + rec.size,
                          rec.fNeedUpdate != 0});
    }
    /* Resizing sees the flash table only: an entry outside the table that
     * lies between the partitions it moves is not known to it (a known
     * limit, see docs/RELIABILITY.md), so such entries are left out. */
    uint64_t hullStart = UINT64_MAX, hullEnd = 0;
    for (int i = 0; i < kPatchInfoMax; ++i) {
        if (table[i].adjust == 0 && table[i].start == before[i].start &&
            table[i].size == before[i].size)
            continue;
        hullStart = std::min<uint64_t>(hullStart, before[i].start);
        hullEnd =
            std::max<uint64_t>(hullEnd, static_cast<uint64_t>(before[i].start) + before[i].size);
    }
    for (int i = 0; i < n; ++i) {
        bool planned = false;
        for (const PATCH_INFO &rec : table) planned |= strcmp(rec.partName, entries[i].name) == 0;
        uint64_t s0 = entries[i].flash_base, s1 = s0 + entries[i].size;
        bool inHull = s0 < hullEnd && hullStart < s1;
        if (!planned && !inHull) {
            layout.push_back({entries[i].name, entries[i].flash_base,
                              static_cast<uint64_t>(entries[i].flash_base) + entries[i].size,
                              false});
        }
    }
    int32_t moved = 0;
    for (const PATCH_INFO &rec : table) {
        moved += rec.adjust;
        FUZZ_CHECK(rec.balance >= 0 || !needResize);
        /* What is written fits its partition. */
        if (rec.fNeedUpdate) FUZZ_CHECK(rec.datalen <= rec.size || IsFixed(rec.partName));
    }
    for (size_t i = 0; i < layout.size(); ++i) {
        for (size_t j = i + 1; j < layout.size(); ++j) {
            const Range &a = layout[i], &b = layout[j];
            if (a.end == a.start || b.end == b.start || (!a.written && !b.written)) continue;
            if (a.start < b.end && b.start < a.end) {
                fprintf(stderr, "planned [%s] 0x%llX-0x%llX overlaps [%s] 0x%llX-0x%llX\n", a.name,
                        static_cast<unsigned long long>(a.start),
                        static_cast<unsigned long long>(a.end), b.name,
                        static_cast<unsigned long long>(b.start),
                        static_cast<unsigned long long>(b.end));
                FUZZ_CHECK(!"a written partition overlaps another one");
            }
        }
    }
    FUZZ_CHECK(moved == 0); /* resizing lends blocks, it makes none */
    return 0;
}
