/*
 * Compares a key's value in a file with an expected string, exactly and with case.
 */
#include <string.h>
#include <syslog.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace {
constexpr size_t kValueSize = 512;
}

extern "C" int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected,
                                      int defaultValue) {
    VLIBC_CHECK_ARG(((void *)0) != expected, 0);
    char value[kValueSize];
    int ret = VLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
    // An unreadable file or a value over 511 characters gives 0, not defaultValue.
    if (ret < 0) {
        VLOG_DEBUG("VLIBCFileGetKeyValue(%s) failed " VLIBC_ERR_FMT, path ? path : "(null)",
                   VLIBC_ERR_ARGS);
        return 0;
    }
    // Only a missing key gives 0 here; an empty value gives 1 and is compared.
    if (ret == 0) return defaultValue;
    return strcmp(value, expected) == 0 ? 1 : 0;
}
