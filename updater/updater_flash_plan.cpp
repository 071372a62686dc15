/*
 * updater_flash_plan.cpp - the flash plan rules: which partitions an image
 * set changes, how many erase blocks each needs, and the resizing that lends
 * blocks between partitions.  Pure logic on the tables given.
 */
#include <stdint.h>
#include <string.h>

#include "updater_flash.h"
#include "vlibc_log.h"

namespace {

/* A partition the catalogue does not know may lend blocks and is not
 * fixed. */
bool CanDonate(const char *part) {
    const UPDT_IMAGE *row = UPDTImageByPartition(part);
    return row == nullptr || row->lends;
}

bool IsFixed(const char *part) {
    const UPDT_IMAGE *row = UPDTImageByPartition(part);
    return row != nullptr && row->fixed;
}

// Rounds up: with blocks of 65536, 65536 bytes take one block and 65537 take two, while 0 bytes
// take none. eraseBlock must not be zero.
uint64_t Blocks(uint64_t bytes, uint32_t eraseBlock) {
    return (bytes + eraseBlock - 1) / eraseBlock;
}

/* Byte range [start, end) of a partition. */
struct Span {
    // Signed and 64 bits wide, so that a shifted place below zero or past 32 bits shows up in the
    // check instead of wrapping.
    int64_t start;
    int64_t end;
};

// Size of the fixed arrays in UPDTAdjustPartitionSize, which refuses longer tables.
constexpr int kResizeMax = 16;

/* The moved partitions stay within the flash they took together before,
 * none is reversed, and no partition overlaps another. */
bool ResizedLayoutSound(const Span *before, const Span *after, const bool *moved, int count) {
    // Starting from the opposite extremes, the first moved partition sets both limits. When
    // nothing moved, both loops skip every row and the layout passes.
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        if (!moved[i]) continue;
        low = before[i].start < low ? before[i].start : low;
        high = before[i].end > high ? before[i].end : high;
    }
    for (int i = 0; i < count; ++i) {
        if (!moved[i]) continue;
        if (after[i].start < low || after[i].end > high || after[i].end < after[i].start)
            return false;
        for (int j = 0; j < count; ++j) {
            // An empty partition holds no byte to collide with, yet the test below would report
            // one that lies inside another span.
            if (j == i || after[j].end == after[j].start) continue;
            if (after[i].start < after[j].end && after[j].start < after[i].end) return false;
        }
    }
    return true;
}

}  // namespace

/* Entries whose flash ranges share a byte make any plan meaningless. */
int UPDTCheckFisOverlap(const VORL_FIS_ENTRY *entries, int count) {
    for (int i = 0; i < count; ++i) {
        if (entries[i].size == 0) continue;
        // The ends are computed in 64 bits, since base plus size can pass 32 bits and a wrapped
        // end would hide an overlap.
        uint64_t a0 = entries[i].flash_base, a1 = a0 + entries[i].size;
        for (int j = i + 1; j < count; ++j) {
            if (entries[j].size == 0) continue;
            uint64_t b0 = entries[j].flash_base, b1 = b0 + entries[j].size;
            // Ends are exclusive, so neighbours such as 0x0+0x40000 and 0x40000+0x40000 pass.
            if (a0 < b1 && b0 < a1) {
                VLOG_FN_ERR("FIS entries [%.16s] 0x%08X+0x%08X and [%.16s] 0x%08X+0x%08X overlap",
                            entries[i].name, entries[i].flash_base, entries[i].size,
                            entries[j].name, entries[j].flash_base, entries[j].size);
                return -1;
            }
        }
    }
    return 0;
}

// Fills each row from its directory entry and from what probe says about its image. The caller
// supplies partName and fileName. A partition too small for its image is no error here: it gets a
// negative balance, which UPDTPrepareWrite settles by resizing. On -1 the rows handled so far keep
// their new values.
int UPDTPlanPatchInfo(PATCH_INFO *table, int count, const VORL_FIS_ENTRY *entries, int entryCount,
                      uint32_t eraseBlock, UPDT_IMAGE_PROBE probe, void *ctx) {
    if (table == nullptr || count <= 0 || entries == nullptr || entryCount <= 0 ||
        eraseBlock == 0 || probe == nullptr) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    if (UPDTCheckFisOverlap(entries, entryCount) < 0) return -1;

    int boot = GetIdxByName(kBootLoaderPart, entries, entryCount);
    int fis = GetIdxByName(kFisDirectoryPart, entries, entryCount);
    if (boot < 0 || fis < 0) {
        VLOG_FN_ERR("get idx of partition %d [%s] fail", boot < 0 ? 0 : 4,
                    boot < 0 ? kBootLoaderPart : kFisDirectoryPart);
        return -1;
    }
    uint32_t addr0 = entries[boot].flash_base;
    uint32_t addr7 = entries[fis].flash_base;
    uint32_t size7 = entries[fis].size;
    // The flash is measured from the boot loader's base to the end of the FIS directory, so the
    // directory must lie above it or the unsigned subtraction below would wrap.
    if (size7 == 0 || addr7 <= addr0) {
        VLOG_FN_ERR("ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx",
                    static_cast<unsigned long>(addr7), static_cast<unsigned long>(addr0),
                    static_cast<unsigned long>(size7));
        VLOG_FN_ERR("flashsize == 0");
        return -1;
    }
    // With the boot loader at 0x0 and the directory at 0x7E0000 of size 0x20000, this gives
    // 0x800000, which is 128 blocks of 0x10000.
    uint32_t flashSize = addr7 + size7 - addr0;
    if (flashSize == 0) {
        VLOG_FN_ERR("flashsize == 0");
        return -1;
    }
    VLIBCLogPrint(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, eraseBlock);

    uint64_t total = 0;
    for (int j = 0; j < count; ++j) {
        PATCH_INFO &rec = table[j];
        int idx = GetIdxByName(rec.partName, entries, entryCount);
        if (idx < 0) {
            VLOG_FN_ERR("get idx of partition %d [%s] fail", j, rec.partName);
            return -1;
        }
        rec.start = entries[idx].flash_base;
        rec.size = entries[idx].size;
        UPDT_IMAGE_STATE state{};
        if (probe(&rec, &state, ctx) < 0) return -1;
        uint64_t blocks = 0;
        if (state.present) {
            rec.datalen = state.fileSize;
            rec.fNeedUpdate = state.changed ? 1 : 0;
        } else {
            // Without an image the length comes from the directory, so the balance counts the
            // blocks that existing data needs and they are not lent away.
            rec.datalen = entries[idx].data_length;
            rec.fNeedUpdate = 0;
        }
        if (rec.fNeedUpdate) blocks = Blocks(rec.datalen, eraseBlock);
        // Whole blocks held minus blocks needed. A partition of 0x100000 with blocks of 0x10000
        // holds 16, and an image of 0x110001 bytes needs 18, so the balance is -2. The signed
        // casts are what let a shortage come out negative.
        rec.balance = static_cast<int32_t>(static_cast<int64_t>(rec.size / eraseBlock) -
                                           static_cast<int64_t>(Blocks(rec.datalen, eraseBlock)));
        rec.adjust = 0;
        VLIBCLogPrint(LOG_ERR,
                      "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] "
                      "nblock[%d] balance[%d] fneedupdate[%d]",
                      rec.partName, rec.fileName, rec.start, static_cast<int>(rec.size),
                      static_cast<unsigned long>(rec.datalen), static_cast<int>(blocks),
                      rec.balance, rec.fNeedUpdate);
        total += blocks;
    }
    // Only images to be written count in total. Passing this does not promise that a resize will
    // find enough blocks.
    if (total > flashSize / eraseBlock) {
        VLOG_FN_ERR("the binary size exceeds flash size limit(total = %d)",
                    static_cast<int>(total));
        return -1;
    }
    return 0;
}

// First lends blocks on paper through balance and adjust, then turns the result into new places.
// On -1 start, size and fNeedUpdate are as before, but balance and adjust may have changed.
int UPDT_FLASH_RUN::UPDTAdjustPartitionSize(PATCH_INFO *table, int count) {
    if (table == nullptr || count <= 0 || eraseBlockSize_ == 0) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // Borrows one block per turn from the lender with the largest balance, the earlier row
        // winning a tie. Balances of -2, 3 and 2 end as 0, 1 and 2, with adjust changed by +2, -2
        // and 0.
        while (table[i].balance < 0) {
            int best = -1;
            for (int j = 0; j < count; ++j) {
                if (j == i || !CanDonate(table[j].partName)) continue;
                if (best < 0 || table[j].balance > table[best].balance) best = j;
            }
            // A lender must have a block to spare, so lending does not push it below zero and rows
            // already settled stay settled.
            if (best < 0 || table[best].balance < 1) {
                VLOG_FN_ERR("negative balance");
                return -1;
            }
            --table[best].balance;
            --table[best].adjust;
            ++table[i].balance;
            ++table[i].adjust;
        }
    }
    /* The new places are worked out first and taken only when they are
     * sound: the running shift assumes that the partitions follow each
     * other in table order, and a directory that says otherwise must not
     * make one grow or move over another. */
    if (count > kResizeMax) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    Span before[kResizeMax], after[kResizeMax];
    bool moved[kResizeMax] = {};
    int64_t shift = 0;
    for (int i = 0; i < count; ++i) {
        const PATCH_INFO &rec = table[i];
        before[i] = after[i] = Span{rec.start, static_cast<int64_t>(rec.start) + rec.size};
        // Rows before the first size change stay put, as do rows after the loans have cancelled
        // out to a shift of 0. A fixed partition keeps its place, and a neighbour pushed into it
        // is caught by the check below.
        if (IsFixed(rec.partName) || (shift == 0 && rec.adjust == 0)) continue;
        // With blocks of 0x10000, a partition at 0x100000 of size 0x80000 and adjust +2 now ends
        // at 0x1A0000. The next, at 0x180000 of size 0x100000 with adjust -2, starts there and
        // still ends at 0x280000.
        int64_t start = rec.start + shift * eraseBlockSize_;
        after[i] =
            Span{start, start + rec.size + static_cast<int64_t>(rec.adjust) * eraseBlockSize_};
        moved[i] = true;
        // Added after the row is placed: its own adjust changes its size, and only later rows are
        // shifted by it.
        shift += rec.adjust;
    }
    if (!ResizedLayoutSound(before, after, moved, count)) {
        VLOG_FN_ERR("resized partitions would overlap");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (!moved[i]) continue;
        table[i].start = static_cast<uint32_t>(after[i].start);
        table[i].size = static_cast<uint32_t>(after[i].end - after[i].start);
        // Data at a new place or in a new size must be written again, even if its image was
        // unchanged or absent. UPDTPrepareWrite therefore runs CheckImages after the resize, and
        // it fails when such a row has no image of exactly datalen bytes.
        table[i].fNeedUpdate = 1;
    }
    return 0;
}
