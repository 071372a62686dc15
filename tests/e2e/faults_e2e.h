/*
 * faults_e2e.h - fault injection through the whole upgrade: the real
 * updater in the simulated appliance (upgrade_e2e.h), with a tool made to
 * fail, hang or vanish, a flash fault, a full volume, or a power cut (every
 * process of the run killed) at a tool or at a chosen system call
 * (strace's syscall tampering), and the state the run leaves checked as a
 * whole: exit status and last progress record, flash and boot partition as
 * before or wholly new, staged payload, b@ckup, and no mount, temporary
 * file or process left behind.
 */
#ifndef TESTS_E2E_FAULTS_E2E_H
#define TESTS_E2E_FAULTS_E2E_H

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "updater_images.h"
#include "upgrade_e2e.h"

namespace faults_e2e {

constexpr char kProcsAfter[] = "/tmp/.procs.after";
/* The exit status the wrapper sees when strace's tracee was killed. */
constexpr int kKilledStatus = 128 + 9;

inline std::string HostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string Sanitize(const char *name) {
    std::string n;
    for (const char *p = name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

/* The system call the C library makes for name on this CPU: AArch64 has
 * none of the old path calls, only their *at forms (rename() is renameat
 * there). */
inline std::string NativeSyscall(const std::string &name) {
#ifndef __NR_rename
    if (name == "rename") return "renameat";
#endif
#ifndef __NR_open
    if (name == "open") return "openat";
#endif
#ifndef __NR_unlink
    if (name == "unlink") return "unlinkat";
#endif
    return name;
}

/* Kills the updater at the when-th call of a system call (strace -e inject). */
inline std::string KillAt(const std::string &name, int when) {
    const std::string syscall = NativeSyscall(name);
    return "/usr/bin/strace -qq -o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
           ":signal=KILL:when=" + std::to_string(when) + " ";
}

/* Traces a whole run of the updater: strace -o log -e trace=syscall (extra:
 * more strace options, each followed by a blank).  LeakSanitizer cannot
 * work under ptrace and would fail a sanitizer build's run at its exit, so
 * a traced run checks no leaks. */
inline std::string TraceCalls(const std::string &log, const std::string &syscall,
                              const std::string &extra = "") {
    return "ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -qq " + extra + "-o " + log +
           " -e trace=" + syscall + " ";
}

/* Where a tool really lives: on a merged-/usr system /bin is a link to
 * usr/bin, and a stub written under /bin would hide the whole directory. */
inline std::string ToolPath(const std::string &path) {
    size_t slash = path.rfind('/');
    char dir[PATH_MAX];
    if (slash == std::string::npos || realpath(path.substr(0, slash).c_str(), dir) == nullptr)
        return path;
    return std::string(dir) + path.substr(slash);
}

/* The tools WrapTools wraps, where it keeps the real ones and its state. */
inline const char *const kWrappedTools[] = {"cp",  "rm",   "mkdir", "mv",    "dd",
                                            "tar", "sync", "cksum", "mount", "umount"};
constexpr char kWrappedReal[] = "/usr/lib/fault-injection";
constexpr char kWrapState[] = "/run/fault-injection";

/* The power cut of a kill: SIGKILL to every process of the appliance but
 * the shell Go() runs the updater from and what runs beside it (PID 1, the
 * flash simulator, the progress recorder).  Those were all there before
 * that shell, and a run has a PID namespace of its own, so they are the
 * pids up to the shell's, saved in kShellPid; every pid above it is the
 * run's, whatever session or process group it is in and whoever its parent
 * is now.  The sweep goes again until nothing but the cutter is alive (a
 * process may fork while it runs); zombies are the reaper's.  Builtins
 * only: a wrapped tool may be the one that cuts. */
constexpr char kPowerCut[] = "/usr/lib/fault-injection/power-cut";
constexpr char kShellPid[] = "/run/fault-injection/shell";
constexpr char kPowerCutScript[] =
    "#!/bin/sh\n"
    "read top < /run/fault-injection/shell || exit 1\n"
    "i=0\n"
    "while [ $i -lt 10000 ]; do\n"
    "  i=$((i + 1)); left=0\n"
    "  for d in /proc/[0-9]*; do\n"
    "    p=${d#/proc/}\n"
    "    [ \"$p\" -gt \"$top\" ] && [ \"$p\" -ne $$ ] || continue\n"
    "    read -r st < \"$d/stat\" 2>/dev/null || continue\n"
    "    case \"${st##*) }\" in Z*|X*) continue;; esac\n"
    "    kill -KILL \"$p\" 2>/dev/null && left=1\n"
    "  done\n"
    "  [ $left -eq 1 ] || exit 0\n"
    "done\n"
    "exit 1\n";

class FaultRig : public upgrade_e2e::Rig {
public:
    /* A recording stub, or no tool at all, at the tool's real place. */
    void StubTool(const std::string &path, int exitCode, const std::string &extraShell = "") {
        box_.Stub(ToolPath(path), "", exitCode, extraShell);
    }
    void RemoveTool(const std::string &path) { box_.RemoveFile(ToolPath(path)); }
    /* The real tool at path, still reachable as path.real once a stub
     * replaces it. */
    void KeepReal(const std::string &path) {
        box_.WriteFile(ToolPath(path) + ".real", HostFile(path), 0755);
    }
    /* A stub that waits a little, then runs the real tool. */
    void Hang(const std::string &path) {
        KeepReal(path);
        StubTool(path, 0, "sleep 0.3; exec " + path + ".real \"$@\"");
    }
    /* A stub that cuts the power (kPowerCut) when its arguments match the
     * shell pattern, and otherwise runs the real tool. */
    void KillWhen(const std::string &path, const std::string &pattern) {
        KeepReal(path);
        StubTool(path, 0,
                 "case \"$*\" in " + pattern + ") exec " + kPowerCut +
                     ";; esac\n"
                     "exec " +
                     path + ".real \"$@\"");
    }

    /* Wraps the tools of kWrappedTools in /usr/bin: each call is journaled
     * in kWrapState/journal; the call-th call of killTool cuts the power
     * (kPowerCut), the tool itself last; every other call runs the real
     * tool.  Shell builtins only, so a wrapper needs none of the
     * tools it wraps.  An empty killTool kills nothing. */
    void WrapTools(const std::string &killTool = "", int call = 0) {
        for (const char *tool : kWrappedTools) {
            std::string real = std::string(kWrappedReal) + "/" + tool;
            box_.WriteFile(real, HostFile(std::string("/usr/bin/") + tool), 0755);
            std::string script =
                "#!/bin/sh\n"
                "s=" +
                std::string(kWrapState) +
                "\n"
                "c=0; [ -r $s/" +
                tool + ".count ] && read c < $s/" + tool +
                ".count\n"
                "c=$((c + 1)); echo $c > $s/" +
                tool +
                ".count\n"
                "echo \"" +
                tool + " $c\" >> $s/journal\n";
            if (tool == killTool) {
                script += "if [ $c -eq " + std::to_string(call) +
                          " ]; then echo killed >> $s/journal; exec " + kPowerCut + "; fi\n";
            }
            script += "exec " + real + " \"$@\"\n";
            box_.WriteFile(std::string("/usr/bin/") + tool, script, 0755);
        }
        box_.MakeDir(kWrapState);
        wrapped_ = true;
    }
    std::string WrapJournal() const { return box_.ReadFile(std::string(kWrapState) + "/journal"); }
    bool wrapped_ = false;

    /* Installs the patch (unless reinstall is false and one was installed)
     * and runs the updater, prefixed by prefix (e.g. KillAt()).  After the
     * updater has ended the wrapper saves the mounts and the processes
     * still alive in the appliance. */
    appliance::RunResult Go(const appliance::PatchContents &patch,
                            const std::vector<std::string> &args = {},
                            const std::string &prefix = "", bool reinstall = true) {
        patch_ = patch;
        if (reinstall) {
            EXPECT_TRUE(box_.InstallPatch(patch, upgrade_e2e::kPatchDir));
        }
        box_.MakeDir(kWrapState);
        box_.WriteFile(kPowerCut, kPowerCutScript, 0755);
        std::string line = "echo $$ > " + std::string(kShellPid) + "; " + before_run_ + prefix +
                           upgrade_e2e::kUpdater;
        for (const auto &a : args) line += " '" + a + "'";
        /* Killed: strace kills only its tracee, the shell cuts the rest at
         * once.  At the calls the tests stop it at (its own flash ioctls
         * and writes, its renames) no child of the updater runs: it waits
         * for each tool it starts. */
        line += "; rc=$?; [ $rc -ne " + std::to_string(kKilledStatus) + " ] || " + kPowerCut +
                "; " + after_run_ + "cat /proc/mounts > " + std::string(upgrade_e2e::kMountsAfter) +
                /* Whatever the run started must be gone: give a process that
                 * is just ending a moment, then list the others. */
                "; i=0; while :; do"
                " for d in /proc/[0-9]*; do p=${d#/proc/}; [ \"$p\" -le \"$$\" ] && continue;"
                " c=; read -r c < \"$d/comm\" 2>/dev/null; echo \"$p $c\"; done > " +
                kProcsAfter + "; [ -s " + kProcsAfter +
                " ] || break; i=$((i+1));"
                " [ $i -ge 50 ] && break; sleep 0.02; done; exit $rc";
        appliance::RunOptions opts;
        opts.recordProgress = true;
        opts.timeoutSeconds = timeoutSeconds_;
        opts.tmpBytes = tmpBytes_;
        auto r = box_.Run({"/bin/sh", "-c", line}, opts);
        history_ = box_.ProgressHistory();
        syslog_.clear();
        for (const auto &l : box_.Syslog()) syslog_.push_back(l.text);
        return r;
    }

    /* Makes a kill row's first run stop: the model, the patch, a prefix for
     * the updater's command line (KillAt(), TraceCalls()). */
    using KillSetup = void (*)(FaultRig &rig, appliance::PatchContents &patch, std::string &prefix);
    /* The first run of a kill row: setup's patch and prefix, and args, on a
     * booted appliance whose chip before that run is *chipBefore; the run
     * must have been killed, not have timed out or ended. */
    void RunKilled(KillSetup setup, appliance::PatchContents &patch, appliance::RunResult *r,
                   std::string *chipBefore, const std::vector<std::string> &args = {}) {
        timeoutSeconds_ = 120;
        std::string prefix;
        setup(*this, patch, prefix);
        ASSERT_NO_FATAL_FAILURE(Boot());
        *chipBefore = box_.ChipBytes();
        *r = Go(patch, args, prefix);
        ASSERT_TRUE(r->setupError.empty()) << r->setupError;
        ASSERT_FALSE(r->timedOut) << Dump();
        ASSERT_EQ(r->exitStatus, kKilledStatus) << r->err << Dump();
    }

    /* Leaves only free bytes free on /volume1 when the updater starts. */
    void FillVolume(unsigned long long free) {
        before_run_ =
            "/usr/bin/fallocate -l $(( $(stat -f -c %a /volume1) * $(stat -f -c %S /volume1) - " +
            std::to_string(free) + " )) /volume1/.filler || exit 99; ";
    }

    /* A /tmp of 1 MiB, full when the updater starts. */
    void FillTmp() {
        tmpBytes_ = 1 << 20;
        before_run_ +=
            "/usr/bin/fallocate -l $(( $(stat -f -c %a /tmp) * $(stat -f -c %S /tmp) )) "
            "/tmp/.filler"
            " || exit 99; ";
        after_run_ = "rm -f /tmp/.filler; "; /* room for what the wrapper saves */
    }

    std::string before_run_; /* shell run before the updater */
    std::string after_run_;  /* and after it */
    uint64_t tmpBytes_ = 0;  /* RunOptions::tmpBytes */
    int timeoutSeconds_ = 60;

    /* The eMMC boot partition holds the new images (true) or the old ones. */
    void ExpectBootPartition(bool updated) const {
        if (oldBoot_.empty()) return;
        for (const UPDT_IMAGE &row : kImageCatalogue) {
            if (!UPDTBootImage(row)) continue;
            const std::string boot = row.bootName;
            SCOPED_TRACE("/dev/sda4:/" + boot);
            std::string now = box_.ReadFile("/dev/sda4:/" + boot);
            EXPECT_TRUE(now == (updated ? patch_.images.at(row.patchFile) : oldBoot_.at(boot)));
        }
    }

    /* Nothing of the run is left: no mount at /tmpRoot or /tmp/bootmnt, no
     * process, no temporary file in /tmp, on the volume, the root partition
     * or the boot partition. */
    void ExpectNothingLeft(const char *mountLeft = nullptr) const {
        if (mountLeft == nullptr) {
            ExpectNoMountsLeft();
        } else {
            std::string mounts = box_.ReadFile(upgrade_e2e::kMountsAfter);
            EXPECT_NE(mounts.find(std::string(" ") + mountLeft + " "), std::string::npos) << mounts;
        }
        EXPECT_EQ(box_.ReadFile(kProcsAfter), "") << "processes left";
        ExpectNoTemporaryFiles();
    }
    void ExpectNoTemporaryFiles() const {
        const std::set<std::string> allowed = {"update.progress", "update.message", ".mounts.after",
                                               ".procs.after", "bootmnt"};
        for (const auto &n : box_.ListDir("/tmp")) {
            EXPECT_TRUE(allowed.count(n)) << "/tmp/" << n << " left";
        }
        EXPECT_TRUE(box_.ListDir("/tmp/bootmnt").empty()) << "files under /tmp/bootmnt";
        for (const auto &n : box_.ListDir("/volume1")) {
            EXPECT_EQ(n.find(".staging."), std::string::npos) << "/volume1/" << n << " left";
        }
        for (const char *dir : {"/dev/md0:/.vorl/patch", "/dev/sda4:/"}) {
            if (std::string(dir) == "/dev/sda4:/" && oldBoot_.empty()) continue;
            for (const auto &n : box_.ListDir(dir)) {
                EXPECT_NE(n.rfind(".checksum.vorl.", 0), 0u) << dir << n << " left";
            }
        }
    }

    /* The last progress record in the file is a whole record, the one the
     * recorder saw written last. */
    void ExpectWholeRecord() const {
        std::string rec = appliance::ProgressRecord(box_.Progress());
        EXPECT_EQ(rec, Last()) << Dump();
        ASSERT_GE(rec.size(), 3u);
        EXPECT_NE(std::string("APCRS").find(rec[0]), std::string::npos) << rec;
        EXPECT_EQ(rec[1], ':') << rec;
        EXPECT_NE(box_.Progress().find(rec + ":"), std::string::npos) << box_.Progress();
    }
};

enum class Flash {
    Before,     /* flash and boot partition as before the run */
    New,        /* wholly the new images */
    Unrestored, /* a rollback that could not finish: b@ckup keeps the old partitions */
};

/* One fault and the outcome the program must reach. */
struct Case {
    const char *name;
    void (*setup)(FaultRig &rig, appliance::PatchContents &patch, std::vector<std::string> &args);
    const char *wantLast; /* last progress record: phase letter and negated result */
    Flash flash;
    bool backupLeft;                 /* b@ckup in the patch directory afterwards */
    const char *wantLog;             /* a line the run must log ("" for none) */
    const char *mountLeft = nullptr; /* a mount the failed tool could not undo */
    bool bootLoaderKept = false;     /* a successful run that leaves RedBoot as it was */
};

inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

/* Runs one case and checks the whole outcome. */
inline void RunCase(FaultRig &rig, const Case &c) {
    appliance::PatchContents patch;
    std::vector<std::string> args;
    c.setup(rig, patch, args);
    ASSERT_NO_FATAL_FAILURE(rig.Boot());
    auto r = rig.Go(patch, args);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    ASSERT_FALSE(r.timedOut) << rig.Dump();
    int code = -std::stoi(std::string(c.wantLast).substr(2));
    EXPECT_EQ(r.exitStatus, code) << r.err << rig.Dump();
    EXPECT_EQ(rig.Last(), c.wantLast) << rig.Dump();
    rig.ExpectWholeRecord();
    rig.ExpectProgressForward();
    if (*c.wantLog) {
        EXPECT_TRUE(rig.Logged(c.wantLog)) << c.wantLog << "\n" << rig.Dump();
    }
    if (c.flash == Flash::Unrestored) {
        /* Whatever the flash holds now, the saved partitions stay for the
         * operator. */
        for (const char *part : {"zImage", "rd.gz", "vendor"}) {
            SCOPED_TRACE(part);
            EXPECT_TRUE(rig.box_.ReadFile(std::string("/volume1/upd@te/b@ckup/mtd_") + part) ==
                        rig.before_.at(part));
        }
    } else {
        rig.ExpectFlash(c.flash == Flash::New);
        rig.ExpectBootPartition(c.flash == Flash::New);
        if (patch.images.count("RedBoot.msys")) {
            std::string now = rig.box_.PartitionBytes("RedBoot");
            const std::string &old = rig.before_.at("RedBoot");
            EXPECT_TRUE(now ==
                        (c.flash == Flash::New && !c.bootLoaderKept
                             ? upgrade_e2e::Written(patch.images.at("RedBoot.msys"), old.size())
                             : old))
                << "RedBoot";
        }
    }
    auto has = [&args](const char *a) {
        return std::find(args.begin(), args.end(), a) != args.end();
    };
    rig.ExpectStaged(code == 0 && !has("-g"), has("-x"));
    EXPECT_EQ(rig.box_.Exists("/volume1/upd@te/b@ckup"), c.backupLeft) << rig.Dump();
    if (code != 0) {
        EXPECT_FALSE(rig.Logged("Congratulations!!")) << rig.Dump();
        EXPECT_TRUE(
            rig.Logged("Failed to accomplish the update! (errno = " + std::to_string(code) + ")"))
            << rig.Dump();
    } else {
        EXPECT_TRUE(rig.Logged("Congratulations!!")) << rig.Dump();
    }
    rig.ExpectNothingLeft(c.mountLeft);
}

/* A table of rows of type Row, each run on a rig of its own. */
template <typename Row>
class RowRig : public ::testing::TestWithParam<Row>, public FaultRig {
protected:
    using FaultRig::Go;
};

using Faults = RowRig<Case>;

}  // namespace faults_e2e

#define FAULTS_INSTANTIATE(suite, table)                                                   \
    INSTANTIATE_TEST_SUITE_P(Table, suite, ::testing::ValuesIn(table),                     \
                             [](const ::testing::TestParamInfo<faults_e2e::Case> &param) { \
                                 return faults_e2e::Sanitize(param.param.name);            \
                             })

#endif
