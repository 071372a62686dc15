#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vlibc.h"

/* The library's log lines are formatted (so a bad format or argument still
 * shows under the sanitizers) but not sent to the system log: a fuzz run
 * makes millions of them.  This definition takes the place of the
 * library's own when the targets are linked. */
extern "C" void VLIBCLogPrint(int priority, const char *format, ...) {
    (void)priority;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    (void)vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
}

namespace fuzz {
namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    (void)remove(path);
    return 0;
}

void RemoveScratch() {
    const std::string &dir = ScratchDir();
    (void)nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string &ScratchDir() {
    static const std::string dir = [] {
        /* TMPDIR lets a long run keep its scratch files on a tmpfs (the
         * rewrites force every file to disk). */
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                           "/updater-fuzz.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) Fail(__FILE__, __LINE__, "mkdtemp");
        return tmpl;
    }();
    static const bool registered = [] { return atexit(RemoveScratch) == 0; }();
    (void)registered;
    return dir;
}

void WriteFile(const std::string &path, std::string_view data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) Fail(__FILE__, __LINE__, path.c_str());
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) Fail(__FILE__, __LINE__, "write");
        done += static_cast<size_t>(n);
    }
    (void)close(fd);
}

std::vector<std::string_view> Split(const uint8_t *data, size_t size, size_t maxParts,
                                    char separator) {
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        size_t at = rest.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    parts.push_back(rest);
    while (parts.size() < maxParts) parts.emplace_back();
    return parts;
}

void Fail(const char *file, int line, const char *what) {
    fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    abort();
}

}  // namespace fuzz
