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

#include <string>
#include <vector>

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
constexpr char kTar[] = "/bin/tar";
constexpr char kMemberDir[] = "disk-compatibility/";
/* Bounds of the archive's listing: members, and bytes of one listed line. */
constexpr size_t kMembersMax = 4096;
constexpr size_t kListLineMax = 64 * 1024;

/* Undoes tar's escape quoting of a listed name (C escapes and \ooo);
 * false for a sequence it never writes. */
bool Unescape(const std::string &in, std::string *out) {
    static const char kPlain[] = "abfnrtv";
    static const char kCodes[] = "\a\b\f\n\r\t\v";
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        if (++i >= in.size()) return false;
        const char c = in[i];
        if (const char *at = strchr(kPlain, c); at != nullptr && c != '\0') {
            out->push_back(kCodes[at - kPlain]);
        } else if (c >= '0' && c <= '3' && i + 2 < in.size() && in[i + 1] >= '0' &&
                   in[i + 1] <= '7' && in[i + 2] >= '0' && in[i + 2] <= '7') {
            out->push_back(
                static_cast<char>((c - '0') * 64 + (in[i + 1] - '0') * 8 + (in[i + 2] - '0')));
            i += 2;
        } else if (c == '\\' || c == '?' || c == '"' || c == '\'' || c == ' ') {
            out->push_back(c);
        } else {
            return false;
        }
    }
    return true;
}

/* The lines tar lists for the archive (-t, or -tv with the member's type
 * first); false when tar fails or the listing passes its bounds. */
bool ListArchive(const char *archive, bool verbose, std::vector<std::string> *lines) {
    char *const argv[] = {const_cast<char *>(kTar), const_cast<char *>("--quoting-style=escape"),
                          const_cast<char *>(verbose ? "-tvf" : "-tf"), const_cast<char *>(archive),
                          nullptr};
    FILE *out = VLIBCProcPopenV(kTar, "r", argv);
    if (out == nullptr) return false;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    bool ok = true;
    while ((n = VLIBCFileReadLine(out, &line, &capacity, kListLineMax)) >= 0) {
        if (lines->size() >= kMembersMax) {
            ok = false;
            break;
        }
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        lines->emplace_back(line, static_cast<size_t>(n));
    }
    if (n == -2) ok = false;
    free(line);
    if (VLIBCProcPclose(out) != 0) ok = false;
    return ok;
}

/* Why a member may not be taken from the archive, or nullptr. */
const char *RefusedMember(const std::string &name, char type) {
    if (name.empty()) return "an empty name";
    if (name[0] == '/') return "an absolute name";
    for (size_t at = 0; at != std::string::npos;) {
        size_t end = name.find('/', at);
        if (name.compare(at, end == std::string::npos ? std::string::npos : end - at, "..") == 0)
            return "a .. component";
        at = end == std::string::npos ? end : end + 1;
    }
    switch (type) {
        case '-':
        case 'd':
            return nullptr;
        case 'l':
            return "a symbolic link";
        case 'h':
            return "a hard link";
        case 'c':
        case 'b':
            return "a device node";
        default:
            return "not a regular file or directory";
    }
}

/* A member the refresh takes: disk-compatibility/<name>.version or .db
 * (also under "./", as tar -C DIR . packs it), <name> not empty and
 * without "/". */
bool Wanted(std::string name) {
    while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    const size_t dirLen = strlen(kMemberDir);
    if (name.compare(0, dirLen, kMemberDir) != 0) return false;
    for (const char *suffix : {kVersionSuffix, kDbSuffix}) {
        const size_t len = strlen(suffix);
        if (name.size() > dirLen + len && name.compare(name.size() - len, len, suffix) == 0 &&
            name.find('/', dirLen) == std::string::npos) {
            return true;
        }
    }
    return false;
}

/* Lists the archive and checks every member before anything is taken from
 * it: a name with "..", an absolute one, a link or a device node refuses
 * the whole archive (logged).  *wanted gets the members the refresh takes. */
bool CheckMembers(const char *archive, std::vector<std::string> *wanted) {
    std::vector<std::string> names, longLines;
    if (!ListArchive(archive, false, &names) || !ListArchive(archive, true, &longLines) ||
        names.size() != longLines.size()) {
        VLOG_ERR("fail to list %s", archive);
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name;
        const char *why = Unescape(names[i], &name)
                              ? RefusedMember(name, longLines[i].empty() ? '?' : longLines[i][0])
                              : "a name tar does not write";
        if (why != nullptr) {
            VLOG_ERR("%s: member %s refused (%s), the database is not refreshed", archive,
                     names[i].c_str(), why);
            return false;
        }
        if (Wanted(name)) wanted->push_back(name);
    }
    return true;
}

/* Extracts the wanted members into a private directory of its own beside
 * the archive (*dir, which the caller removes); false, logged, when that
 * cannot be done. */
bool ExtractMembers(const char *archive, const std::vector<std::string> &wanted, const char *dir) {
    if (wanted.empty()) return true;
    std::vector<char *> argv = {const_cast<char *>(kTar),
                                const_cast<char *>("-xf"),
                                const_cast<char *>(archive),
                                const_cast<char *>("-C"),
                                const_cast<char *>(dir),
                                const_cast<char *>("--no-same-owner"),
                                const_cast<char *>("--no-wildcards"),
                                const_cast<char *>("--")};
    for (const std::string &name : wanted) argv.push_back(const_cast<char *>(name.c_str()));
    argv.push_back(nullptr);
    int ret = VLIBCExecv(kTar, argv.data(), 1);
    if (ret != 0) {
        VLOG_ERR("untar fail: %d", ret);
        return false;
    }
    return true;
}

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
    std::vector<std::string> wanted;
    if (!CheckMembers(archive, &wanted)) return;
    char dir[kProgramPathSize];
    CutPrintf(dir, sizeof(dir), "%s/.%s.XXXXXX", patchDir, kArchiveName);
    if (mkdtemp(dir) == nullptr) {
        VLOG_ERR("fail to make a directory for %s, errno = %d", archive, errno);
        return;
    }
    vlibc::ScopeGuard removeDir{[&dir] {
        if (VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", "--", dir, nullptr) != 0)
            VLOG_ERR("fail to remove %s", dir);
    }};
    if (!ExtractMembers(archive, wanted, dir)) return;

    char pattern[kProgramPathSize];
    CutPrintf(pattern, sizeof(pattern), "%s/%s*%s", dir, kMemberDir, kVersionSuffix);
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
        CutPrintf(newDb, sizeof(newDb), "%s/%s%s%s", dir, kMemberDir, base, kDbSuffix);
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
