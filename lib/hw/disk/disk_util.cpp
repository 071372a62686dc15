// Path and value helpers shared by the disk readers.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vorlhw {

bool JoinPath(char *out, size_t size, const char *root, const char *fmt, ...) {
    int n = snprintf(out, size, "%s", root);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(out + n, size - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    if (m < 0 || static_cast<size_t>(m) >= size - static_cast<size_t>(n)) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

bool ValidDiskName(const char *szDisk) {
    return szDisk != nullptr && szDisk[0] != '\0' && szDisk[0] != '.' &&
           strchr(szDisk, '/') == nullptr && strlen(szDisk) < DISK_NAME_SIZE;
}

void TrimBlanks(char *text) {
    size_t len = strlen(text);
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1]))) text[--len] = '\0';
    size_t lead = 0;
    while (isspace(static_cast<unsigned char>(text[lead]))) ++lead;
    if (lead > 0) memmove(text, text + lead, len - lead + 1);
}

void LowerCase(char *text) {
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
}

int ReadValueFile(const char *path, char *value, size_t size) {
    /* One read of the start is enough for a value of one line: an open, a
     * check, a read and a close per attribute, for every drive. */
    char line[1024];
    ssize_t n = VLIBCFileReadRegular(path, VLIBC_TEXT_FILE_MAX, line, sizeof(line));
    if (n < 0) {
        int e = errno;
        if (VLIBCErrGet() != ERR_READ_FAILED) {
            VLIBC_SET_ERR(e == ENOENT ? ERR_NOT_FOUND : ERR_OPEN_FAILED);
            return -1;
        }
        line[0] = '\0'; /* as an empty file */
    }
    char *newline =
        n > 0 ? static_cast<char *>(memchr(line, '\n', static_cast<size_t>(n))) : nullptr;
    if (newline != nullptr) *newline = '\0';
    size_t len = strlen(line);
    while (len > 0 && isspace(static_cast<unsigned char>(line[len - 1]))) line[--len] = '\0';
    if (len >= size) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(value, line, len + 1);
    return static_cast<int>(len);
}

int DeviceValueGet(const char *root, const char *szDisk, const char *name, char *value,
                   size_t size) {
    char path[kDiskPathSize];
    if (!JoinPath(path, sizeof(path), root, DISK_SYS_BLOCK_DIR "/%s/device/%s", szDisk, name)) {
        return -1;
    }
    return ReadValueFile(path, value, size);
}

}  // namespace vorlhw
