/*
 * Volume paths: the kind and number of a path, against the prefix rules.
 *
 * Input: the path.
 */
#include <stdlib.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "vlibc_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz::CString(std::string_view(reinterpret_cast<const char *>(data), size));
    VOLUME_PATH_INFO info = {-7, -7};
    int got = VORLVolumePathParse(path.c_str(), &info);

    struct Kind {
        const char *prefix;
        int kind;
    } kinds[] = {{"/volumeX", VOLUME_PATH_EUNIT},
                 {"/volumeUSB", VOLUME_PATH_USB},
                 {"/volumeSATA", VOLUME_PATH_SATA},
                 {"/volumeGluster", VOLUME_PATH_GLUSTER}};
    int wantKind = 0;
    size_t prefixLength = 0;
    for (const Kind &k : kinds) {
        if (path.rfind(k.prefix, 0) == 0) {
            wantKind = k.kind;
            prefixLength = strlen(k.prefix);
            break;
        }
    }
    if (wantKind == 0 && path.rfind("/volume", 0) == 0) {
        size_t digits = strspn(path.c_str() + 7, "0123456789");
        char after = path.c_str()[7 + digits];
        if (digits > 0 && (after == '\0' || after == '/')) {
            wantKind = VOLUME_PATH_INTERNAL;
            prefixLength = 7;
        }
    }
    if (wantKind == 0) {
        FUZZ_CHECK(got == 0 && info.kind == -7 && info.number == -7);
    } else {
        FUZZ_CHECK(got == 1 && info.kind == wantKind);
        const long want = strtol(path.c_str() + prefixLength, nullptr, 10);
        FUZZ_CHECK(info.number == (want > INT_MAX   ? INT_MAX
                                   : want < INT_MIN ? INT_MIN
                                                    : static_cast<int>(want)));
    }
    FUZZ_CHECK(VORLVolumePathParse(nullptr, &info) == -1);
    return 0;
}
