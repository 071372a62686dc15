/* The MTD library against the flash simulator: a FUSE mount in a private
 * temp directory whose files answer the MTD ioctls and the board requests. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mtd/mtd-abi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "vorlhw.h"

namespace {

namespace fs = std::filesystem;
using test_util::ReadAll;

/* One flashsim process serving a layout under a temp dir. */
class FlashSim {
public:
    ~FlashSim() {
        Stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    /* "" on success, else why the simulator cannot run here. */
    std::string Start(const std::string &layout) {
#ifndef FLASHSIM_BINARY
        (void)layout;
        return "the flash simulator is not built";
#else
        if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
        if (access(FLASHSIM_BINARY, X_OK) != 0) return "no flashsim binary";
        char tmpl[] = "/tmp/mtd_sim_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
        dir_ = tmpl;
        mnt_ = dir_ + "/mnt";
        fs::create_directories(mnt_);
        fs::create_directories(dir_ + "/sys");
        std::ofstream(dir_ + "/layout") << layout;
        struct stat before {};
        (void)stat(mnt_.c_str(), &before);
        pid_ = fork();
        if (pid_ == 0) {
            std::string l = dir_ + "/layout", c = dir_ + "/chip", s = dir_ + "/sys",
                        j = dir_ + "/journal";
            execl(FLASHSIM_BINARY, FLASHSIM_BINARY, "--layout", l.c_str(), "--chip", c.c_str(),
                  "--sysfs", s.c_str(), "--journal", j.c_str(), "--init", mnt_.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        /* Wait for the mount (a new device under the mount point). */
        for (int i = 0; i < 1000; ++i) {
            struct stat now {};
            if (stat(mnt_.c_str(), &now) == 0 && now.st_dev != before.st_dev) return "";
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "flashsim exited before mounting";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "flashsim did not mount";
#endif
    }

    /* Ends the simulator (its journal is complete afterwards). */
    void Stop() {
        if (pid_ > 0) {
            (void)kill(pid_, SIGTERM);
            int status = 0;
            (void)waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!mnt_.empty()) (void)umount2(mnt_.c_str(), MNT_DETACH);
    }

    std::string Dev(int n) const { return mnt_ + "/mtd" + std::to_string(n); }
    std::string Sysfs(int n, const char *file) const {
        return ReadAll(dir_ + "/sys/class/mtd/mtd" + std::to_string(n) + "/" + file);
    }
    std::string Journal() const { return ReadAll(dir_ + "/journal"); }
    void Control(const std::string &cmd) const { std::ofstream(mnt_ + "/control") << cmd << "\n"; }

private:
    std::string dir_, mnt_;
    pid_t pid_ = -1;
};

/* 1 MiB chip, 64 KiB blocks: RedBoot, zImage (0x90000: 576 KiB), rd.gz, FIS. */
constexpr char kLayout[] =
    "erasesize 0x10000\n"
    "chipsize 0x100000\n"
    "part RedBoot 0x0 0x20000\n"
    "part zImage 0x20000 0x90000\n"
    "part rd.gz 0xB0000 0x40000\n"
    "part \"FIS directory\" 0xF0000 0x10000 @fis\n";

class MtdOnFlashSim : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = sim_.Start(kLayout);
        if (!why.empty()) GTEST_SKIP() << why;
    }
    std::string PartBytes(int n) { return ReadAll(sim_.Dev(n)); }
    FlashSim sim_;
};

TEST_F(MtdOnFlashSim, DeviceInfo) {
    mtd_info_user info{};
    ASSERT_EQ(VORLMTDGetDeviceInfo(sim_.Dev(1).c_str(), &info, sizeof(info)), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.size, 0x90000u);
    EXPECT_EQ(info.erasesize, 0x10000u);
    EXPECT_EQ(VORLMTDGetDeviceInfo(sim_.Dev(1).c_str(), &info, 31), -1);
    EXPECT_EQ(VORLMTDGetDeviceInfo(nullptr, &info, sizeof(info)), -1);
    EXPECT_EQ(VORLMTDGetDeviceInfo(sim_.Dev(9).c_str(), &info, sizeof(info)), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
}

TEST_F(MtdOnFlashSim, EraseRangesAndWholePartition) {
    std::string dev = sim_.Dev(1);
    int fd = VORLMTDOpenPartition(dev.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    /* Something not erased, so erasing is visible. */
    std::string zeros(0x90000, '\0');
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    struct Case {
        uint32_t start, length;
        int want;
    } cases[] = {
        {0x80000, 0x10000, 0},  /* the last block */
        {0x90000, 0x10000, -1}, /* start at the end */
        {0x0, 0xA0000, -1},     /* longer than the partition */
        {0x80000, 0x20000, -1}, /* runs past the end */
        {0x0, 0, -1},           /* nothing */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(VORLMTDErasePartitionRange(fd, dev.c_str(), c.start, c.length), c.want);
    }
    EXPECT_EQ(VORLMTDErasePartitionRange(-1, dev.c_str(), 0, 0x10000), -1);
    close(fd);
    std::string now = PartBytes(1);
    EXPECT_EQ(now.substr(0, 0x80000), std::string(0x80000, '\0'));
    EXPECT_EQ(now.substr(0x80000), std::string(0x10000, '\xFF'));

    ASSERT_EQ(VORLMTDErasePartition(dev.c_str()), 0);
    EXPECT_EQ(PartBytes(1), std::string(0x90000, '\xFF'));
    EXPECT_EQ(PartBytes(2).size(), 0x40000u); /* the neighbour is untouched */

    sim_.Control("fail-erase mtd1 1");
    EXPECT_EQ(VORLMTDErasePartition(dev.c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_SYSCALL_FAILED));
}

TEST_F(MtdOnFlashSim, LockAndUnlockCoverThePartition) {
    std::string dev = sim_.Dev(2);
    ASSERT_EQ(VORLMTDILock(dev.c_str(), 1), 0);
    EXPECT_EQ(VORLMTDErasePartition(dev.c_str()), -1); /* locked blocks refuse the erase */
    ASSERT_EQ(VORLMTDUnlock(dev.c_str()), 0);
    EXPECT_EQ(VORLMTDErasePartition(dev.c_str()), 0);
    EXPECT_EQ(VORLMTDILock(nullptr, 1), -1);
    sim_.Stop();
    std::string j = sim_.Journal();
    EXPECT_NE(j.find("lock mtd2 0x0 0x40000"), std::string::npos) << j;
    EXPECT_NE(j.find("unlock mtd2 0x0 0x40000"), std::string::npos) << j;
}

TEST_F(MtdOnFlashSim, BoardRequests) {
    /* Resize: the window moves and the sysfs entry follows. */
    ASSERT_EQ(VORLMTDModifyPartitionSize(sim_.Dev(2).c_str(), 0xC0000, 0x30000), 0);
    mtd_info_user info{};
    ASSERT_EQ(VORLMTDGetDeviceInfo(sim_.Dev(2).c_str(), &info, sizeof(info)), 0);
    EXPECT_EQ(info.size, 0x30000u);
    EXPECT_EQ(VORLMTDModifyPartitionSize(sim_.Dev(2).c_str(), 0xC0001, 0x30000), -1);

    /* FIS entry: only the slot of that name changes. */
    size_t bytes = 0;
    std::string fis = sim_.Dev(3);
    ASSERT_EQ(VORLMTDGetPartitionInfo(fis.c_str(), nullptr, 0, &bytes), 4);
    std::vector<VORL_FIS_ENTRY> before(4), after(4);
    ASSERT_EQ(VORLMTDGetPartitionInfo(fis.c_str(), before.data(), bytes, &bytes), 4);
    VORL_FIS_ENTRY_REQ req{"rd.gz", 0xC0000, 0x30000, 0x12345};
    ASSERT_EQ(VORLMTDModifyFISEntry(fis.c_str(), &req), 0);
    ASSERT_EQ(VORLMTDGetPartitionInfo(fis.c_str(), after.data(), bytes, &bytes), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(before[i].name);
        if (strcmp(before[i].name, "rd.gz") == 0) {
            EXPECT_EQ(after[i].flash_base, 0xC0000u);
            EXPECT_EQ(after[i].size, 0x30000u);
            EXPECT_EQ(after[i].data_length, 0x12345u);
        } else {
            EXPECT_EQ(memcmp(&after[i], &before[i], sizeof(VORL_FIS_ENTRY)), 0);
        }
    }
    VORL_FIS_ENTRY_REQ unknown{"nosuch", 0, 0x10000, 1};
    EXPECT_EQ(VORLMTDModifyFISEntry(fis.c_str(), &unknown), -1);
    EXPECT_EQ(VORLMTDModifyFISEntry(sim_.Dev(1).c_str(), &req), -1); /* not the FIS device */
    EXPECT_EQ(VORLMTDModifyFISEntry(fis.c_str(), nullptr), -1);

    sim_.Control("fail-board mtd1 1");
    EXPECT_EQ(VORLMTDModifyPartitionSize(sim_.Dev(1).c_str(), 0x20000, 0x90000), -1);
    EXPECT_EQ(VORLMTDModifyPartitionSize(sim_.Dev(1).c_str(), 0x20000, 0x90000), 0);
}

}  // namespace
