#include <unistd.h>

#include "vorlcluster.h"

extern "C" int VORLHAIsActive(void) {
    return VORLHAIsRunning() == 1 && access(HA_ROLE_ACTIVE_FLAG, F_OK) == 0 ? 1 : 0;
}
