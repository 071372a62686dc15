/*
 * updater_paths.h - the sizes of the updater's path buffers, one per kind,
 * and the one helper that joins a directory and names into a path.
 */
#ifndef UPDATER_PATHS_H
#define UPDATER_PATHS_H

#include <cstddef>

/* A volume path such as "/volume1". */
inline constexpr size_t kVolumePathSize = 32;
/* The patch directory, as getcwd gives it back after entering it. */
inline constexpr size_t kPatchDirSize = 256;
/* The program path of the command line. */
inline constexpr size_t kProgramPathSize = 1024;
/* A file path joined from a directory and names. */
inline constexpr size_t kPathSize = 4096;

/* The patch directory when the program path names no directory. */
inline constexpr char kPatchDirFormat[] = "%s/upd@te";
/* The patch's own record: a directory without it is no patch. */
inline constexpr char kPatchVersionFile[] = "VERSION";
/* Names in the patch directory that change what a full upgrade does. */
inline constexpr char kUbootScript[] = "uboot_do_upd.sh";
inline constexpr char kManutil[] = "updater_manutil";
inline constexpr char kNoFlashUpdate[] = "noflashupdate";
inline constexpr char kSasFwTool[] = "sas_fw_upgrade_tool";

/* "dir/name" (or "dir/name/leaf" with a leaf) into out, with no doubled
 * slash after a dir that ends in one; false when it does not fit (logged). */
bool UPDTJoinPath(char *out, size_t size, const char *dir, const char *name,
                  const char *leaf = nullptr);
/* true when path exists (without following a final symbolic link). */
bool UPDTPathExists(const char *path);

#endif
