#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_service.h"

extern "C" int VORLSysStatusDump(void) {
    int rc = VLIBCExecl(VORL_SYS_STATUS_DUMP_PATH, PROC_FLAGS_DEFAULT, "DState", nullptr);
    if (rc != 0) {
        if (rc > 0) VLIBC_SET_ERR(ERR_EXEC_FAILED);
        return -1;
    }
    return 0;
}
