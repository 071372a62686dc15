/*
 * updater_upgrade_payload.cpp - staging the new system on the volume for
 * the next boot, and taking it away again after a failed run.
 *
 *   patch directory        volume
 *   hda1.tgz            -> VorlUpgrade.tar.gz (moved), or with -x
 *                          VorlUpgrade.tar (extracted with xz -cd)
 *   packages            -> VorlUpgradePackages
 *   indexdb.txz         -> VorlUpgradeIndexdb.txz
 *   vorlhdpack_img.txz  -> VorlUpgradeVorlhdpackImg.txz
 *   sas_fw_upgrade_tool -> sas_fw_upgrade_tool
 *
 * hda1.tgz must be there; the others are staged when the patch has them.
 * Each name first arrives under a hidden temporary name on the volume and
 * is renamed into place only when it is complete, so a volume that runs
 * full never keeps a partly written archive under a name that the next
 * boot would take.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_progress.h"
#include "updater_upgrade_payload.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr char kXzPath[] = "/usr/bin/xz";
constexpr size_t kCopyBuffer = 65536;

/* As staged without -x; with it the system archive is extracted under
 * kExtractedSystemArchive. */
constexpr UPDT_STAGE_NAME kStageNames[] = {
    {kStageSystemArchive, "hda1.tgz", "VorlUpgrade.tar.gz", true, false, 40},
    {kStagePackages, "packages", "VorlUpgradePackages", false, false, 50},
    {kStageIndexdb, "indexdb.txz", "VorlUpgradeIndexdb.txz", false, false, 60},
    {kStageHdpackImg, "vorlhdpack_img.txz", "VorlUpgradeVorlhdpackImg.txz", false, false, 65},
    {kStageSasFwTool, "sas_fw_upgrade_tool", "sas_fw_upgrade_tool", false, false, 70},
};
static_assert(sizeof(kStageNames) / sizeof(kStageNames[0]) == kStageNameCount);
constexpr int kStageTotal = 70;
/* A staged name, hidden or not, on the volume. */
constexpr size_t kStageNameSize = 256;
constexpr char kExtractedSystemArchive[] = "VorlUpgrade.tar";

const char *TargetName(UPDT_STAGE_NAME_ID id, bool decompressed) {
    if (id == kStageSystemArchive && decompressed) return kExtractedSystemArchive;
    for (const UPDT_STAGE_NAME &name : kStageNames) {
        if (name.id == id) return name.target;
    }
    return nullptr;
}

/* Removes a file or a whole tree at path; 0 when nothing is left. */
int RemovePath(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path) != 0 && errno != ENOENT) {
            VLOG_ERR("unlink %s fail [%m]", path);
            return -1;
        }
        return 0;
    }
    if (VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", path, nullptr) != 0) {
        VLOG_ERR("remove %s fail [%m]", path);
        return -1;
    }
    return 0;
}

/* "xz -cd src" written by us into a new temporary file at tmp (a mkstemp
 * template, replaced by the name made).  0 or -1; on failure no file is
 * left at tmp. */
int Extract(const char *src, char *tmp) {
    vlibc::UniqueFd out{mkostemp(tmp, O_CLOEXEC)};
    if (!out) {
        VLOG_ERR("fail to create %s [%m]", tmp);
        return -1;
    }
    vlibc::ScopeGuard removeTmp{[tmp] { (void)unlink(tmp); }};
    FILE *in = VLIBCProcPopen(kXzPath, "r", "-cd", src, nullptr);
    if (in == nullptr) {
        VLOG_ERR("fail to run %s -cd %s " VLIBC_ERR_FMT, kXzPath, src, VLIBC_ERR_ARGS);
        return -1;
    }
    static char buffer[kCopyBuffer];
    bool writeFailed = false;
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        if (!vlibc::WriteFull(out.get(), buffer, n)) {
            VLOG_ERR("fail to write %s [%m]", tmp);
            writeFailed = true;
            break;
        }
    }
    /* Closing our end first lets xz end (SIGPIPE) when we stopped early. */
    int status = VLIBCProcPclose(in);
    if (writeFailed) return -1;
    if (status != 0) {
        VLOG_ERR("%s -cd %s failed, status = %d", kXzPath, src, status);
        return -1;
    }
    if (fsync(out.get()) != 0 || out.close() != 0) {
        VLOG_ERR("fail to write %s [%m]", tmp);
        return -1;
    }
    removeTmp.dismiss();
    return 0;
}

/* "/bin/mv -f src tmp".  0 or -1; on failure nothing is left at tmp. */
int Move(const char *src, const char *tmp) {
    int rc = VLIBCExecl("/bin/mv", PROC_FLAGS_DEFAULT, "-f", src, tmp, nullptr);
    if (rc != 0) {
        VLOG_ERR("/bin/mv -f %s %s failed, result[%d]", src, tmp, rc);
        (void)RemovePath(tmp);
        return -1;
    }
    return 0;
}

int StageOne(const UPDT_STAGE_NAME &name, const char *patchDir, const char *volume, bool decompress,
             UPDT_STAGED_PAYLOAD *staged) {
    char src[kPathSize];
    char dst[kPathSize];
    char tmp[kPathSize];
    const char *target = TargetName(name.id, decompress);
    char hidden[kStageNameSize];
    int n = snprintf(hidden, sizeof(hidden), ".%s.staging.XXXXXX", target);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(hidden) ||
        !UPDTJoinPath(src, sizeof(src), patchDir, name.source) ||
        !UPDTJoinPath(dst, sizeof(dst), volume, target) ||
        !UPDTJoinPath(tmp, sizeof(tmp), volume, hidden)) {
        return -1;
    }
    if (!UPDTPathExists(src)) {
        if (!name.required) return 0;
        VLOG_ERR("%s is not in the patch", src);
        return -1;
    }
    /* Whatever an earlier run left under the name goes first: mv onto an
     * existing directory would move into it. */
    if (RemovePath(dst) != 0) return -1;
    bool extract = name.id == kStageSystemArchive && decompress;
    if (extract) {
        if (Extract(src, tmp) != 0) return -1;
    } else {
        /* A unique name for mv to create (it does not take a template). */
        vlibc::UniqueFd probe{mkostemp(tmp, O_CLOEXEC)};
        if (!probe) {
            VLOG_ERR("fail to create %s [%m]", tmp);
            return -1;
        }
        probe.reset();
        (void)unlink(tmp);
        if (Move(src, tmp) != 0) return -1;
    }
    if (rename(tmp, dst) != 0) {
        VLOG_ERR("fail to rename %s to %s [%m]", tmp, dst);
        (void)RemovePath(tmp);
        return -1;
    }
    staged->staged[name.id] = true;
    /* The next boot takes the name only if it survives a power cut. */
    if (VLIBCFileSyncDir(dst) != 0) return -1;
    return 0;
}

/* Hidden names that an earlier run, killed between the copy and the
 * rename, left on the volume: each may hold a whole archive. */
void RemoveStaleStagingNames(const char *volume) {
    vlibc::UniqueDir dir{opendir(volume)};
    if (!dir) return;
    while (struct dirent *e = readdir(dir.get())) {
        bool stale = false;
        for (const UPDT_STAGE_NAME &name : kStageNames) {
            const char *extracted =
                name.id == kStageSystemArchive ? kExtractedSystemArchive : nullptr;
            for (const char *target : {name.target, extracted}) {
                if (target == nullptr) continue;
                char prefix[kStageNameSize];
                int n = snprintf(prefix, sizeof(prefix), ".%s.staging.", target);
                if (n > 0 && static_cast<size_t>(n) < sizeof(prefix) &&
                    strncmp(e->d_name, prefix, static_cast<size_t>(n)) == 0) {
                    stale = true;
                }
            }
        }
        char path[kPathSize];
        if (stale && UPDTJoinPath(path, sizeof(path), volume, e->d_name)) (void)RemovePath(path);
    }
}

}  // namespace

int UPDTStagingNames(bool decompress, UPDT_STAGE_NAME *names, int max) {
    VLIBC_CHECK_ARG(nullptr != names && max >= kStageNameCount, -1);
    for (int i = 0; i < kStageNameCount; ++i) {
        names[i] = kStageNames[i];
        names[i].target = TargetName(names[i].id, decompress);
        names[i].extracted = names[i].id == kStageSystemArchive && decompress;
    }
    return kStageNameCount;
}

int UPDTCheckStagingTarget(const char *volume) {
    VLIBC_CHECK_ARG(nullptr != volume, -1);
    struct stat st;
    struct stat root;
    const char *reason = nullptr;
    if (stat(volume, &st) != 0) {
        reason = "no such directory";
    } else if (!S_ISDIR(st.st_mode)) {
        reason = "not a directory";
    } else if (access(volume, W_OK) != 0) {
        reason = "not writable";
    } else if (stat("/", &root) != 0 || root.st_dev == st.st_dev) {
        /* The bare mount point of a volume that is not mounted. */
        reason = "on the root file system";
    }
    if (reason == nullptr) return 0;
    VLOG_ERR("volume %s cannot take the payload: %s", volume, reason);
    return -1;
}

int UPDTStagePayload(const char *patchDir, const char *volume, bool decompress,
                     const UPDT_PROGRESS_BAND &band, UPDT_STAGED_PAYLOAD *staged) {
    VLIBC_CHECK_ARG(nullptr != patchDir && nullptr != volume && nullptr != staged, -1);
    vlibc::CopyString(staged->volume, sizeof(staged->volume), volume);
    staged->decompressed = decompress;
    (void)UPDTReportProgress(band, 0, kStageTotal);
    RemoveStaleStagingNames(volume);
    for (const UPDT_STAGE_NAME &name : kStageNames) {
        if (StageOne(name, patchDir, volume, decompress, staged) != 0) {
            VLOG_ERR("fail to stage %s on %s", name.source, volume);
            return -1;
        }
        (void)UPDTReportProgress(band, static_cast<uint64_t>(name.doneAfter), kStageTotal);
    }
    return 0;
}

int UPDTRemoveStagingNames(const char *volume) {
    VLIBC_CHECK_ARG(nullptr != volume, -1);
    RemoveStaleStagingNames(volume);
    int result = 0;
    for (const UPDT_STAGE_NAME &name : kStageNames) {
        const char *extracted = name.id == kStageSystemArchive ? kExtractedSystemArchive : nullptr;
        for (const char *target : {name.target, extracted}) {
            char path[kPathSize];
            if (target == nullptr) continue;
            if (!UPDTJoinPath(path, sizeof(path), volume, target) || RemovePath(path) != 0) {
                result = -1;
            }
        }
    }
    return result;
}

int UPDTRemoveStagedPayload(UPDT_STAGED_PAYLOAD *staged) {
    VLIBC_CHECK_ARG(nullptr != staged, -1);
    int result = 0;
    for (int i = 0; i < kStageNameCount; ++i) {
        if (!staged->staged[i]) continue;
        char path[kPathSize];
        const char *name = TargetName(static_cast<UPDT_STAGE_NAME_ID>(i), staged->decompressed);
        if (!UPDTJoinPath(path, sizeof(path), staged->volume, name) || RemovePath(path) != 0) {
            result = -1;
            continue;
        }
        staged->staged[i] = false;
    }
    return result;
}
