/* Running a program as the owner of its file: PROC_EXEC_AS_OWNER and the
 * popen mode letter 'p'. */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/proc_test_util.h"
#include "vlibc.h"

namespace {

constexpr gid_t kEffectiveOnlyGroup = 1;
constexpr uid_t kUnknownUid = 54321;

class ProcSwitchOwner : public proc_test::FdLeakCheck {
protected:
    void SetUp() override {
        proc_test::FdLeakCheck::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
        struct passwd *nobody = getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "no account \"nobody\"";
        nobodyUid_ = nobody->pw_uid;
        nobodyGid_ = nobody->pw_gid;
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0); /* the new owner must reach it */
    }
    /* A copy of program owned by uid:gid. */
    std::string Copy(const char *program, const char *name, uid_t uid, gid_t gid) {
        std::string path = dir_ / name;
        std::ifstream in(program, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        out.close();
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        return path;
    }
    std::string Output(const std::string &path, const char *option) {
        FILE *stream = VLIBCProcPopen(path.c_str(), "rp", option, static_cast<char *>(nullptr));
        if (stream == nullptr) return "popen failed";
        std::string out = proc_test::Drain(stream);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
        return out;
    }
    coretest::TempDir dir_;
    uid_t nobodyUid_ = 0;
    gid_t nobodyGid_ = 0;
};

TEST_F(ProcSwitchOwner, FullFormSetsRealAndEffectiveIds) {
    std::string id = Copy("/usr/bin/id", "id", nobodyUid_, nobodyGid_);
    std::string uid = std::to_string(nobodyUid_) + "\n";
    std::string gid = std::to_string(nobodyGid_) + "\n";
    EXPECT_EQ(Output(id, "-u"), uid);
    EXPECT_EQ(Output(id, "-ru"), uid);
    EXPECT_EQ(Output(id, "-rg"), gid);
    /* Without 'p' the program runs as the caller. */
    FILE *stream = VLIBCProcPopen(id.c_str(), "r", "-u", static_cast<char *>(nullptr));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(proc_test::Drain(stream), "0\n");
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
}

TEST_F(ProcSwitchOwner, GroupOneFilesSwitchOnlyTheEffectiveIds) {
    std::string id = Copy("/usr/bin/id", "id", nobodyUid_, kEffectiveOnlyGroup);
    EXPECT_EQ(Output(id, "-u"), std::to_string(nobodyUid_) + "\n");
    EXPECT_EQ(Output(id, "-ru"), "0\n");
    EXPECT_EQ(Output(id, "-g"), std::to_string(nobodyGid_) + "\n");
    EXPECT_EQ(Output(id, "-rg"), "0\n");
}

TEST_F(ProcSwitchOwner, ExeclRunsAsTheOwnerOrNotAtAll) {
    std::string trueCopy = Copy("/bin/true", "true", nobodyUid_, nobodyGid_);
    std::string falseCopy = Copy("/bin/false", "false", nobodyUid_, nobodyGid_);
    std::string orphan = Copy("/bin/true", "orphan", kUnknownUid, kUnknownUid);
    EXPECT_EQ(VLIBCExecl(trueCopy.c_str(), PROC_EXEC_AS_OWNER, static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(VLIBCExecl(falseCopy.c_str(), PROC_EXEC_AS_OWNER, static_cast<char *>(nullptr)), 1);
    /* No account for the owner: the switch fails and the program is not run. */
    EXPECT_EQ(VLIBCExecl(orphan.c_str(), PROC_EXEC_AS_OWNER, static_cast<char *>(nullptr)), 255);
    EXPECT_EQ(VLIBCExecl(orphan.c_str(), 0, static_cast<char *>(nullptr)), 0);

    FILE *stream = VLIBCProcPopen(orphan.c_str(), "rp", static_cast<char *>(nullptr));
    ASSERT_NE(stream, nullptr);
    (void)proc_test::Drain(stream);
    EXPECT_EQ(VLIBCProcPclose(stream), 127 << 8);
}

}  // namespace
