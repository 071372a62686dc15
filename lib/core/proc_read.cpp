#include <errno.h>
#include <unistd.h>

#include "vlibc_log.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

extern "C" ssize_t VLIBCProcRead(int fd, void *buffer, size_t length) {
    VLIBC_CHECK_ARG(0 <= fd, -1);
    VLIBC_CHECK_ARG(nullptr != buffer, -1);
    VLIBC_CHECK_ARG(0 < length, -1);

    int saved = errno;
    ssize_t count = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        count = read(fd, buffer, length);
        if (count >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return count;
}
