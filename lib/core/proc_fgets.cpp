#include <errno.h>

#include "vlibc_log.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

extern "C" char *VLIBCProcFgets(char *buffer, int size, FILE *stream) {
    VLIBC_CHECK_ARG(0 < size, nullptr);
    VLIBC_CHECK_ARG(nullptr != buffer, nullptr);
    VLIBC_CHECK_ARG(nullptr != stream, nullptr);

    int saved = errno;
    char *line = nullptr;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        line = fgets(buffer, size, stream);
        if (line != nullptr || errno != EINTR) break;
    }
    errno = saved;
    return line;
}
