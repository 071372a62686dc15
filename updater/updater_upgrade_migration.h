/*
 * updater_upgrade_migration.h - the System-Migration copy: the recovery copy of the
 * boot images on the installed root.
 */
#ifndef UPDATER_UPGRADE_MIGRATION_H
#define UPDATER_UPGRADE_MIGRATION_H

#include <cstddef>

#include "updater_system_facts.h"

inline constexpr int kMigrationMaxFiles = 32;
inline constexpr size_t kMigrationNameSize = 256;
inline constexpr char kMigrationTarget[] = "/tmpRoot/.vorl/patch";

/* The recovery copy of the boot images of the patch directory on the
 * installed root (mounted at /tmpRoot for the copy, found by the facts'
 * layout).  0 or -1. */
int UPDTSystemMigrationCopy(const UPDT_SYSTEM_FACTS &facts, const char *patchDir);
/* The files it takes: the images of the catalogue marked for it that the
 * patch directory carries, in the catalogue's order.  Returns
 * their number (0 when none), -1 on error. */
int UPDTSystemPatchFiles(const char *patchDir, char names[][kMigrationNameSize], int max);

#endif
