/*
 * Unlocks a whole partition by calling VORLMTDILock with lock 0.
 */
#include "vorlhw.h"

extern "C" int VORLMTDUnlock(const char *device) { return VORLMTDILock(device, 0); }
