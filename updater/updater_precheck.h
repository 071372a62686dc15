/*
 * updater_precheck.h - the analysis run before a full upgrade (UPDTPreCheck)
 * and the identity check of a small update in its place.
 */
#ifndef UPDATER_PRECHECK_H
#define UPDATER_PRECHECK_H

#include "updater_capacity.h"
#include "updater_system_facts.h"
#include "updater_version.h"

/* What the analysis of a full upgrade needs to know. */
struct UPDT_ANALYSIS_INPUT {
    const char *patchDir;      /* holds VERSION */
    const char *systemVersion; /* the running system's VERSION */
    const char *systemInfo;    /* its vorlinfo.conf */
    const char *systemRoot;    /* names the running system in the log ("/") */
    /* The system's facts: the installer environment, the disk layout. */
    const UPDT_SYSTEM_FACTS *facts;
    bool checkSpace; /* the system partition and volume checks */
};

/* What it found; nothing is written anywhere. */
struct UPDT_ANALYSIS {
    int status = 0;          /* 0 or the status of UPDTPreCheck */
    bool patchRead = false;  /* the patch record was read (into patch) */
    bool systemRead = false; /* the running system's record was read */
    bool gatePassed = false; /* the version gate let it through */
    int gateError = 0;       /* the gate's error number when it refused */
    UPDT_SYS_VERSION system;
    UPDT_PATCH_VERSION patch;
    UPDT_GATE_TEXT gate;                     /* gate.logLine after a pass */
    char message[kAnalysisMessageSize] = ""; /* extramsg the run would leave */
};

/* The checks of UPDTPreCheck before the installed root, in its order, on
 * the files given; stops at the first that fails.  Returns out->status. */
int UPDTAnalyzePatch(const UPDT_ANALYSIS_INPUT *in, UPDT_ANALYSIS *out);

/* The identity check of a small update (-r) in place of the analysis: the
 * patch's VERSION (a regular, owner-readable, non-empty file) names the
 * unique of the system whose record is in systemVersion and systemInfo
 * (root names it in the log).  0, or 12 (kResultUniqueDiffers) with
 * the reason logged. */
int UPDTCheckSmallUpdateUnique(const char *patchDir, const char *systemVersion,
                               const char *systemInfo, const char *root);

/* The analysis of a full upgrade, run in patchDir: the patch's version
 * record (into *patch), system partition space, the version gate against
 * the running system (in the installer's terms in the facts' installer
 * environment), the model
 * identity, the volume space (running builds up to kVolumeCheckMaxBuild),
 * and in the installer environment the installed root at /tmpRoot too.
 * 0 or a result code (kResultRootMount, kResultUniqueDiffers,
 * kResultNoSpace, or the readers' and gate's). */
int UPDTPreCheck(const UPDT_SYSTEM_FACTS &facts, const char *patchDir, UPDT_PATCH_VERSION *patch);

#endif
