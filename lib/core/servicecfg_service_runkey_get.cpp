#include <string.h>

#include "servicecfg_internal.h"
#include "vlibc_log.h"

namespace vlibc {

int ServiceCfgRunkeyGetIn(const ServiceCfgDirs &dirs, const char *szService) {
    VLIBC_CHECK_ARG(nullptr != szService, -1);
    char autoStart[kServiceRunKeySize] = "";
    char pause[kServiceRunKeySize] = "";
    int ret = ServiceCfgStringValueGetIn(dirs, szService, SERVICECFG_KEY_AUTO_START, autoStart,
                                         sizeof(autoStart));
    if (ret == SERVICECFG_VALUE_ABSENT) {
        VLOG_ERR("No %s in service [%s]", SERVICECFG_KEY_AUTO_START, szService);
        return -1; /* error state: ERR_KEY_NOT_FOUND */
    }
    if (ret != SERVICECFG_VALUE_COPIED) return -1;
    ret = ServiceCfgStringValueGetIn(dirs, szService, SERVICECFG_KEY_PAUSE, pause, sizeof(pause));
    if (ret != SERVICECFG_VALUE_COPIED && ret != SERVICECFG_VALUE_ABSENT) return -1;

    if (strcmp(autoStart, "yes") == 0) {
        return strcmp(pause, "yes") == 0 ? SERVICE_RUNSTATE_PAUSED : SERVICE_RUNSTATE_ENABLED;
    }
    if (strcmp(autoStart, "no") == 0) return SERVICE_RUNSTATE_DISABLED;
    if (strcmp(autoStart, "pause") == 0) return SERVICE_RUNSTATE_PAUSED;
    VLOG_ERR("Unknown %s [%s] in service [%s]", SERVICECFG_KEY_AUTO_START, autoStart, szService);
    VLIBC_SET_ERR(ERR_JSON_TYPE);
    return -1;
}

}  // namespace vlibc

extern "C" int VORLServiceCfgServiceRunkeyGet(const char *szService) {
    return vlibc::ServiceCfgRunkeyGetIn(vlibc::kServiceCfgDirs, szService);
}
