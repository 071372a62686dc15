/*
 * updater_platform.cpp - the model settings and the build number of the
 * running system.
 */
#include "updater_platform.h"

#include "vlibc.h"

bool UPDTPlatformYes(const char *key) { return UPDTPlatformYesIn(kPlatformInfoFile, key); }

bool UPDTPlatformYesIn(const char *path, const char *key) {
    return VLIBCFileCheckKeyValue(path, key, "yes", 0) == 1;
}

bool UPDTBuildNumberIn(const char *path, char *build, size_t size) {
    return VLIBCFileGetKeyValue(path, "buildnumber", build, size, 0) > 0;
}
