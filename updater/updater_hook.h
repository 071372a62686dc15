/*
 * updater_hook.h - the version-keyed upgrade hook tables and their runner.
 *
 * `updater -k pre` runs the pre-hook table, `updater -k post` the post-hook
 * table (UPDTHookRun in updater_modes.h); the process exit status is the
 * runner's result.  Each action runs in a child process of its own, so a
 * crash or an exit inside it cannot take the updater down.
 *
 * Entry: three 64-bit words, in this order:
 *   version  only the low 32 bits count (unsigned).  0 runs always; any other
 *            value runs only when version >= the build number of the running
 *            system (buildnumber in /etc.defaults/VERSION; 0 when unreadable).
 *   action   int action(void): 0 on success, a small positive number on
 *            failure.  NULL ends a table.
 *   kind     1 soft (a failure is logged and passed over), 2 hard (a failure
 *            stops a pre-hook run with that status).
 *
 * Result of an action run in its child: the child's exit status byte (so a
 * status above 255 is seen modulo 256).  A child ended by a signal yields
 * 128 + the signal number (logged), never 0, so a crashing action counts as a
 * failed one.  A failed fork yields -1.  A wait that fails for any other
 * reason than an interruption yields 0.  While the runner waits, an ignored
 * SIGCHLD (or one marked SA_NOCLDWAIT) is set back to the default, so that
 * the child's status can be collected; the disposition is restored after.
 */
#ifndef UPDATER_HOOK_H
#define UPDATER_HOOK_H

#include <cstdint>

#include "updater_system_facts.h"

using UpdtHookAction = int (*)(void);

inline constexpr uint64_t kUpdtHookSoft = 1;
inline constexpr uint64_t kUpdtHookHard = 2;
/* The type UPDTHookRun is given: the pre table, else the post table. */
inline constexpr int kUpdtHookTypePre = 1;
inline constexpr int kUpdtHookTypePost = 2;

struct UpdtHookEntry {
    uint64_t version;
    UpdtHookAction action;
    uint64_t kind;
};

/* Whether entry runs on a system of this build number (see above). */
bool UPDTHookApplies(const UpdtHookEntry *entry, uint32_t build);

/* The build number the tables are keyed by, from the facts' VERSION record
 * (read in a buffer wider than the record's readers use, so a longer value
 * still reads and saturates): its leading decimal digits (saturating), 0
 * when it could not be read (logged here) or does not start with a digit. */
uint32_t UPDTHookBuildNumber(const UPDT_SYSTEM_FACTS &facts);

/* One row of the table a hook run of a type walks, as a read-only look at
 * it gives it (updater-plan): its place from 1, the action's name, the
 * entry's words, and whether it runs against the build number. */
struct UpdtHookRowView {
    int row;
    const char *name;
    uint32_t version;
    uint64_t kind;
    bool runs;
};

/* Fills out[max] with the rows of the table `-k pre` (kUpdtHookTypePre) or
 * `-k post` runs, and returns their number. */
int UPDTHookRows(int type, uint32_t build, UpdtHookRowView *out, int max);

/* Runs one action in a child process and returns its result (see above). */
int UPDTHookRunInChild(UpdtHookAction action);

/* Runs one entry against the build number: 0 when it does not apply, else the
 * action's result; NULL entry: -1. */
int UPDTHookRunEntry(const UpdtHookEntry *entry, uint32_t build);

/* Walks table (ended by a NULL action) as a pre-hook run (type 1) or a
 * post-hook run (any other type) and returns the run's result. */
int UPDTHookRunTable(const UpdtHookEntry *table, int type, uint32_t build);

#endif
