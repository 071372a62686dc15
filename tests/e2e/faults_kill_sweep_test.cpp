/* Killed at a flash operation (an erase, an unlock, a re-window, a FIS
 * update: every MTD ioctl from the first erase on; or a write of an image
 * onto the flash), the upgrade always comes back: a rerun without a fault
 * completes (R:0, the new images, no b@ckup), and a rerun that fails puts
 * the chip back byte for byte as it was before the first run, FIS
 * directory included.  For a standard upgrade, one with a new boot loader,
 * one with a resize, and one killed while it rolls back.
 *
 * Each row takes the calls of its share of the sweep: by default one
 * (spread over the whole flash phase); with UPDATER_KILL_SWEEP=full every
 * ioctl and the first write into each erase block (ctest -R KillSweep, a
 * long run). */
#include <stdlib.h>

#include <map>
#include <sstream>

#include "faults_e2e.h"

namespace {

using faults_e2e::FaultRig;
using faults_e2e::KillAt;
using Patch = appliance::PatchContents;

constexpr char kIoctlLog[] = "/tmp/ioctls.strace";
constexpr int kShares = 4;

enum class Scenario { Standard, BootLoader, Resize, Rollback };

struct SweepRow {
    const char *name;
    Scenario scenario;
    int share;                     /* 0 .. kShares-1 */
    const char *syscall = "ioctl"; /* or "write": the copies onto the flash */
};

void PrintTo(const SweepRow &c, std::ostream *os) { *os << c.name; }

const SweepRow kRows[] = {
    {"standard 0", Scenario::Standard, 0},
    {"standard 1", Scenario::Standard, 1},
    {"standard 2", Scenario::Standard, 2},
    {"standard 3", Scenario::Standard, 3},
    {"boot loader 0", Scenario::BootLoader, 0},
    {"boot loader 1", Scenario::BootLoader, 1},
    {"boot loader 2", Scenario::BootLoader, 2},
    {"boot loader 3", Scenario::BootLoader, 3},
    {"resize 0", Scenario::Resize, 0},
    {"resize 1", Scenario::Resize, 1},
    {"resize 2", Scenario::Resize, 2},
    {"resize 3", Scenario::Resize, 3},
    {"rollback 0", Scenario::Rollback, 0},
    {"rollback 1", Scenario::Rollback, 1},
    {"rollback 2", Scenario::Rollback, 2},
    {"rollback 3", Scenario::Rollback, 3},
    /* A write of an image onto the flash (the first of each erase block
     * with UPDATER_KILL_SWEEP=full). */
    {"standard write 0", Scenario::Standard, 0, "write"},
    {"standard write 2", Scenario::Standard, 2, "write"},
    {"boot loader write 1", Scenario::BootLoader, 1, "write"},
    {"resize write 3", Scenario::Resize, 3, "write"},
};

class KillSweep : public faults_e2e::RowRig<SweepRow> {
protected:
    /* The new images on the flash; after a resize the partitions are no
     * longer where they were, each holds its image from its start. */
    void ExpectNewImages(Scenario s) {
        if (s != Scenario::Resize) {
            ExpectFlash(true);
            return;
        }
        for (const auto &[part, file] : {std::pair{"zImage", "zImage"}, {"rd.gz", "rd.bin"}}) {
            SCOPED_TRACE(part);
            const std::string &image = patch_.images.at(file);
            EXPECT_TRUE(box_.PartitionBytes(part).substr(0, image.size()) == image);
        }
    }
};

Patch PatchOf(Scenario s) {
    Patch p;
    if (s == Scenario::BootLoader)
        p.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
    /* zImage grows by a block: rd.gz gives it one and moves. */
    if (s == Scenario::Resize) p.images["zImage"] = appliance::NewImage("zImage", 0x200001);
    return p;
}

/* The first run's fault: in the rollback scenario rd.gz cannot be written,
 * so the kill points reach into its rollback. */
const char *FirstFault(Scenario s) { return s == Scenario::Rollback ? "fail-write mtd2 0 3" : ""; }

/* The numbers (1-based, as strace counts them) of the calls of a run that
 * is not killed (strace -y): the ioctls from the first erase on, or the
 * writes onto a flash device; with firstOfBlock only the writes that start
 * an erase block of 64 KiB (four copy chunks). */
std::vector<int> FlashOperations(const std::string &log, const std::string &syscall,
                                 bool firstOfBlock) {
    std::vector<int> ops;
    std::istringstream in(log);
    std::string line;
    int n = 0;
    bool erased = false;
    std::map<std::string, int> chunks; /* per device */
    while (std::getline(in, line)) {
        if (line.rfind(syscall + "(", 0) != 0) continue;
        ++n;
        if (syscall == "ioctl") {
            erased = erased || line.find("MEMERASE") != std::string::npos;
            if (erased) ops.push_back(n);
            continue;
        }
        size_t dev = line.find("</dev/mtd");
        if (dev == std::string::npos) continue;
        std::string device = line.substr(dev, line.find('>', dev) - dev);
        if (!firstOfBlock || chunks[device]++ % 4 == 0) ops.push_back(n);
    }
    return ops;
}

TEST_P(KillSweep, EveryFlashOperationComesBack) {
    APPLIANCE_REQUIRE_FLASH();
    const SweepRow &row = GetParam();
    timeoutSeconds_ = 120;
    const Patch patch = PatchOf(row.scenario);
    flashFault_ = FirstFault(row.scenario);

    /* A run that is not killed, to count its flash operations. */
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string chipBefore = box_.ChipBytes();
    auto r = Go(patch, {}, faults_e2e::TraceCalls(kIoctlLog, row.syscall, "-y "));
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_EQ(r.exitStatus, row.scenario == Scenario::Rollback ? 20 : 0) << r.err << Dump();
    const char *full = getenv("UPDATER_KILL_SWEEP");
    const bool everyPoint = full != nullptr && std::string(full) == "full";
    const std::vector<int> ops = FlashOperations(box_.ReadFile(kIoctlLog), row.syscall, everyPoint);
    box_.RemoveFile(kIoctlLog);
    ASSERT_GE(ops.size(), static_cast<size_t>(kShares)) << Dump();

    std::vector<int> points;
    if (everyPoint) {
        for (size_t i = row.share; i < ops.size(); i += kShares) points.push_back(ops[i]);
    } else {
        points.push_back(ops[(2 * row.share + 1) * ops.size() / (2 * kShares)]);
    }

    for (int point : points) {
        for (bool rerunFails : {false, true}) {
            SCOPED_TRACE("ioctl " + std::to_string(point) +
                         (rerunFails ? ", rerun fails" : ", rerun succeeds"));
            /* What an earlier rerun staged is not this one's. */
            ASSERT_TRUE(box_.Run({"/bin/sh", "-c", "rm -rf /volume1/VorlUpgrade*"}).Ok());
            flashFault_ = FirstFault(row.scenario);
            ASSERT_NO_FATAL_FAILURE(Boot());
            ASSERT_TRUE(box_.ChipBytes() == chipBefore);
            r = Go(patch, {}, KillAt(row.syscall, point));
            ASSERT_TRUE(r.setupError.empty()) << r.setupError;
            ASSERT_EQ(r.exitStatus, faults_e2e::kKilledStatus) << r.err << Dump();
            EXPECT_TRUE(box_.Exists("/volume1/upd@te/b@ckup/write_in_progress")) << Dump();
            EXPECT_EQ(box_.ReadFile(faults_e2e::kProcsAfter), "") << "processes left";

            /* Same patch directory as the killed run left it. */
            box_.FlashControl("clear");
            if (rerunFails) box_.FlashControl("fail-write mtd2 0 3");
            r = Go(patch, {}, "", false);
            ASSERT_TRUE(r.setupError.empty()) << r.setupError;
            if (rerunFails) {
                EXPECT_EQ(r.exitStatus, 20) << r.err << Dump();
                EXPECT_TRUE(box_.ChipBytes() == chipBefore)
                    << "the chip differs from before the first run" << Dump();
                ExpectStaged(false);
            } else {
                EXPECT_EQ(r.exitStatus, 0) << r.err << Dump();
                EXPECT_EQ(Last(), "R:0") << Dump();
                ExpectNewImages(row.scenario);
                ExpectStaged(true);
            }
            EXPECT_FALSE(box_.Exists("/volume1/upd@te/b@ckup")) << Dump();
            ExpectNothingLeft();
            box_.FlashControl("clear");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KillSweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SweepRow> &param) {
                             return faults_e2e::Sanitize(param.param.name);
                         });

}  // namespace
