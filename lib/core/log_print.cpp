#include <stdarg.h>
#include <syslog.h>

#include "vlibc.h"

extern "C" void VLIBCLogPrint(int priority, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}
