/*
 * updater_upgrade_tail.h - the end of a run: the database dump of old systems,
 * the failure tail and the stop-reason reset.
 */
#ifndef UPDATER_UPGRADE_TAIL_H
#define UPDATER_UPGRADE_TAIL_H

#include <cstdint>

#include "updater_system_facts.h"

inline constexpr char kDumpScript[] = "/tmp/.@DDPGDUMP.sh";
inline constexpr int32_t kDumpBelowBuild = 5874;
inline constexpr char kResetReasonBuild[] = "7135";

/* The database dump of systems older than build 5874 (the facts' build).
 * Never fails the run. */
void UPDTDumpDatabase(const UPDT_SYSTEM_FACTS &facts);
/* The failure tail: the stop-reason reset when the facts' build is 7135 and
 * the failure line in the system log and the upgrade log. */
void UPDTFailureTail(const UPDT_SYSTEM_FACTS &facts, int result);
/* Removes "nxm-upgrade" from the stop reasons of every package service.
 * 0, or -1 when a step failed (logged; the other services are still done). */
int UPDTResetUpgradeStopReasons();

#endif
