/*
 * updater_result.h - the result codes of the full upgrade.
 */
#ifndef UPDATER_RESULT_H
#define UPDATER_RESULT_H

/* Result codes of the full upgrade (exit status; negated in the progress). */
inline constexpr int kResultOk = 0;
inline constexpr int kResultCwdRecord = 1;
inline constexpr int kResultCwdReturn = 2;
inline constexpr int kResultPatchDir = 3;
inline constexpr int kResultSmallUpdateUnique = 12;
inline constexpr int kResultBackup = 15;
inline constexpr int kResultEmmcInstall = 16;
inline constexpr int kResultPartitionList = 18;
inline constexpr int kResultPrepare = 19;
inline constexpr int kResultFlashWrite = 20;
inline constexpr int kResultNoMemoryOrVerify = 21;
inline constexpr int kResultKernelBuffer = 23;
inline constexpr int kResultFlashMap = 24; /* MTD partitions or FIS directory not found */
inline constexpr int kResultPayload = 26;
inline constexpr int kResultMigration = 61;

#endif
