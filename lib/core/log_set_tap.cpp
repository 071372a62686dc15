#include "log_tap_internal.h"
#include "vlibc.h"

namespace vlibc::internal {

LogTap &ProcessLogTap() {
    static LogTap tap;
    return tap;
}

}  // namespace vlibc::internal

extern "C" void VLIBCLogSetTap(VLIBC_LOG_TAP tap, void *ctx) {
    vlibc::internal::LogTap &t = vlibc::internal::ProcessLogTap();
    t.fn = tap;
    t.ctx = ctx;
}
