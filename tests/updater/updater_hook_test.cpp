// The hook runner over tables of its test's own: order, version rule, kinds,
// status byte, crashing actions.  Each action runs in a child and leaves its
// letter in a journal file, so the test sees which actions ran.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdio.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updater_hook.h"

namespace {

constexpr int kCrash = -1000;  // the action kills itself with SIGKILL
constexpr int kActions = 4;

std::string gJournal;
int gStatus[kActions];

template <int I>
int Action() {
    int fd = open(gJournal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const char letter = static_cast<char>('A' + I);
    if (fd >= 0) {
        (void)!write(fd, &letter, 1);
        close(fd);
    }
    if (gStatus[I] == kCrash) kill(getpid(), SIGKILL);
    return gStatus[I];
}

constexpr UpdtHookAction kAction[kActions] = {Action<0>, Action<1>, Action<2>, Action<3>};

struct Row {
    uint64_t version;
    uint64_t kind;
    int status;
};

class HookRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hook_runner_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        gJournal = dir_ + "/journal";
    }
    void TearDown() override {
        (void)unlink(gJournal.c_str());
        (void)rmdir(dir_.c_str());
    }
    /* Runs rows as a table; returns the result, the journal in *ran. */
    int Run(const std::vector<Row> &rows, int type, uint32_t build, std::string *ran) {
        (void)unlink(gJournal.c_str());
        std::vector<UpdtHookEntry> table;
        for (size_t i = 0; i < rows.size(); ++i) {
            gStatus[i] = rows[i].status;
            table.push_back({rows[i].version, kAction[i], rows[i].kind});
        }
        table.push_back({0, nullptr, 0});
        int rc = UPDTHookRunTable(table.data(), type, build);
        ran->clear();
        if (FILE *f = fopen(gJournal.c_str(), "r")) {
            char buf[64];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0) ran->append(buf, n);
            fclose(f);
        }
        return rc;
    }
    std::string dir_;
};

constexpr uint64_t S = kUpdtHookSoft;
constexpr uint64_t H = kUpdtHookHard;
constexpr int kPre = 1;
constexpr int kPost = 2;

TEST_F(HookRunnerTest, KindsVersionsAndStatuses) {
    const struct {
        const char *name;
        std::vector<Row> rows;
        int type;
        uint32_t build;
        int want;
        const char *wantRan;
    } cases[] = {
        {"all succeed", {{0, H, 0}, {0, S, 0}, {0, H, 0}}, kPre, 25000, 0, "ABC"},
        {"hard failure stops the pre run", {{0, H, 0}, {0, H, 3}, {0, H, 0}}, kPre, 0, 3, "AB"},
        {"soft failure is passed over", {{0, H, 0}, {0, S, 7}, {0, H, 0}}, kPre, 0, 0, "ABC"},
        {"soft crash is passed over", {{0, S, kCrash}, {0, H, 0}}, kPre, 0, 0, "AB"},
        {"hard crash stops the run, not the runner",
         {{0, H, kCrash}, {0, H, 0}},
         kPre,
         0,
         128 + SIGKILL,
         "A"},
        {"status above 255 is seen modulo 256", {{0, H, 300}, {0, H, 0}}, kPre, 0, 44, "A"},
        {"status 256 reads as success", {{0, H, 256}, {0, H, 0}}, kPre, 0, 0, "AB"},
        {"negative status is its low byte", {{0, H, -1}}, kPre, 0, 255, "A"},
        {"post goes on after failures", {{0, H, 5}, {0, H, kCrash}, {0, H, 0}}, kPost, 0, 0, "ABC"},
        {"any type but 1 is post", {{0, H, 5}, {0, H, 0}}, 0, 0, 0, "AB"},
        {"version equal to build runs", {{23722, S, 0}, {0, H, 0}}, kPre, 23722, 0, "AB"},
        {"version below build is skipped", {{23722, H, 9}, {0, H, 0}}, kPre, 23723, 0, "B"},
        {"build 0 runs every versioned hook", {{23722, H, 0}, {25000, H, 0}}, kPre, 0, 0, "AB"},
        {"version 0 runs on any build", {{0, H, 0}}, kPre, 0xFFFFFFFFu, 0, "A"},
        {"only the low 32 bits count (run)", {{0x100005CAAull, H, 0}}, kPre, 23722, 0, "A"},
        {"only the low 32 bits count (skip)", {{0x100005CAAull, H, 4}}, kPre, 23723, 0, ""},
        {"comparison is unsigned",
         {{0xFFFFFFF0u, H, 0}, {0x7FFFFFFFu, H, 0}},
         kPre,
         0x80000000u,
         0,
         "A"},
        {"skipped hard entry does not stop", {{100, H, 6}, {0, H, 0}}, kPre, 200, 0, "B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string ran;
        EXPECT_EQ(Run(c.rows, c.type, c.build, &ran), c.want);
        EXPECT_EQ(ran, c.wantRan);
    }
}

TEST_F(HookRunnerTest, EmptyTableAndBadEntry) {
    std::string ran;
    EXPECT_EQ(Run({}, kPre, 0, &ran), 0);
    EXPECT_EQ(UPDTHookRunEntry(nullptr, 0), -1);
}

TEST_F(HookRunnerTest, IgnoredSigchldStillGivesTheChildsStatus) {
    const struct {
        const char *name;
        void (*set)();
    } cases[] = {
        {"SIG_IGN", [] { signal(SIGCHLD, SIG_IGN); }},
        {"SA_NOCLDWAIT",
         [] {
             struct sigaction sa = {};
             sa.sa_handler = SIG_DFL;
             sa.sa_flags = SA_NOCLDWAIT;
             sigaction(SIGCHLD, &sa, nullptr);
         }},
    };
    struct sigaction original;
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &original), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        struct sigaction before;
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &before), 0);
        std::string ran;
        EXPECT_EQ(Run({{0, H, 3}}, kPre, 0, &ran), 3);
        EXPECT_EQ(ran, "A");
        struct sigaction after;
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, before.sa_flags & SA_NOCLDWAIT);
        ASSERT_EQ(sigaction(SIGCHLD, &original, nullptr), 0);
    }
}

}  // namespace
