/*
 * updater_upgrade_payload.h - staging the payload on the volume for the next boot,
 * and its removal after a failed run.
 */
#ifndef UPDATER_UPGRADE_PAYLOAD_H
#define UPDATER_UPGRADE_PAYLOAD_H

#include "updater_paths.h"
#include "updater_progress.h"

/* The names staged on the volume, by number; each staged one is remembered
 * so that the removal deletes exactly those. */
enum UPDT_STAGE_NAME_ID {
    kStageSystemArchive = 0, /* VorlUpgrade.tar.gz, or VorlUpgrade.tar with -x */
    kStagePackages,          /* VorlUpgradePackages */
    kStageIndexdb,           /* VorlUpgradeIndexdb.txz */
    kStageHdpackImg,         /* VorlUpgradeVorlhdpackImg.txz */
    kStageSasFwTool,         /* sas_fw_upgrade_tool */
    kStageNameCount
};

struct UPDT_STAGED_PAYLOAD {
    char volume[kVolumePathSize] = "";
    bool decompressed = false;
    bool staged[kStageNameCount] = {};
};

/* One name that staging puts on the volume. */
struct UPDT_STAGE_NAME {
    UPDT_STAGE_NAME_ID id;
    const char *source; /* in the patch directory */
    const char *target; /* on the volume */
    bool required;      /* staging fails without it */
    bool extracted;     /* written by "xz -cd" (else moved with "mv -f") */
    int doneAfter;      /* staging's progress once it is staged, of 70 */
};
/* The names of UPDTStagePayload in the order it stages them, for the given
 * -x setting, into names[max].  Returns their number, -1 when max is too
 * small. */
int UPDTStagingNames(bool decompress, UPDT_STAGE_NAME *names, int max);

/* Moves (or with decompress extracts hda1.tgz into VorlUpgrade.tar) the
 * payload of patchDir onto volume, reporting within band.  Everything
 * staged is recorded in *staged, also when it fails half-way.  0 or -1. */
int UPDTStagePayload(const char *patchDir, const char *volume, bool decompress,
                     const UPDT_PROGRESS_BAND &band, UPDT_STAGED_PAYLOAD *staged);
/* Whether volume can take the payload before anything is changed: an
 * existing directory, writable, and not on the root file system (a volume
 * that is not mounted leaves its bare mount point there).  Room is left to
 * the staging.  0, or -1 with a line naming the volume and the reason. */
int UPDTCheckStagingTarget(const char *volume);
/* Deletes what *staged records from its volume.  0 or -1 (every name is
 * still tried). */
int UPDTRemoveStagedPayload(UPDT_STAGED_PAYLOAD *staged);

/* Removes every name staging puts on volume, whoever staged it (complete
 * or hidden, the system archive in both forms).  A run that rolls back to
 * the backup an interrupted run kept calls it: what that run staged belongs
 * to the flash just taken back.  0, or -1 when a name stays. */
int UPDTRemoveStagingNames(const char *volume);

#endif
