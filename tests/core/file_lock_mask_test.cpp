/*
 * Exercises locks on sets of named lock files in a directory, where a bit mask picks the files and
 * repeated locks in one process nest. Whether a lock is really held can be seen only from outside,
 * so Holder keeps one in a forked process and ProbeFromOtherProcess tries one from another. Forked
 * children that touch locks first call LockTableForget, as they start with a copy of the parent's
 * table. The stored error is cleared before calls whose error code is checked, so that the code
 * read afterwards comes from that call.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core_test_util.h"
#include "file_lock_internal.h"
#include "lock_table_internal.h"
#include "vlibc.h"

namespace {

using vlibc::internal::FileLockMaskIn;
using vlibc::internal::FileUnlockMaskIn;

constexpr int kEx = VLIBC_LOCK_EXCLUSIVE;
constexpr int kSh = VLIBC_LOCK_SHARED;
constexpr int kNb = VLIBC_LOCK_NONBLOCK;

/* Another process trying a lock once: 0 when it got it, -1 when not. */
int ProbeFromOtherProcess(const std::string &dir, uint32_t mask, int flags) {
    // Asking in this process would prove nothing: a lock it already holds would nest and succeed.
    pid_t pid = fork();
    if (pid == 0) {
        vlibc::internal::LockTableForget(); /* the parent's locks are not ours */
        // kNb makes the child answer at once, and a lock it did get ends with the process. _exit
        // skips the exit handlers and buffered output copied from the parent.
        _exit(FileLockMaskIn(dir.c_str(), mask, flags | kNb, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that dies from a signal also counts as not having got the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* Another process holding a lock until Release (or for holdMs, if given). */
class Holder {
public:
    Holder(const std::string &dir, uint32_t mask, int flags, int holdMs = -1) {
        int ready[2], release[2];
        // On a failed pipe pid_ stays -1 and locked_ false, so the tests stop at their check of
        // locked() and Release has nothing to do.
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end, or its read below would never see
            // the end of the pipe.
            close(release[1]);
            vlibc::internal::LockTableForget();
            char ok = FileLockMaskIn(dir.c_str(), mask, flags, 0) == 0 ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            // The lock ends with the process, not by an unlock call; a holdMs of 200 sleeps 200000
            // microseconds first.
            if (holdMs >= 0) {
                usleep(static_cast<useconds_t>(holdMs) * 1000);
            } else {
                // Nothing is ever written to this pipe. The read returns when the parent closes
                // its end, so the child also ends if the parent dies.
                char byte;
                (void)!read(release[0], &byte, 1);
            }
            _exit(0);
        }
        // Without this close, a child that died before reporting would leave the read below
        // waiting for ever.
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char ok = 0;
        // Blocks until the child has reported, so once the constructor returns with locked_ true
        // the other process already has the lock.
        locked_ = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~Holder() { Release(); }
    bool locked() const { return locked_; }
    // Closes before waiting, since the child ends only after its read returns; the other order
    // would hang. After the wait the lock is gone. Both members go back to -1, so the destructor
    // may run after an explicit call.
    void Release() {
        if (releaseFd_ >= 0) close(releaseFd_);
        releaseFd_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool locked_ = false;
};

TEST(FileLockMask, CreatesMissingDirectoryAndReadOnlyFiles) {
    coretest::TempDir top;
    std::string dir = top / "run/lock";
    // A umask of 077 would cut 0444 down to 0400, so finding 0444 below shows that the mode does
    // not depend on the caller's umask.
    mode_t old = umask(077);
    int ret = FileLockMaskIn(dir.c_str(), VLIBC_LOCK_VORLINFO | VLIBC_LOCK_SFTP_CURRLOG, kEx, 0);
    umask(old);
    ASSERT_EQ(ret, 0);
    for (const char *name : {"lock_vorlinfo", "lock_sftp_currlog"}) {
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
    }
    // A file whose bit is not in the mask is not created.
    EXPECT_NE(access((dir + "/lock_pw").c_str(), F_OK), 0);
    EXPECT_EQ(FileUnlockMaskIn(dir.c_str(), VLIBC_LOCK_VORLINFO | VLIBC_LOCK_SFTP_CURRLOG), 0);
    /* An existing file is used as it is. */
    ASSERT_EQ(FileLockMaskIn(dir.c_str(), VLIBC_LOCK_VORLINFO, kSh, 0), 0);
    EXPECT_EQ(FileUnlockMaskIn(dir.c_str(), VLIBC_LOCK_VORLINFO), 0);
}

TEST(FileLockMask, ContentionWithAnotherProcess) {
    coretest::TempDir dir;
    // The other process takes held first; flags and timeout are for the call made here, and ret is
    // its result. A time-out of 5 together with kNb must still fail, and the last row waits in
    // vain because the holder stays for the whole round.
    struct Case {
        const char *what;
        int held;
        int flags;
        int timeout;
        int ret;
    } cases[] = {
        {"exclusive vs non-blocking exclusive", kEx, kEx | kNb, 5, -1},
        {"exclusive vs non-blocking shared", kEx, kSh | kNb, 5, -1},
        {"shared vs non-blocking shared", kSh, kSh | kNb, 0, 0},
        {"shared vs exclusive, no time to wait", kSh, kEx, 0, -1},
        {"exclusive vs exclusive, time-out runs out", kEx, kEx, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Holder holder(dir.path(), VLIBC_LOCK_PKG, c.held);
        ASSERT_TRUE(holder.locked());
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(FileLockMaskIn(dir.path().c_str(), VLIBC_LOCK_PKG, c.flags, c.timeout), c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(FileUnlockMaskIn(dir.path().c_str(), VLIBC_LOCK_PKG), 0);
        } else {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_LOCK_FAILED));
            /* Nothing is held after a failure. */
            EXPECT_EQ(FileUnlockMaskIn(dir.path().c_str(), VLIBC_LOCK_PKG), -1);
        }
    }
}

TEST(FileLockMask, WaitsUntilTheOtherProcessReleases) {
    coretest::TempDir dir;
    // Both time-outs must outlast the 200 ms hold, and -1 is the lowest value accepted.
    for (int timeout : {5, -1}) {
        SCOPED_TRACE(timeout);
        Holder holder(dir.path(), VLIBC_LOCK_FSTAB, kEx, 200);
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(FileLockMaskIn(dir.path().c_str(), VLIBC_LOCK_FSTAB, kEx, timeout), 0);
        // Even a shared probe is refused, which shows that the lock obtained after waiting is
        // exclusive.
        EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_FSTAB, kSh), -1);
        EXPECT_EQ(FileUnlockMaskIn(dir.path().c_str(), VLIBC_LOCK_FSTAB), 0);
    }
}

TEST(FileLockMask, NestedLocksNeedAsManyUnlocks) {
    coretest::TempDir dir;
    const char *d = dir.path().c_str();
    ASSERT_EQ(FileLockMaskIn(d, VLIBC_LOCK_PW, kEx, 0), 0);
    ASSERT_EQ(FileLockMaskIn(d, VLIBC_LOCK_PW, kEx | kNb, 0), 0);
    ASSERT_EQ(FileLockMaskIn(d, VLIBC_LOCK_PW, kSh, 0), 0); /* shared inside exclusive */
    // Three locks were taken, so two remain after the first unlock and one after the second. The
    // refused shared probe also shows that the inner shared request did not weaken the exclusive
    // lock.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_PW), 0);
        EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_PW, kSh), -1)
            << "still held after unlock " << i;
    }
    ASSERT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_PW), 0);
    // An exclusive probe succeeds only when nobody holds the file in either mode.
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_PW, kEx), 0);
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_PW), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_UNLOCK_FAILED));
}

TEST(FileLockMask, SharedHeldRefusesExclusiveAtOnce) {
    coretest::TempDir dir;
    const char *d = dir.path().c_str();
    ASSERT_EQ(FileLockMaskIn(d, VLIBC_LOCK_GR, kSh | kNb, 0), 0);
    // The plain kEx must fail at once even with time-out -1: the lock in its way is this process's
    // own, so waiting could never end.
    for (int flags : {kEx | kNb, kEx}) {
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(FileLockMaskIn(d, VLIBC_LOCK_GR, flags, -1), -1);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_LOCK_FAILED));
    }
    /* The shared lock is still held, once. */
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_GR, kEx), -1);
    // One unlock is enough, so the two refused calls added nothing to the nesting count.
    EXPECT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_GR), 0);
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_GR, kEx), 0);
}

TEST(FileLockMask, FailedMaskGivesBackWhatItTook) {
    coretest::TempDir dir;
    const char *d = dir.path().c_str();
    const uint32_t mask = VLIBC_LOCK_VORLINFO | VLIBC_LOCK_PW | VLIBC_LOCK_GR;
    // This puts the count for VORLINFO at one. The failing call below may raise it to two and take
    // PW, but GR belongs to the holder, so it must return to one and leave PW free.
    ASSERT_EQ(FileLockMaskIn(d, VLIBC_LOCK_VORLINFO, kEx, 0), 0); /* held before the call */
    Holder holder(dir.path(), VLIBC_LOCK_GR, kEx);
    ASSERT_TRUE(holder.locked());
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(FileLockMaskIn(d, mask, kEx | kNb, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_LOCK_FAILED));
    EXPECT_STREQ(VLIBCErrGetFile(), "file_lock_dir.cpp");
    holder.Release();
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_PW, kEx), 0);
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_VORLINFO, kEx), -1)
        << "earlier lock kept";
    EXPECT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_VORLINFO), 0);
    // One unlock succeeds and the second fails, which pins the count at exactly one.
    EXPECT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_VORLINFO), -1) << "nesting of the failed call undone";
    /* The whole mask works once nobody else holds a part of it. */
    EXPECT_EQ(FileLockMaskIn(d, mask, kEx | kNb, 0), 0);
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_GR, kSh), -1);
    EXPECT_EQ(FileUnlockMaskIn(d, mask), 0);
}

TEST(FileLockMask, ForkedChildDoesNotReleaseTheParentsLock) {
    coretest::TempDir dir;
    const char *d = dir.path().c_str();
    ASSERT_EQ(FileLockMaskIn(d, VLIBC_LOCK_SPACE, kEx, 0), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The child has copies of the parent's table and descriptors. After forgetting them it
        // holds nothing, so its unlock must fail, and closing everything must not free the
        // parent's lock either.
        vlibc::internal::LockTableForget();
        int unlock = FileUnlockMaskIn(d, VLIBC_LOCK_SPACE);
        vlibc::internal::LockTableCloseAll();
        _exit(unlock == -1 ? 0 : 1);
    }
    int status = 0;
    // The child has finished both calls and exited before the probe, so anything it released by
    // mistake would show there.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ProbeFromOtherProcess(dir.path(), VLIBC_LOCK_SPACE, kSh), -1);
    EXPECT_EQ(FileUnlockMaskIn(d, VLIBC_LOCK_SPACE), 0);
}

TEST(FileLockMask, BadArguments) {
    coretest::TempDir dir;
    const char *d = dir.path().c_str();
    // Each row spoils one argument and leaves the others valid. The error must be
    // ERR_BAD_PARAMETERS, not the ERR_LOCK_FAILED of a lock that could not be had.
    struct Case {
        const char *what;
        const char *dir;
        uint32_t mask;
        int flags;
        int timeout;
    } cases[] = {
        {"null dir", nullptr, VLIBC_LOCK_PW, kEx, 0},
        {"empty mask", d, 0, kEx, 0},
        {"unknown bit", d, 1u << 28, kEx, 0},
        {"no mode", d, VLIBC_LOCK_PW, kNb, 0},
        {"both modes", d, VLIBC_LOCK_PW, kSh | kEx, 0},
        {"unknown flag", d, VLIBC_LOCK_PW, kEx | 8, 0},
        {"time-out below -1", d, VLIBC_LOCK_PW, kEx, -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(FileLockMaskIn(c.dir, c.mask, c.flags, c.timeout), -1);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    }
    EXPECT_EQ(FileUnlockMaskIn(d, 0), -1);
    EXPECT_EQ(FileUnlockMaskIn(d, 1u << 31), -1);
    // Arguments are checked before the directory is touched: several rows name PW, yet its file
    // must not exist.
    EXPECT_EQ(access((dir / "lock_pw").c_str(), F_OK), -1) << "nothing created";
}

}  // namespace
