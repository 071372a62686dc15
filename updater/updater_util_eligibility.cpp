// The eligibility check (-p): preamble, hard rules in order, soft stage.
#include <errno.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater_modes.h"
#include "updater_settings.h"
#include "updater_util_eligibility_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcluster.h"

using namespace updt;

namespace {

using HardRule = int (*)(const EligibilityContext &);

/* The LDAP server and cluster package rules apply only while the cluster
 * package runs on this node. */
struct HardRuleRow {
    HardRule rule;
    bool clusterOnly;
};

constexpr HardRuleRow kHardRules[] = {
    {HardRuleMinimumVersion, false}, {HardRuleIscsiLunSpace, false},    {HardRuleLdapServer, true},
    {HardRuleClusterPackages, true}, {HardRuleDisasterRecovery, false}, {HardRuleVirtualNxm, false},
    {HardRuleReelBox, false},
};

/* The preamble, the hard rules in order and the soft stage. */
int Answer(const char *programPath, const char *language, bool readOnly,
           UPDT_ELIGIBILITY_ANSWER *answer) {
    /* A read-only caller must not leave the cluster's cached answer behind. */
    const bool clusterRunning = (readOnly ? VORLHAPeekRunning() : VORLHAIsRunning()) == 1;
    if (clusterRunning && (readOnly ? VORLHAPeekActive() : VORLHAIsActive()) != 1) return 0;

    char *pathCopy = strdup(programPath);
    char *pathKept = strdup(programPath);
    vlibc::ScopeGuard freeCopies{[pathCopy, pathKept] {
        free(pathCopy);
        free(pathKept);
    }};
    if (pathCopy == nullptr || pathKept == nullptr) {
        VLOG_ERR("Failed to strdup, err=%m");
        return kEligibilityRefused;
    }

    EligibilityContext ctx{};
    ctx.patchDir = dirname(pathCopy);
    ctx.programPath = pathKept;
    ctx.answer = answer;
    ctx.readOnly = readOnly;
    CutPrintf(ctx.stringsPath, sizeof(ctx.stringsPath), "%s/texts/%s/strings", ctx.patchDir,
              language);
    answer->replacesReasonFile = true;
    if (access(ctx.stringsPath, F_OK) != 0) {
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        VLOG_ERR("Failed to get strings! %s" VLIBC_ERR_FMT, ctx.stringsPath, VLIBC_ERR_ARGS);
        return kEligibilityRefused;
    }

    for (const HardRuleRow &row : kHardRules) {
        if (row.clusterOnly && !clusterRunning) continue;
        if (row.rule(ctx) != 0) return kEligibilityRefused;
    }
    return SoftStage(ctx);
}

}  // namespace

int UPDTEligibilityAnswer(const char *programPath, const char *language, bool readOnly,
                          UPDT_ELIGIBILITY_ANSWER *answer) {
    *answer = UPDT_ELIGIBILITY_ANSWER{};
    answer->result = Answer(programPath, language, readOnly, answer);
    return answer->result;
}

int UPDTCheckUpgradeEligibility() {
    UPDT_ELIGIBILITY_ANSWER answer;
    int result = UPDTEligibilityAnswer(gUpdt.programPath, gUpdt.language, false, &answer);
    /* The file is replaced once the answer is whole. */
    if (answer.replacesReasonFile) WriteReasonFile(answer);
    return result;
}
