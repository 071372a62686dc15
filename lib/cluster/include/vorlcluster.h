/*
 * vorlcluster.h - the two-node cluster package's state as far as the upgrade
 * asks: whether the package runs on this node, whether this node holds the
 * active role, and the disaster-recovery replication state.  The answers are
 * cached in flag files under /tmp (the Peek functions only read them).
 */
#ifndef VORLCLUSTER_H
#define VORLCLUSTER_H

#ifdef __cplusplus
extern "C" {
#endif

#define HA_RUNNING_FLAG "/tmp/.ha.running"
#define HA_NOT_RUNNING_FLAG "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_FLAG "/tmp/ha_role_active"
#define SYSTEMDR_RUNNING_FLAG "/tmp/.systemdr.running"
#define SYSTEMDR_NOT_RUNNING_FLAG "/tmp/.systemdr.not.running"

/* 1 when the cluster package runs on this node, else 0. */
int VORLHAIsRunning(void);
/* 1 when the package runs and this node holds the active role, else 0. */
int VORLHAIsActive(void);
/* 1 when disaster-recovery replication is running, else 0. */
int VORLSystemDRIsRunning(void);

/* The same answers for a caller that must change nothing (updater-plan):
 * read from the flags and the settings, never cached in a flag file. */
int VORLHAPeekRunning(void);
int VORLHAPeekActive(void);
int VORLSystemDRPeekRunning(void);

#ifdef __cplusplus
}
#endif

#endif
