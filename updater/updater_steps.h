/*
 * updater_steps.h - the steps of the full upgrade in the order of the run:
 * the one table that the main sequence walks (updater_upgrade.cpp) and
 * that updater-plan walks with each step's read-only check
 * (updater/plan/updater_plan.cpp).  A step added here has to be given its
 * action in the one and its check, or the reason it cannot be checked, in
 * the other, or neither builds.
 */
#ifndef UPDATER_STEPS_H
#define UPDATER_STEPS_H

#include <cstddef>

#include "updater_result.h"

enum UPDT_STEP_ID : int {
    kStepCwdRecord,
    kStepPatchDir,
    kStepSmallUpdateIdentity,
    kStepAnalysis,
    kStepManutil,
    kStepFlashStart,
    kStepFlashMap,
    kStepCwdRecordAgain,
    kStepPatchDirAgain,
    kStepKernelBuffer,
    kStepStagingTarget,
    kStepUbootScript,
    kStepBootMount,
    kStepBootInit,
    kStepBootBackup,
    kStepBootInstall,
    kStepBootVerify,
    kStepBootDone,
    kStepPartitionList,
    kStepKeptBackup,
    kStepFlashPlan,
    kStepImageChecksums,
    kStepWriteCheck,
    kStepBackup,
    kStepFlashWrite,
    kStepFlashDone,
    kStepPayloadStart,
    kStepMigration,
    kStepPayload,
    kStepSasFwTool,
    kStepPayloadDone,
    kStepDatabaseDump,
    kStepCount
};

/* What a run is, as far as the steps care: the bits of a step's skip and
 * presence conditions. */
enum : unsigned {
    kWhenGroup = 1u << 0,                 /* -g */
    kWhenSmall = 1u << 1,                 /* -r */
    kWhenGroupOnly = 1u << 2,             /* -g without -r */
    kWhenSmallWithoutMigration = 1u << 3, /* -r without -i */
    kWhenNoFlash = 1u << 4,               /* the patch holds noflashupdate */
    kWhenEmmc = 1u << 5,                  /* eMMC-boot model */
};

/* A step's result when it fails: its own code, or one of these. */
inline constexpr int kStepCannotFail = 0;
inline constexpr int kStepPassesOn = -1; /* the analysis' own code */

inline constexpr int kNoProgress = -1;

struct UPDT_STEP {
    UPDT_STEP_ID id;
    const char *name; /* as updater-plan names it */
    char phase;       /* the letter a failure is reported with */
    int result;       /* the result code when it fails */
    /* The progress record written when the step is reached, on eMMC-boot
     * models and on the others (kNoProgress: none). */
    int progressEmmc;
    int progressOther;
    /* The step is not part of a run for which one of absentIf's bits holds
     * or one of presentOnlyIf's does not: no record, nothing done. */
    unsigned absentIf;
    unsigned presentOnlyIf;
    /* Reached, the step writes its record but does nothing when one of
     * skipIf's bits holds. */
    unsigned skipIf;
    /* A failure here comes before the first erase of the flash. */
    bool beforeFirstErase;
    /* The step arms a part of the rollback before it changes anything. */
    bool armsRollback;
    /* The step works on the boot partition mounted at /tmp/bootmnt; it is
     * unmounted after the last such step or the first that fails. */
    bool bootPartition;
    /* What it does and checks, in a few words. */
    const char *meaning;
};

// clang-format off
inline constexpr UPDT_STEP kUpgradeSteps[] = {
    {kStepCwdRecord, "cwd-record", 'A', kResultCwdRecord, 0, 0, 0, 0, 0, true, false, false,
     "record the current directory to come back to"},
    {kStepPatchDir, "patch-dir", 'A', kResultPatchDir, kNoProgress, kNoProgress, 0, 0, 0, true, false, false,
     "enter the patch directory"},
    {kStepSmallUpdateIdentity, "small-update-identity", 'A', kResultUniqueDiffers, kNoProgress, kNoProgress,
     0, kWhenSmall, 0, true, false, false,
     "the patch's unique against the running system's"},
    {kStepAnalysis, "analysis", 'A', kStepPassesOn, kNoProgress, kNoProgress, 0, 0,
     kWhenGroup | kWhenSmall, true, false, false,
     "version records, version gate and system-partition capacity"},
    {kStepManutil, "manutil", 'A', kStepCannotFail, kNoProgress, kNoProgress, 0, 0, kWhenGroupOnly, true,
     false, false, "updater_manutil of the patch, when it has one"},
    {kStepFlashStart, "flash-start", 'A', kStepCannotFail, kNoProgress, kNoProgress, 0, 0, 0, true, false,
     false, "noflashupdate in the patch leaves the flash alone"},
    {kStepFlashMap, "flash-map", 'A', kResultFlashMap, kNoProgress, kNoProgress, kWhenNoFlash, 0, 0, true,
     false, false, "map the MTD partitions and the FIS directory"},
    {kStepCwdRecordAgain, "cwd-record-again", 'A', kResultCwdRecord, kNoProgress, kNoProgress,
     kWhenNoFlash, 0, 0, true, false, false, "record the current directory again"},
    {kStepPatchDirAgain, "patch-dir-again", 'A', kResultPatchDir, kNoProgress, kNoProgress, kWhenNoFlash,
     0, 0, true, false, false, "enter the patch directory again"},
    {kStepKernelBuffer, "kernel-buffer", 'A', kResultKernelBuffer, 10, 10, kWhenNoFlash, 0, 0, true,
     false, false, "reserve the kernel's flash buffer"},
    {kStepStagingTarget, "staging-target", 'A', kResultPayload, kNoProgress, kNoProgress, 0, 0,
     kWhenGroup | kWhenSmall, true, false, false,
     "the volume can take the payload"},
    {kStepUbootScript, "uboot-script", 'P', kResultPrepare, 0, 0, kWhenNoFlash, 0, 0, true, false, false,
     "uboot_do_upd.sh of the patch, when it has one"},
    {kStepBootMount, "boot-mount", 'P', kResultPrepare, kNoProgress, kNoProgress, kWhenNoFlash, kWhenEmmc,
     0, true, false, true, "mount the boot partition at /tmp/bootmnt"},
    {kStepBootInit, "boot-init", 'P', kResultPrepare, 10, 10, kWhenNoFlash, kWhenEmmc, 0, true, false,
     true, "the boot-partition image table"},
    {kStepBootBackup, "boot-backup", 'P', kResultBackup, 20, 20, kWhenNoFlash, kWhenEmmc, kWhenGroup,
     true, false, true, "back up the boot partition's images to vorlb@ckup"},
    {kStepBootInstall, "boot-install", 'P', kResultEmmcInstall, 30, 30, kWhenNoFlash, kWhenEmmc, 0, true,
     true, true, "install the patch's boot images"},
    {kStepBootVerify, "boot-verify", 'P', kResultNoMemoryOrVerify, 40, 40, kWhenNoFlash, kWhenEmmc, 0,
     true, false, true, "verify /tmp/bootmnt against its checksum.vorl"},
    {kStepBootDone, "boot-done", 'P', kStepCannotFail, 50, 50, kWhenNoFlash, kWhenEmmc, 0, true, false,
     true, "the verified images stay when the flash steps fail before the write"},
    {kStepPartitionList, "partition-list", 'P', kResultPartitionList, kNoProgress, kNoProgress,
     kWhenNoFlash, 0, 0, true, false, false, "read the FIS directory"},
    {kStepKeptBackup, "kept-backup", 'P', kResultBackup, kNoProgress, kNoProgress, kWhenNoFlash, 0,
     kWhenGroup, true, false, false, "take over the b@ckup of an interrupted flash write"},
    {kStepFlashPlan, "flash-plan", 'P', kResultPrepare, 60, 10, kWhenNoFlash, 0, 0, true, false, false,
     "plan which image goes to which partition"},
    {kStepImageChecksums, "image-checksums", 'P', kResultPrepare, kNoProgress, kNoProgress, kWhenNoFlash,
     0, 0, true, false, false, "the images to write against checksum.vorl"},
    {kStepWriteCheck, "write-check", 'P', kResultFlashWrite, kNoProgress, kNoProgress, kWhenNoFlash,
     0, 0, true, false, false,
     "what the write would refuse (image sizes, the resize, empty images), before the backup"},
    {kStepBackup, "backup", 'P', kResultBackup, 70, 20, kWhenNoFlash, 0, kWhenGroup, true, false, false,
     "back up the flash partitions to b@ckup (a kept one is the backup) and mark it"},
    {kStepFlashWrite, "flash-write", 'P', kResultFlashWrite, 80, 60, kWhenNoFlash, 0, 0, false, true,
     false, "write and verify the new images"},
    {kStepFlashDone, "flash-done", 'P', kStepCannotFail, 100, 100, kWhenNoFlash, 0, 0, false, false,
     false, "the flash is written"},
    {kStepPayloadStart, "payload-start", 'C', kStepCannotFail, 0, 0, 0, 0, 0, false, true, false,
     "from here a failure removes the staged payload"},
    {kStepMigration, "migration", 'C', kResultMigration, kNoProgress, kNoProgress, 0, 0,
     kWhenGroup | kWhenSmallWithoutMigration, false, false, false,
     "the System-Migration copy of the boot images on the root partition"},
    {kStepPayload, "payload", 'C', kResultPayload, kNoProgress, kNoProgress, 0, 0, kWhenGroup | kWhenSmall,
     false, false, false, "stage the payload onto the volume"},
    {kStepSasFwTool, "sas-fw-tool", 'C', kStepCannotFail, kNoProgress, kNoProgress, 0, kWhenSmall, 0,
     false, false, false, "a small update's sas_fw_upgrade_tool onto the volume"},
    {kStepPayloadDone, "payload-done", 'C', kStepCannotFail, 100, 100, 0, 0, 0, false, false, false,
     "the payload phase is done"},
    {kStepDatabaseDump, "database-dump", 'C', kStepCannotFail, kNoProgress, kNoProgress, 0, 0, 0, false,
     false, false, "dump the database of a system older than build 5874"},
};
// clang-format on

constexpr bool UPDTStepsInOrder() {
    if (std::size(kUpgradeSteps) != static_cast<size_t>(kStepCount)) return false;
    for (size_t i = 0; i < std::size(kUpgradeSteps); ++i) {
        if (kUpgradeSteps[i].id != static_cast<UPDT_STEP_ID>(i)) return false;
    }
    return true;
}
static_assert(UPDTStepsInOrder(), "one row per step, in the order of the ids");

/* Whether a run with these bits reaches the step at all. */
constexpr bool UPDTStepPresent(const UPDT_STEP &step, unsigned when) {
    return (step.absentIf & when) == 0 && (step.presentOnlyIf & when) == step.presentOnlyIf;
}
/* Whether a reached step does its work. */
constexpr bool UPDTStepSkipped(const UPDT_STEP &step, unsigned when) {
    return (step.skipIf & when) != 0;
}
/* The progress value the step records on reaching it, or kNoProgress. */
constexpr int UPDTStepProgress(const UPDT_STEP &step, unsigned when) {
    return (when & kWhenEmmc) != 0 ? step.progressEmmc : step.progressOther;
}

/* The bits of a run from its settings (noflashupdate is learnt by the
 * flash-start step). */
constexpr unsigned UPDTStepWhen(bool group, bool small, bool smallMigration, bool noFlash,
                                bool emmc) {
    return (group ? kWhenGroup : 0u) | (small ? kWhenSmall : 0u) |
           (group && !small ? kWhenGroupOnly : 0u) |
           (small && !smallMigration ? kWhenSmallWithoutMigration : 0u) |
           (noFlash ? kWhenNoFlash : 0u) | (emmc ? kWhenEmmc : 0u);
}

#endif
