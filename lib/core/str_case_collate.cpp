#include <unicode/ucol.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace {

/* One root-locale collator per thread, at secondary strength: letters and
 * accents count, case does not. */
class Collator {
public:
    Collator() {
        UErrorCode status = U_ZERO_ERROR;
        collator_ = ucol_open("", &status);
        if (U_FAILURE(status)) {
            if (collator_ != nullptr) ucol_close(collator_);
            collator_ = nullptr;
            return;
        }
        ucol_setStrength(collator_, UCOL_SECONDARY);
    }
    Collator(const Collator &) = delete;
    Collator &operator=(const Collator &) = delete;
    ~Collator() {
        if (collator_ != nullptr) ucol_close(collator_);
    }
    UCollator *get() const { return collator_; }

private:
    UCollator *collator_ = nullptr;
};

}  // namespace

extern "C" int VLIBCStrCaseCollate(const char *a, const char *b, int *error) {
    if (error != nullptr) *error = 0;
    if (a == nullptr || b == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        if (error != nullptr) *error = 1;
        return 0;
    }
    thread_local Collator collator;
    if (collator.get() == nullptr) {
        VLIBC_SET_ERR(ERR_NOT_SUPPORTED);
        if (error != nullptr) *error = 1;
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = ucol_strcollUTF8(collator.get(), a, -1, b, -1, &status);
    if (U_FAILURE(status)) {
        VLIBC_SET_ERR(ERR_NOT_SUPPORTED);
        if (error != nullptr) *error = 1;
        return 0;
    }
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}
