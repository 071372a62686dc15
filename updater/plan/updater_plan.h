/*
 * updater_plan.h - what a full upgrade would do with a patch directory,
 * worked out with the upgrade's own analysis, flash plan and checks and
 * without changing anything: no write to the flash or to the system's
 * files, no request to the flash driver that changes a partition, no tool
 * of the patch run.
 *
 * The flash is either the live one (the MTD partitions and the FIS
 * directory of the appliance, opened read-only) or a flash image file with
 * its FIS directory, for a build host.
 */
#ifndef UPDATER_PLAN_H
#define UPDATER_PLAN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "updater_eligibility.h"
#include "updater_precheck.h"
#include "updater_flash.h"
#include "updater_platform.h"
#include "updater_program_check.h"
#include "updater_upgrade_payload.h"
#include "updater_version.h"
#include "vorlcksum.h"

/* Exit statuses of the tool itself (no result code of the upgrade uses
 * them). */
inline constexpr int kPlanExitUsage = 64;
inline constexpr int kPlanExitFailed = 70;
/* The patch's own updater cannot be run on the target machine: the status a
 * shell gives a command it found but cannot execute. */
inline constexpr int kPlanExitCannotRun = 126;

struct UPDT_PLAN_INPUT {
    std::string patchDir;
    std::string systemVersion = kSystemVersionFile;
    std::string systemInfo = kPlatformInfoFile;
    std::string volume = "/volume1";   /* -v */
    bool groupUpdate = false;          /* -g */
    bool smallUpdate = false;          /* -r */
    bool smallUpdateMigration = false; /* -i */
    bool decompress = false;           /* -x */
    std::string language = "enu";      /* -l: the eligibility check's texts */
    /* The target of the patch's updater: the running machine on the
     * appliance, else aarch64; and the root its libraries are looked up in
     * ("/" on the appliance, none on a build host without --sysroot). */
    std::string machine;
    std::string sysroot;
    /* A flash image (build host) instead of the live flash. */
    std::string flashImage;
    uint32_t eraseSize = 0x10000;
    int64_t fisOffset = -1; /* -1: found in the image */
};

/* One step of the upgrade that can end the run, in the order of the run. */
struct UPDT_PLAN_STEP {
    std::string name; /* short key: "analysis", "flash-map", ... */
    char phase = 'A'; /* phase letter the failure is reported with */
    int result = 0;   /* result code when it fails */
    enum State { Pass, Fail, Skipped, NotChecked } state = Pass;
    bool beforeErase = true; /* a failure here comes before the first erase */
    std::string detail;
    std::string change; /* what to change in the patch, where the check knows it */
};

/* One image of the patch against checksum.vorl. */
struct UPDT_PLAN_CKSUM {
    std::string file;
    bool present = false;
    int verdict = 1; /* cksum_check_file: 0 match, 1 not listed, -1 fault */
    VORL_CKSUM_FILE state{};
};

/* One record of the flash plan, before and after the resizing. */
struct UPDT_PLAN_PART {
    PATCH_INFO rec{};      /* as the write would take it */
    uint32_t oldStart = 0; /* the FIS entry now */
    uint32_t oldSize = 0;
    uint32_t oldDataLength = 0;
    bool imagePresent = false;
    bool moved = false;
    bool resized = false;
    uint64_t blocksErased = 0;
    uint64_t blocksWritten = 0;
};

/* One name that staging would put on the volume, and what the plan found
 * of it. */
struct UPDT_PLAN_STAGE_NAME {
    UPDT_STAGE_NAME name{};
    bool present = false;
    bool sameFileSystem = false;
    int64_t bytes = -1; /* room it takes on the volume, -1 unknown */
};

/* One row of a hook table the upgrade service runs around the upgrade
 * (updater -k pre before it, -k post after it). */
struct UPDT_PLAN_HOOK {
    const char *type = "pre"; /* "pre" or "post" */
    int row = 0;              /* from 1, in the table's order */
    std::string action;
    uint32_t version = 0; /* 0: on every build, else on builds up to it */
    bool hard = false;    /* a failure stops a pre-hook run */
    bool runs = false;    /* against the system's build number */
};

struct UPDT_PLAN {
    /* Inputs as understood. */
    std::string patchDir;
    bool liveFlash = true;
    /* The system planned for, read from the files given (the installer
     * environment only on the appliance's own flash). */
    UPDT_SYSTEM_FACTS facts;

    /* What updater -p would answer (on the appliance only: it asks the
     * running system). */
    bool eligibilityChecked = false;
    UPDT_ELIGIBILITY_ANSWER eligibility;

    /* The rows of the hook tables, against the system's build number. */
    uint32_t hookBuild = 0;
    std::vector<UPDT_PLAN_HOOK> hooks;

    UPDT_ANALYSIS analysis;
    bool analysisRun = false;
    bool smallUpdate = false;

    std::vector<UPDT_PLAN_CKSUM> checksums;

    /* Flash. */
    bool flashSkipped = false; /* noflashupdate */
    bool flashPlanned = false;
    std::string fisDevice;
    uint32_t eraseBlock = 0;
    uint32_t flashSize = 0;
    std::vector<VORL_FIS_ENTRY> entries;
    std::vector<UPDT_PLAN_PART> parts;
    bool resizeNeeded = false;
    bool keptBackup = false; /* b@ckup of an interrupted write is kept */
    uint64_t bytesBackedUp = 0;
    uint64_t backupRoom = 0; /* free on the patch directory's file system */
    uint64_t bytesWritten = 0;
    uint64_t blocksErased = 0;
    uint64_t blocksWritten = 0;
    int partitionsWritten = 0;
    int partitionsMoved = 0;
    int partitionsResized = 0;
    int partitionsRestored = 0; /* rewritten by a rollback after result 20 */
    bool ubootScript = false;
    bool manutil = false;

    /* Payload. */
    bool stagingRuns = false;
    std::string volume;
    uint64_t volumeFree = 0;
    bool volumeChecked = false; /* the volume is this machine's */
    bool volumeFound = false;
    int64_t stagingRoom = 0;
    std::vector<UPDT_PLAN_STAGE_NAME> staging;

    /* The run. */
    std::vector<UPDT_PLAN_STEP> steps;
    int result = 0;      /* what the upgrade would end with */
    int failedStep = -1; /* index of the step that ends it */
    std::string error;   /* the tool could not make the plan */

    /* The upgrade service goes on past updater -p only on its 0; a 62
     * with can_continue "yes" leaves it to the user. */
    bool EligibilityRefuses() const { return eligibilityChecked && eligibility.result != 0; }
    bool EligibilityWarnsOnly() const {
        const char *canContinue = eligibility.Get("can_continue");
        return EligibilityRefuses() && canContinue != nullptr && strcmp(canContinue, "yes") == 0;
    }
    /* The drive findings of the answer come from the installed database,
     * which -p would first refresh from the patch: they may differ. */
    bool EligibilityDependsOnRefresh() const {
        return eligibilityChecked && eligibility.databaseNotRefreshed;
    }
    /* The tool's exit status: the first answer the service would stop
     * at, -p's before the upgrade's. */
    int ExitStatus() const { return EligibilityRefuses() ? eligibility.result : result; }
};

/* Works the plan out.  0, or -1 with plan->error set when the tool itself
 * cannot (bad input, no scratch space). */
int UPDTMakePlan(const UPDT_PLAN_INPUT &in, UPDT_PLAN *plan);

/* The plan as text for a person, or as one JSON document. */
void UPDTPrintPlan(FILE *out, const UPDT_PLAN &plan);
void UPDTPrintPlanJson(FILE *out, const UPDT_PLAN &plan);

#endif
