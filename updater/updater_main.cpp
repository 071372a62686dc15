/*
 * updater_main.cpp - start-up, the command line and the run modes: the
 * full upgrade, the hooks, the eligibility check, the recovery-copy check
 * (-a) and the installer's version check of the system on disk (-d).
 */
#include "updater_main.h"

#include <errno.h>
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "updater_hook.h"
#include "updater_modes.h"
#include "updater_mount.h"
#include "updater_platform.h"
#include "updater_progress.h"
#include "updater_result.h"
#include "updater_run_lock.h"
#include "updater_settings.h"
#include "updater_system_facts.h"
#include "updater_version.h"
#include "vlibc_build.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

namespace {

constexpr char kSyslogIdent[] = "updater";
constexpr char kDisableNcqScript[] = "/usr/vorl/etc/rc.d/J30DisableNCQ.sh";
constexpr char kDefaultLanguage[] = "enu";
constexpr char kDefaultVolume[] = "/volume1";
constexpr char kEmmcGroupVolume[] = "/tmp";
constexpr char kRecoveryDirFormat[] = "%s/.vorl/patch";
constexpr size_t kRecoveryDirSize = kRecoveryRootSize + sizeof("/.vorl/patch");
constexpr int kLongVersion = 256; /* past every option letter */
constexpr option kLongOptions[] = {
    {"version", no_argument, nullptr, kLongVersion},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *kUsageLines[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VorlUpgrade.tar, default to mv hda1.tgz to VorlUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
};

/* A language code names a folder under the patch's texts/. */
bool LanguageAcceptable(const char *code) { return strchr(code, '/') == nullptr && code[0] != '.'; }

int InvalidOption(int letter) {
    VLOG_ERR("updater: invalid option [%c]", letter);
    return kOptionsInvalid;
}

/* ---- modes ---------------------------------------------------------------- */

/* The run's system facts, read once at start-up; every mode gets them. */
using ModeAction = int (*)(const UPDT_SYSTEM_FACTS &facts, char **argv);

/* -d: the installed system on the root partition against the patch in
 * <volume>/upd@te, both read in the installer's terms. */
int RunDiskVersionCheck(const UPDT_SYSTEM_FACTS &facts, char **) {
    if (!facts.installer) {
        VLOG_ERR("Bad parameters: is network install: %d", 0);
        return -1;
    }
    int result = 0;
    RootMount root(facts);
    if (!root.Mount()) {
        result = kResultRootMount;
    } else {
        UPDT_SYS_VERSION system;
        UPDT_PATCH_VERSION patch;
        int errorNumber = 0;
        /* The volume path holds at most 31 characters, so this fits. */
        char patchDir[kPatchDirSize];
        (void)snprintf(patchDir, sizeof(patchDir), kPatchDirFormat, gUpdt.volumePath);
        if (UPDTGetSysVersion(kRootMountPoint, &system, &errorNumber) != 0) {
            /* No readable system on the disk: nothing to protect. */
            result = 0;
        } else if (UPDTGetPatchVersion(patchDir, &patch, &errorNumber) != 0 ||
                   UPDTCheckUpgradePath(&system, &patch, true, false, &errorNumber) != 0) {
            result = errorNumber;
        }
    }
    return result;
}

/* -a: the System-Migration copy of the boot images under the given root. */
int RunRecoveryCheck(const UPDT_SYSTEM_FACTS &, char **) {
    char dir[kRecoveryDirSize];
    int n = snprintf(dir, sizeof(dir), kRecoveryDirFormat, gUpdt.recoveryRoot);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(dir) || cksum_check_dir(dir) != 0) {
        VLOG_ERR("fail to verify recover patch at %s", dir);
        return -1;
    }
    return 0;
}

int RunEligibility(const UPDT_SYSTEM_FACTS &, char **) { return UPDTCheckUpgradeEligibility(); }

int RunPreHooks(const UPDT_SYSTEM_FACTS &facts, char **) {
    return UPDTHookRun(facts, kUpdtHookTypePre);
}

int RunPostHooks(const UPDT_SYSTEM_FACTS &facts, char **) {
    return UPDTHookRun(facts, kUpdtHookTypePost);
}

int RunUpgrade(const UPDT_SYSTEM_FACTS &facts, char **argv) {
    return UPDTUpgrade(facts, argv != nullptr ? argv[0] : nullptr);
}

bool DiskCheckChosen(const UPDT_SYSTEM_FACTS &) { return gUpdt.diskVersionCheck; }
bool RecoveryCheckChosen(const UPDT_SYSTEM_FACTS &) { return gUpdt.recoveryCheck; }
bool EligibilityChosen(const UPDT_SYSTEM_FACTS &facts) {
    return !facts.installer && gUpdt.eligibility;
}
bool PreHooksChosen(const UPDT_SYSTEM_FACTS &facts) {
    return !facts.installer && gUpdt.hook == HookKind::Pre;
}
bool PostHooksChosen(const UPDT_SYSTEM_FACTS &facts) {
    return !facts.installer && gUpdt.hook == HookKind::Post;
}
bool Always(const UPDT_SYSTEM_FACTS &) { return true; }

/* The modes in the order they are chosen; the first whose test holds runs.
 * An exclusive mode runs only under the run lock; the others only read. */
struct ModeRow {
    bool (*chosen)(const UPDT_SYSTEM_FACTS &facts);
    ModeAction run;
    bool exclusive;
};
constexpr ModeRow kModes[] = {
    {DiskCheckChosen, RunDiskVersionCheck, false}, {RecoveryCheckChosen, RunRecoveryCheck, false},
    {EligibilityChosen, RunEligibility, false},    {PreHooksChosen, RunPreHooks, true},
    {PostHooksChosen, RunPostHooks, true},         {Always, RunUpgrade, true},
};

/* The installer environment disables NCQ before any mode runs. */
void PrepareEnvironment(const UPDT_SYSTEM_FACTS &facts) {
    if (facts.installer && UPDTPathExists(kDisableNcqScript) &&
        VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, kDisableNcqScript, nullptr) == 0) {
        VLOG_ERR("Disable NCQ done");
    }
}

}  // namespace

int UPDTParseOptions(int argc, char **argv, bool emmcBoot, UpdaterSettings *settings) {
    if (settings == nullptr) return kOptionsInvalid;
    UpdaterSettings &s = *settings;
    int c;
    while ((c = getopt_long(argc, argv, kOptionString, kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'h':
                return kOptionsUsage;
            case kLongVersion:
                return kOptionsVersion;
            case 'g':
                s.groupUpdate = true;
                if (emmcBoot)
                    vlibc::CopyString(s.volumePath, sizeof(s.volumePath), kEmmcGroupVolume);
                break;
            case 'v':
                vlibc::CopyString(s.volumePath, sizeof(s.volumePath), optarg);
                break;
            case 'x':
                s.decompress = true;
                break;
            case 's':
                s.finalLetterS = true;
                break;
            case 'p':
                s.eligibility = true;
                vlibc::CopyString(s.programPath, sizeof(s.programPath),
                                  (argc > 0 && argv[0] != nullptr) ? argv[0] : "");
                break;
            case 'i':
                s.smallUpdateMigration = true;
                break;
            case 'r':
                s.smallUpdate = true;
                vlibc::CopyString(s.volumePath, sizeof(s.volumePath), optarg);
                break;
            case 'd':
                s.diskVersionCheck = true;
                vlibc::CopyString(s.volumePath, sizeof(s.volumePath), optarg);
                break;
            case 'a':
                s.recoveryCheck = true;
                vlibc::CopyString(s.recoveryRoot, sizeof(s.recoveryRoot), optarg);
                break;
            case 'k':
                if (strcmp(optarg, "pre") == 0) {
                    s.hook = HookKind::Pre;
                } else if (strcmp(optarg, "post") == 0) {
                    if (s.hook != HookKind::Pre) s.hook = HookKind::Post; /* pre wins */
                } else {
                    VLOG_ERR("updater: invalid option for -k [pre/post]");
                    return kOptionsInvalid;
                }
                break;
            case 'l':
                if (optarg[0] == '\0') break; /* keep what we have */
                if (!LanguageAcceptable(optarg)) {
                    VLOG_ERR("refuse language code [%s], keep [%s]", optarg, s.language);
                    break;
                }
                vlibc::CopyString(s.language, sizeof(s.language), optarg);
                break;
            default:
                /* '?' for an unknown option or a missing argument, else -f or
                 * -b: the log readers expect the parser's own answer. */
                return InvalidOption(c);
        }
    }
    return kOptionsOk;
}

void UPDTPrintUsage(FILE *out, const char *program) {
    char name[kProgramPathSize];
    vlibc::CopyString(name, sizeof(name), program != nullptr ? program : "updater");
    fprintf(out, "%s: upgrades the %s system from an unpacked patch\n", basename(name), "NXM");
    for (const char *line : kUsageLines) fprintf(out, "%s\n", line);
}

int UPDTMain(int argc, char **argv) {
    openlog(kSyslogIdent, LOG_PID, LOG_USER);
    /* Children must not think they hold the parent's lock files. */
    (void)VLIBCProcForkHandlerInit();

    UPDT_SYSTEM_FACTS facts;
    UPDTSystemFactsRead(UPDTRunningSystemSource(), &facts);
    VLOG_ERR("Start of the updater...");
    UPDTLog("Start of the update...");
    vlibc::CopyString(gUpdt.language, sizeof(gUpdt.language), kDefaultLanguage);
    vlibc::CopyString(gUpdt.volumePath, sizeof(gUpdt.volumePath), kDefaultVolume);

    int parsed = UPDTParseOptions(argc, argv, facts.emmcBoot, &gUpdt);
    if (parsed == kOptionsUsage) {
        UPDTPrintUsage(stdout, argc > 0 ? argv[0] : nullptr);
        return 0;
    }
    if (parsed == kOptionsVersion) {
        printf("updater (%s)\n", VLIBCBuildVersion());
        return 0;
    }
    if (parsed != kOptionsOk) {
        (void)UPDTSetProgress('A', kOptionErrorProgress);
        return -1;
    }

    for (const ModeRow &mode : kModes) {
        if (!mode.chosen(facts)) continue;
        /* Held until the process ends, so also across the end of the run. */
        vlibc::UniqueFd runLock;
        if (mode.exclusive) {
            runLock.reset(UPDTTakeRunLock(kRunLockFile));
            if (!runLock) return kResultRunLocked; /* logged */
        }
        PrepareEnvironment(facts);
        return mode.run(facts, argv);
    }
    return 0; /* not reached: the last row always runs */
}
