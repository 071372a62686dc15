/*
 * cksum_internal.h - the checksum list and the cksum tool, shared by the
 * checks of lib/cksum.
 */
#ifndef VORLCKSUM_INTERNAL_H
#define VORLCKSUM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace vorl_cksum {

inline constexpr size_t kPathSize = 4096;

struct Sum {
    uint64_t crc = 0;
    uint64_t bytes = 0;
};

/* How a line is read.  Verify: as the verification must, refusing anything
 * it cannot be sure of.  Copy: as a line is taken over into another list,
 * the reading the boot images and the recovery copy have always had:
 * blanks before the CRC, numbers that saturate, any name, the name cut at a
 * NUL and at every trailing CR and LF. */
enum class LineRules { Verify, Copy };

/* The one parser of a list line (its end of line removed): "<crc> <bytes>
 * <name>".  Blank: nothing but blanks.  Bad: not of that form.  Refused: a
 * name holding "/" or ".." (given in *name; never under Copy). */
enum class LineKind { Blank, Entry, Bad, Refused };
LineKind ParseListLine(std::string_view line, Sum *listed, std::string_view *name,
                       LineRules rules = LineRules::Verify);

/* "<crc> <bytes>" at the start of *text, then blanks; the rest is left in
 * *text.  Numbers that do not fit saturate when saturate is set, else
 * they are no sum. */
bool ParseSum(std::string_view *text, Sum *sum, bool saturate);

inline constexpr char kCksumTool[] = "/usr/bin/cksum";

/* Calls fn(number, line) for each line of list (end of line removed) until
 * fn returns false.  0 when the list was read to its end or fn stopped it,
 * -1 (logged unless quiet, error state set) when it cannot be opened or
 * read; *missing is set when it does not exist. */
template <typename Fn>
int ForEachListLine(const char *list, bool *missing, Fn fn, bool quiet = false);

/* dir/checksum.vorl into list[size].  false when it does not fit (logged,
 * error state set). */
bool ListPath(const char *dir, char *list, size_t size);

/* dir/name as cksum is given it ("./" before a relative dir).  false when
 * it does not fit (logged). */
bool FilePath(const char *dir, std::string_view name, char *path, size_t size);

/* cksum of path, a regular file.  false (logged) when it is missing, not a
 * regular file, or cksum cannot be run or says something else than a sum;
 * *missing is set when it does not exist.  list names the list in the
 * log. */
bool SumOf(const char *path, std::string_view name, const char *list, Sum *sum, bool *missing);

/* The list's lines, read whole; used by ForEachListLine (quiet: nothing is
 * logged). */
int ReadList(const char *list, bool *missing, bool quiet, bool (*fn)(void *, int, std::string_view),
             void *ctx);

template <typename Fn>
int ForEachListLine(const char *list, bool *missing, Fn fn, bool quiet) {
    return ReadList(
        list, missing, quiet,
        [](void *ctx, int number, std::string_view line) {
            return (*static_cast<Fn *>(ctx))(number, line);
        },
        &fn);
}

}  // namespace vorl_cksum

#endif
