#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/proc_test_util.h"
#include "proc_ps_internal.h"
#include "vlibc.h"

namespace {

/* A shell that carries tag in its argument vector and waits for its input
 * to close. */
class TaggedProcess {
public:
    explicit TaggedProcess(const std::string &tag) {
        int ready[2], control[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(control, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(control[0], 0);
            dup2(ready[1], 1);
            execl("/bin/sh", "/bin/sh", "-c", "echo ready; read x", tag.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(control[0]);
        close(ready[1]);
        control_ = control[1];
        char line[8] = {};
        /* "ready" comes from the shell itself, so its argv is in place. */
        ok_ = pid_ > 0 && read(ready[0], line, sizeof(line)) == 6;
        close(ready[0]);
    }
    ~TaggedProcess() {
        if (control_ >= 0) close(control_);
        if (pid_ > 0) (void)waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    bool ok_ = false;
};

class ProcPs : public proc_test::FdLeakCheck {};

TEST_F(ProcPs, FindsRunningProcessesByArgumentAndHonoursMax) {
    std::string tag = "vlibc-ps-tag-" + std::to_string(getpid());
    TaggedProcess a(tag), b(tag);
    ASSERT_TRUE(a.ok() && b.ok());

    pid_t pids[8] = {};
    ASSERT_EQ(VLIBCProcPs(tag.c_str(), pids, 8), 2);
    EXPECT_EQ((std::set<pid_t>{pids[0], pids[1]}), (std::set<pid_t>{a.pid(), b.pid()}));

    pid_t one[2] = {0, -7};
    EXPECT_EQ(VLIBCProcPs(tag.c_str(), one, 1), 1);
    EXPECT_TRUE(one[0] == a.pid() || one[0] == b.pid());
    EXPECT_EQ(one[1], -7) << "nothing stored beyond max";

    EXPECT_EQ(VLIBCProcPs(tag.c_str(), nullptr, 0), 1);
    EXPECT_EQ(VLIBCProcIsAlive(tag.c_str()), 1);

    std::string missing = "vlibc-ps-missing-" + std::to_string(getpid());
    EXPECT_EQ(VLIBCProcPs(missing.c_str(), pids, 8), 0);
    EXPECT_EQ(VLIBCProcIsAlive(missing.c_str()), 0);
}

TEST_F(ProcPs, BadParameters) {
    pid_t pids[1];
    struct Case {
        const char *name;
        pid_t *pids;
        int max;
    };
    const Case cases[] = {{nullptr, nullptr, 0}, {"x", pids, 0}, {"x", pids, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCProcPs(c.name, c.pids, c.max), -1);
        EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_ps.cpp");
    }
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VLIBCProcIsAlive(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

/* A proc tree of files, with processes on the host and in a container. */
class FakeProcTree : public proc_test::FdLeakCheck {
protected:
    void SetUp() override {
        proc_test::FdLeakCheck::SetUp();
        const char *host = "0::/\n";
        const char *docker = "12:pids:/docker/0123abcd\n0::/\n";
        Process("100", std::string("app\0--flag\0", 11), "100 (app) S 1", host);
        Process("200", std::string("app\0", 4), "200 (app) S 1", docker);
        Process("300", "", "300 (app) S 2", host); /* no command line: found by stat */
        Process("400", std::string("app\0", 4), "400 (app) S 1", nullptr);
        Process("500", std::string("other\0", 6), "500 (other) S 1", host);
        /* "app" ends at byte 255, the last usable one, or one byte later. */
        Process("601", std::string(252, 'x') + std::string("app\0", 4), "601 (x) S 1", host);
        Process("602", std::string(253, 'x') + std::string("app\0", 4), "602 (x) S 1", host);
        Process("self", std::string("app\0", 4), "9 (app) S 1", host);
        Process("0", std::string("app\0", 4), "0 (app) S 1", host);
        coretest::WriteAll(root_ / "700", "app"); /* a file, not a process */
    }
    void Process(const char *dir, const std::string &cmdline, const char *stat,
                 const char *cgroup) {
        std::string path = root_ / dir;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        coretest::WriteAll(path + "/cmdline", cmdline);
        coretest::WriteAll(path + "/stat", stat);
        if (cgroup) coretest::WriteAll(path + "/cgroup", cgroup);
    }
    std::set<pid_t> Find(const char *name) {
        pid_t pids[16] = {};
        int n = vlibc::internal::ProcPsAt(root_.path().c_str(), name, pids, 16);
        EXPECT_GE(n, 0);
        return std::set<pid_t>(pids, pids + std::max(n, 0));
    }
    coretest::TempDir root_;
};

TEST_F(FakeProcTree, HostSeesOnlyItsOwnProcessesContainerSeesAll) {
    struct Case {
        const char *name;
        const char *initCgroup; /* nullptr: pid 1 has no readable cgroup */
        const char *search;
        std::set<pid_t> want;
    };
    const Case cases[] = {
        {"host", "0::/\n", "app", {100, 300, 601}},
        {"host, v1 hierarchy", "9:name=systemd:/\n8:pids:/\n", "app", {100, 300, 601}},
        {"inside a container", "12:pids:/docker/0123abcd\n", "app", {100, 200, 300, 400, 601}},
        {"pid 1 unreadable counts as inside", nullptr, "app", {100, 200, 300, 400, 601}},
        {"NULs read as spaces", "0::/\n", "app --flag", {100}},
        {"stat line", "0::/\n", "(app) S 2", {300}},
        {"nothing", "0::/\n", "absent", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string init = root_ / "1";
        (void)mkdir(init.c_str(), 0755);
        (void)unlink((init + "/cgroup").c_str());
        if (c.initCgroup) coretest::WriteAll(init + "/cgroup", c.initCgroup);
        EXPECT_EQ(Find(c.search), c.want);
    }
}

TEST_F(FakeProcTree, MaxAndTheYesNoForm) {
    pid_t pids[2] = {0, -7};
    EXPECT_EQ(vlibc::internal::ProcPsAt(root_.path().c_str(), "app", pids, 1), 1);
    EXPECT_EQ(pids[1], -7);
    EXPECT_EQ(vlibc::internal::ProcPsAt(root_.path().c_str(), "app", nullptr, 0), 1);
    EXPECT_EQ(vlibc::internal::ProcPsAt(root_.path().c_str(), "absent", nullptr, 0), 0);
    EXPECT_EQ(vlibc::internal::ProcPsAt((root_ / "missing").c_str(), "app", nullptr, 0), -1);
}

}  // namespace
