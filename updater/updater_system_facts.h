/*
 * updater_system_facts.h - what a run knows of the system it runs on: the
 * running build number, the installer environment, the eMMC boot partition
 * and the disk layout.  UPDTMain reads them once (UPDTSystemFactsRead),
 * before any mode runs, and hands the one object by const reference to the
 * modes, the steps, the hooks, the capacity checks, the root mount and the
 * failure tail; updater-plan fills the same object from the files its
 * command line names.
 *
 * A fact is read at start-up, yet the step that uses it is where its read
 * used to be logged: a read that fails or logs keeps its lines and the
 * error state it left (UPDT_FACT_READ), and that step tells them
 * (UPDTFactReadTell) before its own line, so the log reads as if the step
 * had read the file itself.  A mode that never uses a fact logs nothing of
 * it.
 */
#ifndef UPDATER_SYSTEM_FACTS_H
#define UPDATER_SYSTEM_FACTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updater_version.h"

/* The hook tables parse a longer build number than the version record's
 * readers accept; both answers are kept. */
inline constexpr size_t kHookBuildNumberSize = 16;

/* What one read at start-up logged and left behind, for the step that uses
 * what it read. */
struct UPDT_FACT_READ {
    struct Line {
        int priority;
        std::string text;
    };
    bool ok = false;
    std::vector<Line> lines; /* logged by the read, held back */
    bool errSet = false;     /* the read set the error state to: */
    uint32_t errCode = 0;
    const char *errFile = "";
    int errLine = 0;
    int errnoValue = 0; /* errno the read left, 0 when it left none */
};

/* Partition number of /dev/sda that follows the system partition, and the
 * system partition itself. */
struct UPDT_PARTITION_LAYOUT {
    bool raid;           /* the system partition is kRaidSystemDevice */
    int systemPartition; /* 1, or 5 on ali_nxm models */
    int nextPartition;   /* 3, or 7 on ali_nxm models */
};

struct UPDT_SYSTEM_FACTS {
    bool installer = false; /* the installer environment (no /initrd) */
    bool emmcBoot = false;  /* support_emmc_boot="yes" */
    /* The VERSION record the build number was read from (the hooks' line
     * names it). */
    std::string systemVersion;
    /* buildnumber as the version record's readers take it (its text, when
     * it fits kBuildNumberSize); "" when buildRead failed. */
    char buildNumber[kBuildNumberSize] = "";
    UPDT_FACT_READ buildRead;
    /* The same in the hook tables' larger buffer. */
    char hookBuildNumber[kHookBuildNumberSize] = "";
    UPDT_FACT_READ hookBuildRead;
    /* From "ali_nxm" and "supportraid"; told once, by the first step that
     * looks at the disk (UPDTSystemLayout). */
    UPDT_PARTITION_LAYOUT layout{false, 1, 3};
    UPDT_FACT_READ layoutRead;
    mutable bool layoutTold = false;
};

/* A running system without it is the installer environment. */
inline constexpr char kInitrd[] = "/initrd";

/* The files the facts are read from. */
struct UPDT_SYSTEM_FACTS_SOURCE {
    const char *systemVersion; /* the VERSION record */
    const char *systemInfo;    /* the model settings (vorlinfo.conf) */
    /* A system without it is the installer environment; nullptr: the facts
     * are not of a running installer. */
    const char *initrd;
};

/* The running system's: kSystemVersionFile, kPlatformInfoFile, kInitrd. */
UPDT_SYSTEM_FACTS_SOURCE UPDTRunningSystemSource();

/* Fills *facts from source.  The eMMC flag is read as start-up always read
 * it (its lines logged now); every other read leaves the log, the error
 * state and errno as they were, holding what it did for its step.  No log
 * tap may be set while it runs. */
void UPDTSystemFactsRead(const UPDT_SYSTEM_FACTS_SOURCE &source, UPDT_SYSTEM_FACTS *facts);

/* Logs the lines read held back and leaves the error state and errno as the
 * read left them; true when the read succeeded. */
bool UPDTFactReadTell(const UPDT_FACT_READ &read);

/* The disk layout, its read told the first time it is asked for. */
const UPDT_PARTITION_LAYOUT &UPDTSystemLayout(const UPDT_SYSTEM_FACTS &facts);

#endif
