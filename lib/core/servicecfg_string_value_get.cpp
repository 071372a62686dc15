#include <json-c/json.h>

#include "servicecfg_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vlibc {

int ServiceCfgStringValueGetIn(const ServiceCfgDirs &dirs, const char *szService, const char *szKey,
                               char *szValue, size_t cbValue) {
    VLIBC_CHECK_ARG(nullptr != szService, -1);
    VLIBC_CHECK_ARG(nullptr != szKey, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, -1);
    VLIBC_CHECK_ARG(0 < cbValue, -1);
    json_object *root = ServiceCfgRootObjectGetIn(dirs, szService);
    if (root == nullptr) return -1;
    ScopeGuard release{[root] { json_object_put(root); }};
    json_object *val = nullptr;
    if (!json_object_object_get_ex(root, szKey, &val)) {
        VLIBC_SET_ERR(ERR_KEY_NOT_FOUND);
        return SERVICECFG_VALUE_ABSENT;
    }
    if (!json_object_is_type(val, json_type_string)) {
        VLIBC_SET_ERR(ERR_JSON_TYPE);
        return SERVICECFG_VALUE_NOT_STRING;
    }
    (void)CopyString(szValue, cbValue, json_object_get_string(val));
    return SERVICECFG_VALUE_COPIED;
}

}  // namespace vlibc

extern "C" int VORLServiceCfgStringValueGet(const char *szService, const char *szKey, char *szValue,
                                            size_t cbValue) {
    return vlibc::ServiceCfgStringValueGetIn(vlibc::kServiceCfgDirs, szService, szKey, szValue,
                                             cbValue);
}
