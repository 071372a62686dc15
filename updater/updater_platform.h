/*
 * updater_platform.h - the running system's own files: the model settings
 * (vorlinfo.conf) and the version record (VERSION) under /etc.defaults.
 */
#ifndef UPDATER_PLATFORM_H
#define UPDATER_PLATFORM_H

#include <cstddef>

/* The two files relative to a system root ("/" or an installed root). */
#define UPDT_PLATFORM_INFO_NAME "etc.defaults/vorlinfo.conf"
#define UPDT_SYSTEM_VERSION_NAME "etc.defaults/VERSION"

inline constexpr char kPlatformInfoInRoot[] = UPDT_PLATFORM_INFO_NAME;
inline constexpr char kSystemVersionInRoot[] = UPDT_SYSTEM_VERSION_NAME;
/* The same of the running system. */
inline constexpr char kPlatformInfoFile[] = "/" UPDT_PLATFORM_INFO_NAME;
inline constexpr char kSystemVersionFile[] = "/" UPDT_SYSTEM_VERSION_NAME;

/* true when key of the running system's vorlinfo.conf reads exactly "yes". */
bool UPDTPlatformYes(const char *key);
/* The same of the model settings file at path. */
bool UPDTPlatformYesIn(const char *path, const char *key);

/* The buildnumber of the VERSION record at path as text, the one reader of
 * it: true when read and it fits size (the caller's buffer size is part of
 * what it accepts).  The running system's is one of its system facts. */
bool UPDTBuildNumberIn(const char *path, char *build, size_t size);

#endif
