/*
 * Returns the line stored with the calling thread's error, 0 initially.
 */
#include "err_state_internal.h"
#include "vlibc.h"

extern "C" int VLIBCErrGetLine(void) { return vlibc::internal::ThreadErrState().line; }
