/*
 * Wraps a checked regular file in a stdio stream that fails once more than maxSize bytes arrive,
 * which covers files that grow or report no size. VLIBCFileOpenText builds the stream on a heap
 * Budget, BudgetRead charges each read to it, and fclose reaches BudgetClose, which frees it.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* The stream's descriptor and the bytes it may still deliver. */
struct Budget {
    int fd;
    uint64_t left;
};

ssize_t BudgetRead(void *cookie, char *buf, size_t size) {
    Budget *b = static_cast<Budget *>(cookie);
    if (size == 0) return 0;
    char probe;
    /* At the bound, one byte more decides between the end and too much. */
    char *into = b->left == 0 ? &probe : buf;
    // Asking for no more than left keeps the subtraction below from wrapping. With maxSize 10 and
    // a 10-byte file, the first read brings left to 0, and the next asks for 1 byte: 0 bytes is a
    // normal end, 1 byte is EFBIG.
    size_t want = b->left == 0 ? 1 : (size < b->left ? size : static_cast<size_t>(b->left));
    for (;;) {
        ssize_t n = read(b->fd, into, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        if (b->left == 0) {
            errno = EFBIG;
            return -1;
        }
        b->left -= static_cast<uint64_t>(n);
        return n;
    }
}

int BudgetClose(void *cookie) {
    Budget *b = static_cast<Budget *>(cookie);
    int rc = close(b->fd);
    free(b);
    return rc;
}

}  // namespace

extern "C" FILE *VLIBCFileOpenText(const char *path, uint64_t maxSize) {
    vlibc::UniqueFd fd{VLIBCFileOpenRegular(path, maxSize)};
    if (!fd) return nullptr;
    Budget *budget = static_cast<Budget *>(malloc(sizeof(Budget)));
    if (budget == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        errno = ENOMEM;
        return nullptr;
    }
    budget->fd = fd.get();
    budget->left = maxSize;
    cookie_io_functions_t io = {BudgetRead, nullptr, nullptr, BudgetClose};
    FILE *stream = fopencookie(budget, "r", io);
    // No stream means BudgetClose will not run, so the budget is freed here and fd closes the
    // descriptor on return.
    if (stream == nullptr) {
        int e = errno;
        free(budget);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        errno = e;
        return nullptr;
    }
    (void)fd.release();  // the stream owns it now
    return stream;
}
