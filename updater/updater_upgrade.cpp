// Placeholder until the main sequence lands: fails with result 1.
#include "updater_modes.h"
#include "vlibc_log.h"

int UPDTUpgrade(int argc, char **argv) {
    (void)argc;
    (void)argv;
    VLOG_ERR("upgrade sequence is not part of this build");
    return 1;
}
