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

}  // namespace

int UPDTCheckUpgradeEligibility() {
    const bool clusterRunning = VORLHAIsRunning() == 1;
    if (clusterRunning && VORLHAIsActive() != 1) return 0;

    char *pathCopy = strdup(gUpdt.programPath);
    char *pathKept = strdup(gUpdt.programPath);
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
    CutPrintf(ctx.stringsPath, sizeof(ctx.stringsPath), "%s/texts/%s/strings", ctx.patchDir,
              gUpdt.language);

    /* Whatever is at the name goes: a link or FIFO as well, and an empty
     * directory. */
    if (unlink(kReasonFile) != 0 && errno != ENOENT &&
        !(errno == EISDIR && rmdir(kReasonFile) == 0)) {
        int e = errno;
        VLOG_ERR("Failed to remove %s, errno = %d, %s", kReasonFile, e, strerror(e));
    }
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
