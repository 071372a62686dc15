/*
 * Appends one line of text to a file and reports success only once it is flushed, synced and
 * closed.
 */
#include <stdio.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VLIBCErrorLogSet(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Append mode keeps earlier lines and creates a missing file; "e" sets close-on-exec.
    vlibc::UniqueFile file{fopen(path, "ae")};
    if (!file) {
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (fputs(text, file.get()) == EOF || fputc('\n', file.get()) == EOF) {
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // The order matters: fsync sees only what fflush has already handed to the kernel.
    if (fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0) {
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (file.close() != 0) {
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
