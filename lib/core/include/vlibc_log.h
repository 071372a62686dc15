/*
 * vlibc_log.h - logging and error-state macros used by every source of the
 * program.  Message texts stay literals at the call site so the compiler
 * checks them; the macros add the source file's base name and the line.
 *
 *   VLOG_ERR("fail to chdir, errno = %d, %s", e, strerror(e));
 *     -> "<file>.cpp:<line> fail to chdir, errno = ..."
 *   VLOG_FN_ERR("fail to open mtd device %s, errno = %d", dev, e);
 *     -> "<function>(<line>): fail to open ..."
 *   VLOG_BOTH_ERR("Skip bootloader update, no %s exists", name);
 *     -> "<file>.cpp:<line> <function>(<line>): Skip ..."
 *   VLOG_ERR("Failed to get build number " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
 *     -> "... Failed to get build number [0x2000 file_get_key_value.cpp:42]"
 */
#ifndef VLIBC_LOG_H
#define VLIBC_LOG_H

#include <syslog.h>

#include "vlibc.h"

#define VLIBC_SOURCE_NAME __FILE_NAME__

#define VLIBC_SET_ERR(code) VLIBCErrSet((code), VLIBC_SOURCE_NAME, __LINE__)

#define VLIBC_ERR_FMT "[0x%04X %s:%d]"
#define VLIBC_ERR_ARGS VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine()

#define VLOG_PRI(pri, fmt, ...) \
    VLIBCLogPrint((pri), "%s:%d " fmt, VLIBC_SOURCE_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_ERR(fmt, ...) VLOG_PRI(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_DEBUG(fmt, ...) VLOG_PRI(LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_WARN(fmt, ...) VLOG_PRI(LOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_INFO(fmt, ...) VLOG_PRI(LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

#define VLOG_FN_ERR(fmt, ...) \
    VLIBCLogPrint(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
/* VLOG_FN_ERR for a helper that logs on behalf of the public function fn. */
#define VLOG_AS_FN_ERR(fn, fmt, ...) \
    VLIBCLogPrint(LOG_ERR, "%s(%d): " fmt, (fn), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_BOTH_ERR(fmt, ...)                                                         \
    VLIBCLogPrint(LOG_ERR, "%s:%d %s(%d): " fmt, VLIBC_SOURCE_NAME, __LINE__, __func__, \
                  __LINE__ __VA_OPT__(, ) __VA_ARGS__)

/* Checks one argument condition: logs the "Invaild Argument" line (spelled
 * so), sets ERR_BAD_PARAMETERS and returns ret from the calling function. */
#define VLIBC_CHECK_ARG(cond, ret)                                                          \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            VLIBCLogPrint(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", VLIBC_SOURCE_NAME, \
                          __LINE__, #cond, 0);                                              \
            VLIBC_SET_ERR(ERR_BAD_PARAMETERS);                                              \
            return ret;                                                                     \
        }                                                                                   \
    } while (0)

#endif
