/*
 * updater_eligibility.h - the eligibility check's answer (-p), worked out
 * in memory: the result and the keys of /tmp/customized_reason as the check
 * leaves them.  UPDTCheckUpgradeEligibility writes the file from it once
 * the answer is complete; updater-plan shows it without writing anything.
 */
#ifndef UPDATER_ELIGIBILITY_H
#define UPDATER_ELIGIBILITY_H

#include <string>
#include <vector>

struct UPDT_ELIGIBILITY_KEY {
    std::string key;
    std::string value;
    bool logFailure; /* a failed write of it is logged (not of a refusal's can_continue) */
};

struct UPDT_ELIGIBILITY_ANSWER {
    int result = 0; /* 0, or kEligibilityRefused */
    /* The check got as far as replacing the reason file: the file is
     * removed, then holds keys (none: it stays removed). */
    bool replacesReasonFile = false;
    /* In the order the check first sets them, each with its last value. */
    std::vector<UPDT_ELIGIBILITY_KEY> keys;
    /* Read-only: the drives were asked against the installed database,
     * which the check would first refresh from the patch's archive. */
    bool databaseNotRefreshed = false;

    void Set(const char *key, const char *value, bool logFailure);
    /* The value of key, or nullptr. */
    const char *Get(const char *key) const;
};

/* The answer of the check for the updater at programPath (its directory is
 * the patch directory) with the texts of language.  readOnly changes
 * nothing on the system: the installed drive database stays as it is (the
 * check refreshes it from the patch first) and the cluster and
 * disaster-recovery answers are not cached in their /tmp flags.  Returns
 * answer->result. */
int UPDTEligibilityAnswer(const char *programPath, const char *language, bool readOnly,
                          UPDT_ELIGIBILITY_ANSWER *answer);

#endif
