// Cluster pre-hook pieces that take paths or values: the peer answer checks
// and the in-program edit of handle_ais.sh, on files in a private directory.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "updater_hook_pre_lib.h"

namespace {

TEST(HAPeerAnswers, HostNamesAndAddresses) {
    const struct {
        const char *text;
        int host;
        int address;
    } cases[] = {
        {"nas-b", 1, 0},
        {"NAS2.example.lan", 1, 0},
        {"a", 1, 0},
        {"169.254.1.2", 1, 1},
        {"fe80::1", 0, 1},
        {"::ffff:10.0.0.1", 0, 1},
        {"", 0, 0},
        {"-rsh=evil", 0, 0},
        {"--password-file=/etc/shadow", 0, 0},
        {"nas-", 0, 0},
        {"nas..b", 0, 0},
        {".nas", 0, 0},
        {"nas.", 0, 0},
        {"nas b", 0, 0},
        {"nas;reboot", 0, 0},
        {"$(reboot)", 0, 0},
        {"nas/b", 0, 0},
        {"n\xc3\xa4s", 0, 0},
        {"169.254.1.2;id", 0, 0},
        {"169.254.1.256", 1, 0},
        {"10.0.0.1/24", 0, 0},
        {"fe80::1%eth0", 0, 0},
        {"[fe80::1]", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UPDTHAIsValidHostName(c.text), c.host);
        EXPECT_EQ(UPDTHAIsValidAddress(c.text), c.address);
    }
    EXPECT_EQ(UPDTHAIsValidHostName(std::string(63, 'a').c_str()), 1);
    EXPECT_EQ(UPDTHAIsValidHostName(std::string(64, 'a').c_str()), 0);
    std::string longest;
    for (int i = 0; i < 4; ++i) longest += std::string(i < 3 ? 63 : 61, 'a') + (i < 3 ? "." : "");
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_EQ(UPDTHAIsValidHostName(longest.c_str()), 1);
    EXPECT_EQ(UPDTHAIsValidHostName((longest + "a").c_str()), 0);
    EXPECT_EQ(UPDTHAIsValidHostName(nullptr), 0);
    EXPECT_EQ(UPDTHAIsValidAddress(nullptr), 0);
}

constexpr char kTool[] = "/var/packages/TwinCluster/target/sbin/hactl";

constexpr char kScript[] =
    "#!/bin/sh\n"
    "MSG=\"$1\"\n"
    "CMD=$(echo \"$MSG\" | cut -c1-8)\n"
    "case \"$CMD\" in\n"
    "\t\"API_REQ \")\n"
    "\t\thandle_api \"$MSG\"\n"
    "\t\t;;\n"
    "esac\n";

class EditScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/edit_script_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        src_ = dir_ + "/handle_ais.sh";
        dst_ = dir_ + "/out/handle_ais.sh";
        ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void WriteSource(const std::string &text, mode_t mode = 0755) {
        std::ofstream(src_, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(chmod(src_.c_str(), mode), 0);
    }
    std::string Read(const std::string &path) {
        std::string text;
        if (FILE *f = fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
            fclose(f);
        }
        return text;
    }
    std::string dir_, src_, dst_;
};

/* The cases are one block put in front of the first case of the dispatch,
 * the same block whatever the script around it; what the block does when
 * the script runs is the end-to-end hook test's. */
TEST_F(EditScriptTest, CasesGoInFrontOfTheFirstDispatchCase) {
    const std::string script = kScript;
    const size_t at = script.find("\t\"API_REQ");
    WriteSource(script, 0750);
    ASSERT_EQ(UPDTHAEditScript(src_.c_str(), dst_.c_str(), kTool), 0);
    const std::string edited = Read(dst_);
    ASSERT_GT(edited.size(), script.size());
    ASSERT_EQ(edited.substr(0, at), script.substr(0, at));
    ASSERT_EQ(edited.substr(edited.size() - (script.size() - at)), script.substr(at));
    const std::string block = edited.substr(at, edited.size() - script.size());
    for (const char *label : {"\t\"P_CHKREQ\")\n", "\t\"START   \")\n", "\t\"UPDT_PRE\")\n"}) {
        EXPECT_EQ(block.find(label) == 0, std::string(label) == "\t\"P_CHKREQ\")\n") << label;
        EXPECT_NE(block.find(label), std::string::npos) << label;
    }
    EXPECT_NE(block.find(std::string("\"$(") + kTool + " --status)\""), std::string::npos) << block;
    EXPECT_EQ(block.substr(block.size() - 5), "\t\t;;\n");

    const struct {
        const char *name;
        std::string source;
        std::string want;
    } cases[] = {
        {"already prepared: copied as it is", edited, edited},
        {"indented dispatch", "#!/bin/sh\nmain() {\n  case $1 in\n  esac\n}\n",
         "#!/bin/sh\nmain() {\n  case $1 in\n" + block + "  esac\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSource(c.source, 0750);
        ASSERT_EQ(UPDTHAEditScript(src_.c_str(), dst_.c_str(), kTool), 0);
        EXPECT_EQ(Read(dst_), c.want);
        struct stat st;
        ASSERT_EQ(lstat(dst_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(Read(src_), c.source);
    }
}

TEST_F(EditScriptTest, LinkAtTheTargetIsReplacedNotFollowed) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep\n";
    ASSERT_EQ(symlink(victim.c_str(), dst_.c_str()), 0);
    WriteSource(kScript);
    ASSERT_EQ(UPDTHAEditScript(src_.c_str(), dst_.c_str(), kTool), 0);
    EXPECT_EQ(Read(victim), "keep\n");
    struct stat st;
    ASSERT_EQ(lstat(dst_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(Read(dst_).find("\"UPDT_PRE\")"), std::string::npos);
}

TEST_F(EditScriptTest, RefusedInputsLeaveNoFile) {
    const struct {
        const char *name;
        const char *source;  // nullptr: no source file
        const char *tool;
    } cases[] = {
        {"missing source", nullptr, kTool},
        {"no dispatch", "#!/bin/sh\necho hello\n", kTool},
        {"dispatch line without newline", "#!/bin/sh\ncase $1 in", kTool},
        {"tool path with shell text", kScript, "/sbin/hactl;reboot"},
        {"tool path with a quote", kScript, "/sbin/ha\"ctl"},
        {"relative tool path", kScript, "hactl"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(src_.c_str());
        if (c.source) WriteSource(c.source);
        EXPECT_EQ(UPDTHAEditScript(src_.c_str(), dst_.c_str(), c.tool), -1);
        EXPECT_NE(access(dst_.c_str(), F_OK), 0);
        EXPECT_EQ(system(("test -z \"$(ls -A '" + dir_ + "/out')\"").c_str()), 0);
    }
    WriteSource(std::string(kUpdtHAScriptMax + 1, '#'));
    EXPECT_EQ(UPDTHAEditScript(src_.c_str(), dst_.c_str(), kTool), -1);
}

}  // namespace
