#include "flash.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace flashsim {
namespace {

// The board flash driver's two requests.
struct BoardPartInfo {
    uint32_t offset;
    uint32_t size;
};
struct BoardFisEntry {
    char name[16];
    uint32_t flashBase;
    uint32_t size;
    uint32_t dataLength;
};

constexpr unsigned int kBoardResize = _IOW('M', 22, BoardPartInfo);
constexpr unsigned int kBoardFis = _IOW('M', 23, BoardFisEntry);

static_assert(sizeof(mtd_info_user) == 32);
static_assert(sizeof(erase_info_user) == 8);
static_assert(sizeof(BoardPartInfo) == 8);
static_assert(sizeof(BoardFisEntry) == 28);
static_assert(MEMGETINFO == 0x80204D01u);
static_assert(MEMERASE == 0x40084D02u);
static_assert(MEMLOCK == 0x40084D05u);
static_assert(MEMUNLOCK == 0x40084D06u);
static_assert(kBoardResize == 0x40084D16u);
static_assert(kBoardFis == 0x401C4D17u);

// RedBoot FIS directory slot.
constexpr size_t kFisSlotSize = 256;
constexpr size_t kFisNameSize = 16;
constexpr size_t kFisFlashBase = 16;
constexpr size_t kFisMemBase = 20;
constexpr size_t kFisSize = 24;
constexpr size_t kFisEntryPoint = 28;
constexpr size_t kFisDataLength = 32;

void PutU32(uint8_t *p, uint32_t v) { memcpy(p, &v, sizeof v); }

// True when the file at path holds exactly text.
bool Holds(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buf[256];
    ssize_t n = text.size() < sizeof buf ? read(fd, buf, sizeof buf) : -1;
    close(fd);
    return n == static_cast<ssize_t>(text.size()) && memcmp(buf, text.data(), text.size()) == 0;
}

// Replaces the file by rename, so a reader sees the old or the new text,
// never a part; a file that already holds the text is left alone (a
// re-windowing changes one or two of a partition's attributes, and every
// rename over a file makes ext4 push the new data out).
bool WriteWholeFile(const std::string &path, const std::string &text) {
    if (Holds(path, text)) return true;
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) (void)unlink(tmp.c_str());
    return ok;
}

bool MakeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// "mtdN" with N below count.
bool ParsePartName(std::string_view w, size_t count, size_t *out) {
    if (w.size() < 4 || w.substr(0, 3) != "mtd") return false;
    size_t n = 0;
    for (char c : w.substr(3)) {
        if (c < '0' || c > '9' || n > count) return false;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n >= count) return false;
    *out = n;
    return true;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// Intel StrataFlash Embedded Memory (J3), 128-Mbit (28F128J3), typical
// figures at 3.3 V: block erase 1.0 s per 128-KiB block, write-buffer
// program 218 us per 32-byte buffer (both from the table of block erase,
// program and lock-bit configuration performance), 120 ns address-to-output
// delay and 25 ns page-mode access with a 4-word (8-byte) page on the 16-bit
// bus (from the read-operation AC characteristics).
constexpr ChipTiming kJ3{"j3", 128 * 1024, 1'000'000'000, 32, 218'000, 8, 120 + 3 * 25, 120};

}  // namespace

const ChipTiming *FindChipTiming(std::string_view name) {
    return name == kJ3.name ? &kJ3 : nullptr;
}

std::string ChipClock::Line(const char *profile) const {
    char buf[400];
    snprintf(buf, sizeof buf,
             "chip-clock %s total_ns %" PRIu64 " erase_ns %" PRIu64 " program_ns %" PRIu64
             " read_ns %" PRIu64 " request_ns %" PRIu64 " erased %" PRIu64 " programmed %" PRIu64
             " read %" PRIu64 " requests %" PRIu64,
             profile, TotalNs(), eraseNs, programNs, readNs, requestNs, erasedBytes,
             programmedBytes, readBytes, requests);
    return buf;
}

std::string Flash::ClockLine() const {
    return timing_ != nullptr ? clock_.Line(timing_->name) : "";
}

// A read streams pages: each page the request touches costs a page read.
void Flash::ChargeRead(uint64_t off, uint64_t len) {
    if (timing_ == nullptr || len == 0) return;
    uint64_t pages = (off + len - 1) / timing_->pageBytes - off / timing_->pageBytes + 1;
    clock_.readNs += pages * timing_->pageReadNs;
    clock_.readBytes += len;
    clock_.requestNs += timing_->requestNs;
    ++clock_.requests;
}

// A program goes through the write buffer: each buffer-aligned window the
// bytes touch is one buffer program, however few of its bytes are new.
void Flash::ChargeProgram(uint64_t chipOff, uint64_t len) {
    if (timing_ == nullptr || len == 0) return;
    uint64_t buffers =
        (chipOff + len - 1) / timing_->bufferBytes - chipOff / timing_->bufferBytes + 1;
    clock_.programNs += buffers * timing_->bufferProgramNs;
    clock_.programmedBytes += len;
    clock_.requestNs += timing_->requestNs;
    ++clock_.requests;
}

// Erase time goes with the bytes erased: a layout with smaller erase blocks
// than the part pays its share of the part's block.
void Flash::ChargeErase(uint64_t len) {
    if (timing_ == nullptr) return;
    clock_.eraseNs += len * timing_->eraseBlockNs / timing_->eraseBlockBytes;
    clock_.erasedBytes += len;
    clock_.requestNs += timing_->requestNs;
    ++clock_.requests;
}

Flash::~Flash() { (void)Close(); }

bool Flash::Open(const Layout &layout, const Options &opts, std::string *err) {
    chipSize_ = layout.chipSize;
    eraseSize_ = layout.eraseSize;
    fisPart_ = layout.fisPart;
    for (const PartitionWindow &p : layout.parts)
        parts_.push_back(Window{p.name, p.offset, p.size});
    faults_.assign(parts_.size(), Faults{});
    locked_.assign(static_cast<size_t>(chipSize_ / eraseSize_), false);
    sysfsDir_ = opts.sysfsDir;
    timing_ = opts.timing;

    bool create = opts.init || access(opts.chipPath.c_str(), F_OK) != 0;
    int fd =
        open(opts.chipPath.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
    if (fd < 0) {
        *err = "cannot open chip " + opts.chipPath + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && create) ok = ftruncate(fd, static_cast<off_t>(chipSize_)) == 0;
    if (ok && !create && static_cast<uint64_t>(st.st_size) != chipSize_) {
        close(fd);
        *err = "chip " + opts.chipPath + " does not have the layout's chipsize";
        return false;
    }
    void *map =
        ok ? mmap(nullptr, chipSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    int saved = errno;
    close(fd);
    if (map == MAP_FAILED) {
        *err = "cannot map chip " + opts.chipPath + ": " + strerror(saved);
        return false;
    }
    chip_ = static_cast<uint8_t *>(map);
    if (create && !InitChip(layout, err)) return false;

    for (size_t i = 0; i < parts_.size(); ++i) {
        if (!WriteSysfs(i, err)) return false;
    }
    if (!opts.journalPath.empty()) {
        journal_ = fopen(opts.journalPath.c_str(), "ae");
        if (journal_ == nullptr) {
            *err = "cannot open journal " + opts.journalPath + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool Flash::InitChip(const Layout &layout, std::string *err) {
    memset(chip_, 0xFF, chipSize_);
    for (const PartitionWindow &p : layout.parts) {
        if (p.dataFile.empty()) continue;
        int fd = open(p.dataFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *err = "cannot open data file " + p.dataFile;
            return false;
        }
        uint64_t done = 0;
        for (;;) {
            uint8_t buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                if (n < 0) {
                    *err = "cannot read data file " + p.dataFile;
                    return false;
                }
                break;
            }
            if (static_cast<uint64_t>(n) > p.size - done) {
                close(fd);
                *err = "data file " + p.dataFile + " is larger than partition \"" + p.name + "\"";
                return false;
            }
            memcpy(chip_ + p.offset + done, buf, static_cast<size_t>(n));
            done += static_cast<uint64_t>(n);
        }
    }
    if (layout.fisPart >= 0) {
        uint8_t *dir = chip_ + layout.parts[static_cast<size_t>(layout.fisPart)].offset;
        for (const FisSlot &e : layout.fis) {
            memset(dir, 0, kFisSlotSize);
            memcpy(dir, e.name.data(), e.name.size());
            PutU32(dir + kFisFlashBase, e.flashBase);
            PutU32(dir + kFisMemBase, 0);
            PutU32(dir + kFisSize, e.size);
            PutU32(dir + kFisEntryPoint, 0);
            PutU32(dir + kFisDataLength, e.dataLength);
            dir += kFisSlotSize;
        }
    }
    return true;
}

bool Flash::WriteSysfs(size_t part, std::string *err) const {
    std::string dir = sysfsDir_ + "/class/mtd/mtd" + std::to_string(part);
    const Window &w = parts_[part];
    const struct {
        const char *file;
        std::string value;
    } attrs[] = {
        {"name", w.name},
        {"size", std::to_string(w.size)},
        {"erasesize", std::to_string(eraseSize_)},
        {"writesize", "1"},
        {"type", "nor"},
        {"flags", "0xc00"},
        {"offset", std::to_string(w.offset)},
    };
    if (!MakeDirs(dir)) {
        *err = "cannot create " + dir;
        return false;
    }
    for (const auto &a : attrs) {
        if (!WriteWholeFile(dir + "/" + a.file, a.value + "\n")) {
            *err = "cannot write " + dir + "/" + a.file;
            return false;
        }
    }
    return true;
}

void Flash::Journal(const char *fmt, ...) {
    FlushJournal();
    if (journal_ == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(journal_, fmt, ap);
    va_end(ap);
    fputc('\n', journal_);
    fflush(journal_);
}

void Flash::FlushJournal() {
    if (!pending_.active) return;
    pending_.active = false;
    if (journal_ == nullptr) return;
    fprintf(journal_, "write mtd%zu 0x%" PRIx64 " 0x%" PRIx64 "\n", pending_.part, pending_.off,
            pending_.len);
    fflush(journal_);
}

bool Flash::Close() {
    bool ok = true;
    FlushJournal();
    if (chip_ != nullptr) {
        ok = msync(chip_, chipSize_, MS_SYNC) == 0;
        munmap(chip_, chipSize_);
        chip_ = nullptr;
    }
    if (journal_ != nullptr) {
        ok = fclose(journal_) == 0 && ok;
        journal_ = nullptr;
    }
    return ok;
}

bool Flash::RangeLocked(uint64_t chipOff, uint64_t len) const {
    if (len == 0) return false;
    for (uint64_t b = chipOff / eraseSize_; b <= (chipOff + len - 1) / eraseSize_; ++b) {
        if (locked_[static_cast<size_t>(b)]) return true;
    }
    return false;
}

long Flash::ReadPart(size_t part, char *buf, size_t len, uint64_t off) {
    const Window &w = parts_[part];
    if (off >= w.size || len == 0) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, w.size - off));
    memcpy(buf, chip_ + w.offset + off, n);
    ChargeRead(w.offset + off, n);
    Faults &f = faults_[part];
    if (f.readFlip > 0) {
        --f.readFlip;
        buf[0] = static_cast<char>(buf[0] ^ 0x01);
        Journal("fault flip-read mtd%zu 0x%" PRIx64 " 0x%zx", part, off, n);
    }
    return static_cast<long>(n);
}

long Flash::WritePart(size_t part, const char *buf, size_t len, uint64_t off) {
    const Window &w = parts_[part];
    if (len == 0) return 0;
    if (off >= w.size) return -ENOSPC;
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, w.size - off));
    Faults &f = faults_[part];
    if (f.writeFail > 0 && off + n > f.writeFailFrom) {
        --f.writeFail;
        Journal("fault fail-write mtd%zu 0x%" PRIx64 " 0x%zx", part, off, n);
        return -EIO;
    }
    if (RangeLocked(w.offset + off, n)) return -EROFS;
    uint8_t *dst = chip_ + w.offset + off;
    for (size_t i = 0; i < n; ++i) dst[i] &= static_cast<uint8_t>(buf[i]);
    ChargeProgram(w.offset + off, n);
    if (pending_.active && pending_.part == part && pending_.off + pending_.len == off) {
        pending_.len += n;
    } else {
        FlushJournal();
        pending_ = PendingWrite{true, part, off, n};
    }
    return static_cast<long>(n);
}

long Flash::ReadChip(char *buf, size_t len, uint64_t off) const {
    if (off >= chipSize_ || len == 0) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, chipSize_ - off));
    memcpy(buf, chip_ + off, n);
    return static_cast<long>(n);
}

int Flash::Erase(size_t part, uint32_t start, uint32_t len) {
    const Window &w = parts_[part];
    if (start % eraseSize_ != 0 || len % eraseSize_ != 0 || start > w.size || len > w.size - start)
        return -EINVAL;
    Faults &f = faults_[part];
    if (f.eraseFail > 0) {
        --f.eraseFail;
        Journal("fault fail-erase mtd%zu 0x%" PRIx32 " 0x%" PRIx32, part, start, len);
        return -EIO;
    }
    if (RangeLocked(w.offset + start, len)) return -EROFS;
    memset(chip_ + w.offset + start, 0xFF, len);
    ChargeErase(len);
    Journal("erase mtd%zu 0x%" PRIx32 " 0x%" PRIx32, part, start, len);
    return 0;
}

int Flash::Lock(size_t part, uint32_t start, uint32_t len, bool lock) {
    const Window &w = parts_[part];
    if (start >= w.size || len > w.size - start) return -EINVAL;
    if (len > 0) {
        uint64_t from = (w.offset + start) / eraseSize_;
        uint64_t to = (w.offset + start + len - 1) / eraseSize_;
        for (uint64_t b = from; b <= to; ++b) locked_[static_cast<size_t>(b)] = lock;
    }
    Journal("%s mtd%zu 0x%" PRIx32 " 0x%" PRIx32, lock ? "lock" : "unlock", part, start, len);
    return 0;
}

bool Flash::TakeBoardFault(size_t part, const char *what) {
    Faults &f = faults_[part];
    if (f.boardFail == 0) return false;
    --f.boardFail;
    Journal("fault fail-board mtd%zu %s", part, what);
    return true;
}

int Flash::Resize(size_t part, uint32_t offset, uint32_t size) {
    if (size == 0 || offset % eraseSize_ != 0 || size % eraseSize_ != 0 || offset > chipSize_ ||
        size > chipSize_ - offset)
        return -EINVAL;
    if (TakeBoardFault(part, "resize")) return -EIO;
    FlushJournal();
    parts_[part].offset = offset;
    parts_[part].size = size;
    Journal("resize mtd%zu 0x%" PRIx32 " 0x%" PRIx32, part, offset, size);
    std::string err;
    if (!WriteSysfs(part, &err)) {
        fprintf(stderr, "flashsim: %s\n", err.c_str());
        return -EIO;
    }
    return 0;
}

int Flash::UpdateFis(size_t part, const void *data) {
    if (static_cast<int>(part) != fisPart_) return -EINVAL;
    BoardFisEntry req;
    memcpy(&req, data, sizeof req);
    std::string_view name(req.name, strnlen(req.name, sizeof req.name));
    const Window &w = parts_[part];
    uint8_t *slot = nullptr;
    for (uint64_t off = 0; off + kFisSlotSize <= w.size; off += kFisSlotSize) {
        uint8_t *s = chip_ + w.offset + off;
        if (s[0] == 0xFF) break;
        const char *sn = reinterpret_cast<const char *>(s);
        if (std::string_view(sn, strnlen(sn, kFisNameSize)) == name) {
            slot = s;
            break;
        }
    }
    if (slot == nullptr) return -EINVAL;
    if (TakeBoardFault(part, "fis")) return -EIO;
    PutU32(slot + kFisFlashBase, req.flashBase);
    PutU32(slot + kFisSize, req.size);
    PutU32(slot + kFisDataLength, req.dataLength);
    // On the board the driver rewrites the directory: it reads it, erases
    // its block and programs the slots back.
    if (timing_ != nullptr) {
        uint64_t used = 0;
        while (used + kFisSlotSize <= w.size && chip_[w.offset + used] != 0xFF)
            used += kFisSlotSize;
        ChargeRead(w.offset, used);
        ChargeErase(eraseSize_);
        ChargeProgram(w.offset, used);
    }
    Journal("fis \"%.*s\" 0x%" PRIx32 " 0x%" PRIx32 " 0x%" PRIx32, static_cast<int>(name.size()),
            name.data(), req.flashBase, req.size, req.dataLength);
    return 0;
}

int Flash::Ioctl(size_t part, unsigned int cmd, void *data) {
    switch (cmd) {
        case MEMGETINFO: {
            mtd_info_user info{};
            info.type = MTD_NORFLASH;
            info.flags = MTD_CAP_NORFLASH;
            info.size = static_cast<uint32_t>(parts_[part].size);
            info.erasesize = eraseSize_;
            info.writesize = 1;
            info.oobsize = 0;
            memcpy(data, &info, sizeof info);
            return 0;
        }
        case MEMERASE:
        case MEMLOCK:
        case MEMUNLOCK: {
            erase_info_user req;
            memcpy(&req, data, sizeof req);
            if (cmd == MEMERASE) return Erase(part, req.start, req.length);
            return Lock(part, req.start, req.length, cmd == MEMLOCK);
        }
        case kBoardResize: {
            BoardPartInfo req;
            memcpy(&req, data, sizeof req);
            return Resize(part, req.offset, req.size);
        }
        case kBoardFis:
            return UpdateFis(part, data);
        default:
            return -ENOTTY;
    }
}

int Flash::ControlLine(std::string_view line) {
    std::vector<std::string_view> w = Words(line);
    if (w.empty()) return 0;
    if (w[0] == "clear" && w.size() == 1) {
        faults_.assign(parts_.size(), Faults{});
        return 0;
    }
    size_t part = 0;
    uint64_t count = 0;
    uint64_t from = 0;
    if (w.size() < 3 || !ParsePartName(w[1], parts_.size(), &part) ||
        !ParseNumber(w.back(), &count) || count > UINT32_MAX)
        return -EINVAL;
    Faults &f = faults_[part];
    auto k = static_cast<unsigned>(count);
    if (w[0] == "fail-erase" && w.size() == 3) {
        f.eraseFail = k;
    } else if (w[0] == "fail-write" && w.size() == 4 && ParseNumber(w[2], &from)) {
        f.writeFail = k;
        f.writeFailFrom = from;
    } else if (w[0] == "flip-read" && w.size() == 3) {
        f.readFlip = k;
    } else if (w[0] == "fail-board" && w.size() == 3) {
        f.boardFail = k;
    } else {
        return -EINVAL;
    }
    return 0;
}

int Flash::Control(const char *buf, size_t len) {
    std::string_view text(buf, len);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        int rc = ControlLine(line);
        if (rc < 0) return rc;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return static_cast<int>(len);
}

}  // namespace flashsim
