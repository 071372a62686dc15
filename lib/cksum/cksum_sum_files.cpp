/*
 * cksum_sum_files.cpp - the sums of files as /usr/bin/cksum reports them,
 * from one run of the tool.
 */
#include <errno.h>
#include <string.h>
#include <sys/wait.h>

#include <string_view>
#include <vector>

#include "cksum_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

namespace {

bool Exited0(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

/* The sum at the start of sum->output; with name, the rest of the line
 * must be that name and the end of the line. */
bool TakeSum(VORL_CKSUM_SUM *sum, const char *name) {
    std::string_view out{sum->output};
    vorl_cksum::Sum parsed;
    if (!vorl_cksum::ParseSum(&out, &parsed, false)) return false;
    if (name != nullptr && (out.size() != strlen(name) + 1 ||
                            out.substr(0, out.size() - 1) != name || out.back() != '\n')) {
        return false;
    }
    sum->crc = parsed.crc;
    sum->bytes = parsed.bytes;
    return true;
}

}  // namespace

extern "C" int cksum_sum_files(const char *const *paths, size_t count, VORL_CKSUM_SUM *sums) {
    VLIBC_CHECK_ARG(paths != nullptr && sums != nullptr && count > 0, -1);
    std::vector<char *> argv{const_cast<char *>(vorl_cksum::kCksumTool)};
    for (size_t i = 0; i < count; ++i) {
        VLIBC_CHECK_ARG(paths[i] != nullptr, -1);
        sums[i] = VORL_CKSUM_SUM{};
        sums[i].status = -1;
        argv.push_back(const_cast<char *>(paths[i]));
    }
    argv.push_back(nullptr);
    FILE *pipe = VLIBCProcPopenV(vorl_cksum::kCksumTool, "r", argv.data());
    if (pipe == nullptr) return -1;
    /* One line per file, in the order given; whatever else it writes is
     * drained so that it never blocks on a full pipe. */
    size_t lines = 0;
    char rest[256];
    while (lines < count &&
           VLIBCProcFgets(sums[lines].output, sizeof(sums[lines].output), pipe) != nullptr) {
        ++lines;
    }
    bool more = false;
    while (VLIBCProcFgets(rest, sizeof(rest), pipe) != nullptr) more = true;
    int status = VLIBCProcPclose(pipe);
    for (size_t i = 0; i < count; ++i) {
        sums[i].started = 1;
        sums[i].status = status;
    }
    bool ok = Exited0(status) && lines == count;
    if (count == 1) {
        /* One file: its sum is the first line, whatever its name. */
        if (ok && TakeSum(&sums[0], nullptr)) return 0;
        errno = EIO;
        return -1;
    }
    for (size_t i = 0; ok && i < count; ++i) ok = TakeSum(&sums[i], paths[i]);
    if (ok && !more) return 0;
    /* A file it could not sum, or lines that cannot be told apart (a name
     * it escapes): each file on its own, so each says what the tool did
     * with it. */
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        if (cksum_sum_files(&paths[i], 1, &sums[i]) != 0) rc = -1;
    }
    if (rc != 0) errno = EIO;
    return rc;
}
