/*
 * The FIS directory reader over a file holding the directory's bytes, and
 * the flash plan over what it read: the five-row flash table, the image
 * states and the erase block size taken from the input.  A plan that is
 * accepted and resized must write no record beyond its partition, outside
 * the flash, over another written record or over a fixed partition.
 *
 * Input: plan bytes \x01 FIS directory bytes.  Plan bytes: erase block
 * selector, then per record: present, changed, 8 bytes of file size.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "updater_flash.h"
#include "vorlhw.h"

namespace {

int Probe(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx) {
    auto *fdp = static_cast<FuzzedDataProvider *>(ctx);
    (void)rec;
    state->present = fdp->ConsumeBool() ? 1 : 0;
    state->changed = fdp->ConsumeBool() ? 1 : 0;
    /* Mostly sizes a flash can hold, now and then any 64-bit size. */
    state->fileSize = fdp->ConsumeBool() ? fdp->ConsumeIntegral<uint64_t>()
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
        if (static_cast<uint64_t>(e.flash_base) + e.size > UINT32_MAX) return -1;
    }
}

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
    static constexpr uint32_t kBlocks[] = {0x10000, 0x20000, 0x1000, 0x40000};
    uint32_t eraseBlock = fdp.ConsumeBool() ? fdp.PickValueInArray(kBlocks)
                                            : fdp.ConsumeIntegralInRange<uint32_t>(1, 0x1000000);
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
    bool needResize = false;
    for (const PATCH_INFO &rec : table) needResize |= rec.balance < 0;
    gEraseBlockSize = eraseBlock;
    if (needResize && UPDTAdjustPartitionSize(table, kPatchInfoMax) < 0) return 0;

    int boot = GetIdxByName("RedBoot", entries.data(), n);
    int fis = GetIdxByName("FIS directory", entries.data(), n);
    FUZZ_CHECK(boot >= 0 && fis >= 0);
    uint64_t flashStart = entries[static_cast<size_t>(boot)].flash_base;
    uint64_t flashEnd = static_cast<uint64_t>(entries[static_cast<size_t>(fis)].flash_base) +
                        entries[static_cast<size_t>(fis)].size;
    int32_t moved = 0;
    for (int i = 0; i < kPatchInfoMax; ++i) {
        const PATCH_INFO &rec = table[i];
        moved += rec.adjust;
        FUZZ_CHECK(rec.balance >= 0 || !needResize);
        if (!rec.fNeedUpdate) continue;
        /* What is written fits its partition, and the partition the flash. */
        FUZZ_CHECK(rec.datalen <= rec.size);
        FUZZ_CHECK(rec.start >= flashStart && rec.start + static_cast<uint64_t>(rec.size) <= flashEnd);
        for (int j = 0; j < kPatchInfoMax; ++j) {
            if (j == i || (!table[j].fNeedUpdate && !IsFixed(table[j].partName))) continue;
            uint64_t a0 = rec.start, a1 = a0 + rec.size;
            uint64_t b0 = table[j].start, b1 = b0 + table[j].size;
            FUZZ_CHECK(!(a0 < b1 && b0 < a1) || rec.size == 0 || table[j].size == 0);
        }
    }
    FUZZ_CHECK(moved == 0); /* resizing lends blocks, it makes none */
    return 0;
}
