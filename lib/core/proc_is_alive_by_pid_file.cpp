#include "vlibc.h"

extern "C" int VLIBCProcIsAliveByPidFile(const char *path) {
    return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
