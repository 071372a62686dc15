/*
 * file_open_internal.h - the checked open that VLIBCFileOpenRegular and
 * VLIBCFileReadRegular share.
 */
#ifndef FILE_OPEN_INTERNAL_H
#define FILE_OPEN_INTERNAL_H

#include <stdint.h>

namespace vlibc {

/* VLIBCFileOpenRegular's open and checks, with the descriptor left
 * O_NONBLOCK (which a regular file ignores). */
int OpenRegularNonBlocking(const char *path, uint64_t maxSize);

}  // namespace vlibc

#endif
