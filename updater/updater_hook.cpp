// Placeholder until the hook runner lands: fails, so no hook is reported as run.
#include "updater_modes.h"
#include "vlibc_log.h"

int UPDTHookRun(int type) {
    VLOG_ERR("hook runner is not part of this build (type %d)", type);
    return 1;
}
