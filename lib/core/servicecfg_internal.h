/*
 * servicecfg_internal.h - the service configuration readers with the layer
 * directories as a parameter; the public functions pass the fixed ones.
 */
#ifndef SERVICECFG_INTERNAL_H
#define SERVICECFG_INTERNAL_H

#include <stddef.h>

#include "vlibc_service.h"

namespace vlibc {

inline constexpr int kServiceCfgLayers = 3;

struct ServiceCfgDirs {
    const char *layer[kServiceCfgLayers];
};

inline constexpr ServiceCfgDirs kServiceCfgDirs = {
    {SERVICECFG_BASE_DIR, SERVICECFG_OVERRIDE_DIR, SERVICECFG_RUNTIME_DIR}};

/* Values of "auto_start" and "pause" are read into this many characters. */
inline constexpr size_t kServiceRunKeySize = 5 + 1;

[[nodiscard]] struct json_object *ServiceCfgRootObjectGetIn(const ServiceCfgDirs &dirs,
                                                            const char *szService);
[[nodiscard]] int ServiceCfgStringValueGetIn(const ServiceCfgDirs &dirs, const char *szService,
                                             const char *szKey, char *szValue, size_t cbValue);
[[nodiscard]] int ServiceCfgRunkeyGetIn(const ServiceCfgDirs &dirs, const char *szService);
[[nodiscard]] int ServiceIsEnabledIn(const ServiceCfgDirs &dirs, const char *szService);

}  // namespace vlibc

#endif
