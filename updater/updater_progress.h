/*
 * updater_progress.h - the three files through which the upgrade service
 * follows a run: the progress record, the upgrade log and the message file.
 */
#ifndef UPDATER_PROGRESS_H
#define UPDATER_PROGRESS_H

#include <cstddef>
#include <cstdint>

inline constexpr char kProgressFile[] = "/tmp/update.progress";
inline constexpr char kUpgradeLogFile[] = "/var/log/vorlupdate.log";
inline constexpr char kMessageFile[] = "/tmp/update.message";
inline constexpr char kMessageKey[] = "extramsg";
inline constexpr char kQuotedLineFormat[] = "%s=\"%s\"\n";

/* The progress record "%c:%d:      " is formatted into this many bytes. */
inline constexpr size_t kProgressRecordSize = 16;
/* Lock attempts after the first one, and the pause after each failed one. */
inline constexpr int kProgressLockRetries = 20;
inline constexpr unsigned kProgressLockPauseUs = 337;

/* Writes "%c:%d:      " (value clamped to 100) to the progress file. */
int UPDTSetProgress(int phase, int value);

/* A stretch of the progress scale that the main sequence hands to a step:
 * the step says how far it is (done of total) and the record written is
 * phase:base + done x span / total, never beyond base + span (base alone
 * while total is 0). */
struct UPDT_PROGRESS_BAND {
    char phase;
    int base;
    int span;
};
/* The value of the band for done of total. */
int UPDTProgressValue(const UPDT_PROGRESS_BAND &band, uint64_t done, uint64_t total);
/* UPDTSetProgress with that value. */
int UPDTReportProgress(const UPDT_PROGRESS_BAND &band, uint64_t done, uint64_t total);

/* As UPDTSetProgress, to the progress file at path. */
int UPDTWriteProgress(const char *path, int phase, int value);

/* Writes text at offset 0 of path under an exclusive flock: 0, -1 (open),
 * -2 (lock busy after the retries), -3 (write failed).  With wait 0 a busy
 * lock fails at once.  The file is never truncated; it is opened only as
 * root's own regular file with one link, anything else at the path replaced
 * by a new file (mode 0644) created exclusively (VLIBCFileOpenOwn). */
int UPDTWriteStatusFile(const char *path, const char *text, int wait);

/* Appends "<local time>\t<text>" to the upgrade log.  A null text does
 * nothing; failures are ignored. */
void UPDTLog(const char *text);

/* As UPDTLog, to the log at path. */
void UPDTLogTo(const char *path, const char *text);

/* Stores text as extramsg in the message file (replacing an earlier one).
 * Returns what VLIBCFileSetKeyValue returns (1 on success, -1). */
int UPDTSetMessage(const char *text);

/* As UPDTSetMessage, in the message file at path. */
int UPDTSetMessageIn(const char *path, const char *text);

#endif
