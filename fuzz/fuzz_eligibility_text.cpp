/*
 * String-table texts of the eligibility check: a key read from a table
 * taken from the input (cut to the buffer), and the safe expansion of the
 * text with a number of arguments, against a plain expansion: only "%s"
 * (up to the allowed count) and "%%" are ever interpreted.
 *
 * Input: key \x01 arguments (one per line, up to 4) \x01 control bytes
 * \x01 string table.
 */
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "updater_util_eligibility_internal.h"
#include "vlibc.h"
#include "vlibc_util.h"

namespace {

std::string Expand(const std::string &format, const std::vector<std::string> &args, int maxArgs) {
    std::string out;
    int used = 0;
    for (size_t i = 0; i < format.size();) {
        if (format.compare(i, 2, "%%") == 0) {
            out += '%';
            i += 2;
        } else if (format.compare(i, 2, "%s") == 0 && used < maxArgs) {
            out += args[static_cast<size_t>(used++)];
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 4);
    std::string key = fuzz::CString(parts[0]);
    std::vector<std::string> args;
    std::string_view rest = parts[1];
    while (args.size() < 4) {
        size_t nl = rest.find('\n');
        args.push_back(fuzz::CString(rest.substr(0, nl)));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    std::string_view control = parts[2];
    int maxArgs = control.size() > 0 ? static_cast<unsigned char>(control[0]) % 5 : 1;
    size_t outSize =
        control.size() > 1 ? 1 + static_cast<unsigned char>(control[1]) * 4 : updt::kTextSize;
    size_t textSize =
        control.size() > 2 ? 1 + static_cast<unsigned char>(control[2]) * 4 : updt::kTextSize;

    updt::EligibilityContext ctx = {};
    std::string table = fuzz::ScratchDir() + "/strings";
    (void)vlibc::CopyString(ctx.stringsPath, sizeof(ctx.stringsPath), table.c_str());
    fuzz::WriteFile(table, parts[3]);

    std::vector<char> text(textSize + 1, '\x7f');
    updt::ReadText(ctx, key.c_str(), text.data(), textSize);
    FUZZ_CHECK(text[textSize] == '\x7f' && memchr(text.data(), '\0', textSize) != nullptr);
    char whole[4096];
    int found = VLIBCFileGetKeyValue(table.c_str(), key.c_str(), nullptr, 0, 0);
    if (found > 0 && static_cast<size_t>(found) <= sizeof(whole) &&
        VLIBCFileGetKeyValue(table.c_str(), key.c_str(), whole, sizeof(whole), 0) > 0) {
        FUZZ_CHECK(std::string(whole).substr(0, textSize - 1) == text.data());
    } else if (found <= 0) {
        FUZZ_CHECK(text[0] == '\0');
    }

    const char *argv[4] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
    std::vector<char> out(outSize + 1, '\x7f');
    updt::FormatText(out.data(), outSize, text.data(), argv, maxArgs);
    FUZZ_CHECK(out[outSize] == '\x7f');
    std::string want = Expand(text.data(), args, maxArgs).substr(0, outSize - 1);
    FUZZ_CHECK(want == out.data());
    return 0;
}
