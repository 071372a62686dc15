#include "vlibc_service.h"

extern "C" void VORLServiceCfgConfigInfoFree(PSERVICECFG_CONFIG_INFO pInfo) {
    if (pInfo == nullptr) return;
    VLIBCSzListFree(pInfo->pStopReasons);
    pInfo->pStopReasons = nullptr;
}
