/*
 * updater_result.h - the result codes: what a full upgrade ends with (its
 * exit status, negated in the last progress record), including the numbers
 * of the version readers, the version gate and the analysis, which the
 * upgrade passes on unchanged, and the eligibility check's answer.
 *
 * This is the one place a code is given a number, a name and a meaning:
 * the upgrade returns the constants, updater-plan prints the table's rows,
 * and the table of updater(8) is checked against them.
 */
#ifndef UPDATER_RESULT_H
#define UPDATER_RESULT_H

inline constexpr int kResultOk = 0;
inline constexpr int kResultCwdRecord = 1;
inline constexpr int kResultCwdReturn = 2;
inline constexpr int kResultPatchDir = 3;
inline constexpr int kResultRootMount = 5;
/* The version records and the version gate. */
inline constexpr int kResultSysRecord = 6;
inline constexpr int kResultPatchRecord = 7;
inline constexpr int kResultSysUnique = 8;
inline constexpr int kResultPatchUnique = 9;
inline constexpr int kResultNotNewer = 10;
inline constexpr int kResultUniqueDiffers = 12;
inline constexpr int kResultMajorTooOld = 13;
inline constexpr int kResultBackup = 15;
/* Two causes, in two phases, share 16 and 20: the analysis' and the flash
 * phase's. */
inline constexpr int kResultNoSpace = 16;
inline constexpr int kResultEmmcInstall = 16;
inline constexpr int kResultPartitionList = 18;
inline constexpr int kResultPrepare = 19;
inline constexpr int kResultIntermediateRelease = 20;
inline constexpr int kResultFlashWrite = 20;
inline constexpr int kResultNoMemoryOrVerify = 21;
inline constexpr int kResultKernelBuffer = 23;
inline constexpr int kResultFlashMap = 24;
inline constexpr int kResultRunLocked = 25;
inline constexpr int kResultPayload = 26;
inline constexpr int kResultMigration = 61;

/* The eligibility check's (-p) answer when the upgrade may not start
 * without remark; no full upgrade ends with it. */
inline constexpr int kEligibilityRefused = 62;

/* One result code of the full upgrade as updater(8) lists it. */
struct UPDT_RESULT_CODE {
    int code;
    const char *name;    /* short key, as the plan's JSON gives it */
    const char *phase;   /* the phase letters it can be reported with */
    const char *meaning; /* the cause, as updater(8) words it */
};

inline constexpr UPDT_RESULT_CODE kResultCodes[] = {
    {kResultOk, "ok", "R or S", "success"},
    {kResultCwdRecord, "cwd-record", "A", "the current directory cannot be recorded"},
    {kResultCwdReturn, "cwd-return", "any",
     "the recorded directory cannot be re-entered at the end"},
    {kResultPatchDir, "patch-dir", "A", "the patch directory cannot be entered"},
    {kResultRootMount, "root-mount", "A", "the root partition cannot be mounted"},
    {kResultSysRecord, "system-record", "A",
     "the running system's version record is incomplete or invalid"},
    {kResultPatchRecord, "patch-record", "A",
     "the patch's version record is incomplete, invalid or missing"},
    {kResultSysUnique, "system-unique", "A", "the running system's unique cannot be read"},
    {kResultPatchUnique, "patch-unique", "A", "the patch's unique cannot be read"},
    {kResultNotNewer, "not-newer", "A", "the patch is not newer than the system"},
    {kResultUniqueDiffers, "unique-differs", "A",
     "the patch is built for another model (unique differs)"},
    {kResultMajorTooOld, "major-too-old", "A", "a major version below 2"},
    {kResultBackup, "backup", "P", "backup of the current images failed"},
    {kResultNoSpace, "no-space-or-emmc-install", "A or P",
     "not enough space, or eMMC boot image installation failed"},
    {kResultPartitionList, "partition-list", "P", "the flash partition list cannot be read"},
    {kResultPrepare, "prepare", "P",
     "image table or flash plan preparation failed (also: an image the flash update would "
     "write differs from its line in the patch's checksum.vorl, checked before the first "
     "erase), or the boot loader script could not be started"},
    {kResultFlashWrite, "intermediate-release-or-flash-write", "A or P",
     "an intermediate release must be installed first, or writing the new flash images failed"},
    {kResultNoMemoryOrVerify, "no-memory-or-verify", "P",
     "partition list allocation or eMMC image verification failed"},
    {kResultKernelBuffer, "kernel-buffer", "A or P",
     "the kernel flash buffer could not be reserved or released"},
    {kResultFlashMap, "flash-map", "A",
     "the flash partitions cannot be mapped (an MTD partition of the device map or the FIS "
     "directory is missing)"},
    {kResultRunLocked, "run-locked", "-",
     "another full upgrade or hook run is under way (the run lock is held), or the lock file "
     "cannot be used; nothing was done and no progress record written"},
    {kResultPayload, "payload", "A or C",
     "the volume cannot take the payload (checked before the flash phase: it must be an "
     "existing, writable directory that is not on the root file system, as the bare mount "
     "point of an unmounted volume is), or payload staging failed"},
    {kResultMigration, "migration", "C", "recovery copy failed on a dual-head appliance"},
};

/* The row of a code, or nullptr for a number no upgrade ends with. */
constexpr const UPDT_RESULT_CODE *UPDTResultCode(int code) {
    for (const UPDT_RESULT_CODE &row : kResultCodes) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

#endif
