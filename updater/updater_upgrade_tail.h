/*
 * updater_upgrade_tail.h - the end of a run: the database dump of old systems,
 * the failure tail and the stop-reason reset.
 */
#ifndef UPDATER_UPGRADE_TAIL_H
#define UPDATER_UPGRADE_TAIL_H

#include <cstdint>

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
