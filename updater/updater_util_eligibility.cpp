// Placeholder until the eligibility check lands: refuses, so nothing is
// reported as eligible that was not checked.
#include "updater_modes.h"
#include "vlibc_log.h"

int UPDTCheckUpgradeEligibility() {
    VLOG_ERR("eligibility check is not part of this build");
    return 62;
}
