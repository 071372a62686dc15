/*
 * updater_upgrade.cpp - the full upgrade: analysis (A), boot flash (P),
 * payload (C), the final R/S record, and the end of every run.
 *
 * The run owns the MTD device map, the partition list and the image tables
 * until it ends; every mount it makes (/tmpRoot, /tmp/bootmnt) is undone
 * by the step that made it.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "updater_flash.h"
#include "updater_modes.h"
#include "updater_paths.h"
#include "updater_platform.h"
#include "updater_precheck.h"
#include "updater_progress.h"
#include "updater_result.h"
#include "updater_settings.h"
#include "updater_steps.h"
#include "updater_sync.h"
#include "updater_upgrade_emmc.h"
#include "updater_upgrade_migration.h"
#include "updater_upgrade_payload.h"
#include "updater_upgrade_tail.h"
#include "updater_version.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

namespace {

/* The appliance kernel's call that reserves (1) and releases (0) the MTD
 * driver's buffer; ENOSYS means a kernel without it. */
constexpr long kMtdBufferSyscall = 405;
constexpr char kMtdBufferMessage[] = "Please reboot the system and upgrade immediately.";
/* The share of the payload phase's progress that staging reports in. */
constexpr UPDT_PROGRESS_BAND kStagingBand = {'C', 0, 70};

/* What a failed run undoes.  Each part is armed just before the step that
 * overwrites what it restores and the whole guard is dismissed once the run
 * has succeeded; a group update (-g) arms nothing, it keeps no backups. */
struct RollbackGuard {
    bool bootImages = false; /* the eMMC images, from vorlb@ckup */
    bool flash = false;      /* the flash partitions, from b@ckup */
    bool payload = false;    /* the names staged on the volume */
    void Dismiss() { bootImages = flash = payload = false; }
    bool Armed() const { return bootImages || flash || payload; }
};

struct Run {
    explicit Run(const UPDT_SYSTEM_FACTS &systemFacts) : facts(systemFacts) {}
    /* Read once at start-up, for every step. */
    const UPDT_SYSTEM_FACTS &facts;
    char phase = 'A';
    int result = kResultOk;
    vlibc::UniqueFd cwd;
    bool flashSkipped = false; /* noflashupdate */
    bool bufferReserved = false;
    bool bootMounted = false;
    /* The program path (first command-line word). */
    const char *program = nullptr;
    /* The patch directory, absolute once it has been entered. */
    char patchDir[kPatchDirSize] = "";
    /* The flash state, from the device mapping to the end of the run. */
    std::optional<UPDT_FLASH_RUN> flash;
    VORL_BOOT_IMAGE boot[kBootImageCount] = {};
    int bootCount = 0;
    UPDT_STAGED_PAYLOAD staged;
    RollbackGuard rollback;
    /* The FIS directory as b@ckup kept it from an interrupted run (none:
     * b@ckup is this run's own). */
    std::unique_ptr<VORL_FIS_ENTRY, vlibc::FreeDeleter> keptEntries;
    int keptEntryCount = 0;
    /* vorlb@ckup was kept from an interrupted run, not made by this one. */
    bool keptBootBackup = false;
};

/* The FIS entries the flash is planned from and rolled back to: those of
 * a kept backup, else the ones read at the start of the flash phase. */
const VORL_FIS_ENTRY *OldEntries(const Run &run, int *count) {
    if (run.keptEntries) {
        *count = run.keptEntryCount;
        return run.keptEntries.get();
    }
    *count = run.flash->EntryCount();
    return run.flash->Entries();
}

/* A b@ckup marked by a run that was stopped between its first erase and
 * its end is the only copy of the partitions as they were before: this run
 * takes it over instead of saving the half-written flash over it, once its
 * copies match the mark.  0 or -1 (the backup stays as it is). */
int TakeOverKeptBackup(Run &run) {
    if (gUpdt.groupUpdate || !UPDTFlashWriteMarked(run.patchDir)) return 0;
    PVORL_FIS_ENTRY entries = nullptr;
    int count = 0;
    if (UPDTReadKeptPartitionList(run.patchDir, &entries, &count) != 0) return -1;
    run.keptEntries.reset(entries);
    run.keptEntryCount = count;
    if (run.flash->UPDTCheckKeptBackup(entries, count) != 0) {
        VLOG_ERR(
            "refuse the kept %s/%s: it does not hold what its mark records; nothing is "
            "erased, the backup stays for the recovery by hand",
            run.patchDir, kMtdBackupDir);
        return -1;
    }
    VLOG_ERR(
        "keep %s/%s of an interrupted flash write: it is not backed up again, a failure rolls "
        "back to it",
        run.patchDir, kMtdBackupDir);
    UPDTLog("Keep the backup of an interrupted flash update.");
    return 0;
}

int MtdBuffer(int reserve) {
    long rc = syscall(kMtdBufferSyscall, reserve);
    if (rc == 0 || errno == ENOSYS) return 0;
    int e = errno;
    VLOG_ERR("fail to malloc mtd driver buffer, error = %d, %s", e, strerror(e));
    if (UPDTSetMessage(kMtdBufferMessage) < 0) {
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
    return -1;
}

/* Records "." to come back to at the end (again after the device
 * mapping).  0 or the result. */
int RecordCwd(Run &run) {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        VLOG_ERR("fail to open current directory. errno=%d, %s", e, strerror(e));
        return kResultCwdRecord;
    }
    run.cwd.reset(fd);
    return kResultOk;
}

/* The patch directory: the directory of the program path, else
 * <volume>/upd@te. */
void DerivePatchDir(Run &run, const char *program) {
    const char *slash = program != nullptr ? strrchr(program, '/') : nullptr;
    if (slash == nullptr) {
        (void)snprintf(run.patchDir, sizeof(run.patchDir), kPatchDirFormat, gUpdt.volumePath);
        return;
    }
    size_t len = static_cast<size_t>(slash - program);
    if (len == 0) len = 1; /* "/updater" lives in "/" */
    if (len >= sizeof(run.patchDir)) len = sizeof(run.patchDir) - 1;
    memcpy(run.patchDir, program, len);
    run.patchDir[len] = '\0';
}

/* Enters the patch directory and takes its absolute path: the one place
 * the run learns where the patch is. */
int EnterPatchDir(Run &run) {
    if (chdir(run.patchDir) != 0) {
        int e = errno;
        VLOG_ERR("fail to chdir, errno = %d, %s", e, strerror(e));
        return kResultPatchDir;
    }
    char cwd[kPatchDirSize];
    if (getcwd(cwd, sizeof(cwd)) != nullptr)
        vlibc::CopyString(run.patchDir, sizeof(run.patchDir), cwd);
    return kResultOk;
}

/* ---- the steps of the analysis (A) ---------------------------------------- */

int StepCwdRecord(Run &run) { return RecordCwd(run); }

/* The program's own directory is a patch only when the patch's record is
 * there: started from anywhere else (its installed copy, say) it does
 * nothing there and ends as a missing record ends the run. */
int StepPatchDir(Run &run) {
    DerivePatchDir(run, run.program);
    int rc = EnterPatchDir(run);
    if (rc != kResultOk) return rc;
    struct stat st;
    if (stat(kPatchVersionFile, &st) != 0 || !S_ISREG(st.st_mode)) {
        VLOG_ERR("%s holds no %s: not a patch directory, nothing is done there", run.patchDir,
                 kPatchVersionFile);
        return gUpdt.smallUpdate ? kResultUniqueDiffers : kResultPatchRecord;
    }
    return kResultOk;
}

/* -r: the patch must be built for exactly this system. */
int StepSmallUpdateIdentity(Run &run) {
    return UPDTCheckSmallUpdateUnique(run.patchDir, kSystemVersionFile, kPlatformInfoFile, "/");
}

int StepAnalysis(Run &run) {
    UPDT_PATCH_VERSION patch;
    int h = UPDTPreCheck(run.facts, run.patchDir, &patch);
    if (h != 0) {
        int e = errno;
        VLOG_ERR("fail to analyze, error = %d, %s", h, strerror(e));
        return h;
    }
    return kResultOk;
}

int StepManutil(Run &run) {
    char path[kPathSize];
    if (!UPDTJoinPath(path, sizeof(path), run.patchDir, kManutil) || !UPDTPathExists(path))
        return kResultOk;
    VLOG_ERR("%s exist, execute %s", kManutil, path);
    if (VLIBCExecl(path, PROC_FLAGS_DEFAULT, run.patchDir, gUpdt.volumePath, nullptr) != 0) {
        VLOG_ERR("Fail to execute %s", path);
    }
    return kResultOk;
}

/* noflashupdate: the flash steps are left out of the run. */
int StepFlashStart(Run &run) {
    char path[kPathSize];
    if (UPDTJoinPath(path, sizeof(path), run.patchDir, kNoFlashUpdate) && UPDTPathExists(path)) {
        VLOG_ERR("==== Skip flash update ====");
        run.flashSkipped = true;
        return kResultOk;
    }
    VLOG_ERR("==== Start flash update ====");
    if (run.facts.emmcBoot) {
        for (int i = 0; i < kBootImageCount; ++i) run.boot[i] = kBootImageTable[i];
        run.bootCount = kBootImageCount;
        VLOG_ERR("The Emmc exist.");
    }
    return kResultOk;
}

int StepFlashMap(Run &run) {
    run.flash.emplace(run.patchDir);
    if (run.flash->UPDTUpdateMtdMap() < 0) return kResultFlashMap; /* logged by the map */
    return kResultOk;
}

int StepPatchDirAgain(Run &run) { return EnterPatchDir(run); }

int StepKernelBuffer(Run &run) {
    if (MtdBuffer(1) != 0) return kResultKernelBuffer;
    run.bufferReserved = true;
    return kResultOk;
}

/* Before the flash phase: a run that will stage the payload must have a
 * volume that can take it, or it would flash first and fail at staging. */
int StepStagingTarget(Run &) {
    if (UPDTCheckStagingTarget(gUpdt.volumePath) == 0) return kResultOk;
    VLOG_ERR("Fail to move/extract hda1 and packages!!");
    return kResultPayload;
}

/* ---- the steps of the flash phase (P) ------------------------------------------ */

/* The boot-image steps on the run's paths. */
UPDT_BOOT_IMAGES BootImages(const Run &run) {
    return UPDT_BOOT_IMAGES{{VORL_BOOT_MOUNT, gUpdt.volumePath, run.patchDir}};
}

int RunUbootScript(Run &run) {
    char script[kPathSize];
    if (!UPDTJoinPath(script, sizeof(script), run.patchDir, kUbootScript) ||
        !UPDTPathExists(script)) {
        VLOG_BOTH_ERR("Skip bootloader update, no %s exists", kUbootScript);
        return kResultOk;
    }
    /* The script runs in the patch directory; its own status is its
     * business (it decides whether the boot loader needs an update). */
    int rc = gUpdt.groupUpdate ? VLIBCExecl("/bin/sh", PROC_FLAGS_KEEP_CWD, script, "-g", nullptr)
                               : VLIBCExecl("/bin/sh", PROC_FLAGS_KEEP_CWD, script, nullptr);
    if (rc < 0) {
        VLIBCLogPrint(LOG_ERR, "%s:%d %s(%d):Execute %s Error", VLIBC_SOURCE_NAME, __LINE__,
                      __func__, __LINE__, script);
        VLOG_ERR("fail to check if the uboot update is needed");
        return kResultPrepare;
    }
    return kResultOk;
}

/* The boot partition of eMMC models: inventory, backup, installation,
 * verification, between its mount and its unmount by the walk. */
int StepBootMount(Run &run) {
    run.bootMounted = true;
    if (!UPDTMountBootPartition()) {
        VLOG_ERR("Fail to initialize patch info");
        return kResultPrepare;
    }
    return kResultOk;
}

int StepBootInit(Run &run) {
    if (VORLBootInitPatch(run.boot, run.bootCount) != 0) {
        VLOG_ERR("Fail to initialize patch info");
        return kResultPrepare;
    }
    return kResultOk;
}

/* A vorlb@ckup still marked by a run stopped during or after its install
 * holds the only copy of the old images: it is kept, once its copies match
 * the mark, instead of being saved over with half-installed ones. */
int StepBootBackup(Run &run) {
    const UPDT_BOOT_IMAGES images = BootImages(run);
    if (images.UPDTBootBackupMarked()) {
        if (images.UPDTCheckKeptBootBackup(run.boot, run.bootCount) != 0) {
            VLOG_ERR(
                "refuse the kept %s/%s: it does not hold what its mark records; nothing is "
                "installed, the backup stays",
                gUpdt.volumePath, kBootBackupDir);
            VLOG_ERR("failed to backup images");
            return kResultBackup;
        }
        VLOG_ERR(
            "keep %s/%s of an interrupted boot image install: it is not backed up again, a "
            "failure restores it",
            gUpdt.volumePath, kBootBackupDir);
        run.keptBootBackup = true;
        return kResultOk;
    }
    if (images.UPDTBackupBootImages(run.boot, run.bootCount) != 0) {
        VLOG_ERR("failed to backup images");
        return kResultBackup;
    }
    return kResultOk;
}

int StepBootInstall(Run &run) {
    run.rollback.bootImages = !gUpdt.groupUpdate;
    if (BootImages(run).UPDTInstallBootImages(run.boot, run.bootCount, gUpdt.smallUpdate) != 0) {
        VLOG_ERR("failed to install images");
        return kResultEmmcInstall;
    }
    return kResultOk;
}

int StepBootVerify(Run &) {
    if (cksum_check_dir(VORL_BOOT_MOUNT) != 0) {
        VLOG_ERR("failed to verify images");
        return kResultNoMemoryOrVerify;
    }
    return kResultOk;
}

/* Verified images stay when reading or planning the flash fails; the flash
 * write arms their restore again. */
int StepBootDone(Run &run) {
    run.rollback.bootImages = false;
    return kResultOk;
}

int StepPartitionList(Run &run) {
    UPDT_FLASH_RUN &flash = *run.flash;
    int rc = flash.UPDTReadPartitionList();
    if (rc == UPDT_FLASH_LIST_NO_MEMORY) return kResultNoMemoryOrVerify;
    if (rc != 0) return kResultPartitionList;
    /* The backup moves 5 a partition from 30 up to the write's 60, the
     * write from 60 to 100; on eMMC-boot models, whose boot-partition steps
     * take 10 to 50, the backup fits between 70 and the write's 80 and the
     * write between 80 and 100.  The values never go back. */
    if (run.facts.emmcBoot) {
        flash.SetProgressBands(UPDT_PROGRESS_BAND{'P', 70, std::min(5 * flash.EntryCount(), 10)},
                               UPDT_PROGRESS_BAND{'P', 80, 20});
    } else {
        flash.SetProgressBands(UPDT_PROGRESS_BAND{'P', 30, std::min(5 * flash.EntryCount(), 30)},
                               UPDT_PROGRESS_BAND{'P', 60, 40});
    }
    return kResultOk;
}

int StepKeptBackup(Run &run) {
    if (TakeOverKeptBackup(run) != 0) {
        VLOG_ERR("fail to backup old patch info ");
        return kResultBackup;
    }
    return kResultOk;
}

/* Everything the write will take is checked by these two, before any
 * erase. */
int StepFlashPlan(Run &run) {
    int count = 0;
    const VORL_FIS_ENTRY *entries = OldEntries(run, &count);
    if (run.flash->UPDTInitPatchInfo(entries, count) < 0) {
        VLOG_ERR("fail to initialize patch info ");
        return kResultPrepare;
    }
    return kResultOk;
}

int StepImageChecksums(Run &run) {
    if (UPDTCheckPlannedImages(*run.flash) != 0) {
        VLOG_ERR("fail to initialize patch info ");
        return kResultPrepare;
    }
    return kResultOk;
}

/* What the write would refuse (resize, image sizes, empty images) is
 * refused before the backup: nothing has been erased, so there is nothing
 * to roll back. */
int StepWriteCheck(Run &run) {
    if (run.flash->UPDTPrepareWrite() < 0) {
        VLOG_ERR("refuse the flash write before the first erase: the flash is untouched");
        VLOG_ERR("fail to patch new binaries!!");
        return kResultFlashWrite;
    }
    return kResultOk;
}

/* A kept backup is the backup: the flash may be half written now. */
int StepBackup(Run &run) {
    if (run.keptEntries) return kResultOk;
    int count = 0;
    const VORL_FIS_ENTRY *entries = OldEntries(run, &count);
    if (run.flash->UPDTBackupOldPartition(entries, count) < 0) {
        VLOG_ERR("fail to backup old patch info ");
        return kResultBackup;
    }
    return kResultOk;
}

int StepFlashWrite(Run &run) {
    /* Armed at the first erase: the write's own first step. */
    if (!gUpdt.groupUpdate) {
        run.rollback.bootImages = run.facts.emmcBoot;
        run.rollback.flash = true;
        run.rollback.payload = true;
    }
    int count = 0;
    const VORL_FIS_ENTRY *entries = OldEntries(run, &count);
    if (run.flash->UPDTDoPatch(entries, count) < 0) {
        VLOG_ERR("fail to patch new binaries!!");
        return kResultFlashWrite;
    }
    /* b@ckup stays marked until the run is over: a run stopped in the
     * payload phase still has the old flash only there. */
    return kResultOk;
}

int StepFlashDone(Run &) {
    VLOG_ERR("==== Finish flash update ====");
    return kResultOk;
}

/* ---- the steps of the payload phase (C) ------------------------------------------ */

int StepPayloadStart(Run &run) {
    if (!gUpdt.groupUpdate) run.rollback.payload = true;
    return kResultOk;
}

int StepMigration(Run &run) {
    if (UPDTPlatformYes("usbnode")) return kResultOk;
    if (UPDTSystemMigrationCopy(run.facts, run.patchDir) != 0 &&
        UPDTPlatformYes("support_dual_head")) {
        VLOG_ERR("Failed to backup image");
        return kResultMigration;
    }
    return kResultOk;
}

int StepPayload(Run &run) {
    if (UPDTStagePayload(run.patchDir, gUpdt.volumePath, gUpdt.decompress, kStagingBand,
                         &run.staged) != 0) {
        VLOG_ERR("Fail to move/extract hda1 and packages!!");
        return kResultPayload;
    }
    return kResultOk;
}

/* A small update brings the SAS firmware tool along. */
void CopySasFwTool(const Run &run) {
    char src[kPathSize];
    char dst[kPathSize];
    if (!UPDTJoinPath(src, sizeof(src), run.patchDir, kSasFwTool) || !UPDTPathExists(src) ||
        !UPDTJoinPath(dst, sizeof(dst), gUpdt.volumePath, kSasFwTool)) {
        return;
    }
    if (VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", dst, nullptr) != 0) {
        VLOG_ERR("remove %s fail [%m]", dst);
    }
    if (VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "-rf", src, dst, nullptr) != 0) {
        VLOG_ERR("%s fail.", "cp");
    }
}

int StepSasFwTool(Run &run) {
    CopySasFwTool(run);
    return kResultOk;
}

int StepPayloadDone(Run &) {
    VLOG_ERR("==== Finish updater post-action ====");
    return kResultOk;
}

int StepDatabaseDump(Run &run) {
    UPDTDumpDatabase(run.facts);
    return kResultOk;
}

using StepAction = int (*)(Run &);

/* The action of each row of kUpgradeSteps, in the table's order. */
struct RunStep {
    UPDT_STEP_ID id;
    StepAction action;
};
constexpr RunStep kRunSteps[] = {
    {kStepCwdRecord, StepCwdRecord},
    {kStepPatchDir, StepPatchDir},
    {kStepSmallUpdateIdentity, StepSmallUpdateIdentity},
    {kStepAnalysis, StepAnalysis},
    {kStepManutil, StepManutil},
    {kStepFlashStart, StepFlashStart},
    {kStepFlashMap, StepFlashMap},
    {kStepCwdRecordAgain, StepCwdRecord},
    {kStepPatchDirAgain, StepPatchDirAgain},
    {kStepKernelBuffer, StepKernelBuffer},
    {kStepStagingTarget, StepStagingTarget},
    {kStepUbootScript, RunUbootScript},
    {kStepBootMount, StepBootMount},
    {kStepBootInit, StepBootInit},
    {kStepBootBackup, StepBootBackup},
    {kStepBootInstall, StepBootInstall},
    {kStepBootVerify, StepBootVerify},
    {kStepBootDone, StepBootDone},
    {kStepPartitionList, StepPartitionList},
    {kStepKeptBackup, StepKeptBackup},
    {kStepFlashPlan, StepFlashPlan},
    {kStepImageChecksums, StepImageChecksums},
    {kStepWriteCheck, StepWriteCheck},
    {kStepBackup, StepBackup},
    {kStepFlashWrite, StepFlashWrite},
    {kStepFlashDone, StepFlashDone},
    {kStepPayloadStart, StepPayloadStart},
    {kStepMigration, StepMigration},
    {kStepPayload, StepPayload},
    {kStepSasFwTool, StepSasFwTool},
    {kStepPayloadDone, StepPayloadDone},
    {kStepDatabaseDump, StepDatabaseDump},
};

constexpr bool EveryStepHasItsAction() {
    if (std::size(kRunSteps) != std::size(kUpgradeSteps)) return false;
    for (size_t i = 0; i < std::size(kRunSteps); ++i) {
        if (kRunSteps[i].id != kUpgradeSteps[i].id || kRunSteps[i].action == nullptr) return false;
    }
    return true;
}
static_assert(EveryStepHasItsAction(), "each step of the table has its action, in order");

unsigned When(const Run &run) {
    return UPDTStepWhen(gUpdt.groupUpdate, gUpdt.smallUpdate, gUpdt.smallUpdateMigration,
                        run.flashSkipped, run.facts.emmcBoot);
}

/* Whether the next step that this run reaches after index i works on the
 * mounted boot partition too. */
bool NextOnBootPartition(const Run &run, size_t i) {
    for (size_t next = i + 1; next < std::size(kUpgradeSteps); ++next) {
        if (UPDTStepPresent(kUpgradeSteps[next], When(run)))
            return kUpgradeSteps[next].bootPartition;
    }
    return false;
}

/* The steps of the table, in order, until one fails: each reached step
 * sets the phase letter and writes its progress record; a skipped one does
 * nothing else.  0 or the result. */
int WalkSteps(Run &run) {
    for (size_t i = 0; i < std::size(kUpgradeSteps); ++i) {
        const UPDT_STEP &step = kUpgradeSteps[i];
        if (!UPDTStepPresent(step, When(run))) continue;
        run.phase = step.phase;
        int progress = UPDTStepProgress(step, When(run));
        if (progress != kNoProgress) (void)UPDTSetProgress(step.phase, progress);
        int rc = UPDTStepSkipped(step, When(run)) ? kResultOk : kRunSteps[i].action(run);
        /* The boot partition is unmounted before going on or failing. */
        if (run.bootMounted && (rc != kResultOk || !NextOnBootPartition(run, i))) {
            UPDTUnmountBootPartition(run.facts);
            run.bootMounted = false;
        }
        if (rc != kResultOk) return rc;
    }
    return kResultOk;
}

/* The mark goes first, on the disk: a b@ckup half removed must never be
 * taken for a kept one. */
void RemoveMtdBackup(const Run &run) {
    char dir[kPathSize];
    if (!UPDTJoinPath(dir, sizeof(dir), run.patchDir, kMtdBackupDir)) return;
    if (UPDTClearFlashWriteMark(run.patchDir) != 0) return;
    int rc = VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", dir, nullptr);
    if (rc != 0) VLOG_ERR("fail to remove %s [%d]", dir, rc);
}

/* The rollback of a failed run, in this order: the eMMC images, the flash
 * partitions, the staged payload, then b@ckup once the flash is whole
 * again.  After a rollback that could not finish, b@ckup is the only copy
 * of the old partitions: it stays for the operator. */
void RollBack(Run &run) {
    bool flashRestored = true;
    if (run.rollback.bootImages) {
        const UPDT_BOOT_IMAGES images = BootImages(run);
        /* Restored: vorlb@ckup is no longer the only copy. */
        if (UPDTRestoreBootPartition(run.facts, images, run.boot, run.bootCount) != 0) {
            VLOG_ERR("fail to restore boot images");
        } else {
            (void)images.UPDTClearBootBackupMark();
        }
    }
    if (run.rollback.flash && run.flash && run.flash->Entries() != nullptr) {
        int count = 0;
        const VORL_FIS_ENTRY *entries = OldEntries(run, &count);
        /* b@ckup is still marked: a rollback stopped half way is taken over
         * by the next run like a stopped write. */
        if (run.flash->UPDTRollBack(entries, count) < 0) {
            VLOG_ERR("UPDTRollBack() fail");
            flashRestored = false;
        }
    }
    /* A half-staged payload must never be taken for a whole one at the
     * next boot, whether or not the flash was written. */
    if (run.rollback.payload) (void)UPDTRemoveStagedPayload(&run.staged);
    /* Back to what an interrupted run kept: the payload it may have staged
     * before it stopped goes with its flash. */
    if ((run.rollback.flash && run.keptEntries) ||
        (run.rollback.bootImages && run.keptBootBackup)) {
        if (UPDTRemoveStagingNames(gUpdt.volumePath) != 0) {
            VLOG_ERR("fail to remove what an interrupted run staged on %s", gUpdt.volumePath);
        }
    }
    if (run.rollback.flash && flashRestored) RemoveMtdBackup(run);
    run.rollback.Dismiss();
}

void EndOfRun(Run &run) {
    if (run.result != kResultOk && run.rollback.Armed()) RollBack(run);
    if (run.bufferReserved) {
        run.bufferReserved = false;
        if (MtdBuffer(0) != 0) run.result = kResultKernelBuffer;
    }
    run.flash.reset();
    /* Without a recorded directory (result 1) there is none to return to. */
    if (run.cwd && fchdir(run.cwd.get()) != 0) {
        int e = errno;
        VLOG_ERR("fail to return to the recorded directory, errno = %d, %s", e, strerror(e));
        run.result = kResultCwdReturn;
    }
}

}  // namespace

int UPDTUpgrade(const UPDT_SYSTEM_FACTS &facts, const char *program) {
    Run run{facts};
    run.program = program;
    run.result = WalkSteps(run);
    if (run.result == kResultOk) {
        run.phase = gUpdt.finalLetterS ? 'S' : 'R';
        (void)UPDTSetProgress(run.phase, 0);
        VLOG_ERR(
            "Congratulations!! The update has been completed!! Do configupdate when next bootup.");
        UPDTLog(
            "Congratulations!! The update has been completed!! Do configupdate when next bootup.");
        run.rollback.Dismiss();
        if (run.facts.emmcBoot && !gUpdt.groupUpdate && !run.flashSkipped) {
            (void)BootImages(run).UPDTClearBootBackupMark();
        }
        RemoveMtdBackup(run);
    }
    EndOfRun(run);
    if (run.result != kResultOk) UPDTFailureTail(run.facts, run.result);
    if (UPDTSyncFs() != 0) VLOG_ERR("Failed to flush root fs");
    (void)UPDTSetProgress(run.phase, -run.result);
    return run.result;
}
