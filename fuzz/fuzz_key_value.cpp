/*
 * Key-value files: lookups (first and last match, sizing, too-small
 * buffers), the check against an expected value, section listing, and the
 * crash-safe rewrite, each compared with a plain reading of the line grammar.
 *
 * Input: key \x01 value \x01 file content.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vlibc.h"

namespace {

// Line ends count as blanks, so Trim also strips the newline that Lines leaves on each line, and
// the carriage return before it.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

// Each view keeps its newline, so the pieces joined give the text back byte for byte, which
// CheckRewrite needs. "a\nb" gives "a\n" and "b"; empty text gives no lines. The views point into
// text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

/* The value of line when it is a key line for key. */
std::optional<std::string_view> Match(std::string_view line, std::string_view key) {
    // Only the first byte makes a comment line: " #a=1" is still a key line, for the key "#a".
    if (line.empty() || line[0] == ';' || line[0] == '#') return std::nullopt;
    size_t eq = line.find('=');
    // The first '=' splits the line, so a value may itself contain '='. Blanks around the key in
    // the file are ignored, but a key asked for with outer blanks matches nothing.
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != key) return std::nullopt;
    std::string_view v = Trim(line.substr(eq + 1));
    // One pair of quotes comes off after trimming, so blanks inside them survive. The size test
    // keeps a lone quote as the value.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// A missing key gives nullopt, while "a=" gives an empty value; the callers depend on that
// difference. With last set, the scan goes on and later matches replace earlier ones.
std::optional<std::string_view> Expected(std::string_view text, std::string_view key, bool last) {
    std::optional<std::string_view> found;
    for (std::string_view line : Lines(text)) {
        auto v = Match(line, key);
        if (!v) continue;
        found = v;
        if (!last) break;
    }
    return found;
}

std::string ReadAll(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "re");
    FUZZ_CHECK(f != nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

int EntriesIn(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
}

void CheckLookups(const std::string &path, std::string_view content, const std::string &key) {
    for (int flags : {0, VLIBC_KV_LAST_MATCH}) {
        auto want = Expected(content, key, flags != 0);
        int needed = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, flags);
        if (!want) {
            FUZZ_CHECK(needed == 0 && VLIBCErrGet() == ERR_KEY_NOT_FOUND);
            continue;
        }
        // The size includes the terminating NUL: "abc" needs 4 and an empty value 1, which leaves
        // 0 to mean that the key is missing.
        FUZZ_CHECK(needed == static_cast<int>(want->size()) + 1);
        // The extra byte is a guard. For "abc" the buffer has 5 bytes: the NUL belongs at index 3,
        // and index 4 must still hold 0x7f after the read.
        std::vector<char> buf(static_cast<size_t>(needed) + 1, '\x7f');
        FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(),
                                        static_cast<size_t>(needed), flags) == needed);
        FUZZ_CHECK(memcmp(buf.data(), want->data(), want->size()) == 0);
        FUZZ_CHECK(buf[want->size()] == '\0' && buf[static_cast<size_t>(needed)] == '\x7f');
        // One byte short must fail rather than cut the value. For an empty value this passes size
        // 0 with a real buffer, which must fail too, unlike the sizing call with a null buffer.
        FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(),
                                        static_cast<size_t>(needed) - 1, flags) == -1);
        FUZZ_CHECK(VLIBCErrGet() == ERR_BUFFER_TOO_SMALL);
    }

    /* The check reads into 512 bytes and compares C strings. */
    auto first = Expected(content, key, false);
    // The three-byte prefix reaches both outcomes: the value "yes" equals it, while "yes1" is
    // compared with "yes" and differs.
    std::string expected = first ? std::string(first->substr(0, 3)) : "yes";
    // 7 is the fallback for a missing key, distinct from the 0 and 1 of a comparison.
    int check = VLIBCFileCheckKeyValue(path.c_str(), key.c_str(), expected.c_str(), 7);
    if (!first) {
        FUZZ_CHECK(check == 7);
    } else if (first->size() + 1 > 512) {
        FUZZ_CHECK(check == 0);
    } else {
        std::string value(*first);
        FUZZ_CHECK(check == (strcmp(value.c_str(), expected.c_str()) == 0 ? 1 : 0));
    }
}

void CheckSections(const std::string &path, std::string_view content) {
    std::vector<std::string> want;
    bool tooLong = false;
    for (std::string_view line : Lines(content)) {
        if (line.empty() || line[0] != '[') continue;
        std::string_view header = Trim(line);
        if (header.size() < 2 || header.back() != ']') continue;
        // The limit applies to the trimmed header with its brackets. One header over it must fail
        // the whole listing, even when valid sections came before.
        if (header.size() > 1023) {
            tooLong = true;
            break;
        }
        /* A name is a C string: it ends at its first NUL. */
        std::string_view name = Trim(header.substr(1, header.size() - 2));
        want.emplace_back(name);
    }
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    FUZZ_CHECK(list != nullptr);
    int n = VLIBCFileEnumSection(path.c_str(), &list);
    if (tooLong) {
        FUZZ_CHECK(n == -1);
    } else {
        FUZZ_CHECK(n == static_cast<int>(want.size()));
        for (int i = 0; i < n; ++i) {
            std::string w = want[static_cast<size_t>(i)];
            FUZZ_CHECK(strcmp(VLIBCSzListGet(list, i), w.c_str()) == 0);
        }
    }
    VLIBCSzListFree(list);
}

void CheckRewrite(const std::string &dir, const std::string &path, std::string_view content,
                  const std::string &key, const std::string &value) {
    FUZZ_CHECK(VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), "%s=\"%s\"\n") == 1);
    FUZZ_CHECK(EntriesIn(dir) == 1); /* no temporary file left beside it */
    std::string after = ReadAll(path);

    bool existed = Expected(content, key, false).has_value();
    /* A key that can stand on a line of its own and be found again. */
    bool plainKey = key.find_first_of("=\n") == std::string::npos && Trim(key) == key &&
                    (key.empty() || (key[0] != ';' && key[0] != '#'));
    // A value with a newline spreads over several lines, and a new key that is not plain cannot be
    // read back, so the checks below would not hold. A key already found in the content needs no
    // such test.
    if (value.find('\n') != std::string::npos || (!existed && !plainKey)) return;

    auto got = Expected(after, key, false);
    FUZZ_CHECK(got && *got == value);
    /* Every other line stays as it was, in its order. */
    std::vector<std::string_view> before, kept;
    int matches = 0;
    for (std::string_view line : Lines(content)) {
        if (!Match(line, key)) before.push_back(line);
    }
    for (std::string_view line : Lines(after)) {
        if (Match(line, key)) {
            ++matches;
        } else {
            kept.push_back(line);
        }
    }
    // Duplicates collapse into one line: after setting a in "a=1\nb=2\na=3", a single line for a
    // remains beside "b=2\n".
    FUZZ_CHECK(matches == 1);
    FUZZ_CHECK(before.size() == kept.size());
    for (size_t i = 0; i < before.size(); ++i) {
        std::string_view b = before[i];
        // A last line without a newline may gain one, since a line added after it would otherwise
        // run into it: "b=2" may become "b=2\n".
        if (i + 1 == before.size() && !b.empty() && b.back() != '\n' &&
            kept[i].size() == b.size() + 1) {
            FUZZ_CHECK(kept[i].substr(0, b.size()) == b && kept[i].back() == '\n');
        } else {
            FUZZ_CHECK(kept[i] == b);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 3);
    /* Keys and values are C strings. */
    std::string key = fuzz::CString(parts[0]);
    std::string value = fuzz::CString(parts[1]);
    std::string_view content = parts[2];

    // The file gets a directory of its own, so that CheckRewrite can expect exactly one entry
    // there.
    const std::string dir = fuzz::ScratchDir() + "/kv";
    (void)mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/file.conf";
    fuzz::WriteFile(path, content);

    CheckLookups(path, content, key);
    CheckSections(path, content);
    // This runs last because it replaces the file that the two checks above compare with content.
    CheckRewrite(dir, path, content, key, value);
    return 0;
}
