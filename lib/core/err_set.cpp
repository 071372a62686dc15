/*
 * Keeps one error triple per thread, so threads do not overwrite each other's errors.
 */
#include "err_state_internal.h"
#include "vlibc.h"

namespace vlibc::internal {

ErrState &ThreadErrState() {
    thread_local ErrState state;
    return state;
}

}  // namespace vlibc::internal

extern "C" void VLIBCErrSet(uint32_t code, const char *file, int line) {
    auto &state = vlibc::internal::ThreadErrState();
    state.code = code;
    // Only the pointer is kept, so the string must outlive its use, as a literal does.
    state.file = file ? file : "";
    state.line = line;
}
