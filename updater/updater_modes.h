/*
 * updater_modes.h - the run modes that the entry point dispatches to.  Each
 * returns the process exit status of its mode.
 */
#ifndef UPDATER_MODES_H
#define UPDATER_MODES_H

#include "updater_system_facts.h"

/* -p: 0 when the upgrade may go ahead without remark, else 62. */
int UPDTCheckUpgradeEligibility();

/* -k pre (type 1) / -k post (any other type), against the facts' build. */
int UPDTHookRun(const UPDT_SYSTEM_FACTS &facts, int type);

/* The normal upgrade; returns its result code (0 on success).  program is
 * the path this program was started by (argv[0]): the patch directory is
 * its directory (<volume>/upd@te when it has none). */
int UPDTUpgrade(const UPDT_SYSTEM_FACTS &facts, const char *program);

#endif
