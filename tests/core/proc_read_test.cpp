/* The retried I/O functions: VLIBCProcRead, VLIBCProcWrite, VLIBCProcFgets. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/proc_test_util.h"
#include "vlibc.h"

namespace {

/* Each tick must find the call blocked: a period well above the time a
 * slow or busy CPU (an emulated one) may spend between two attempts. */
constexpr long kTickNs = 50 * 1000 * 1000;
constexpr time_t kRescueSeconds = 2;
constexpr int kAttempts = 3;

timer_t g_timer;
volatile sig_atomic_t g_ticks = 0;
volatile sig_atomic_t g_actionTick = 0;
int g_readFd = -1;
int g_writeFd = -1;
enum class Op { Read, Write, Fgets };
Op g_op = Op::Read;

void Arm(time_t sec, long nsec, bool periodic) {
    struct itimerspec timing = {};
    timing.it_value.tv_sec = sec;
    timing.it_value.tv_nsec = nsec;
    if (periodic) timing.it_interval = timing.it_value;
    (void)timer_settime(g_timer, 0, &timing, nullptr);
}

/* When the rescue tick below is due (CLOCK_MONOTONIC). */
struct timespec g_rescueAt = {};

bool RescueDue() {
    struct timespec now = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > g_rescueAt.tv_sec ||
           (now.tv_sec == g_rescueAt.tv_sec && now.tv_nsec >= g_rescueAt.tv_nsec);
}

/* Async-signal-safe: counts, and on the chosen tick makes the blocked call
 * able to succeed (data for a reader, room for a writer). */
void OnTick(int) {
    int saved = errno;
    /* A periodic tick that expired while the last one's handler ran (a slow
     * or busy CPU) may still be delivered after the re-arm below: it is not
     * the rescue tick, and a fourth attempt still waits for that. */
    if (g_ticks >= kAttempts && g_actionTick == 0 && !RescueDue()) {
        errno = saved;
        return;
    }
    int tick = g_ticks + 1;
    g_ticks = tick;
    if (tick == g_actionTick) {
        if (g_op == Op::Write) {
            static char sink[1 << 16];
            (void)!read(g_readFd, sink, sizeof(sink));
        } else {
            (void)!write(g_writeFd, "line\n", 5);
        }
    }
    /* After the last allowed attempt, wait long before interrupting again so
     * that a fourth attempt shows up as a fourth tick. */
    if (tick == kAttempts && g_actionTick == 0) {
        (void)clock_gettime(CLOCK_MONOTONIC, &g_rescueAt);
        g_rescueAt.tv_sec += kRescueSeconds;
        Arm(kRescueSeconds, 0, false);
    }
    errno = saved;
}

class ProcRetriedIO : public proc_test::FdLeakCheck {
protected:
    void SetUp() override {
        proc_test::FdLeakCheck::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenPipe());
        struct sigaction action = {};
        action.sa_handler = OnTick; /* no SA_RESTART: blocked calls fail with EINTR */
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &action, &savedAction_), 0);
        struct sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &g_timer), 0);
    }
    void TearDown() override {
        (void)timer_delete(g_timer);
        (void)sigaction(SIGALRM, &savedAction_, nullptr);
        ClosePipe();
        proc_test::FdLeakCheck::TearDown();
    }
    void OpenPipe() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        g_readFd = fds[0];
        g_writeFd = fds[1];
        g_ticks = 0;
        g_actionTick = 0;
    }
    void ClosePipe() {
        if (stream_) {
            fclose(stream_);
            stream_ = nullptr;
        } else {
            close(g_readFd);
        }
        close(g_writeFd);
    }
    FILE *ReadStream() {
        if (!stream_) stream_ = fdopen(g_readFd, "r");
        return stream_;
    }
    void FillPipe() {
        ASSERT_GT(fcntl(g_writeFd, F_SETPIPE_SZ, 4096), 0);
        ASSERT_EQ(fcntl(g_writeFd, F_SETFL, O_NONBLOCK), 0);
        static const char chunk[4096] = {};
        while (write(g_writeFd, chunk, sizeof(chunk)) > 0) {
        }
        while (write(g_writeFd, chunk, 1) > 0) {
        }
        ASSERT_EQ(fcntl(g_writeFd, F_SETFL, 0), 0);
    }

private:
    struct sigaction savedAction_ = {};
    FILE *stream_ = nullptr;
};

TEST_F(ProcRetriedIO, InterruptedCallsAreRetriedThreeTimesWithErrnoRestored) {
    struct Case {
        const char *name;
        Op op;
        int actionTick; /* 0: the call never becomes possible */
        bool wantSuccess;
        int wantTicks;
    };
    const Case cases[] = {
        {"read gives up after three interruptions", Op::Read, 0, false, kAttempts},
        {"read succeeds on the second attempt", Op::Read, 1, true, 1},
        {"read succeeds on the third attempt", Op::Read, 2, true, 2},
        {"write gives up after three interruptions", Op::Write, 0, false, kAttempts},
        {"write succeeds on the third attempt", Op::Write, 2, true, 2},
        {"fgets gives up after three interruptions", Op::Fgets, 0, false, kAttempts},
        {"fgets succeeds on the second attempt", Op::Fgets, 1, true, 1},
    };
    /* A tick can still find the call between two attempts when the CPU is
     * taken away for longer than a tick (an emulated guest on a loaded
     * host): that run counts one tick more than it had interruptions.  A
     * give-up case is run again then, up to kRuns times; one that retries
     * too often or too seldom never counts exactly kAttempts. */
    constexpr int kRuns = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        int errnoAfter = 0;
        int ticks = 0;
        for (int run = 0; run < kRuns; ++run) {
            ClosePipe();
            ASSERT_NO_FATAL_FAILURE(OpenPipe());
            g_op = c.op;
            g_actionTick = c.actionTick;
            if (c.op == Op::Write) {
                ASSERT_NO_FATAL_FAILURE(FillPipe());
            }
            FILE *stream = c.op == Op::Fgets ? ReadStream() : nullptr;
            char buffer[16] = {};

            Arm(0, kTickNs, true);
            errno = EDOM;
            switch (c.op) {
                case Op::Read:
                    ok = VLIBCProcRead(g_readFd, buffer, sizeof(buffer)) == 5;
                    break;
                case Op::Write:
                    ok = VLIBCProcWrite(g_writeFd, "x", 1) == 1;
                    break;
                case Op::Fgets:
                    ok = VLIBCProcFgets(buffer, sizeof(buffer), stream) == buffer &&
                         strcmp(buffer, "line\n") == 0;
                    break;
            }
            errnoAfter = errno;
            ticks = g_ticks;
            Arm(0, 0, false);
            if (c.wantSuccess || ok || ticks != kAttempts + 1) break;
        }

        EXPECT_EQ(ok, c.wantSuccess);
        EXPECT_EQ(errnoAfter, EDOM);
        if (c.wantSuccess) {
            EXPECT_GE(ticks, c.wantTicks);
        } else {
            EXPECT_EQ(ticks, c.wantTicks);
        }
    }
}

TEST_F(ProcRetriedIO, PlainCallsPassThroughAndKeepErrno) {
    ASSERT_EQ(write(g_writeFd, "ab\ncd", 5), 5);
    char buffer[8] = {};
    errno = EDOM;
    EXPECT_EQ(VLIBCProcRead(g_readFd, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(VLIBCProcWrite(g_writeFd, "\n", 1), 1);
    EXPECT_EQ(VLIBCProcFgets(buffer, sizeof(buffer), ReadStream()), buffer);
    EXPECT_STREQ(buffer, "\n");
    EXPECT_EQ(VLIBCProcFgets(buffer, sizeof(buffer), ReadStream()), buffer);
    EXPECT_STREQ(buffer, "cd\n");
    EXPECT_EQ(errno, EDOM);

    /* A failure that is not an interruption is not retried. */
    close(g_writeFd);
    g_writeFd = dup(g_readFd);
    EXPECT_EQ(VLIBCProcWrite(g_writeFd, "x", 1), -1);
    EXPECT_EQ(errno, EDOM);
}

TEST_F(ProcRetriedIO, BadArguments) {
    char buffer[4];
    struct Call {
        const char *name;
        bool (*call)(char *buffer);
        const char *file;
    };
    static int fd;
    fd = g_readFd;
    const Call calls[] = {
        {"read fd -1", [](char *b) { return VLIBCProcRead(-1, b, 1) == -1; }, "proc_read.cpp"},
        {"read NULL", [](char *) { return VLIBCProcRead(fd, nullptr, 1) == -1; }, "proc_read.cpp"},
        {"read 0 bytes", [](char *b) { return VLIBCProcRead(fd, b, 0) == -1; }, "proc_read.cpp"},
        {"write fd -1", [](char *b) { return VLIBCProcWrite(-1, b, 1) == -1; }, "proc_write.cpp"},
        {"write NULL", [](char *) { return VLIBCProcWrite(fd, nullptr, 1) == -1; },
         "proc_write.cpp"},
        {"write 0 bytes", [](char *b) { return VLIBCProcWrite(fd, b, 0) == -1; }, "proc_write.cpp"},
        {"fgets size 0", [](char *b) { return VLIBCProcFgets(b, 0, stdin) == nullptr; },
         "proc_fgets.cpp"},
        {"fgets NULL buffer", [](char *) { return VLIBCProcFgets(nullptr, 4, stdin) == nullptr; },
         "proc_fgets.cpp"},
        {"fgets NULL stream", [](char *b) { return VLIBCProcFgets(b, 4, nullptr) == nullptr; },
         "proc_fgets.cpp"},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        VLIBCErrSet(0, "", 0);
        EXPECT_TRUE(c.call(buffer));
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
        EXPECT_STREQ(VLIBCErrGetFile(), c.file);
    }
}

}  // namespace
