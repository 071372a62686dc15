/*
 * Reads one line of bounded length into a buffer the caller keeps and passes again, so later lines
 * reuse its space. The caller frees *line, also after -1 or -2, since it may have been allocated
 * by then.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace {
constexpr size_t kFirstCapacity = 256;
}

/* getline with a bound: a text line of outside origin never costs more
 * than maxLine bytes of memory, whatever the file holds. */
extern "C" ssize_t VLIBCFileReadLine(FILE *stream, char **line, size_t *capacity, size_t maxLine) {
    VLIBC_CHECK_ARG(((void *)0) != stream && ((void *)0) != line && ((void *)0) != capacity, -2);
    size_t length = 0;
    for (;;) {
        int c = getc_unlocked(stream);
        if (c == EOF) {
            if (ferror(stream)) {
                VLIBC_SET_ERR(ERR_READ_FAILED);
                return -2;
            }
            // An end of file after some bytes is a last line without '\n' and is returned as a
            // line; only an end with nothing read gives -1.
            if (length == 0) return -1;
            break;
        }
        if (length >= maxLine) {
            VLIBC_SET_ERR(ERR_READ_FAILED);
            errno = EFBIG;
            return -2;
        }
        // One byte stays spare for the terminator: with capacity 256, the byte at index 255
        // triggers growth to 512, or to 301 when maxLine is 300.
        if (*line == nullptr || length + 1 >= *capacity) {
            size_t grown = *capacity < kFirstCapacity ? kFirstCapacity : *capacity * 2;
            if (grown > maxLine + 1) grown = maxLine + 1;
            char *bigger = static_cast<char *>(realloc(*line, grown));
            if (bigger == nullptr) {
                VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
                errno = ENOMEM;
                return -2;
            }
            *line = bigger;
            *capacity = grown;
        }
        (*line)[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    (*line)[length] = '\0';
    return static_cast<ssize_t>(length);
}
