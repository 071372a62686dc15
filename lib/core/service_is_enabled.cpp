#include "servicecfg_internal.h"
#include "vlibc_log.h"

namespace vlibc {

int ServiceIsEnabledIn(const ServiceCfgDirs &dirs, const char *szService) {
    VLIBC_CHECK_ARG(nullptr != szService, 0);
    int state = ServiceCfgRunkeyGetIn(dirs, szService);
    return state == SERVICE_RUNSTATE_ENABLED || state == SERVICE_RUNSTATE_PAUSED ? 1 : 0;
}

}  // namespace vlibc

extern "C" int VORLServiceIsEnabled(const char *szService) {
    return vlibc::ServiceIsEnabledIn(vlibc::kServiceCfgDirs, szService);
}
