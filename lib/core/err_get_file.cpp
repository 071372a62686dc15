/*
 * Returns the calling thread's stored file pointer, which VLIBCErrSet never leaves null.
 */
#include "err_state_internal.h"
#include "vlibc.h"

extern "C" const char *VLIBCErrGetFile(void) { return vlibc::internal::ThreadErrState().file; }
