#include <errno.h>
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "servicecfg_internal.h"
#include "vlibc_log.h"

namespace vlibc {
namespace {

constexpr size_t kServiceCfgPathSize = 256;

/* A base definition must name every member and give it a value. */
bool ValidateBase(json_object *obj) {
    json_object_object_foreach(obj, key, val) {
        if (key == nullptr || key[0] == '\0' || val == nullptr) return false;
    }
    return true;
}

/* Reads one layer.  Layer 0 must exist and validate; a missing layer 1 or 2
 * is an empty object, a malformed one is removed and read as empty.
 * Returns a new reference, or NULL with the error set. */
json_object *ReadLayer(const ServiceCfgDirs &dirs, int layer, const char *szService) {
    char path[kServiceCfgPathSize];
    int n = snprintf(path, sizeof(path), "%s/%s.cfg", dirs.layer[layer], szService);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        VLOG_ERR("Fail to get config for service [%s]", szService);
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    if (access(path, F_OK) != 0) {
        if (layer == 0) {
            VLOG_ERR("service config for service [%s] is not exist", szService);
            VLIBC_SET_ERR(ERR_NOT_FOUND);
            return nullptr;
        }
        json_object *empty = json_object_new_object();
        if (empty == nullptr) VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return empty;
    }
    json_object *obj = json_object_from_file(path);
    if (layer == 0) {
        if (obj == nullptr) {
            VLOG_ERR("Failed to create json object for service [%s]", szService);
            VLIBC_SET_ERR(ERR_READ_FAILED);
            return nullptr;
        }
        if (!json_object_is_type(obj, json_type_object)) {
            VLOG_ERR("Incorrect object format on service [%s]", szService);
            json_object_put(obj);
            VLIBC_SET_ERR(ERR_JSON_TYPE);
            return nullptr;
        }
        if (!ValidateBase(obj)) {
            VLOG_ERR("Failed to validate service file [%s]", szService);
            json_object_put(obj);
            VLIBC_SET_ERR(ERR_JSON_TYPE);
            return nullptr;
        }
        return obj;
    }
    if (obj == nullptr || !json_object_is_type(obj, json_type_object)) {
        VLOG_ERR("Incorrect object format on service [%s] type [%d] config, remove file [%s]",
                 szService, layer, path);
        if (obj != nullptr) json_object_put(obj);
        if (unlink(path) != 0 && errno != ENOENT) {
            int e = errno;
            VLOG_ERR("Failed to remove [%s], errno = %d, %s", path, e, strerror(e));
        }
        obj = json_object_new_object();
        if (obj == nullptr) VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
    }
    return obj;
}

}  // namespace

json_object *ServiceCfgRootObjectGetIn(const ServiceCfgDirs &dirs, const char *szService) {
    VLIBC_CHECK_ARG(nullptr != szService, nullptr);
    json_object *root = ReadLayer(dirs, 0, szService);
    if (root == nullptr) return nullptr;
    for (int layer = 1; layer < kServiceCfgLayers; ++layer) {
        json_object *over = ReadLayer(dirs, layer, szService);
        if (over == nullptr) {
            json_object_put(root);
            return nullptr;
        }
        json_object_object_foreach(over, key, val) {
            if (json_object_object_add(root, key, json_object_get(val)) != 0) {
                json_object_put(val);
                json_object_put(over);
                json_object_put(root);
                VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
                return nullptr;
            }
        }
        json_object_put(over);
    }
    return root;
}

}  // namespace vlibc

extern "C" json_object *VORLServiceCfgRootObjectGet(const char *szService) {
    return vlibc::ServiceCfgRootObjectGetIn(vlibc::kServiceCfgDirs, szService);
}
