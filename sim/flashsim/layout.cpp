/*
 * Reads a text layout file into a Layout and checks it. ParseLayout goes line by line: SplitWords
 * cuts the line, its first word picks the kind, and ParseNumber or ParseU32 reads the values.
 * Checks that need the whole layout run after the loop, so the kinds of line may come in any
 * order. Results gather in a local Layout that is moved to the caller at the very end, so a failed
 * parse leaves *out as it was.
 */
#include "layout.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

namespace flashsim {
namespace {

constexpr uint64_t kMaxChipSize = 0x100000000ULL;  // FIS addresses are 32 bits
// One of the 16 characters is kept back when names are cut, so a directory name has at most 15.
constexpr size_t kFisNameSize = 16;

// Splits a line into words; "double quoted" words may hold blanks, '#'
// outside quotes starts a comment.
bool SplitWords(std::string_view line, std::vector<std::string> *words, std::string *err) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        if (c == '"') {
            // There is no escape for a quote inside quotes. A quoted word may be empty, so
            // ParseLayout has to test names for emptiness itself.
            size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) {
                *err = "unterminated quote";
                return false;
            }
            words->emplace_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // A quote in the middle of a bare word is an ordinary character: a"b is one word, while
        // "a"b is two because the closing quote ends the first.
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
               line[end] != '#')
            ++end;
        words->emplace_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// Refuses values that ParseNumber accepts but 32 bits cannot hold, such as 0x100000000, and then
// leaves *out alone.
bool ParseU32(const std::string &word, uint32_t *out) {
    uint64_t v = 0;
    if (!ParseNumber(word, &v) || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Gives "." for "x.conf", "/" for "/x.conf" and "/a" for "/a/x.conf".
std::string DirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool ParseNumber(std::string_view s, uint64_t *out) {
    unsigned base = 10;
    // Needs a digit after the prefix: a bare "0x" stays decimal and fails at the 'x'. A leading
    // zero alone does not mean octal, so 010 is ten.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before the multiplication, which could wrap. With v = 1844674407370955161 in
        // decimal, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit
        // to 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

bool ParseLayout(const std::string &path, Layout *out, std::string *err) {
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        *err = "cannot open layout " + path;
        return false;
    }
    Layout lay;
    std::string baseDir = DirOf(path);
    char buf[4096];
    int lineNo = 0;
    bool ok = true;
    std::string why;
    while (ok && fgets(buf, sizeof buf, f) != nullptr) {
        ++lineNo;
        std::string_view line = buf;
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        std::vector<std::string> w;
        if (!SplitWords(line, &w, &why)) {
            ok = false;
            break;
        }
        // Blank lines and lines with only a comment end up here.
        if (w.empty()) continue;
        const std::string &key = w[0];
        // The word count is part of the match, so a known key with too few or too many words falls
        // through to the last branch as malformed.
        if (key == "erasesize" && w.size() == 2) {
            if (!ParseU32(w[1], &lay.eraseSize) || lay.eraseSize == 0) {
                why = "bad erasesize";
                ok = false;
            }
        } else if (key == "chipsize" && w.size() == 2) {
            if (!ParseNumber(w[1], &lay.chipSize) || lay.chipSize == 0 ||
                lay.chipSize > kMaxChipSize) {
                why = "bad chipsize";
                ok = false;
            }
        } else if (key == "part" && (w.size() == 4 || w.size() == 5)) {
            PartitionWindow p;
            p.name = w[1];
            if (p.name.empty() || !ParseNumber(w[2], &p.offset) || !ParseNumber(w[3], &p.size)) {
                why = "bad part line";
                ok = false;
            } else if (w.size() == 5) {
                if (w[4] == "@fis") {
                    if (lay.fisPart >= 0) {
                        why = "more than one @fis partition";
                        ok = false;
                    }
                    p.fis = true;
                    // The window is appended only after this branch, so the current size is the
                    // index it will get.
                    lay.fisPart = static_cast<int>(lay.parts.size());
                } else if (w[4].empty()) {
                    why = "empty data file name";
                    ok = false;
                } else {
                    p.dataFile = w[4][0] == '/' ? w[4] : baseDir + "/" + w[4];
                }
            }
            // A bad window may be appended too, which does no harm: ok is false by then, the loop
            // ends and lay is dropped.
            lay.parts.push_back(std::move(p));
        } else if (key == "fis" && w.size() == 5) {
            FisSlot e;
            e.name = w[1];
            if (e.name.empty() || !ParseU32(w[2], &e.flashBase) || !ParseU32(w[3], &e.size) ||
                !ParseU32(w[4], &e.dataLength)) {
                why = "bad fis line";
                ok = false;
            }
            lay.fis.push_back(std::move(e));
        } else {
            why = "unknown or malformed line";
            ok = false;
        }
    }
    fclose(f);
    if (!ok) {
        *err = path + ":" + std::to_string(lineNo) + ": " + why;
        return false;
    }

    if (lay.eraseSize == 0 || lay.chipSize == 0) {
        *err = "layout needs erasesize and chipsize";
        return false;
    }
    if (lay.chipSize % lay.eraseSize != 0) {
        *err = "chipsize is not a multiple of erasesize";
        return false;
    }
    if (lay.parts.empty()) {
        *err = "layout has no partition";
        return false;
    }
    for (const PartitionWindow &p : lay.parts) {
        // The offset is compared first so that the subtraction cannot wrap. With a chip of
        // 0x1000000, a window at 0xFE0000 has 0x20000 left, so a size of 0x40000 is refused.
        // Windows are not compared with each other.
        if (p.size == 0 || p.offset % lay.eraseSize != 0 || p.size % lay.eraseSize != 0 ||
            p.offset > lay.chipSize || p.size > lay.chipSize - p.offset) {
            *err = "partition \"" + p.name + "\" is not aligned or not inside the chip";
            return false;
        }
        if (p.name.find('\n') != std::string::npos) {
            *err = "partition name with a newline";
            return false;
        }
    }
    if (!lay.fis.empty() && lay.fisPart < 0) {
        *err = "fis lines without an @fis partition";
        return false;
    }
    // Without explicit fis lines the directory is made from the partitions, the @fis one included.
    // The data length is the size of the data file, or 0 without one.
    if (lay.fis.empty() && lay.fisPart >= 0) {
        for (const PartitionWindow &p : lay.parts) {
            FisSlot e;
            e.name = p.name;
            e.flashBase = static_cast<uint32_t>(p.offset);
            e.size = static_cast<uint32_t>(p.size);
            if (!p.dataFile.empty()) {
                struct stat st {};
                if (stat(p.dataFile.c_str(), &st) != 0) {
                    *err = "cannot stat data file " + p.dataFile;
                    return false;
                }
                e.dataLength = static_cast<uint32_t>(st.st_size);
            }
            lay.fis.push_back(std::move(e));
        }
    }
    for (FisSlot &e : lay.fis) {
        // Only the directory entry is shortened; the partition window keeps its full name.
        if (e.name.size() > kFisNameSize - 1) e.name.resize(kFisNameSize - 1);
    }
    // Each entry takes 256 bytes, so a directory partition of 131072 bytes holds up to 512
    // entries.
    if (lay.fisPart >= 0 &&
        (lay.fis.size() * 256 > lay.parts[static_cast<size_t>(lay.fisPart)].size)) {
        *err = "FIS directory does not fit its partition";
        return false;
    }
    *out = std::move(lay);
    return true;
}

}  // namespace flashsim
