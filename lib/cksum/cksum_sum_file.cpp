/*
 * cksum_sum_file.cpp - the sum of a file as /usr/bin/cksum reports it.
 */
#include "vlibc_log.h"
#include "vorlcksum.h"

extern "C" int cksum_sum_file(const char *path, VORL_CKSUM_SUM *sum) {
    VLIBC_CHECK_ARG(path != nullptr && sum != nullptr, -1);
    return cksum_sum_files(&path, 1, sum);
}
