#include <string.h>

#include "servicecfg_info_internal.h"
#include "vlibc_log.h"

namespace vlibc {

int ServiceIsPackageIn(const ServiceCfgDirs &dirs, const char *szService) {
    VLIBC_CHECK_ARG(nullptr != szService, 0);
    char type[kServiceTypeSize] = "";
    int ret = ServiceCfgStringValueGetIn(dirs, szService, SERVICECFG_KEY_TYPE, type, sizeof(type));
    if (ret != SERVICECFG_VALUE_COPIED) return 0;
    return strcmp(type, SERVICECFG_TYPE_PACKAGE) == 0 ? 1 : 0;
}

}  // namespace vlibc

extern "C" int VORLServiceIsPackage(const char *szService) {
    return vlibc::ServiceIsPackageIn(vlibc::kServiceCfgDirs, szService);
}
