/*
 * Looks up one key in a text file and copies its value out. The result is the value's size with
 * its final null byte, 0 when the key is absent, or -1 on failure. A null value with size 0 asks
 * only for the size needed.
 */
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "kv_line_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

extern "C" int VLIBCFileGetKeyValue(const char *path, const char *key, char *value, size_t size,
                                    int flags) {
    using namespace vlibc::internal;
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    VLIBC_CHECK_ARG(((void *)0) != key, -1);
    VLIBC_CHECK_ARG(0 <= flags, -1);
    VLIBC_CHECK_ARG(((void *)0) != value || 0 == size, -1);

    vlibc::UniqueFile file{VLIBCFileOpenText(path, VLIBC_TEXT_FILE_MAX)};
    if (!file) return -1;

    KvLineReader reader{file.get()};
    const std::string_view wanted{key};
    std::string_view line;
    bool found = false;
    bool fits = false;
    size_t needed = 0;
    while (reader.Next(&line)) {
        std::string_view keyText, text;
        if (!KvLineMatch(line, wanted, &keyText, &text)) continue;
        found = true;
        needed = text.size() + 1;
        // For the value "yes" needed is 4, so a 4-byte buffer fits and a 3-byte one does not. The
        // INT_MAX bound keeps the returned cast valid.
        fits = value != nullptr && needed <= size && needed <= static_cast<size_t>(INT_MAX);
        if (fits) {
            memcpy(value, text.data(), text.size());
            value[text.size()] = '\0';
        }
        // With VLIBC_KV_LAST_MATCH each later match replaces found, fits and needed, so the final
        // one decides the result.
        if ((flags & VLIBC_KV_LAST_MATCH) == 0) break;
    }
    // Tested before found, since after a read error a missing key may just be an unread one.
    if (reader.failed()) {
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (!found) {
        VLIBC_SET_ERR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (value == nullptr && needed <= static_cast<size_t>(INT_MAX)) return static_cast<int>(needed);
    if (!fits) {
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return static_cast<int>(needed);
}
