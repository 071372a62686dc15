/*
 * servicecfg_info_internal.h - service enumeration, the package test and the
 * stop-reason record with the layer directories as a parameter; the public
 * functions pass the fixed ones.
 */
#ifndef SERVICECFG_INFO_INTERNAL_H
#define SERVICECFG_INFO_INTERNAL_H

#include "servicecfg_internal.h"

namespace vlibc {

inline constexpr size_t kServiceCfgFilePathSize = 256;
inline constexpr char kServiceCfgSuffix[] = ".cfg";
/* "type" is read into this many characters ("package" and its terminator). */
inline constexpr size_t kServiceTypeSize = 16;

[[nodiscard]] int ServiceEnumIn(const ServiceCfgDirs &dirs, PVLIBC_SZLIST *pList);
[[nodiscard]] int ServiceIsPackageIn(const ServiceCfgDirs &dirs, const char *szService);
[[nodiscard]] int ServiceCfgConfigInfoGetIn(const ServiceCfgDirs &dirs, const char *szService,
                                            PSERVICECFG_CONFIG_INFO pInfo);
[[nodiscard]] int ServiceCfgConfigInfoSetIn(const ServiceCfgDirs &dirs, const char *szService,
                                            const SERVICECFG_CONFIG_INFO *pInfo);

/* "<dir>/<service>.cfg" into path; false (ERR_BUFFER_TOO_SMALL) when cut. */
[[nodiscard]] bool ServiceCfgLayerPath(const ServiceCfgDirs &dirs, int layer, const char *szService,
                                       char *path, size_t size);

}  // namespace vlibc

#endif
