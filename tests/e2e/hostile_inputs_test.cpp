/* Hostile inputs through the whole upgrade, the real updater in the
 * simulated appliance: shell metacharacters, spaces, newlines and leading
 * dashes in every name that reaches a command (patch file names, checksum
 * entries, -v, -r, -l), links and FIFOs planted at the paths the updater
 * writes under /tmp, a VERSION and checksum.vorl of several megabytes or
 * without their final newline, sizes and build numbers that overflow.
 *
 * Every metacharacter payload calls `pwned`, a tool on the PATH that
 * leaves /tmp/PWNED: no run may leave it, write /etc/victim, crash, hang,
 * or (where the input is wrong) report success. */
#include "faults_e2e.h"

#include <functional>

namespace {

using faults_e2e::FaultRig;
using Args = std::vector<std::string>;
using Patch = appliance::PatchContents;

constexpr char kCanary[] = "/tmp/PWNED";
constexpr char kVictim[] = "/etc/victim";
constexpr char kPrecious[] = "precious\n";

/* Names a shell would run something for, or split, or take for an option.
 * No single quote: the wrapper line quotes arguments with it. */
const char *const kPayloads[] = {";pwned;", "$(pwned)",  "`pwned`",  "|pwned",
                                 "&pwned&", "a b pwned", "a\npwned", "-pwned"};

struct Case {
    std::string name;
    std::function<void(FaultRig &, Patch &, Args &)> setup;
    bool mayPass; /* the input is odd but harmless: success is allowed */
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> BuildCases() {
    std::vector<Case> cases;
    /* Files in the patch directory with such names: the staging and the
     * System-Migration copy take the directory as a whole. */
    cases.push_back({"patch file names",
                     [](FaultRig &, Patch &p, Args &) {
                         for (const char *n : kPayloads) {
                             std::string name = std::string("img") + n;
                             p.extraFiles[name] = "hostile\n";
                             p.extraFiles[n] = "hostile\n";
                         }
                     },
                     true});
    /* checksum.vorl where the boot images are copied (the eMMC-boot
     * model): only the lines naming an image, matched by their exact name,
     * are taken; the others are left alone. */
    cases.push_back({"checksum entries without files",
                     [](FaultRig &r, Patch &p, Args &) {
                         r.Emmc();
                         for (const char *n : kPayloads) {
                             if (strchr(n, '\n') != nullptr) continue;
                             p.checksumOverrides[std::string("x") + n] = std::string("1 2 x") + n;
                         }
                     },
                     true});
    /* -v names the volume of the patch: a wrong one fails.  A small
     * update (-r) writes the flash only, so its volume is not looked at. */
    for (const char *opt : {"-v", "-r"}) {
        bool small = std::string(opt) == "-r";
        for (const char *n : kPayloads) {
            cases.push_back({std::string(opt) + " " + n,
                             [opt, n](FaultRig &, Patch &, Args &a) {
                                 a = {opt, std::string("/volume1/") + n};
                             },
                             small});
        }
        cases.push_back({std::string(opt) + " leading dash",
                         [opt](FaultRig &, Patch &, Args &a) {
                             a = {opt, "--pwned"};
                         },
                         small});
    }
    /* A language code is only a directory name: an unknown one falls back. */
    for (const char *n : kPayloads) {
        cases.push_back({std::string("-l ") + n,
                         [n](FaultRig &, Patch &, Args &a) {
                             a = {"-l", std::string("enu") + n};
                         },
                         true});
    }
    /* Links to /etc/victim and FIFOs at every path the run creates or
     * writes under /tmp (the progress file has its own test). */
    const char *const tmpPaths[] = {
        "/tmp/update.message",   "/tmp/customized_reason", "/tmp/imgbuff.tmp", "/tmp/.@DDPGDUMP.sh",
        "/tmp/ha/handle_ais.sh", "/tmp/.ha.not.running",   "/tmp/bootmnt"};
    for (const char *path : tmpPaths) {
        std::string p = path;
        bool emmc = p == "/tmp/bootmnt";
        cases.push_back({"link at " + p,
                         [p, emmc](FaultRig &r, Patch &, Args &) {
                             if (emmc) r.Emmc();
                             if (p == "/tmp/bootmnt") {
                                 r.box_.MakeDir("/etc/victimdir");
                                 r.box_.Symlink("/etc/victimdir", p);
                             } else {
                                 r.box_.Symlink(kVictim, p);
                             }
                         },
                         true});
        if (emmc) continue;
        cases.push_back({"fifo at " + p,
                         [p](FaultRig &r, Patch &, Args &) {
                             r.before_run_ = "mkdir -p /tmp/ha && mkfifo '" + p + "' || exit 99; ";
                         },
                         true});
    }
    /* Big tables and tables without their final newline. */
    cases.push_back({"VERSION of 4 MiB",
                     [](FaultRig &, Patch &p, Args &) {
                         p.versionOverrides.push_back({"padding", std::string(4 << 20, 'A')});
                     },
                     true});
    cases.push_back({"checksum.vorl of 4 MiB",
                     [](FaultRig &r, Patch &p, Args &) {
                         r.Emmc();
                         p.checksumOverrides["padding"] = std::string(4 << 20, 'A');
                     },
                     true});
    for (const char *file : {"VERSION", "checksum.vorl"}) {
        cases.push_back({std::string(file) + " without final newline",
                         [file](FaultRig &r, Patch &, Args &) {
                             r.before_run_ =
                                 std::string("/usr/bin/truncate -s -1 /volume1/upd@te/") + file +
                                 " || exit 99; ";
                         },
                         true});
    }
    /* Numbers past every integer type: a build number or a system size
     * that cannot be, and sizes this system does not check (the package
     * room is checked only on older systems). */
    const struct {
        const char *key;
        bool mayPass;
    } numbers[] = {{"buildnumber", false},
                   {"extractsize", false},
                   {"packageextractsize", true},
                   {"indexdbextractsize", true},
                   {"vorlhdpackimgextractsize", true}};
    for (const auto &num : numbers) {
        const char *key = num.key;
        cases.push_back({std::string(key) + " overflows",
                         [key](FaultRig &, Patch &p, Args &) {
                             p.versionOverrides.push_back({key, "184467440737095516170000"});
                         },
                         num.mayPass});
    }
    cases.push_back({"checksum size overflows",
                     [](FaultRig &r, Patch &p, Args &) {
                         r.Emmc();
                         p.checksumOverrides["vendor"] = "1 184467440737095516170000 vendor";
                     },
                     false});
    return cases;
}

const std::vector<Case> kCases = BuildCases();

class HostileInputs : public ::testing::TestWithParam<Case>, public FaultRig {
protected:
    using FaultRig::Go;
};

TEST_P(HostileInputs, RunNothingWriteNothingOutsideAndNeverPassWrongInput) {
    APPLIANCE_REQUIRE_FLASH();
    const Case &c = GetParam();
    Patch patch;
    Args args;
    c.setup(*this, patch, args);
    box_.WriteFile(kVictim, kPrecious);
    box_.Stub(faults_e2e::ToolPath("/usr/bin/pwned"), "", 0, "echo x > /tmp/PWNED");
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Go(patch, args);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_FALSE(r.timedOut) << Dump();
    ASSERT_NE(r.exitStatus, 99) << "the hostile input could not be planted";
    EXPECT_FALSE(box_.Exists(kCanary)) << "a payload ran\n" << Dump();
    EXPECT_EQ(box_.ReadFile(kVictim), kPrecious);
    if (box_.Exists("/etc/victimdir")) {
        EXPECT_TRUE(box_.ListDir("/etc/victimdir").empty()) << "written through /tmp/bootmnt";
    }
    /* An exit status of 128 and more is a signal: a crash. */
    EXPECT_LT(r.exitStatus, 128) << r.err << Dump();
    if (!c.mayPass) {
        EXPECT_NE(r.exitStatus, 0) << Dump();
        EXPECT_FALSE(Logged("Congratulations!!")) << Dump();
    }
    if (r.exitStatus == 0) {
        ExpectFlash(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             return faults_e2e::Sanitize(param.param.name.c_str()) + "_" +
                                    std::to_string(param.index);
                         });

}  // namespace
