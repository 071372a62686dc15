#include <errno.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

struct Candidate {
    long number;
    const char *path;
};

/* Device number of ".../mtd<digits>/name", or -1 for any other path (such
 * as the read-only twins mtdNro). */
long DeviceNumber(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return -1;
    const char *dir = slash;
    while (dir > path && dir[-1] != '/') --dir;
    if (slash - dir <= 3 || strncmp(dir, "mtd", 3) != 0) return -1;
    long n = 0;
    for (const char *p = dir + 3; p < slash; ++p) {
        if (*p < '0' || *p > '9' || n > 100000) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

struct GlobOwner {
    glob_t g{};
    ~GlobOwner() { globfree(&g); }
};

}  // namespace

namespace vorlmtd {

int FindPartByNameIn(const char *pattern, const char *name) {
    if (name == nullptr) {
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    GlobOwner owner;
    int rc = glob(pattern, 0, nullptr, &owner.g);
    if (rc == GLOB_NOMATCH || (rc == 0 && owner.g.gl_pathc == 0)) {
        VLOG_ERR("No mtd device.");
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (rc != 0) {
        VLOG_ERR("glob mtd path fail failed");
        VLIBC_SET_ERR(ERR_GLOB_FAILED);
        return -1;
    }

    size_t count = owner.g.gl_pathc;
    Candidate *list = static_cast<Candidate *>(calloc(count, sizeof(Candidate)));
    if (list == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    vlibc::ScopeGuard freeList{[list] { free(list); }};
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        long n = DeviceNumber(owner.g.gl_pathv[i]);
        if (n >= 0) list[used++] = Candidate{n, owner.g.gl_pathv[i]};
    }
    if (used == 0) {
        VLOG_ERR("No mtd device.");
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    /* Ascending device number: mtd10 comes after mtd9. */
    qsort(list, used, sizeof(Candidate), [](const void *a, const void *b) {
        long x = static_cast<const Candidate *>(a)->number;
        long y = static_cast<const Candidate *>(b)->number;
        return x < y ? -1 : (x > y ? 1 : 0);
    });

    size_t want = strlen(name);
    bool failed = false;
    for (size_t i = 0; i < used; ++i) {
        vlibc::UniqueFile f{VLIBCFileOpenText(list[i].path, VLIBC_TEXT_FILE_MAX)};
        if (!f) {
            VLIBC_SET_ERR(ERR_OPEN_FAILED);
            failed = true;
            continue;
        }
        char line[VORL_MTD_SYSFS_NAME_SIZE];
        if (fgets(line, sizeof(line), f.get()) == nullptr || line[0] == '\0') {
            VLOG_ERR("Fail to read %s", list[i].path);
            VLIBC_SET_ERR(ERR_READ_FAILED);
            failed = true;
            continue;
        }
        if (strncmp(line, name, want) == 0) return static_cast<int>(list[i].number);
    }
    if (!failed) VLIBC_SET_ERR(ERR_NOT_FOUND);
    return -1;
}

}  // namespace vorlmtd

extern "C" int VORLMTDFindPartByName(const char *name) {
    return vorlmtd::FindPartByNameIn(vorlmtd::kSysfsNamePattern, name);
}
