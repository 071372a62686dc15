/* A FIS directory that cannot be trusted stops the flash phase before
 * anything is written. */
#include <string.h>

#include "flash_e2e.h"

namespace {

using flash_e2e::FlashPhase;

struct Slot {
    std::string name; /* up to 16 bytes, NUL-padded */
    uint32_t base, size, length;
};

std::string Slots(const std::vector<Slot> &slots) {
    std::vector<appliance::FisEntry> entries;
    for (const Slot &s : slots) entries.push_back({s.name, s.base, s.size, s.length});
    return flash_e2e::FisSlots(entries);
}

struct BadFis {
    const char *what;
    std::vector<Slot> extra; /* after the sound entries */
    bool noEnd;              /* fill the whole partition, no 0xFF slot */
    bool overlap;            /* zImage starts inside RedBoot */
    int wantExit;
    const char *wantLog;
};

void PrintTo(const BadFis &c, std::ostream *os) { *os << c.what; }

class BadFisDirectory : public FlashPhase, public ::testing::WithParamInterface<BadFis> {};

TEST_P(BadFisDirectory, RefusedAndNothingWritten) {
    const BadFis &c = GetParam();
    std::vector<Slot> slots;
    for (auto &p : layout_.partitions) {
        slots.push_back({p.name, p.offset, p.size, static_cast<uint32_t>(p.data.size())});
    }
    if (c.overlap) slots[1].base -= 0x10000;
    for (const Slot &s : c.extra) slots.push_back(s);
    std::string dir = Slots(slots);
    if (c.noEnd) {
        while (dir.size() < 0x10000) dir += Slots({slots[0]});
    } else {
        dir += std::string(256, '\xFF');
    }
    for (auto &p : layout_.partitions) {
        if (p.isFis) {
            p.isFis = false;
            p.data = dir;
        }
    }
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Flash(appliance::PatchContents{});
    EXPECT_EQ(r.exitStatus, c.wantExit) << r.setupError << r.err << Dump();
    EXPECT_TRUE(Logged(c.wantLog)) << Dump();
    EXPECT_FALSE(ChipTouched()) << Dump();
    for (const auto &[part, bytes] : before_) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FlashPhase, BadFisDirectory,
    ::testing::Values(BadFis{"name without NUL",
                             {{"ABCDEFGHIJKLMNOP", 0x7F0000, 0, 0}},
                             false,
                             false,
                             18,
                             "has a name without NUL"},
                      BadFis{"base plus size beyond 32 bits",
                             {{"extra", 0xFFFF0000u, 0x20000, 0}},
                             false,
                             false,
                             18,
                             "exceeds 32 bits"},
                      BadFis{"no end mark", {}, true, false, 18, "has no end mark"},
                      BadFis{"overlapping entries", {}, false, true, 19, "overlap"}),
    [](const ::testing::TestParamInfo<BadFis> &param) {
        std::string n = param.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
