#include <stdio.h>

#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VLIBCProcReadPidFile(const char *path) {
    VLIBC_CHECK_ARG(nullptr != path, -1);
    vlibc::UniqueFile file(VLIBCFileOpenText(path, VLIBC_TEXT_FILE_MAX));
    if (!file) return -1;
    unsigned pid = 0;
    if (fscanf(file.get(), "%u\n", &pid) != 1) return 0;
    return static_cast<int>(pid);
}
