// Refresh of the drive compatibility database from the patch.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_util_eligibility_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace updt {
namespace {

constexpr char kArchiveName[] = "DiskCompatibilityDB.tar";
constexpr char kVersionSuffix[] = ".version";
constexpr char kDbSuffix[] = ".db";
constexpr size_t kCopyChunk = 64 * 1024;

/* Reads the one decimal integer of a version file; false when it cannot
 * be opened or read (logged).  The file may come from the patch: a number
 * out of range is clamped, never undefined. */
bool ReadVersion(const char *path, int *value) {
    vlibc::UniqueFile file{VLIBCFileOpenText(path, VLIBC_TEXT_FILE_MAX)};
    if (!file) {
        VLOG_ERR("%s not exist", path);
        return false;
    }
    char word[32];
    char *end = word;
    long number = 0;
    if (fscanf(file.get(), "%31s", word) == 1) {
        number = strtol(word, &end, 10); /* LONG_MAX/LONG_MIN when out of range */
    }
    if (end == word) {
        VLOG_ERR("Fail to fscanf from %s", path);
        return false;
    }
    *value = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
    return true;
}

/* Copies the database first and its version file only after it, so that
 * a failed copy never leaves a new version number beside an old database. */
void InstallPair(const char *newDb, const char *newVersion, const char *instDb,
                 const char *instVersion) {
    if (CopyFileOver(newDb, instDb) != 0) {
        VLOG_ERR("Fail to update %s with %s", instDb, newDb);
        return;
    }
    if (CopyFileOver(newVersion, instVersion) != 0) {
        VLOG_ERR("Fail to update %s with %s", instVersion, newVersion);
    }
}

}  // namespace

int CopyFileOver(const char *src, const char *dst) {
    /* Only a regular file is copied; the open never waits on a FIFO. */
    vlibc::UniqueFd in{VLIBCFileOpenRegular(src, UINT64_MAX)};
    struct stat st = {};
    if (!in || fstat(in.get(), &st) != 0) return -1;
    char *buffer = static_cast<char *>(malloc(kCopyChunk));
    if (buffer == nullptr) return -1;
    vlibc::ScopeGuard freeBuffer{[buffer] { free(buffer); }};
    struct Copy {
        int in;
        char *buffer;
    } copy{in.get(), buffer};
    VLIBC_FILE_REPLACE how = {};
    how.mode = 0644;
    how.ctx = &copy;
    how.write = [](int out, void *ctx) {
        const Copy &c = *static_cast<const Copy *>(ctx);
        for (;;) {
            ssize_t got = read(c.in, c.buffer, kCopyChunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) return 0;
            if (!vlibc::WriteFull(out, c.buffer, static_cast<size_t>(got))) return -1;
        }
    };
    return VLIBCFileReplace(dst, &how);
}

bool DriveDatabaseOffered(const char *patchDir) {
    char archive[kProgramPathSize];
    CutPrintf(archive, sizeof(archive), "%s/%s", patchDir, kArchiveName);
    return access(archive, F_OK) == 0;
}

void RefreshDriveDatabase(const char *patchDir, const char *installDir) {
    char archive[kProgramPathSize];
    CutPrintf(archive, sizeof(archive), "%s/%s", patchDir, kArchiveName);
    if (access(archive, F_OK) != 0) {
        VLOG_ERR("%s does not exist", archive);
        return;
    }
    int ret = VLIBCExecl("/bin/tar", PROC_FLAGS_KEEP_CWD, "-xf", archive, "-C", patchDir,
                         static_cast<const char *>(nullptr));
    if (ret != 0) VLOG_ERR("untar fail: %d", ret);

    char pattern[kProgramPathSize];
    CutPrintf(pattern, sizeof(pattern), "%s/disk-compatibility/*%s", patchDir, kVersionSuffix);
    glob_t matches = {};
    vlibc::ScopeGuard freeGlob{[&matches] { globfree(&matches); }};
    if (glob(pattern, GLOB_NOSORT, nullptr, &matches) != 0) {
        VLOG_ERR("fail to glob %s", pattern);
        return;
    }
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        const char *newVersion = matches.gl_pathv[i];
        char *copy = strdup(newVersion);
        if (copy == nullptr) {
            VLOG_ERR("Failed to strdup, err=%m");
            break;
        }
        vlibc::ScopeGuard freeCopy{[copy] { free(copy); }};
        char *base = basename(copy);
        size_t baseLen = strlen(base);
        const size_t suffixLen = strlen(kVersionSuffix);
        char *suffix = baseLen > suffixLen ? base + baseLen - suffixLen : nullptr;
        if (suffix == nullptr || strcmp(suffix, kVersionSuffix) != 0) {
            VLOG_ERR("Failed to strstr");
            break;
        }
        *suffix = '\0'; /* base is now <name> */
        if (base[0] == '\0' || strchr(base, '/') != nullptr) continue;

        char newDb[kProgramPathSize];
        char instVersion[kProgramPathSize];
        char instDb[kProgramPathSize];
        CutPrintf(newDb, sizeof(newDb), "%s/disk-compatibility/%s%s", patchDir, base, kDbSuffix);
        CutPrintf(instVersion, sizeof(instVersion), "%s%s%s", installDir, base, kVersionSuffix);
        CutPrintf(instDb, sizeof(instDb), "%s%s%s", installDir, base, kDbSuffix);

        if (access(instVersion, F_OK) != 0) {
            InstallPair(newDb, newVersion, instDb, instVersion);
            continue;
        }
        int installed = 0;
        int offered = 0;
        if (!ReadVersion(newVersion, &offered) || !ReadVersion(instVersion, &installed)) continue;
        if (installed < offered) InstallPair(newDb, newVersion, instDb, instVersion);
    }
}

}  // namespace updt
