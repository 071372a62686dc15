/*
 * updater_upgrade_tail.cpp - the end of a run: the database dump of old
 * systems after a good payload phase, and the failure tail (stop-reason
 * reset on build 7135, the failure lines).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_progress.h"
#include "updater_upgrade_tail.h"
#include "updater_version.h"
#include "vlibc_log.h"
#include "vlibc_service.h"
#include "vlibc_util.h"

namespace {

constexpr size_t kFailureTextSize = 128;
constexpr int kServiceListCapacity = 4096;

/* Starts the database, dumps every database with pg_dumpall into
 * ${PGDATA}/pgsql-32bit.sql (its messages in pg_upgrade_dump.log) and
 * stops the database again. */
constexpr char kDumpScriptText[] =
    "#!/bin/sh\n"
    "PGDATA=`/bin/readlink /var/services/pgsql`\n"
    "if [ -f /usr/vorl/etc.defaults/rc.sysv/S20pgsql.sh ]; then\n"
    "\tPGCTL=/usr/vorl/etc.defaults/rc.sysv/S20pgsql.sh\n"
    "else\n"
    "\tPGCTL=/usr/vorl/etc.defaults/rc.sysv/pgsql.sh\n"
    "fi\n"
    "$PGCTL start\n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f \"${PGDATA}/pgsql-32bit.sql\" "
    "> \"${PGDATA}/pg_upgrade_dump.log\" 2>&1\n"
    "$PGCTL stop\n";

/* Creates the script as a new file of root's (0700), never through a name
 * somebody else placed there.  0 or -1. */
int WriteDumpScript() {
    /* A file of an earlier run (or anything else) at the name is replaced
     * by a new one; a link is removed, never followed. */
    vlibc::UniqueFd fd{VLIBCFileOpenOwn(kDumpScript, 0700, VLIBC_OWN_FRESH)};
    if (!fd) return -1;
    if (!vlibc::WriteFull(fd.get(), kDumpScriptText, sizeof(kDumpScriptText) - 1)) return -1;
    if (fchmod(fd.get(), 0700) != 0 || fd.close() != 0) return -1;
    return 0;
}

}  // namespace

void UPDTDumpDatabase(const UPDT_SYSTEM_FACTS &facts) {
    const char *build = facts.buildNumber;
    if (!UPDTFactReadTell(facts.buildRead)) {
        VLOG_ERR("Failed to get build number");
        VLOG_ERR("Failed to dump pgsql database.");
        return;
    }
    if (atoi(build) >= kDumpBelowBuild) return;
    if (WriteDumpScript() != 0) {
        VLOG_ERR("failed to create script for upgrading PostgreSQL [%m]");
        VLOG_ERR("Failed to dump pgsql database.");
    } else if (VLIBCExecl("/bin/sh", PROC_FLAGS_DEFAULT, kDumpScript, nullptr) < 0) {
        VLOG_ERR("failed to dump database" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        VLOG_ERR("Failed to dump pgsql database.");
    }
    (void)unlink(kDumpScript);
}

int UPDTResetUpgradeStopReasons() {
    vlibc::SzList services{VLIBCSzListAlloc(kServiceListCapacity)};
    if (!services) {
        VLOG_ERR("Failed to alloc list " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return -1;
    }
    if (VORLServiceEnum(services.ptr()) < 0) {
        VLOG_ERR("Failed to enum service " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < services->count; ++i) {
        const char *name = VLIBCSzListGet(services.get(), i);
        if (VORLServiceIsPackage(name) != 1) continue;
        SERVICECFG_CONFIG_INFO info{};
        if (VORLServiceCfgConfigInfoGet(name, &info) != 0) {
            VLOG_ERR("Failed to get info of %s " VLIBC_ERR_FMT, name, VLIBC_ERR_ARGS);
            result = -1;
            continue;
        }
        int idx = VLIBCSzListFind(info.pStopReasons, SERVICE_STOP_REASON_UPGRADE);
        if (idx >= 0) {
            (void)VLIBCSzListRemove(info.pStopReasons, idx);
            if (VORLServiceCfgConfigInfoSet(name, &info) != 0) {
                VLOG_ERR("Failed to reset %s " VLIBC_ERR_FMT, name, VLIBC_ERR_ARGS);
                result = -1;
            }
        }
        VORLServiceCfgConfigInfoFree(&info);
    }
    return result;
}

void UPDTFailureTail(const UPDT_SYSTEM_FACTS &facts, int result) {
    const char *build = facts.buildNumber;
    if (!UPDTFactReadTell(facts.buildRead)) {
        VLOG_ERR("Failed to get build number " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
    if (strcmp(build, kResetReasonBuild) == 0) {
        VLOG_ERR("Start reset reason for v.%s ", build);
        (void)UPDTResetUpgradeStopReasons();
    } else {
        VLOG_ERR("No need to reset reason for v.%s ", build);
    }
    char text[kFailureTextSize];
    (void)snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", result);
    VLOG_ERR("%s", text);
    UPDTLog(text);
}
