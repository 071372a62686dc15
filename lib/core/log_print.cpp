#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include "log_tap_internal.h"
#include "vlibc.h"

extern "C" void VLIBCLogPrint(int priority, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const vlibc::internal::LogTap &tap = vlibc::internal::ProcessLogTap();
    if (tap.fn != nullptr) {
        /* The line as syslog gets it, longer ones cut. */
        char line[1024];
        va_list copy;
        va_copy(copy, ap);
        (void)vsnprintf(line, sizeof(line), format, copy);
        va_end(copy);
        if (tap.fn(priority, line, tap.ctx) != 0) {
            va_end(ap);
            return;
        }
    }
    vsyslog(priority, format, ap);
    va_end(ap);
}
