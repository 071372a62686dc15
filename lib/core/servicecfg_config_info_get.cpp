#include <errno.h>
#include <json-c/json.h>
#include <string.h>
#include <unistd.h>

#include "servicecfg_info_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vlibc {

int ServiceCfgConfigInfoGetIn(const ServiceCfgDirs &dirs, const char *szService,
                              PSERVICECFG_CONFIG_INFO pInfo) {
    VLIBC_CHECK_ARG(nullptr != szService, -1);
    VLIBC_CHECK_ARG(nullptr != pInfo && nullptr == pInfo->pStopReasons, -1);
    /* The merged read checks the base definition and drops a malformed
     * override file, so what is left of layer 1 below is an object. */
    json_object *root = ServiceCfgRootObjectGetIn(dirs, szService);
    if (root == nullptr) return -1;
    json_object_put(root);

    SzList reasons{VLIBCSzListAlloc(256)};
    if (!reasons) return -1;

    char path[kServiceCfgFilePathSize];
    if (!ServiceCfgLayerPath(dirs, 1, szService, path, sizeof(path))) return -1;
    if (access(path, F_OK) == 0) {
        json_object *over = json_object_from_file(path);
        if (over == nullptr || !json_object_is_type(over, json_type_object)) {
            if (over != nullptr) json_object_put(over);
            VLOG_ERR("Incorrect object format on service [%s] type [%d] config", szService, 1);
            VLIBC_SET_ERR(ERR_JSON_TYPE);
            return -1;
        }
        ScopeGuard releaseOver{[over] { json_object_put(over); }};
        json_object *list = nullptr;
        if (json_object_object_get_ex(over, SERVICECFG_KEY_STOP_REASONS, &list)) {
            if (!json_object_is_type(list, json_type_array)) {
                VLOG_ERR("[%s] of service [%s] is not an array", SERVICECFG_KEY_STOP_REASONS,
                         szService);
                VLIBC_SET_ERR(ERR_JSON_TYPE);
                return -1;
            }
            size_t n = json_object_array_length(list);
            for (size_t i = 0; i < n; ++i) {
                json_object *item = json_object_array_get_idx(list, i);
                if (!json_object_is_type(item, json_type_string)) {
                    VLOG_ERR("[%s] of service [%s] holds a value that is not a string",
                             SERVICECFG_KEY_STOP_REASONS, szService);
                    VLIBC_SET_ERR(ERR_JSON_TYPE);
                    return -1;
                }
                if (VLIBCSzListPush(reasons.ptr(), json_object_get_string(item)) < 0) return -1;
            }
        }
    } else if (errno != ENOENT) {
        int e = errno;
        VLOG_ERR("Failed to access [%s], errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    pInfo->pStopReasons = reasons.release();
    return 0;
}

}  // namespace vlibc

extern "C" int VORLServiceCfgConfigInfoGet(const char *szService, PSERVICECFG_CONFIG_INFO pInfo) {
    return vlibc::ServiceCfgConfigInfoGetIn(vlibc::kServiceCfgDirs, szService, pInfo);
}
