#include "vlibc.h"

extern "C" int VLIBCExec(const char *path, const char *first, const char *second, const char *third,
                         const char *fourth) {
    return VLIBCExecl(path, PROC_FLAGS_DEFAULT, first, second, third, fourth,
                      static_cast<const char *>(nullptr));
}
