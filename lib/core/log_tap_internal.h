/* log_tap_internal.h - the one reader of the syslog writer's lines besides
 * syslog itself, behind VLIBCLogSetTap. */
#ifndef VLIBC_LOG_TAP_INTERNAL_H
#define VLIBC_LOG_TAP_INTERNAL_H

#include "vlibc.h"

namespace vlibc::internal {

struct LogTap {
    VLIBC_LOG_TAP fn = nullptr;
    void *ctx = nullptr;
};

LogTap &ProcessLogTap();

}  // namespace vlibc::internal

#endif
