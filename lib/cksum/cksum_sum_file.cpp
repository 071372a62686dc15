/*
 * cksum_sum_file.cpp - the sum of a file as /usr/bin/cksum reports it.
 */
#include <errno.h>
#include <sys/wait.h>

#include <string_view>

#include "cksum_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vorlcksum.h"

extern "C" int cksum_sum_file(const char *path, VORL_CKSUM_SUM *sum) {
    VLIBC_CHECK_ARG(path != nullptr && sum != nullptr, -1);
    *sum = VORL_CKSUM_SUM{};
    sum->status = -1;
    FILE *pipe = VLIBCProcPopen(vorl_cksum::kCksumTool, "r", path, nullptr);
    if (pipe == nullptr) return -1;
    sum->started = 1;
    bool got = VLIBCProcFgets(sum->output, sizeof(sum->output), pipe) != nullptr;
    if (!got) sum->output[0] = '\0';
    /* Drain whatever else it writes so it never blocks on a full pipe. */
    char rest[256];
    while (VLIBCProcFgets(rest, sizeof(rest), pipe) != nullptr) {
    }
    sum->status = VLIBCProcPclose(pipe);
    vorl_cksum::Sum parsed;
    std::string_view out{sum->output};
    if (sum->status < 0 || !WIFEXITED(sum->status) || WEXITSTATUS(sum->status) != 0 || !got ||
        !vorl_cksum::ParseSum(&out, &parsed, false)) {
        errno = EIO;
        return -1;
    }
    sum->crc = parsed.crc;
    sum->bytes = parsed.bytes;
    return 0;
}
