// flashsim: a FUSE file system that simulates a NOR flash chip cut into MTD
// partitions.  See README.md for the command line and the file contract.
#define FUSE_USE_VERSION 35

#include <fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "flash.h"
#include "layout.h"
#include "vlibc_build.h"

namespace {

using flashsim::Flash;

// Used for a bad command line, a layout that does not parse and options that libfuse refuses;
// later failures, from opening the chip onwards, give kExitFailure.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

enum class Kind { kNone, kRoot, kPart, kChip, kControl, kClock };

// What a path stands for. The part index means something only with kPart, and a default Node says
// that the path does not exist.
struct Node {
    Kind kind = Kind::kNone;
    size_t part = 0;
};

// Works only inside a FUSE callback, where libfuse has a context. The pointer is the one main
// gives to fuse_new and FsInit hands back.
Flash *TheFlash() { return static_cast<Flash *>(fuse_get_context()->private_data); }

// Each callback resolves its path afresh, as FsOpen stores no handle. The names accepted here must
// match those FsReaddir lists.
Node Resolve(const char *path) {
    std::string_view p = path;
    if (p == "/") return {Kind::kRoot, 0};
    if (p == "/chip") return {Kind::kChip, 0};
    if (p == "/control") return {Kind::kControl, 0};
    if (p == "/clock" && TheFlash()->Timed()) return {Kind::kClock, 0};
    // At least five characters, so that one or more digits follow "/mtd".
    if (p.size() < 5 || p.substr(0, 4) != "/mtd") return {};
    std::string_view digits = p.substr(4);
    // Gives each partition a single name: "/mtd0" and "/mtd10" are valid, "/mtd01" is not.
    if (digits.size() > 1 && digits[0] == '0') return {};
    size_t n = 0;
    for (char c : digits) {
        // The bound on n keeps a long run of digits from overflowing: n can reach 1000009 at most
        // before a further digit is refused.
        if (c < '0' || c > '9' || n > 100000) return {};
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n >= TheFlash()->PartCount()) return {};
    return {Kind::kPart, n};
}

void *FsInit(fuse_conn_info * /*conn*/, fuse_config *cfg) {
    // No caching anywhere: every read and write must reach the chip model.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    // libfuse replaces private_data with this return value, so returning anything else would break
    // TheFlash in the later callbacks.
    return fuse_get_context()->private_data;
}

int FsGetattr(const char *path, struct stat *st, fuse_file_info * /*fi*/) {
    Node n = Resolve(path);
    memset(st, 0, sizeof *st);
    st->st_nlink = 1;
    st->st_blksize = 4096;
    switch (n.kind) {
        case Kind::kRoot:
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        case Kind::kPart:
            st->st_mode = S_IFREG | 0600;
            st->st_size = static_cast<off_t>(TheFlash()->PartSize(n.part));
            return 0;
        case Kind::kChip:
            st->st_mode = S_IFREG | 0444;
            st->st_size = static_cast<off_t>(TheFlash()->ChipSize());
            return 0;
        // The size of control and clock stays 0 from the memset. Reads of the clock still reach
        // FsRead, because direct I/O does not stop at the reported size.
        case Kind::kControl:
            st->st_mode = S_IFREG | 0200;
            return 0;
        case Kind::kClock:
            st->st_mode = S_IFREG | 0444;
            return 0;
        case Kind::kNone:
            break;
    }
    return -ENOENT;
}

int FsReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t /*off*/,
              fuse_file_info * /*fi*/, fuse_readdir_flags /*flags*/) {
    if (Resolve(path).kind != Kind::kRoot) return -ENOTDIR;
    // An offset of 0 in each fill call tells libfuse that the whole listing comes in one pass, so
    // the offset argument of FsReaddir can be ignored.
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (size_t i = 0; i < TheFlash()->PartCount(); ++i) {
        std::string name = "mtd" + std::to_string(i);
        fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    fill(buf, "chip", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "control", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    if (TheFlash()->Timed()) fill(buf, "clock", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// Checks the access mode itself. O_RDWR is refused for the chip, the clock and the control file,
// since each of them works in one direction only.
int FsOpen(const char *path, fuse_file_info *fi) {
    Node n = Resolve(path);
    int acc = fi->flags & O_ACCMODE;
    switch (n.kind) {
        case Kind::kPart:
            break;
        case Kind::kChip:
        case Kind::kClock:
            if (acc != O_RDONLY) return -EACCES;
            break;
        case Kind::kControl:
            if (acc != O_WRONLY) return -EACCES;
            break;
        case Kind::kRoot:
            return -EISDIR;
        case Kind::kNone:
            return -ENOENT;
    }
    // Repeats the choice of FsInit for this open file, so that the page cache neither answers a
    // read nor delays a write.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

// Opening with O_TRUNC (a shell redirection, dd without conv=notrunc) must
// work as on a device node: the size of a partition does not change.
int FsTruncate(const char *path, off_t /*size*/, fuse_file_info * /*fi*/) {
    switch (Resolve(path).kind) {
        case Kind::kPart:
        case Kind::kControl:
            return 0;
        case Kind::kChip:
        case Kind::kClock:
            return -EACCES;
        case Kind::kRoot:
            return -EISDIR;
        case Kind::kNone:
            break;
    }
    return -ENOENT;
}

// Callbacks return int while Flash returns long. Negative errno values pass through unchanged.
int ClampResult(long r) { return r > INT_MAX ? INT_MAX : static_cast<int>(r); }

int FsRead(const char *path, char *buf, size_t size, off_t off, fuse_file_info * /*fi*/) {
    if (off < 0) return -EINVAL;
    Node n = Resolve(path);
    // The count has to fit the int result; a larger request is cut and ends as a short read.
    size = std::min<size_t>(size, INT_MAX);
    switch (n.kind) {
        case Kind::kPart:
            return ClampResult(TheFlash()->ReadPart(n.part, buf, size, static_cast<uint64_t>(off)));
        case Kind::kChip:
            return ClampResult(TheFlash()->ReadChip(buf, size, static_cast<uint64_t>(off)));
        case Kind::kClock: {
            // The line is built anew on each read, so a reader that takes it in small pieces may
            // join figures from different moments.
            std::string line = TheFlash()->ClockLine() + "\n";
            // Ends the file for the reader and keeps the unsigned subtraction below from wrapping.
            // For a line of 100 bytes, offset 90 yields at most 10 bytes and offset 100 yields 0.
            if (static_cast<uint64_t>(off) >= line.size()) return 0;
            size_t got = std::min(size, line.size() - static_cast<size_t>(off));
            memcpy(buf, line.data() + off, got);
            return static_cast<int>(got);
        }
        case Kind::kControl:
            return -EBADF;
        case Kind::kRoot:
            return -EISDIR;
        case Kind::kNone:
            break;
    }
    return -ENOENT;
}

int FsWrite(const char *path, const char *buf, size_t size, off_t off, fuse_file_info * /*fi*/) {
    if (off < 0) return -EINVAL;
    Node n = Resolve(path);
    size = std::min<size_t>(size, INT_MAX);
    switch (n.kind) {
        case Kind::kPart:
            return ClampResult(
                TheFlash()->WritePart(n.part, buf, size, static_cast<uint64_t>(off)));
        // The offset plays no part here: each write passes its buffer to Control as a batch of
        // commands, so appending and overwriting act alike.
        case Kind::kControl:
            return TheFlash()->Control(buf, size);
        case Kind::kChip:
        case Kind::kClock:
            return -EBADF;
        case Kind::kRoot:
            return -EISDIR;
        case Kind::kNone:
            break;
    }
    return -ENOENT;
}

int FsIoctl(const char *path, unsigned int cmd, void * /*arg*/, fuse_file_info * /*fi*/,
            unsigned int flags, void *data) {
    Node n = Resolve(path);
    // ENOTTY is the usual answer for a file that does not know the request. Only partitions take
    // ioctls, and their argument travels in data, the buffer libfuse provides, not in the raw arg
    // pointer.
    if (n.kind != Kind::kPart || (flags & FUSE_IOCTL_DIR) != 0) return -ENOTTY;
    return TheFlash()->Ioctl(n.part, cmd, data);
}

// Serves as both flush and release, so a pending write record goes out when a program closes its
// file. The path is not needed, as Flash holds a single pending record for the whole chip.
int FsFlush(const char * /*path*/, fuse_file_info * /*fi*/) {
    TheFlash()->FlushJournal();
    return 0;
}

int FsFsync(const char * /*path*/, int /*datasync*/, fuse_file_info * /*fi*/) {
    TheFlash()->FlushJournal();
    return 0;
}

void Usage() {
    fprintf(stderr,
            "usage: flashsim --layout FILE --chip FILE --sysfs DIR [--journal FILE] [--init] "
            "[--timing j3] MOUNTPOINT [fuse options]\n"
            "       flashsim --version\n");
}

}  // namespace

// Takes its own options, then the mount point, and leaves the rest to libfuse. The set-up order is
// layout, chip, FUSE handle, mount, and the tear-down runs backwards so that Flash outlasts the
// callbacks that use it.
int main(int argc, char **argv) {
    flashsim::Options opts;
    int i = 1;
    // Stops at the first word without a leading "--", which becomes the mount point. Options for
    // libfuse must therefore come after it, as in "/mnt -o allow_other".
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string_view a = argv[i];
        // Takes the next argument by moving the loop index on, so the loop does not see it as an
        // option. A missing or empty value counts as an error.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return !out->empty();
        };
        bool ok = true;
        if (a == "--layout") {
            ok = value(&opts.layoutPath);
        } else if (a == "--chip") {
            ok = value(&opts.chipPath);
        } else if (a == "--sysfs") {
            ok = value(&opts.sysfsDir);
        } else if (a == "--journal") {
            ok = value(&opts.journalPath);
        } else if (a == "--init") {
            opts.init = true;
        } else if (a == "--timing") {
            std::string profile;
            // An unknown profile name gives nullptr and so ends in the usage text instead of
            // running without a clock.
            ok = value(&profile) && (opts.timing = flashsim::FindChipTiming(profile)) != nullptr;
        } else if (a == "--help") {
            Usage();
            return 0;
        } else if (a == "--version") {
            printf("flashsim (%s)\n", VLIBCBuildVersion());
            return 0;
        } else {
            ok = false;
        }
        if (!ok) {
            Usage();
            return kExitUsage;
        }
    }
    if (i >= argc || opts.layoutPath.empty() || opts.chipPath.empty() || opts.sysfsDir.empty()) {
        Usage();
        return kExitUsage;
    }
    const char *mountpoint = argv[i++];

    flashsim::Layout layout;
    std::string err;
    if (!flashsim::ParseLayout(opts.layoutPath, &layout, &err)) {
        fprintf(stderr, "flashsim: %s\n", err.c_str());
        return kExitUsage;
    }
    Flash flash;
    if (!flash.Open(layout, opts, &err)) {
        fprintf(stderr, "flashsim: %s\n", err.c_str());
        return kExitFailure;
    }

    std::vector<char *> fuseArgv;
    // libfuse takes the first entry for the program name and reads options from the second on. The
    // args structure points into this vector, which must stay alive and unchanged while args is in
    // use.
    fuseArgv.push_back(argv[0]);
    for (; i < argc; ++i) fuseArgv.push_back(argv[i]);
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuseArgv.size()), fuseArgv.data());

    // Zeroed, so that operations not set below are null and libfuse reports them as not
    // implemented.
    fuse_operations ops{};
    ops.init = FsInit;
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.truncate = FsTruncate;
    ops.read = FsRead;
    ops.write = FsWrite;
    ops.ioctl = FsIoctl;
    ops.flush = FsFlush;
    ops.release = FsFlush;
    ops.fsync = FsFsync;

    fuse *fs = fuse_new(&args, &ops, sizeof ops, &flash);
    if (fs == nullptr) {
        fprintf(stderr, "flashsim: bad fuse options\n");
        fuse_opt_free_args(&args);
        return kExitUsage;
    }
    // Starts as a failure, so a failed mount or failed signal set-up needs no assignment of its
    // own.
    int rc = kExitFailure;
    if (fuse_mount(fs, mountpoint) == 0) {
        fuse_session *se = fuse_get_session(fs);
        // A shell without job control starts background commands with SIGINT
        // ignored, and libfuse leaves ignored signals alone: take them back.
        (void)signal(SIGINT, SIG_DFL);
        (void)signal(SIGTERM, SIG_DFL);
        // With the handlers in place a signal ends the loop instead of the process, and the
        // clean-up below runs. fuse_loop is the single-threaded loop: callbacks come one at a
        // time, and the code here relies on that by taking no lock around Flash. Switching to
        // fuse_loop_mt would need one.
        if (fuse_set_signal_handlers(se) == 0) {
            // A signal ends the loop with the signal number; only negative is an error.
            rc = fuse_loop(fs) < 0 ? kExitFailure : 0;
            fuse_remove_signal_handlers(se);
        }
        fuse_unmount(fs);
    } else {
        fprintf(stderr, "flashsim: cannot mount %s\n", mountpoint);
    }
    // Comes before Close, so no callback can reach the chip once it is closed.
    fuse_destroy(fs);
    fuse_opt_free_args(&args);
    // The clock's last word, for whoever started the run (its log).
    if (flash.Timed()) fprintf(stderr, "flashsim: %s\n", flash.ClockLine().c_str());
    // Close stands first in the condition so that it runs whatever rc is; its failure only
    // replaces a success.
    if (!flash.Close() && rc == 0) rc = kExitFailure;
    return rc;
}
