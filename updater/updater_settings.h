/*
 * updater_settings.h - the run settings, filled from the command line at
 * start-up and read by every mode for the rest of the run.
 */
#ifndef UPDATER_SETTINGS_H
#define UPDATER_SETTINGS_H

#include <cstddef>

#include "updater_paths.h"

inline constexpr size_t kLanguageSize = 8;
inline constexpr size_t kRecoveryRootSize = 32;

enum class HookKind { None, Pre, Post };

struct UpdaterSettings {
    char volumePath[kVolumePathSize] = "/volume1";
    char language[kLanguageSize] = "enu";
    char programPath[kProgramPathSize] = "";
    char recoveryRoot[kRecoveryRootSize] = "";
    bool groupUpdate = false;
    bool smallUpdate = false;          /* -r */
    bool smallUpdateMigration = false; /* -i */
    bool decompress = false;           /* -x */
    bool finalLetterS = false;         /* -s */
    bool eligibility = false;          /* -p */
    bool diskVersionCheck = false;     /* -d */
    bool recoveryCheck = false;        /* -a */
    HookKind hook = HookKind::None;    /* -k */
};

/* The process-wide settings of this run. */
extern UpdaterSettings gUpdt;

#endif
