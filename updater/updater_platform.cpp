/*
 * updater_platform.cpp - the model settings of the running system.
 */
#include "updater_platform.h"

#include "vlibc.h"

bool UPDTPlatformYes(const char *key) { return UPDTPlatformYesIn(kPlatformInfoFile, key); }

bool UPDTPlatformYesIn(const char *path, const char *key) {
    return VLIBCFileCheckKeyValue(path, key, "yes", 0) == 1;
}
