/*
 * The checksum list checksum.vorl of a patch directory holding a few files:
 * the verdict of cksum_check_dir against a plain reading of the line form,
 * with the files' real sums.
 *
 * Input: the list.
 */
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "fuzz_support.h"
#include "vorlcksum.h"

namespace {

/* POSIX cksum: CRC-32 (polynomial 0x04C11DB7, MSB first) over the bytes and
 * then the length's bytes, complemented. */
uint32_t Cksum(std::string_view data) {
    uint32_t crc = 0;
    auto add = [&crc](unsigned char byte) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (char c : data) add(static_cast<unsigned char>(c));
    for (size_t n = data.size(); n != 0; n >>= 8) add(static_cast<unsigned char>(n & 0xFF));
    return ~crc;
}

const std::map<std::string, std::string> kFiles = {
    {"hda1.tgz", std::string("\x1f\x8b\x08\x00payload", 11)},
    {"VERSION", "majorversion=\"7\"\n"},
    {"name with blanks", ""},
    {"-n", "a file named like an option\n"},
};

const std::string &Dir() {
    static const std::string dir = [] {
        std::string d = fuzz::ScratchDir() + "/patch";
        (void)mkdir(d.c_str(), 0700);
        (void)mkdir((d + "/sub").c_str(), 0700);
        for (const auto &[name, content] : kFiles) fuzz::WriteFile(d + "/" + name, content);
        return d;
    }();
    return dir;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool Number(std::string_view *s, unsigned long long *v) {
    size_t i = 0;
    unsigned long long x = 0;
    while (i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9') {
        unsigned d = static_cast<unsigned>((*s)[i] - '0');
        if (x > (~0ULL - d) / 10) return false;
        x = x * 10 + d;
        ++i;
    }
    s->remove_prefix(i);
    *v = x;
    return i > 0;
}

bool Blanks(std::string_view *s) {
    size_t i = 0;
    while (i < s->size() && Blank((*s)[i])) ++i;
    s->remove_prefix(i);
    return i > 0;
}

/* Whether the list passes: every non-blank line names a listed file with its
 * sum, and there is at least one. */
bool Expected(std::string_view list) {
    int checked = 0;
    while (!list.empty()) {
        size_t nl = list.find('\n');
        std::string_view line = list.substr(0, nl);
        list.remove_prefix(nl == std::string_view::npos ? list.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view probe = line;
        (void)Blanks(&probe);
        if (probe.empty()) continue;
        unsigned long long crc = 0, bytes = 0;
        if (!Number(&line, &crc) || !Blanks(&line) || !Number(&line, &bytes) || !Blanks(&line) ||
            line.empty()) {
            return false;
        }
        auto it = kFiles.find(std::string(line));
        if (it == kFiles.end()) return false; /* missing, a directory, or refused */
        if (crc != Cksum(it->second) || bytes != it->second.size()) return false;
        ++checked;
    }
    return checked > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view list(reinterpret_cast<const char *>(data), size);
    const std::string &dir = Dir();
    fuzz::WriteFile(dir + "/" VORL_CKSUM_LIST, list);
    int got = cksum_check_dir(dir.c_str());
    FUZZ_CHECK(got == (Expected(list) ? 0 : -1));
    return 0;
}
