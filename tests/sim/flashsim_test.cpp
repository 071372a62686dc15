// The flash simulator, driven from outside as the updater and the sandbox use
// it: a real FUSE mount in a private temp dir, MTD ioctls on its files, the
// chip image, the sysfs mirror and the journal checked afterwards.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Handed to posix_spawn so that the simulator and flashcp inherit the test's environment. POSIX
// leaves this declaration to the program.
extern char **environ;

namespace {

// Argument of kBoardResize: the new window of the partition whose descriptor takes the ioctl, as
// an offset on the chip and a size.
struct BoardPartInfo {
    uint32_t offset;
    uint32_t size;
};
// Argument of kBoardFis. The name selects the directory slot to rewrite and the three numbers are
// its new contents.
struct BoardFisEntry {
    char name[16];
    uint32_t flashBase;
    uint32_t size;
    uint32_t dataLength;
};
// Linux request numbers carry the argument size in their upper half: 0x0008 matches the 8 bytes of
// BoardPartInfo and 0x001C the 28 bytes of BoardFisEntry. Changing a struct means changing its
// number too.
constexpr unsigned long kBoardResize = 0x40084D16;
constexpr unsigned long kBoardFis = 0x401C4D17;

constexpr uint32_t kErase = 0x10000;
// These constants repeat figures from kLayout and the length of redboot.bin, so they must change
// together with the layout text.
constexpr uint64_t kChipSize = 0x200000;
constexpr uint32_t kZImageBase = 0x40000;
constexpr uint32_t kZImageSize = 0x100000;
constexpr uint32_t kFisBase = 0x1F0000;
constexpr size_t kRedBootLen = 3000;

// Mixes decimal and hex on purpose of coverage: 1376256 is 0x150000. One block stays free between
// the end of zImage at 0x140000 and rd.gz, while rd.gz ends exactly where the FIS directory
// starts, so an overrun there would hit the directory.
constexpr const char *kLayout =
    "# test board\n"
    "erasesize 0x10000\n"
    "chipsize 0x200000   # 2 MiB\n"
    "part \"RedBoot\" 0 0x40000 redboot.bin\n"
    "part \"zImage\" 0x40000 0x100000\n"
    "part \"rd.gz\" 1376256 0xa0000\n"
    "part \"FIS directory\" 0x1f0000 0x10000 @fis\n";

// Repeatable test bytes: the same seed gives the same sequence, so a test can call this again
// instead of keeping the data. The generator relies on unsigned 32-bit wraparound, and bits 16 to
// 23 are used because the low bits of such a generator repeat quickly.
std::string Pattern(size_t len, unsigned seed) {
    std::string s(len, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Reads in host byte order, and memcpy allows an unaligned offset. The caller must make sure that
// off + 4 does not pass the end of s.
uint32_t U32At(const std::string &s, size_t off) {
    uint32_t v = 0;
    memcpy(&v, s.data() + off, sizeof v);
    return v;
}

// Callback for nftw, which stops its walk on a non-zero result, so the first entry that can't be
// removed ends the cleanup.
int RemoveEntry(const char *path, const struct stat * /*st*/, int /*type*/, FTW * /*ftw*/) {
    return remove(path);
}

// Gives each test its own temp directory and at most one running simulator at a time. Tests call
// Start(), work through the mounted files, and then compare the chip image and the journal;
// TearDown() stops whatever still runs.
class FlashSim : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns before dir_ is set, which leaves TearDown() with no process to stop and
        // no directory to remove.
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "/dev/fuse is missing, no FUSE here";
        // Has to be a writable array, since mkdtemp puts the chosen name in place of the X
        // characters.
        char tmpl[] = "/tmp/flashsim_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(mkdir(Path("mnt").c_str(), 0755), 0);
        // kLayout names this file as the contents of RedBoot, so it must exist before Start().
        WriteFile("redboot.bin", Pattern(kRedBootLen, 1));
    }

    void TearDown() override {
        // Every run must end the same way: exit 0 on SIGTERM, no mount left.
        if (pid_ > 0) {
            int status = Stop(SIGTERM);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
            EXPECT_FALSE(Mounted());
        }
        // With the mount still up, the walk would descend into the simulated devices. FTW_DEPTH
        // visits contents before their directory, which remove() needs, and FTW_PHYS keeps it from
        // following symbolic links.
        if (!dir_.empty() && !Mounted())
            (void)nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::string Mnt(const std::string &name) const { return dir_ + "/mnt/" + name; }
    std::string Sysfs(int part, const char *attr) const {
        return dir_ + "/sys/class/mtd/mtd" + std::to_string(part) + "/" + attr;
    }

    void WriteFile(const std::string &name, const std::string &data) {
        // The temporary stream closes at the end of this statement, so the data is in the file
        // before a process is started to read it.
        std::ofstream(Path(name), std::ios::binary) << data;
    }

    // A file that can't be opened reads as an empty string, the same as an empty file, so callers
    // notice it through their comparison.
    static std::string ReadAll(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string Chip() const { return ReadAll(Path("chip.img")); }
    std::string Journal() const { return ReadAll(Path("journal")); }

    // Looks for the mount point in the kernel's list rather than probing the directory, which also
    // works when the serving process has died.
    bool Mounted() const {
        std::string mnt = dir_ + "/mnt";
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string w;
            // The mount point is the fifth field of a mountinfo line, and w holds it when the loop
            // ends.
            for (int i = 0; i < 5 && words >> w; ++i) {
            }
            if (w == mnt) return true;
        }
        return false;
    }

    // Starts flashsim and waits until it serves mtd0; returns false (and the
    // exit status in exit_) when it ends first.
    bool Start(const std::string &layout = kLayout, bool init = true,
               const std::vector<std::string> &extra = {}) {
        WriteFile("layout", layout);
        std::vector<std::string> args = {FLASHSIM_BINARY, "--layout",       Path("layout"),
                                         "--chip",        Path("chip.img"), "--sysfs",
                                         Path("sys"),     "--journal",      Path("journal")};
        if (init) args.emplace_back("--init");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir_ + "/mnt");
        // The pointers refer to the strings in args, so args must not change or go out of scope
        // before the spawn.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            // A failed spawn leaves the pid unspecified; resetting it keeps Stop() from signalling
            // some other process.
            pid_ = -1;
            return false;
        }
        struct stat st {};
        // Waits up to about 10 s, 2000 rounds of 5 ms. On a timeout pid_ stays set, so TearDown()
        // still stops the process.
        for (int i = 0; i < 2000; ++i) {
            // The directory below the mount is empty, so mtd0 can appear only once the simulator
            // answers.
            if (stat(Mnt("mtd0").c_str(), &st) == 0) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped here and its pid may be reused, so it must not be signalled
                // again.
                pid_ = -1;
                exit_ = status;
                return false;
            }
            usleep(5000);
        }
        return false;
    }

    // Sends sig and returns the wait status.
    int Stop(int sig) {
        // Stays -1 when there was nothing to stop. That value does not count as a normal exit, so
        // the callers' WIFEXITED checks fail.
        int status = -1;
        if (pid_ > 0 && kill(pid_, sig) == 0) {
            // A signal may interrupt the wait; without the retry the child would stay unreaped and
            // its status be lost.
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        return status;
    }

    // Returns -1 on failure, and the caller closes the descriptor. O_CLOEXEC keeps it out of the
    // processes that the tests spawn.
    int OpenPart(int part, int flags = O_RDWR) const {
        return open(Mnt("mtd" + std::to_string(part)).c_str(), flags | O_CLOEXEC);
    }

    // ioctl result: 0, or the errno it failed with.
    static int Ioctl(int fd, unsigned long req, void *arg) {
        return ioctl(fd, req, arg) == 0 ? 0 : errno;
    }
    static int Erase(int fd, uint32_t start, uint32_t len) {
        erase_info_user e{start, len};
        return Ioctl(fd, MEMERASE, &e);
    }
    static int FisUpdate(int fd, const char *name, uint32_t base, uint32_t size, uint32_t len) {
        BoardFisEntry e{};
        // Fills the rest of the field with zeros; a name of 16 characters would fill it without a
        // terminator.
        strncpy(e.name, name, sizeof e.name);
        e.flashBase = base;
        e.size = size;
        e.dataLength = len;
        return Ioctl(fd, kBoardFis, &e);
    }
    // Sends the text in a single write and reports whether all of it was accepted. A refused
    // command makes the write fail, which is how the tests see bad syntax.
    bool Control(const std::string &cmd) const {
        int fd = open(Mnt("control").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = write(fd, cmd.data(), cmd.size()) == static_cast<ssize_t>(cmd.size());
        close(fd);
        return ok;
    }

    // Empty until SetUp() has created the directory.
    std::string dir_;
    // -1 whenever no child is left to wait for.
    pid_t pid_ = -1;
    // Raw wait status, to be read with WIFEXITED and its relatives. Start() sets it only when the
    // child ends before serving.
    int exit_ = -1;
};

// The added newline ties the match to the end of a line, so "0x1000" does not match "0x10000"; the
// start is not tied. Text with newlines inside asks for consecutive lines.
bool Contains(const std::string &text, const std::string &line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST_F(FlashSim, InitBuildsChipFisDirectoryAndSysfs) {
    ASSERT_TRUE(Start());
    std::string chip = Chip();
    ASSERT_EQ(chip.size(), kChipSize);
    EXPECT_EQ(chip.substr(0, kRedBootLen), Pattern(kRedBootLen, 1));
    // From the end of the boot loader's 3000 bytes up to the directory, the whole chip must be in
    // the erased state.
    EXPECT_EQ(chip.find_first_not_of('\xff', kRedBootLen), kFisBase);
    EXPECT_EQ(ReadAll(Mnt("chip")), chip);

    // Expected slot contents. The offsets count from the start of the chip, and only RedBoot has a
    // data length because it alone has a data file.
    struct Row {
        const char *name;
        uint32_t offset;
        uint32_t size;
        uint32_t dataLength;
    } rows[] = {
        {"RedBoot", 0, 0x40000, kRedBootLen},
        {"zImage", kZImageBase, kZImageSize, 0},
        {"rd.gz", 0x150000, 0xA0000, 0},
        {"FIS directory", kFisBase, 0x10000, 0},
    };
    // The index serves as both the directory slot and the mtd number, since both follow the order
    // of the layout.
    for (int i = 0; i < 4; ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.name);
        std::string slot = chip.substr(kFisBase + 256 * static_cast<size_t>(i), 256);
        // The name field is padded with zeros to 16 bytes: "FIS directory" has 13 characters and
        // leaves three.
        std::string name(16, '\0');
        memcpy(name.data(), r.name, strlen(r.name));
        EXPECT_EQ(slot.substr(0, 16), name);
        EXPECT_EQ(U32At(slot, 16), r.offset);
        EXPECT_EQ(U32At(slot, 20), 0u);
        EXPECT_EQ(U32At(slot, 24), r.size);
        EXPECT_EQ(U32At(slot, 28), 0u);
        EXPECT_EQ(U32At(slot, 32), r.dataLength);
        EXPECT_EQ(slot.find_first_not_of('\0', 36), std::string::npos);

        EXPECT_EQ(ReadAll(Sysfs(i, "name")), std::string(r.name) + "\n");
        EXPECT_EQ(ReadAll(Sysfs(i, "size")), std::to_string(r.size) + "\n");
        EXPECT_EQ(ReadAll(Sysfs(i, "offset")), std::to_string(r.offset) + "\n");
        EXPECT_EQ(ReadAll(Sysfs(i, "erasesize")), "65536\n");
        EXPECT_EQ(ReadAll(Sysfs(i, "writesize")), "1\n");
        EXPECT_EQ(ReadAll(Sysfs(i, "type")), "nor\n");
        // 0xc00 is the value of MTD_CAP_NORFLASH, which MEMGETINFO must report as well.
        EXPECT_EQ(ReadAll(Sysfs(i, "flags")), "0xc00\n");

        struct stat st {};
        ASSERT_EQ(stat(Mnt("mtd" + std::to_string(i)).c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), r.size);
        int fd = OpenPart(i, O_RDONLY);
        ASSERT_GE(fd, 0);
        mtd_info_user info{};
        EXPECT_EQ(Ioctl(fd, MEMGETINFO, &info), 0);
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.flags, static_cast<uint32_t>(MTD_CAP_NORFLASH));
        EXPECT_EQ(info.size, r.size);
        EXPECT_EQ(info.erasesize, kErase);
        EXPECT_EQ(info.writesize, 1u);
        EXPECT_EQ(info.oobsize, 0u);
        close(fd);
    }
    // The directory ends with an empty slot.
    EXPECT_EQ(static_cast<unsigned char>(chip[kFisBase + 4 * 256]), 0xFFu);
}

TEST_F(FlashSim, FisLinesReplaceTheAutomaticDirectory) {
    // The line's numbers differ from the partition's own 0x40000 and 0x100000, so finding them
    // proves that they came from the line. The 0xFF after the first slot shows that the other
    // partitions got no entries.
    ASSERT_TRUE(Start(std::string(kLayout) + "fis \"zImage\" 0x50000 0x20000 77\n"));
    std::string chip = Chip();
    EXPECT_EQ(chip.substr(kFisBase, 7), std::string("zImage\0", 7));
    EXPECT_EQ(U32At(chip, kFisBase + 16), 0x50000u);
    EXPECT_EQ(U32At(chip, kFisBase + 24), 0x20000u);
    EXPECT_EQ(U32At(chip, kFisBase + 32), 77u);
    EXPECT_EQ(static_cast<unsigned char>(chip[kFisBase + 256]), 0xFFu);
}

TEST_F(FlashSim, RejectsBadLayoutsWithoutMounting) {
    // One block more than the 0x40000 bytes of the partition that names it.
    WriteFile("big.bin", std::string(0x50000, 'x'));
    const char *head = "erasesize 0x10000\nchipsize 0x200000\n";
    // The second layout ends at 0x1f0000 + 0x20000 = 0x210000, one block past the 0x200000 chip.
    // In the bad number, a parser that stopped at the g would accept 0x1000.
    struct Row {
        const char *why;
        std::string layout;
    } rows[] = {
        {"unaligned partition", std::string(head) + "part \"a\" 0x8000 0x10000\n"},
        {"partition past the chip", std::string(head) + "part \"a\" 0x1f0000 0x20000\n"},
        {"no geometry", "part \"a\" 0 0x10000\n"},
        {"two FIS partitions",
         std::string(head) + "part \"a\" 0 0x10000 @fis\npart \"b\" 0x10000 0x10000 @fis\n"},
        {"fis line without FIS partition",
         std::string(head) + "part \"a\" 0 0x10000\nfis \"a\" 0 0 0\n"},
        {"data larger than partition", std::string(head) + "part \"a\" 0 0x40000 big.bin\n"},
        {"missing data file", std::string(head) + "part \"a\" 0 0x40000 nothere.bin\n"},
        {"bad number", std::string(head) + "part \"a\" 0 0x1000g\n"},
        {"unknown keyword", std::string(head) + "partition \"a\" 0 0x10000\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(Start(r.layout));
        // A refusal has to be an ordinary exit with an error code; death by a signal does not
        // count.
        ASSERT_TRUE(WIFEXITED(exit_));
        EXPECT_NE(WEXITSTATUS(exit_), 0);
        EXPECT_FALSE(Mounted());
    }
}

TEST_F(FlashSim, FlashcpWritesAndVerifiesAnImage) {
    if (access("/usr/sbin/flashcp", X_OK) != 0) GTEST_SKIP() << "flashcp is not installed";
    ASSERT_TRUE(Start());
    // Old content everywhere, so that the erase flashcp needs shows.
    int fd = OpenPart(1, O_WRONLY);
    ASSERT_GE(fd, 0);
    // A write can only clear bits, so over zeros the image could not read back correctly unless
    // flashcp erased first.
    std::string zeros(kZImageSize, '\0');
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    close(fd);
    // 200000 bytes is 0x30d40, a little over three blocks, so four blocks (0x40000 bytes) need
    // erasing.
    std::string image = Pattern(200000, 7);
    WriteFile("zImage", image);
    pid_t child = -1;
    std::string src = Path("zImage");
    std::string dst = Mnt("mtd1");
    char *argv[] = {const_cast<char *>("/usr/sbin/flashcp"), src.data(), dst.data(), nullptr};
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // flashcp erased the four blocks the image needs and nothing else.
    std::string part = Chip().substr(kZImageBase, kZImageSize);
    EXPECT_EQ(part.substr(0, image.size()), image);
    EXPECT_EQ(part.find_first_not_of('\xff', image.size()), 0x40000u);
    EXPECT_EQ(part.find_first_not_of('\0', 0x40000), std::string::npos);
    std::string journal = Journal();
    // The length is left open because flashcp may erase the range in one call or in several.
    EXPECT_NE(journal.find("\nerase mtd1 0x0 0x"), std::string::npos) << journal;
    // One journal line has to cover the whole image, however many write calls flashcp used.
    EXPECT_TRUE(Contains(journal, "write mtd1 0x0 0x30d40")) << journal;
}

TEST_F(FlashSim, EraseNeedsAlignedRangesInsideThePartition) {
    ASSERT_TRUE(Start());
    int fd = OpenPart(1);
    ASSERT_GE(fd, 0);
    // Zeros make an erased block stand out as 0xFF, including one erased by a request that should
    // have failed.
    std::string zeros(kZImageSize, '\0');
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    // In the wrapping row, 0xFFFF0000 + 0x20000 gives 0x10000 in 32 bits, which a check of the end
    // alone would accept. Only the last row may change the chip.
    struct Row {
        uint32_t start;
        uint32_t len;
        int err;
    } rows[] = {
        {0x8000, kErase, EINVAL},        // start inside a block
        {0, 0x8000, EINVAL},             // half a block
        {0xF0000, 2 * kErase, EINVAL},   // runs past the end
        {kZImageSize, kErase, EINVAL},   // starts at the end
        {0xFFFF0000u, 0x20000, EINVAL},  // wraps around
        {0x20000, 2 * kErase, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.start);
        EXPECT_EQ(Erase(fd, r.start, r.len), r.err);
    }
    close(fd);
    std::string part = Chip().substr(kZImageBase, kZImageSize);
    // Together these three checks allow 0xFF in exactly 0x20000 to 0x3FFFF and zeros everywhere
    // else.
    EXPECT_EQ(part.find_first_not_of('\0'), 0x20000u);
    EXPECT_EQ(part.find_first_not_of('\xff', 0x20000), 0x40000u);
    EXPECT_EQ(part.find_first_not_of('\0', 0x40000), std::string::npos);
    EXPECT_TRUE(Contains(Journal(), "erase mtd1 0x20000 0x20000"));
}

TEST_F(FlashSim, WritesOnlyClearBitsAndReadsSeeTheChip) {
    ASSERT_TRUE(Start());
    int wfd = OpenPart(1, O_WRONLY);
    int rfd = OpenPart(1, O_RDONLY);
    ASSERT_GE(wfd, 0);
    ASSERT_GE(rfd, 0);
    char got[4] = {};
    ASSERT_EQ(pread(rfd, got, 4, 0x100), 4);  // read first, so a cache would show stale data
    EXPECT_EQ(std::string(got, 4), std::string(4, '\xff'));
    ASSERT_EQ(pwrite(wfd, "\xf0\xf0\x33\xff", 4, 0x100), 4);
    // Each result byte is the AND of the two writes: f0 & 0f = 00, f0 & ff = f0, 33 & 55 = 11, ff
    // & ff = ff.
    ASSERT_EQ(pwrite(wfd, "\x0f\xff\x55\xff", 4, 0x100), 4);
    ASSERT_EQ(pread(rfd, got, 4, 0x100), 4);
    // The explicit length is needed because the expected text begins with a zero byte.
    EXPECT_EQ(std::string(got, 4), std::string("\x00\xf0\x11\xff", 4));
    std::string chip = Chip();
    EXPECT_EQ(chip.substr(kZImageBase + 0x100, 4), std::string("\x00\xf0\x11\xff", 4));
    EXPECT_EQ(Erase(wfd, 0, kErase), 0);
    ASSERT_EQ(pread(rfd, got, 4, 0x100), 4);
    EXPECT_EQ(std::string(got, 4), std::string(4, '\xff'));
    close(wfd);
    close(rfd);
    std::string journal = Journal();
    // Matching the three lines as one text also shows that the read between the second write and
    // the erase left no journal line.
    EXPECT_TRUE(
        Contains(journal, "write mtd1 0x100 0x4\nwrite mtd1 0x100 0x4\nerase mtd1 0x0 0x10000"))
        << journal;
}

TEST_F(FlashSim, ReadsAndWritesStopAtTheWindowEnd) {
    ASSERT_TRUE(Start());
    // Opening with O_TRUNC, as dd and shell redirections do, leaves the partition alone.
    int fd = OpenPart(2, O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0xA0000);
    char buf[64];
    memset(buf, 0, sizeof buf);
    // Only 16 of the 64 bytes fit, so the write is cut short. Starting exactly at the end there is
    // no room at all: a write fails with ENOSPC and a read returns 0, as at the end of a file.
    EXPECT_EQ(pwrite(fd, buf, sizeof buf, 0xA0000 - 16), 16);
    errno = 0;
    EXPECT_EQ(pwrite(fd, buf, sizeof buf, 0xA0000), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0xA0000 - 16), 16);
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0xA0000), 0);
    close(fd);
    std::string chip = Chip();
    EXPECT_EQ(chip.substr(0x150000 + 0xA0000 - 16, 16), std::string(16, '\0'));
    // The byte just before the short write must still be erased, which pins down where the write
    // began.
    EXPECT_EQ(static_cast<unsigned char>(chip[0x150000 + 0xA0000 - 17]), 0xFFu);
    EXPECT_EQ(chip.substr(kFisBase, 7), "RedBoot");  // the next partition is untouched
    // The chip view is read only.
    EXPECT_LT(open(Mnt("chip").c_str(), O_WRONLY | O_CLOEXEC), 0);
}

TEST_F(FlashSim, LockedBlocksRefuseWritesAndErases) {
    ASSERT_TRUE(Start());
    int fd = OpenPart(1);
    ASSERT_GE(fd, 0);
    // Locks only the second block of the partition.
    erase_info_user range{0x10000, 0x10000};
    ASSERT_EQ(Ioctl(fd, MEMLOCK, &range), 0);
    errno = 0;
    EXPECT_EQ(pwrite(fd, "\0", 1, 0x10010), -1);
    EXPECT_EQ(errno, EROFS);
    // The range also covers the unlocked first block, but one locked block is enough to refuse the
    // whole erase.
    EXPECT_EQ(Erase(fd, 0, 0x20000), EROFS);
    EXPECT_EQ(pwrite(fd, "\0", 1, 0x0), 1);  // the block before is not locked
    erase_info_user outside{0, kZImageSize + kErase};
    EXPECT_EQ(Ioctl(fd, MEMUNLOCK, &outside), EINVAL);
    // Unlocking may span blocks that were never locked.
    erase_info_user all{0, kZImageSize};
    ASSERT_EQ(Ioctl(fd, MEMUNLOCK, &all), 0);
    EXPECT_EQ(pwrite(fd, "\0", 1, 0x10010), 1);
    EXPECT_EQ(Erase(fd, 0, 0x20000), 0);
    close(fd);
    std::string journal = Journal();
    EXPECT_TRUE(Contains(journal, "lock mtd1 0x10000 0x10000"));
    EXPECT_TRUE(Contains(journal, "unlock mtd1 0x0 0x100000"));
}

TEST_F(FlashSim, ResizeMovesTheWindowOnTheChipAndInSysfs) {
    ASSERT_TRUE(Start());
    int fd = OpenPart(1);
    ASSERT_GE(fd, 0);
    struct Row {
        uint32_t offset;
        uint32_t size;
        int err;
    } rows[] = {
        {0x48000, 0x100000, EINVAL},                               // offset not on a block
        {0x40000, 0x108000, EINVAL},                               // size not whole blocks
        {0x40000, 0, EINVAL},        {0x1F0000, 0x20000, EINVAL},  // past the chip
        {0x50000, 0x120000, 0},
    };
    // Attributes that keep their value are left in place; one that holds the
    // new value only as the start of a longer text is still replaced.
    struct stat nameBefore {};
    ASSERT_EQ(stat(Sysfs(1, "name").c_str(), &nameBefore), 0);
    {
        // Prints in decimal: 1179648, the coming size, followed by extra text. The braces close
        // the stream so that the file is complete before the resize.
        std::ofstream stale(Sysfs(1, "size"), std::ios::trunc);
        stale << 0x120000 << "\n0\n";
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.offset);
        BoardPartInfo req{r.offset, r.size};
        EXPECT_EQ(Ioctl(fd, kBoardResize, &req), r.err);
    }
    mtd_info_user info{};
    EXPECT_EQ(Ioctl(fd, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.size, 0x120000u);
    struct stat st {};
    ASSERT_EQ(stat(Mnt("mtd1").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x120000);
    EXPECT_EQ(ReadAll(Sysfs(1, "offset")), std::to_string(0x50000) + "\n");
    EXPECT_EQ(ReadAll(Sysfs(1, "size")), std::to_string(0x120000) + "\n");
    EXPECT_EQ(ReadAll(Sysfs(1, "name")), "zImage\n");
    struct stat nameAfter {};
    ASSERT_EQ(stat(Sysfs(1, "name").c_str(), &nameAfter), 0);
    // The same inode means the unchanged attribute was not replaced by a new file.
    EXPECT_EQ(nameAfter.st_ino, nameBefore.st_ino);
    // The old window ended at 0x100000. With the new base this lands at 0x50000 + 0x110000 =
    // 0x160000 on the chip.
    ASSERT_EQ(pwrite(fd, "\x12\x34", 2, 0x110000), 2);  // beyond the old end
    close(fd);
    EXPECT_EQ(Chip().substr(0x50000 + 0x110000, 2), "\x12\x34");
    EXPECT_TRUE(Contains(Journal(), "resize mtd1 0x50000 0x120000"));
}

TEST_F(FlashSim, FisUpdateRewritesTheNamedSlot) {
    ASSERT_TRUE(Start());
    int fis = OpenPart(3);
    int other = OpenPart(1);
    ASSERT_GE(fis, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(FisUpdate(fis, "zImage", 0x50000, 0x120000, 0x1234), 0);
    // A mere prefix of a slot's name must not match, an unknown name must not add a slot, and a
    // partition other than the directory must refuse the request.
    EXPECT_EQ(FisUpdate(fis, "zImag", 1, 2, 3), EINVAL);
    EXPECT_EQ(FisUpdate(fis, "vendor", 1, 2, 3), EINVAL);
    EXPECT_EQ(FisUpdate(other, "zImage", 1, 2, 3), EINVAL);
    int regions = 0;
    // A request the simulator does not support gives ENOTTY, as distinct from the EINVAL for bad
    // arguments.
    EXPECT_EQ(Ioctl(other, MEMGETREGIONCOUNT, &regions), ENOTTY);
    close(fis);
    close(other);
    std::string chip = Chip();
    std::string slot = chip.substr(kFisBase + 256, 256);
    EXPECT_EQ(slot.substr(0, 7), std::string("zImage\0", 7));
    EXPECT_EQ(U32At(slot, 16), 0x50000u);
    EXPECT_EQ(U32At(slot, 24), 0x120000u);
    EXPECT_EQ(U32At(slot, 32), 0x1234u);
    EXPECT_EQ(slot.find_first_not_of('\0', 36), std::string::npos);
    EXPECT_EQ(U32At(chip, kFisBase + 2 * 256 + 16), 0x150000u);  // its neighbour is untouched
    EXPECT_TRUE(Contains(Journal(), "fis \"zImage\" 0x50000 0x120000 0x1234"));
}

// The J3 profile: 1 s per 128 KiB erased, 218 us per 32-byte write-buffer
// window touched, 195 ns per 8-byte page read, 120 ns per request; requests
// that fail change no clock.
TEST_F(FlashSim, ChipClockAddsUpTheChipsTimeOfEachRequest) {
    ASSERT_TRUE(Start());
    EXPECT_NE(access(Mnt("clock").c_str(), F_OK), 0) << "no clock without --timing";
    // Stopping first frees the mount point, so the second run can use the same directory.
    ASSERT_EQ(WEXITSTATUS(Stop(SIGTERM)), 0);
    // Without --init the chip from the first run is kept, with its four directory slots that the
    // FIS figures below depend on.
    ASSERT_TRUE(Start(kLayout, false, {"--timing", "j3"}));
    EXPECT_EQ(ReadAll(Mnt("clock")),
              "chip-clock j3 total_ns 0 erase_ns 0 program_ns 0 read_ns 0 request_ns 0 erased 0 "
              "programmed 0 read 0 requests 0\n");
    int fd = OpenPart(1);
    int fis = OpenPart(3);
    ASSERT_GE(fd, 0);
    ASSERT_GE(fis, 0);
    EXPECT_EQ(Erase(fd, 0, 0x20000), 0);
    EXPECT_EQ(Erase(fd, 0x100, 0x10000), EINVAL);
    std::string bytes = Pattern(64, 7);
    // Bytes 16 to 79 touch the windows that start at 0, 32 and 64, although 64 bytes would fit in
    // two.
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 16), 64);  // three 32-byte windows
    char buf[100];
    // Bytes 4 to 103 touch pages 0 to 12.
    EXPECT_EQ(pread(fd, buf, sizeof buf, 4), 100);  // thirteen 8-byte pages
    // Four slots in use: the directory is read, its block erased, the slots programmed.
    EXPECT_EQ(FisUpdate(fis, "zImage", kZImageBase, kZImageSize, 0x1234), 0);
    close(fd);
    close(fis);
    // Two blocks through MEMERASE take 1 s and the directory's single block half a second.
    const uint64_t erase = 1'000'000'000 + 500'000'000;
    // The second term is the directory: four slots of 256 bytes are 1024 bytes, or 32 windows. The
    // same 1024 bytes make the 128 pages in the read figure.
    const uint64_t program = 3 * 218'000 + 32 * 218'000;
    const uint64_t read = 13 * 195 + 128 * 195;
    // The erase, the write and the read count one each, and the FIS update three: its read, its
    // erase and its program. The refused erase adds nothing, and neither does reading the clock.
    const uint64_t requests = 6;
    std::ostringstream want;
    want << "chip-clock j3 total_ns " << erase + program + read + requests * 120 << " erase_ns "
         << erase << " program_ns " << program << " read_ns " << read << " request_ns "
         << requests * 120 << " erased " << 0x20000 + 0x10000 << " programmed " << 64 + 1024
         << " read " << 100 + 1024 << " requests " << requests << "\n";
    EXPECT_EQ(ReadAll(Mnt("clock")), want.str());
    EXPECT_EQ(open(Mnt("clock").c_str(), O_WRONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(FlashSim, InjectedFaultsFireAsAskedAndThenStop) {
    ASSERT_TRUE(Start());
    int fd = OpenPart(1);
    int rb = OpenPart(0);
    int fis = OpenPart(3);
    ASSERT_GE(fd, 0);
    ASSERT_GE(rb, 0);
    ASSERT_GE(fis, 0);

    // The number is how many matching requests fail before the partition works again.
    ASSERT_TRUE(Control("fail-erase mtd1 2\n"));
    EXPECT_EQ(Erase(rb, 0x30000, kErase), 0);  // another partition is not affected
    EXPECT_EQ(Erase(fd, 0, kErase), EIO);
    EXPECT_EQ(Erase(fd, 0, kErase), EIO);
    EXPECT_EQ(Erase(fd, 0, kErase), 0);

    char zeros[0x2000] = {};
    // Here the first number is an offset: writes that reach it or lie beyond it fail, twice.
    ASSERT_TRUE(Control("fail-write mtd1 0x20000 2"));
    // Ends exactly at 0x20000 without touching that byte, so it succeeds and uses up none of the
    // two failures.
    EXPECT_EQ(pwrite(fd, zeros, sizeof zeros, 0x1E000), static_cast<ssize_t>(sizeof zeros));
    errno = 0;
    // Covers 0x1F000 to 0x20FFF and crosses the offset, so the whole write is refused and nothing
    // from 0x20000 on gets programmed.
    EXPECT_EQ(pwrite(fd, zeros, sizeof zeros, 0x1F000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pwrite(fd, zeros, 1, 0x30000), -1);
    EXPECT_EQ(Chip().substr(kZImageBase + 0x20000, 0x20000), std::string(0x20000, '\xff'));
    EXPECT_EQ(pwrite(fd, zeros, sizeof zeros, 0x1F000), static_cast<ssize_t>(sizeof zeros));

    ASSERT_TRUE(Control("flip-read mtd0 1"));
    std::string want = Pattern(kRedBootLen, 1).substr(0, 64);
    char got[64];
    ASSERT_EQ(pread(rb, got, sizeof got, 0), 64);
    int bits = 0;
    for (size_t i = 0; i < sizeof got; ++i)
        bits += __builtin_popcount(static_cast<unsigned char>(got[i] ^ want[i]));
    // XOR leaves a 1 for each differing bit, so the sum proves that exactly one bit of the whole
    // read was flipped.
    EXPECT_EQ(bits, 1);
    ASSERT_EQ(pread(rb, got, sizeof got, 0), 64);
    EXPECT_EQ(std::string(got, sizeof got), want);
    EXPECT_EQ(Chip().substr(0, 64), want);  // the chip itself is unchanged

    // One write may carry several commands, one per line, and the last needs no newline. The fault
    // covers both board ioctls, the resize and the FIS update.
    ASSERT_TRUE(Control("fail-board mtd1 1\nfail-board mtd3 1"));
    // Asks for the window the partition already has, so the successful second try moves nothing.
    BoardPartInfo req{kZImageBase, kZImageSize};
    EXPECT_EQ(Ioctl(fd, kBoardResize, &req), EIO);
    EXPECT_EQ(Ioctl(fd, kBoardResize, &req), 0);
    EXPECT_EQ(FisUpdate(fis, "zImage", kZImageBase, kZImageSize, 5), EIO);
    EXPECT_EQ(FisUpdate(fis, "zImage", kZImageBase, kZImageSize, 5), 0);

    // Both faults still have all five shots when they are cleared, so the next erase and read
    // would fail if either survived.
    ASSERT_TRUE(Control("fail-erase mtd1 5"));
    ASSERT_TRUE(Control("flip-read mtd1 5"));
    ASSERT_TRUE(Control("clear"));
    EXPECT_EQ(Erase(fd, 0, kErase), 0);
    ASSERT_EQ(pread(fd, got, 1, 0), 1);
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 0xFFu);

    // In order: no such partition, no count, no offset, an unknown command, a count that is not a
    // number, and a word too many.
    for (const char *bad : {"fail-erase mtd9 1", "fail-erase mtd1", "fail-write mtd1 1",
                            "explode mtd1 1", "flip-read mtd1 x", "clear now"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Control(bad));
    }
    close(fd);
    close(rb);
    close(fis);

    std::string journal = Journal();
    EXPECT_TRUE(Contains(journal, "fault fail-erase mtd1 0x0 0x10000"));
    EXPECT_TRUE(Contains(journal, "fault fail-write mtd1 0x1f000 0x2000"));
    EXPECT_TRUE(Contains(journal, "fault fail-write mtd1 0x30000 0x1"));
    EXPECT_TRUE(Contains(journal, "fault flip-read mtd0 0x0 0x40"));
    EXPECT_TRUE(Contains(journal, "fault fail-board mtd1 resize"));
    EXPECT_TRUE(Contains(journal, "fault fail-board mtd3 fis"));
    // Seven faults fired: two erases, two writes, one read and two board ioctls. Faults that were
    // cleared or refused must leave no such line.
    size_t fired = 0;
    for (size_t pos = journal.find("fault "); pos != std::string::npos;
         pos = journal.find("fault ", pos + 1))
        ++fired;
    EXPECT_EQ(fired, 7u) << journal;
}

TEST_F(FlashSim, SignalsUnmountAndASecondRunKeepsTheChip) {
    // The order matters: the SIGTERM round creates the chip and writes the byte, and the SIGINT
    // round starts without --init and must still find it.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(Start(kLayout, sig == SIGTERM));
        EXPECT_TRUE(Mounted());
        if (sig == SIGTERM) {
            int fd = OpenPart(1, O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "\x5a", 1, 0), 1);
            close(fd);
        }
        int status = Stop(sig);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(Mounted());
        // With the mount gone the bare directory shows again, and it has no mtd0.
        EXPECT_EQ(access(Mnt("mtd0").c_str(), F_OK), -1);
        EXPECT_EQ(Chip()[kZImageBase], '\x5a');
    }
}

}  // namespace
