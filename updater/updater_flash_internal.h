/*
 * updater_flash_internal.h - helpers shared by the flash sources.
 */
#ifndef UPDATER_FLASH_INTERNAL_H
#define UPDATER_FLASH_INTERNAL_H

#include <stddef.h>

#include "updater_flash.h"
#include "vlibc_log.h"

/* "<file>:<line>(<function>) ..." lines of the write path. */
#define VLOG_FLFN_ERR(fmt, ...)                                           \
    VLIBCLogPrint(LOG_ERR, "%s:%d(%s) " fmt, VLIBC_SOURCE_NAME, __LINE__, \
                  __func__ __VA_OPT__(, ) __VA_ARGS__)

/* The same for helpers that log on behalf of the public function fn (and
 * VLOG_AS_FN_ERR). */
#define VLOG_AS_FLFN_ERR(fn, fmt, ...)                                    \
    VLIBCLogPrint(LOG_ERR, "%s:%d(%s) " fmt, VLIBC_SOURCE_NAME, __LINE__, \
                  (fn)__VA_OPT__(, ) __VA_ARGS__)

namespace updt_flash {

inline constexpr size_t kCmdSize = 1024;

/* snprintf into buf, -1 when cut. */
int Format(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* Logs a command that ended with status ret (-1: could not be run). */
#define UPDT_LOG_CMD_FAIL(cmd, ret) \
    VLOG_BOTH_ERR("failed to execute cmd=[%s], ret = %d", (cmd), (ret))
/* A FIS name usable as one path component. */
bool SafeComponent(const char *name);

}  // namespace updt_flash

#endif
