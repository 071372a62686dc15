/*
 * updater_util_eligibility_internal.h - pieces of the eligibility check
 * (-p): the reason file, string-table texts, the hard rules, the soft
 * stage's findings and the drive database refresh.
 */
#ifndef UPDATER_UTIL_ELIGIBILITY_INTERNAL_H
#define UPDATER_UTIL_ELIGIBILITY_INTERNAL_H

#include <stddef.h>
#include <sys/types.h>

#include "updater_eligibility.h"
#include "updater_result.h"
#include "updater_settings.h"
#include "updater_version.h"

namespace updt {

inline constexpr char kReasonFile[] = "/tmp/customized_reason";
/* A new reason file gets what a plain create gives (less the umask). */
inline constexpr mode_t kReasonFileMode = 0666;
inline constexpr char kKeyCanContinue[] = "can_continue";
inline constexpr char kKeyReason[] = "reason";
inline constexpr char kKeyLeadingNote[] = "leading_note";

/* Text buffers: string-table texts are cut to kTextSize - 1 characters
 * (kLongTextSize - 1 for the virtual-NXM text, the drive warning and the
 * leading note), single reasons to kReasonSize - 1, the package part and
 * the final soft message to kMessageSize - 1, a dumped list to
 * kListDumpSize - 1. */
inline constexpr size_t kTextSize = 512;
inline constexpr size_t kLongTextSize = 1024;
inline constexpr size_t kReasonSize = 512;
inline constexpr size_t kMessageSize = 8192;
inline constexpr size_t kListDumpSize = 2048;
inline constexpr size_t kStringsPathSize = kProgramPathSize + 32;

struct EligibilityContext {
    const char *patchDir;    /* directory part of the updater path */
    const char *programPath; /* the updater path as started */
    char stringsPath[kStringsPathSize];
    UPDT_ELIGIBILITY_ANSWER *answer; /* the reason file's keys as they come */
    bool readOnly;                   /* change nothing: drive database, /tmp flags */
};

/* Reads key from the string table into text (cut to size - 1).  A missing
 * key is logged and gives the empty text. */
void ReadText(const EligibilityContext &ctx, const char *key, char *text, size_t size);

/* ReadText(ctx, key, ..., textSize) followed by "<br>" into out (cut to
 * size - 1); textSize is at most kLongTextSize. */
void ReadTextLine(const EligibilityContext &ctx, const char *key, size_t textSize, char *out,
                  size_t size);

/* Expands a string-table text: the first maxArgs "%s" take args in order,
 * "%%" gives "%", and every other '%' (any other conversion, or a "%s"
 * beyond maxArgs) is copied as it stands.  The result is cut to size - 1. */
void FormatText(char *out, size_t size, const char *format, const char *const *args, int maxArgs);

/* snprintf that cuts silently (our own formats only). */
void CutPrintf(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Sets can_continue "no" (a failed write ignored) and then reason. */
void WriteRefusal(const EligibilityContext &ctx, const char *reason);
/* One key of the reason file (a failed write logged). */
void WriteReasonKey(const EligibilityContext &ctx, const char *key, const char *value);
/* Replaces the reason file with the answer's keys. */
void WriteReasonFile(const UPDT_ELIGIBILITY_ANSWER &answer);

/* Hard rules in order; each returns 0 (pass) or kEligibilityRefused. */
int HardRuleMinimumVersion(const EligibilityContext &ctx);
int HardRuleIscsiLunSpace(const EligibilityContext &ctx);
int HardRuleLdapServer(const EligibilityContext &ctx);
int HardRuleClusterPackages(const EligibilityContext &ctx);
int HardRuleDisasterRecovery(const EligibilityContext &ctx);
int HardRuleVirtualNxm(const EligibilityContext &ctx);
int HardRuleReelBox(const EligibilityContext &ctx);

/* The soft stage: 0 or kEligibilityRefused. */
int SoftStage(const EligibilityContext &ctx);

/* Whether the patch carries DiskCompatibilityDB.tar. */
bool DriveDatabaseOffered(const char *patchDir);
/* Refreshes DISK_COMPAT_DB_DIR from <patchDir>/DiskCompatibilityDB.tar. */
void RefreshDriveDatabase(const char *patchDir, const char *installDir);

/* Copies src over dst through a temporary file beside dst and a rename.
 * 0, or non-zero with nothing changed at dst. */
int CopyFileOver(const char *src, const char *dst);

}  // namespace updt

#endif
