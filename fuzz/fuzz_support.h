/*
 * fuzz_support.h - what the fuzz targets share: a private scratch directory,
 * file writing, cutting an input into parts, and a check that stops the run
 * with a report (libFuzzer then saves the input as a crash).
 */
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/* A directory of this process under $TMPDIR (default /tmp), made on first use and removed at
 * exit. */
const std::string &ScratchDir();

/* Writes exactly the bytes to path (created or truncated); aborts on error. */
void WriteFile(const std::string &path, std::string_view data);

/* The input cut at every separator byte, at most maxParts parts (the last
 * one keeps any further separators); missing parts are empty. */
std::vector<std::string_view> Split(const uint8_t *data, size_t size, size_t maxParts,
                                    char separator = '\x01');

/* The part as a C string: up to its first NUL. */
inline std::string CString(std::string_view part) {
    size_t nul = part.find('\0');
    return std::string(part.substr(0, nul));
}

[[noreturn]] void Fail(const char *file, int line, const char *what);

}  // namespace fuzz

/* An invariant of the code under test. */
#define FUZZ_CHECK(cond)                                      \
    do {                                                      \
        if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond); \
    } while (0)

#endif
