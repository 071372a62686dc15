/*
 * Returns the error code last stored by the calling thread, 0 initially.
 */
#include "err_state_internal.h"
#include "vlibc.h"

extern "C" uint32_t VLIBCErrGet(void) { return vlibc::internal::ThreadErrState().code; }
