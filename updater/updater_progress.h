/*
 * updater_progress.h - the three files through which the upgrade service
 * follows a run: the progress record, the upgrade log and the message file.
 */
#ifndef UPDATER_PROGRESS_H
#define UPDATER_PROGRESS_H

inline constexpr char kProgressFile[] = "/tmp/update.progress";
inline constexpr char kUpgradeLogFile[] = "/var/log/vorlupdate.log";
inline constexpr char kMessageFile[] = "/tmp/update.message";
inline constexpr char kMessageKey[] = "extramsg";
inline constexpr char kQuotedLineFormat[] = "%s=\"%s\"\n";

/* Writes "%c:%d:      " (value clamped to 100) to the progress file. */
int UPDTSetProgress(int phase, int value);

/* Writes text at offset 0 of path under an exclusive flock: 0, -1 (open),
 * -2 (lock busy after the retries), -3 (write failed). */
int UPDTWriteStatusFile(const char *path, const char *text, int wait);

/* Appends "<local time>\t<text>" to the upgrade log. */
void UPDTLog(const char *text);

/* Stores text as extramsg in the message file (replacing an earlier one).
 * Returns what VLIBCFileSetKeyValue returns. */
int UPDTSetMessage(const char *text);

#endif
