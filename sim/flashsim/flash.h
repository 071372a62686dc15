// The simulated NOR chip behind the FUSE files: partition windows, NOR write
// and erase rules, lock ranges, board requests, fault injection, the journal
// and the sysfs mirror.  Every operation returns a count or -errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

namespace flashsim {

// The time a real part takes for what the simulator does at memory speed.
// Figures are typical values of one datasheet (see README.md); the clock
// only adds them up, nothing waits, so a benchmark can set the time a
// program spent on the simulator beside the chip's own time for the same
// requests.
struct ChipTiming {
    const char *name = nullptr;
    uint64_t eraseBlockBytes = 0;  // the part's erase block
    uint64_t eraseBlockNs = 0;     // one block erase
    uint64_t bufferBytes = 0;      // the write buffer: one program operation
    uint64_t bufferProgramNs = 0;  // one full or partial buffer
    uint64_t pageBytes = 0;        // page-mode read
    uint64_t pageReadNs = 0;       // one page: a random access, then in-page ones
    uint64_t requestNs = 0;        // each request: its first random access
};

// The profile of that name, or nullptr.
const ChipTiming *FindChipTiming(std::string_view name);

// What the clock has added up since the start.
struct ChipClock {
    uint64_t eraseNs = 0, programNs = 0, readNs = 0, requestNs = 0;
    uint64_t erasedBytes = 0, programmedBytes = 0, readBytes = 0, requests = 0;
    uint64_t TotalNs() const { return eraseNs + programNs + readNs + requestNs; }
    // One line: "chip-clock <profile> total_ns N erase_ns N ...".
    std::string Line(const char *profile) const;
};

struct Options {
    std::string layoutPath;
    std::string chipPath;
    std::string sysfsDir;
    std::string journalPath;             // empty: no journal
    const ChipTiming *timing = nullptr;  // nullptr: no chip clock
    bool init = false;
};

class Flash {
public:
    Flash() = default;
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;
    ~Flash();

    // Opens (and when asked or missing, creates) the chip, writes the sysfs
    // tree and opens the journal.
    [[nodiscard]] bool Open(const Layout &layout, const Options &opts, std::string *err);

    size_t PartCount() const { return parts_.size(); }
    uint64_t PartSize(size_t part) const { return parts_[part].size; }
    uint64_t ChipSize() const { return chipSize_; }
    bool Timed() const { return timing_ != nullptr; }
    // The chip clock's line (see ChipClock::Line); "" when not timed.
    std::string ClockLine() const;

    long ReadPart(size_t part, char *buf, size_t len, uint64_t off);
    long WritePart(size_t part, const char *buf, size_t len, uint64_t off);
    long ReadChip(char *buf, size_t len, uint64_t off) const;
    int Ioctl(size_t part, unsigned int cmd, void *data);
    // One or more newline-separated control commands.
    int Control(const char *buf, size_t len);

    // Writes out a pending coalesced write record.
    void FlushJournal();
    // Flushes the chip mapping and the journal; returns false on an I/O error.
    bool Close();

private:
    struct Window {
        std::string name;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    struct Faults {
        unsigned eraseFail = 0;
        unsigned writeFail = 0;
        uint64_t writeFailFrom = 0;
        unsigned readFlip = 0;
        unsigned boardFail = 0;
    };
    struct PendingWrite {
        bool active = false;
        size_t part = 0;
        uint64_t off = 0;
        uint64_t len = 0;
    };

    bool InitChip(const Layout &layout, std::string *err);
    bool WriteSysfs(size_t part, std::string *err) const;
    void Journal(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool RangeLocked(uint64_t chipOff, uint64_t len) const;
    int Erase(size_t part, uint32_t start, uint32_t len);
    int Lock(size_t part, uint32_t start, uint32_t len, bool lock);
    int Resize(size_t part, uint32_t offset, uint32_t size);
    int UpdateFis(size_t part, const void *req);
    bool TakeBoardFault(size_t part, const char *what);
    int ControlLine(std::string_view line);
    void ChargeRead(uint64_t off, uint64_t len);
    void ChargeProgram(uint64_t chipOff, uint64_t len);
    void ChargeErase(uint64_t len);

    uint8_t *chip_ = nullptr;
    uint64_t chipSize_ = 0;
    uint32_t eraseSize_ = 0;
    int fisPart_ = -1;
    std::vector<Window> parts_;
    std::vector<Faults> faults_;
    std::vector<bool> locked_;  // one flag per erase block of the chip
    std::string sysfsDir_;
    FILE *journal_ = nullptr;
    PendingWrite pending_;
    const ChipTiming *timing_ = nullptr;
    ChipClock clock_;
};

}  // namespace flashsim
