#include "vorlhw.h"

extern "C" int VORLBootInitPatch(PVORL_BOOT_IMAGE entries, int count) {
    return VORLBootInitPatchAt(entries, count, VORL_BOOT_MOUNT);
}
