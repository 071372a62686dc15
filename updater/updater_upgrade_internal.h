/*
 * updater_upgrade_internal.h - the pieces of the full upgrade (UPDTUpgrade):
 * result codes, the eMMC boot-partition steps, the System-Migration copy,
 * payload staging and its removal, the failure tail and the database dump.
 */
#ifndef UPDATER_UPGRADE_INTERNAL_H
#define UPDATER_UPGRADE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "updater_boot_images.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "updater_settings.h"

/* Result codes of the full upgrade (exit status; negated in the progress). */
inline constexpr int kResultOk = 0;
inline constexpr int kResultCwdRecord = 1;
inline constexpr int kResultCwdReturn = 2;
inline constexpr int kResultPatchDir = 3;
inline constexpr int kResultSmallUpdateUnique = 12;
inline constexpr int kResultBackup = 15;
inline constexpr int kResultEmmcInstall = 16;
inline constexpr int kResultPartitionList = 18;
inline constexpr int kResultPrepare = 19;
inline constexpr int kResultFlashWrite = 20;
inline constexpr int kResultNoMemoryOrVerify = 21;
inline constexpr int kResultKernelBuffer = 23;
inline constexpr int kResultFlashMap = 24; /* MTD partitions or FIS directory not found */
inline constexpr int kResultPayload = 26;
inline constexpr int kResultMigration = 61;

inline constexpr char kSystemVersionFile[] = "/etc.defaults/VERSION";
inline constexpr char kPlatformInfoFile[] = "/etc.defaults/vorlinfo.conf";
inline constexpr char kBootDevice[] = "/dev/sda4";
inline constexpr char kUbootScript[] = "uboot_do_upd.sh";
inline constexpr char kManutil[] = "updater_manutil";
inline constexpr char kNoFlashUpdate[] = "noflashupdate";
inline constexpr char kSasFwTool[] = "sas_fw_upgrade_tool";
inline constexpr size_t kBuildNumberSize = 9;

/* true when key of the platform's vorlinfo.conf is "yes". */
bool UPDTPlatformYes(const char *key);

/* ---- eMMC boot partition (updater_upgrade_emmc.cpp) ---- */

/* Mounts /dev/sda4 at /tmp/bootmnt (unless it is there already).  false
 * when the mount point is unusable or the partition did not get mounted. */
bool UPDTMountBootPartition();
/* Unmounts whatever /dev/sda4 has at /tmp/bootmnt. */
void UPDTUnmountBootPartition();
/* Mounts the boot partition, puts back the images of table from their
 * backup and unmounts.  0 or -1. */
int UPDTRestoreBootPartition(const UPDT_BOOT_IMAGES &images, VORL_BOOT_IMAGE *table, int count);

/* ---- System-Migration copy (updater_upgrade_migration.cpp) ---- */

inline constexpr int kMigrationMaxFiles = 32;
inline constexpr size_t kMigrationNameSize = 256;
inline constexpr char kMigrationTarget[] = "/tmpRoot/.vorl/patch";

/* The recovery copy of the boot images of the patch directory on the
 * installed root (mounted at /tmpRoot for the copy).  0 or -1. */
int UPDTSystemMigrationCopy(const char *patchDir);
/* The files it takes: the boot images of the patch directory that it
 * carries, in this order: RedBoot.msys, zImage, rd.bin, vendor.  Returns
 * their number (0 when none), -1 on error. */
int UPDTSystemPatchFiles(const char *patchDir, char names[][kMigrationNameSize], int max);

/* ---- payload staging (updater_upgrade_payload.cpp) ---- */

/* The names staged on the volume; each staged one is remembered so that
 * the removal deletes exactly those. */
enum UPDT_STAGE_ITEM {
    kStageSystemArchive = 0, /* VorlUpgrade.tar.gz, or VorlUpgrade.tar with -x */
    kStagePackages,          /* VorlUpgradePackages */
    kStageIndexdb,           /* VorlUpgradeIndexdb.txz */
    kStageHdpackImg,         /* VorlUpgradeVorlhdpackImg.txz */
    kStageSasFwTool,         /* sas_fw_upgrade_tool */
    kStageItemCount
};

struct UPDT_STAGED_PAYLOAD {
    char volume[kVolumePathSize] = "";
    bool decompressed = false;
    bool staged[kStageItemCount] = {};
};

/* One name that staging puts on the volume. */
struct UPDT_STAGE_NAME {
    UPDT_STAGE_ITEM item;
    const char *source; /* in the patch directory */
    const char *target; /* on the volume */
    bool required;      /* staging fails without it */
    bool extracted;     /* written by "xz -cd" (else moved with "mv -f") */
};
/* The names of UPDTStagePayload in the order it stages them, for the given
 * -x setting, into rows[max].  Returns their number, -1 when max is too
 * small. */
int UPDTStagingNames(bool decompress, UPDT_STAGE_NAME *rows, int max);

/* Whether volume can take the payload before anything is changed: an
 * existing directory, writable, and not on the root file system (a volume
 * that is not mounted leaves its bare mount point there).  Room is left to
 * the staging.  0, or -1 with a line naming the volume and the reason. */
int UPDTCheckStagingTarget(const char *volume);
/* Moves (or with decompress extracts hda1.tgz into VorlUpgrade.tar) the
 * payload of patchDir onto volume, reporting within band.  Everything
 * staged is recorded in *staged, also when it fails half-way.  0 or -1. */
int UPDTStagePayload(const char *patchDir, const char *volume, bool decompress,
                     const UPDT_PROGRESS_BAND &band, UPDT_STAGED_PAYLOAD *staged);
/* Deletes what *staged records from its volume.  0 or -1 (every name is
 * still tried). */
int UPDTRemoveStagedPayload(UPDT_STAGED_PAYLOAD *staged);

/* ---- end of the run (updater_upgrade_tail.cpp) ---- */

inline constexpr char kDumpScript[] = "/tmp/.@DDPGDUMP.sh";
inline constexpr int32_t kDumpBelowBuild = 5874;
inline constexpr char kResetReasonBuild[] = "7135";

/* The database dump of systems older than build 5874.  Never fails the run. */
void UPDTDumpDatabase();
/* The failure tail: the stop-reason reset on build 7135 and the failure
 * line in the system log and the upgrade log. */
void UPDTFailureTail(int result);
/* Removes "nxm-upgrade" from the stop reasons of every package service.
 * 0, or -1 when a step failed (logged; the other services are still done). */
int UPDTResetUpgradeStopReasons();

#endif
