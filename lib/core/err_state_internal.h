/* err_state_internal.h - the per-thread error triple behind VLIBCErrSet/Get. */
#ifndef VLIBC_ERR_STATE_INTERNAL_H
#define VLIBC_ERR_STATE_INTERNAL_H

#include <cstdint>

namespace vlibc::internal {

struct ErrState {
    uint32_t code = 0;
    const char *file = "";
    int line = 0;
};

ErrState &ThreadErrState();

}  // namespace vlibc::internal

#endif
