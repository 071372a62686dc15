#include <stdarg.h>
#include <stdlib.h>

#include "vlibc_log.h"

extern "C" FILE *VLIBCProcPopen(const char *path, const char *mode, ...) {
    VLIBC_CHECK_ARG(nullptr != path, nullptr);
    VLIBC_CHECK_ARG(nullptr != mode, nullptr);

    va_list ap;
    va_start(ap, mode);
    size_t count = 0;
    while (va_arg(ap, const char *) != nullptr) ++count;
    va_end(ap);

    char **argv = static_cast<char **>(malloc((count + 2) * sizeof(char *)));
    if (argv == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    va_start(ap, mode);
    for (size_t i = 1; i <= count; ++i) argv[i] = va_arg(ap, char *);
    va_end(ap);
    argv[count + 1] = nullptr;

    FILE *stream = VLIBCProcPopenV(path, mode, argv);
    free(argv);
    return stream;
}
