#include <unistd.h>

#include "proc_internal.h"
#include "vlibc_log.h"

extern "C" ssize_t VLIBCProcWrite(int fd, const void *buffer, size_t length) {
    VLIBC_CHECK_ARG(0 <= fd, -1);
    VLIBC_CHECK_ARG(nullptr != buffer, -1);
    VLIBC_CHECK_ARG(0 < length, -1);

    return vlibc::internal::ProcRetryInterrupted([=] { return write(fd, buffer, length); });
}
