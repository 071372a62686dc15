/*
 * The checksum line lookup of the checksum-list module (cksum_list_find) over
 * a checksum list from the input: found or not, and the numbers, against a
 * plain reading of "<crc> <bytes> <name>" lines as the list is read (whole
 * lines; a list with a line longer than VLIBC_TEXT_LINE_MAX is unreadable).
 *
 * Input: name \x01 list.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "vlibc.h"
#include "vorlcksum.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

/* The numbers of the first line naming name. */
bool Expected(std::string_view list, const std::string &name, unsigned long *crc,
              unsigned long long *bytes) {
    while (!list.empty()) {
        size_t nl = list.find('\n');
        size_t n = nl == std::string_view::npos ? list.size() : nl + 1;
        if (n > VLIBC_TEXT_LINE_MAX) return false;
        std::string line = fuzz::CString(list.substr(0, n));
        list.remove_prefix(n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        size_t p = 0;
        while (p < line.size() && Blank(line[p])) ++p;
        size_t d = p;
        while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
        if (d == p || d == line.size() || !Blank(line[d])) continue;
        unsigned long c = strtoul(line.c_str() + p, nullptr, 10);
        p = d;
        while (p < line.size() && Blank(line[p])) ++p;
        d = p;
        while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
        if (d == p || d == line.size() || !Blank(line[d])) continue;
        unsigned long long b = strtoull(line.c_str() + p, nullptr, 10);
        p = d;
        while (p < line.size() && Blank(line[p])) ++p;
        if (line.substr(p) != name) continue;
        *crc = c;
        *bytes = b;
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 2);
    std::string name = fuzz::CString(parts[0]);
    const std::string path = fuzz::ScratchDir() + "/checksum.vorl";
    fuzz::WriteFile(path, parts[1]);

    unsigned long crc = 7, wantCrc = 0;
    unsigned long long bytes = 7, wantBytes = 0;
    int got = cksum_list_find(path.c_str(), name.c_str(), &crc, &bytes);
    if (Expected(parts[1], name, &wantCrc, &wantBytes)) {
        FUZZ_CHECK(got == 0 && crc == wantCrc && bytes == wantBytes);
    } else {
        FUZZ_CHECK(got == -1 && crc == 7 && bytes == 7);
    }
    return 0;
}
