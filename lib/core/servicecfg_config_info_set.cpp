#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "servicecfg_info_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vlibc {
namespace {

constexpr mode_t kOverrideDirMode = 0755;
constexpr mode_t kOverrideFileMode = 0644;

/* The override object as it stands (a new empty one when the file is
 * missing), or NULL with the error set. */
json_object *ReadOverride(const char *path, const char *szService) {
    if (access(path, F_OK) != 0) {
        if (errno != ENOENT) {
            int e = errno;
            VLOG_ERR("Failed to access [%s], errno = %d, %s", path, e, strerror(e));
            VLIBC_SET_ERR(ERR_OPEN_FAILED);
            return nullptr;
        }
        json_object *obj = json_object_new_object();
        if (obj == nullptr) VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return obj;
    }
    json_object *obj = json_object_from_file(path);
    if (obj == nullptr || !json_object_is_type(obj, json_type_object)) {
        if (obj != nullptr) json_object_put(obj);
        VLOG_ERR("Incorrect object format on service [%s] type [%d] config", szService, 1);
        VLIBC_SET_ERR(ERR_JSON_TYPE);
        return nullptr;
    }
    return obj;
}

/* Writes text to a new file beside path, renames it over path and forces
 * the directory to disk. */
int ReplaceOverride(const char *dir, const char *path, const char *text) {
    if (mkdir(dir, kOverrideDirMode) != 0 && errno != EEXIST) {
        int e = errno;
        VLOG_ERR("Failed to create [%s], errno = %d, %s", dir, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    VLIBC_FILE_REPLACE how = {};
    how.mode = kOverrideFileMode;
    how.data = text;
    how.len = strlen(text);
    if (VLIBCFileReplace(path, &how) == 0) return 0;
    int e = how.failedErrno;
    /* The error state names the operation the caller asked for. */
    if (how.failedStep != VLIBC_REPLACE_SYNC_DIR) VLIBC_SET_ERR(VLIBCErrGet());
    switch (how.failedStep) {
        case VLIBC_REPLACE_NAME:
        case VLIBC_REPLACE_SYNC_DIR:
            break;
        case VLIBC_REPLACE_CREATE:
            VLOG_ERR("Failed to create temp file [%s], errno = %d, %s", how.temp, e, strerror(e));
            break;
        case VLIBC_REPLACE_RENAME:
            VLOG_ERR("Failed to rename [%s] to [%s], errno = %d, %s", how.temp, path, e,
                     strerror(e));
            break;
        default:
            VLOG_ERR("Failed to write [%s], errno = %d, %s", how.temp, e, strerror(e));
            break;
    }
    return -1;
}

}  // namespace

int ServiceCfgConfigInfoSetIn(const ServiceCfgDirs &dirs, const char *szService,
                              const SERVICECFG_CONFIG_INFO *pInfo) {
    VLIBC_CHECK_ARG(nullptr != szService, -1);
    VLIBC_CHECK_ARG(nullptr != pInfo && nullptr != pInfo->pStopReasons, -1);
    /* Only a service with a valid definition gets an override; this also
     * drops an override file that does not hold an object. */
    json_object *root = ServiceCfgRootObjectGetIn(dirs, szService);
    if (root == nullptr) return -1;
    json_object_put(root);

    char path[kServiceCfgFilePathSize];
    if (!ServiceCfgLayerPath(dirs, 1, szService, path, sizeof(path))) return -1;
    json_object *over = ReadOverride(path, szService);
    if (over == nullptr) return -1;
    ScopeGuard releaseOver{[over] { json_object_put(over); }};

    const VLIBC_SZLIST *reasons = pInfo->pStopReasons;
    if (reasons->count == 0) {
        json_object_object_del(over, SERVICECFG_KEY_STOP_REASONS);
    } else {
        json_object *array = json_object_new_array();
        if (array == nullptr) {
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (int i = 0; i < reasons->count; ++i) {
            json_object *item = json_object_new_string(VLIBCSzListGet(reasons, i));
            if (item == nullptr || json_object_array_add(array, item) != 0) {
                if (item != nullptr) json_object_put(item);
                json_object_put(array);
                VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
        if (json_object_object_add(over, SERVICECFG_KEY_STOP_REASONS, array) != 0) {
            json_object_put(array);
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    const char *text = json_object_to_json_string_ext(over, JSON_C_TO_STRING_PRETTY);
    if (text == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return ReplaceOverride(dirs.layer[1], path, text);
}

}  // namespace vlibc

extern "C" int VORLServiceCfgConfigInfoSet(const char *szService,
                                           const SERVICECFG_CONFIG_INFO *pInfo) {
    return vlibc::ServiceCfgConfigInfoSetIn(vlibc::kServiceCfgDirs, szService, pInfo);
}
