/*
 * The mode strings of VLIBCProcPopenV: accepted exactly when every
 * character is one of r w B E e p and exactly one of r and w is present;
 * the flags are those of the characters.
 *
 * Input: the mode string.
 */
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "proc_popen_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = fuzz::CString(std::string_view(reinterpret_cast<const char *>(data), size));
    vlibc::internal::PopenMode mode;
    bool ok = vlibc::internal::PopenParseMode(text.c_str(), &mode);
    bool known = text.find_first_not_of("rwBEep") == std::string::npos;
    bool r = text.find('r') != std::string::npos, w = text.find('w') != std::string::npos;
    FUZZ_CHECK(ok == (known && r != w));
    if (ok) {
        FUZZ_CHECK(mode.read == r && mode.write == w);
        FUZZ_CHECK(mode.both == (text.find('B') != std::string::npos));
        FUZZ_CHECK(mode.errOnly == (text.find('E') != std::string::npos));
        FUZZ_CHECK(mode.keepCloexec == (text.find('e') != std::string::npos));
        FUZZ_CHECK(mode.asOwner == (text.find('p') != std::string::npos));
    }
    return 0;
}
