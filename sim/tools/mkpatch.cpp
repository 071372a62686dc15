/*
 * mkpatch - makes a patch directory as the upgrade service leaves it after
 * unpacking a patch: VERSION, checksum.vorl, boot images, hda1.tgz, packages,
 * indexdb.txz, vorlhdpack_img.txz, texts/<language>/strings, optional
 * scripts and flag files, and the updater binary.
 *
 *   mkpatch [options] DIR
 */
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "appliance.h"

namespace {

// Writes to stderr for --help as well, and leaves the exit status to the caller: 0 after a help
// request, 2 after a wrong command line. The text is kept by hand, so a new option needs four
// changes: an enum value, a row in longOpts, a case in main and a line here.
void Usage() {
    fputs("usage: mkpatch [options] DIR\n"
          "  --major N --minor N --build N --buildphase S --productversion S --unique S\n"
          "  --set KEY=VALUE      set a VERSION key (extractsize, ...)\n"
          "  --unset KEY          leave a VERSION key out\n"
          "  --no-version         no VERSION file\n"
          "  --image NAME=FILE    boot image NAME (RedBoot.msys, zImage, rd.bin, vendor,\n"
          "                       \"FIS directory\") from FILE\n"
          "  --no-image NAME      leave a default image out\n"
          "  --bad-checksum NAME  list a wrong checksum for NAME in checksum.vorl\n"
          "  --string KEY=VALUE   set a string-table text; --no-string KEY drops it\n"
          "  --language L         string table language (repeatable; default enu)\n"
          "  --hda1-file PATH=FILE  put FILE into hda1.tgz as PATH\n"
          "  --uboot FILE --manutil FILE --sas-tool FILE   optional scripts\n"
          "  --noflashupdate      add the noflashupdate flag file\n"
          "  --updater PATH       updater binary to copy (default: the built one)\n"
          "  --no-updater         do not copy the updater\n",
          stderr);
}

// Reads in binary, so images with NUL bytes or CRs come through unchanged. A file that cannot be
// opened gives false and leaves *out as it was. An empty file gives true and an empty string.
bool Slurp(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Splits at the first '=', so the value may hold more of them: "a=b=c" gives key "a" and value
// "b=c". "a=" gives an empty value and is accepted. Without '=' both outputs stay untouched and
// the result is false.
bool SplitAssign(const char *arg, std::string *key, std::string *value) {
    std::string s = arg;
    size_t eq = s.find('=');
    if (eq == std::string::npos) return false;
    *key = s.substr(0, eq);
    *value = s.substr(eq + 1);
    return true;
}

}  // namespace

// Options edit a default PatchSpec in command-line order, and the directory is built only once all
// of them have parsed. Order therefore counts: --no-image zImage followed by --image zImage=FILE
// keeps the file, the other way round drops it. The exit status is 0 when done, 1 for an
// unreadable input or a failed build, 2 for wrong usage; an unreadable --hda1-file also counts as
// usage.
int main(int argc, char **argv) {
    appliance::PatchSpec recipe;
    // Set before parsing so that --updater can replace it. --no-updater leaves this path alone and
    // only clears recipe.withUpdater.
    std::string updater = appliance::Appliance::UpdaterBinary();
    bool languagesGiven = false;
    // Numbering starts at 1000 to stay clear of the character codes getopt_long also returns, 'h'
    // for the short option and '?' for an error.
    enum {
        kMajor = 1000, kMinor, kBuild, kPhase, kProduct, kUnique, kSet, kUnset, kNoVersion, kImage,
        kNoImage, kBadSum, kString, kNoString, kLanguage, kHda1, kUboot, kManutil, kSas, kNoFlash,
        kUpdater, kNoUpdater, kHelp
    };
    // With a null flag pointer in a row, getopt_long returns that row's last field, which the
    // switch below works on. The row of zeros ends the table and has to stay last.
    static const option longOpts[] = {
        {"major", required_argument, nullptr, kMajor},       {"minor", required_argument, nullptr, kMinor},
        {"build", required_argument, nullptr, kBuild},       {"buildphase", required_argument, nullptr, kPhase},
        {"productversion", required_argument, nullptr, kProduct},
        {"unique", required_argument, nullptr, kUnique},     {"set", required_argument, nullptr, kSet},
        {"unset", required_argument, nullptr, kUnset},       {"no-version", no_argument, nullptr, kNoVersion},
        {"image", required_argument, nullptr, kImage},       {"no-image", required_argument, nullptr, kNoImage},
        {"bad-checksum", required_argument, nullptr, kBadSum},
        {"string", required_argument, nullptr, kString},     {"no-string", required_argument, nullptr, kNoString},
        {"language", required_argument, nullptr, kLanguage}, {"hda1-file", required_argument, nullptr, kHda1},
        {"uboot", required_argument, nullptr, kUboot},       {"manutil", required_argument, nullptr, kManutil},
        {"sas-tool", required_argument, nullptr, kSas},      {"noflashupdate", no_argument, nullptr, kNoFlash},
        {"updater", required_argument, nullptr, kUpdater},   {"no-updater", no_argument, nullptr, kNoUpdater},
        {"help", no_argument, nullptr, kHelp},               {nullptr, 0, nullptr, 0}};
    int c;
    // Scratch space shared by the cases. Each case that reads one of these fills it first, so
    // nothing carries over from an earlier option.
    std::string key, value, data;
    while ((c = getopt_long(argc, argv, "h", longOpts, nullptr)) != -1) {
        switch (c) {
        case kMajor: recipe.major = atoi(optarg); break;
        case kMinor: recipe.minor = atoi(optarg); break;
        case kBuild: recipe.build = atoi(optarg); break;
        case kPhase: recipe.buildphase = optarg; break;
        case kProduct: recipe.productversion = optarg; break;
        case kUnique: recipe.unique = optarg; break;
        case kSet:
            // The comma expression prints the usage and then returns 2, which keeps the failure
            // path to one statement. The same form serves the other cases.
            if (!SplitAssign(optarg, &key, &value)) return Usage(), 2;
            // Appends, so giving a key twice keeps both pairs in the order given.
            recipe.versionOverrides.push_back({key, value});
            break;
        case kUnset: recipe.removeVersionKeys.push_back(optarg); break;
        case kNoVersion: recipe.writeVersion = false; break;
        case kImage:
            if (!SplitAssign(optarg, &key, &value)) return Usage(), 2;
            if (!Slurp(value, &data)) return fprintf(stderr, "mkpatch: cannot read %s\n", value.c_str()), 1;
            // Assignment by name replaces a default image or one from an earlier --image, and adds
            // a name that is not there yet.
            recipe.images[key] = data;
            break;
        // Erasing a name that is not in the map does nothing, so a mistyped name passes without a
        // message.
        case kNoImage: recipe.images.erase(optarg); break;
        // The override is a whole list line in cksum's form of CRC, size and name: --bad-checksum
        // zImage stores "1 1 zImage".
        case kBadSum: recipe.checksumOverrides[optarg] = std::string("1 1 ") + optarg; break;
        case kString:
            if (!SplitAssign(optarg, &key, &value)) return Usage(), 2;
            recipe.stringOverrides.push_back({key, value});
            break;
        case kNoString: recipe.removeStrings.push_back(optarg); break;
        case kLanguage:
            // The first --language drops the default languages and later ones add to the list.
            // Clearing each time would keep only the last one given.
            if (!languagesGiven) recipe.languages.clear();
            languagesGiven = true;
            recipe.languages.push_back(optarg);
            break;
        case kHda1:
            // Slurp runs only if the split succeeded, since value would otherwise still hold text
            // from an earlier option.
            if (!SplitAssign(optarg, &key, &value) || !Slurp(value, &data)) return Usage(), 2;
            recipe.hda1Files[key] = data;
            break;
        // The three script options share one read; c then selects the field that receives the
        // data.
        case kUboot:
        case kManutil:
        case kSas:
            if (!Slurp(optarg, &data)) return fprintf(stderr, "mkpatch: cannot read %s\n", optarg), 1;
            (c == kUboot ? recipe.ubootScript : c == kManutil ? recipe.manutil : recipe.sasFwUpgradeTool) = data;
            break;
        case kNoFlash: recipe.noflashupdate = true; break;
        case kUpdater: updater = optarg; break;
        case kNoUpdater: recipe.withUpdater = false; break;
        // Takes --help and -h, which exit with 0, and '?' for an unknown option or a missing
        // argument, which exits with 2 after getopt_long has printed its own message.
        default: Usage(); return c == kHelp || c == 'h' ? 0 : 2;
        }
    }
    // Exactly one operand must remain. "mkpatch --build 5 DIR" has argc 4 and optind 3, so 3 + 1
    // matches; with no DIR, or with two, the sum differs.
    if (optind + 1 != argc) {
        Usage();
        return 2;
    }
    // The returned text is the error; an empty string means success.
    std::string error = appliance::BuildPatchDirectory(recipe, argv[optind], updater);
    if (!error.empty()) {
        fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    printf("mkpatch: patch NXM %d.%d-%d written to %s\n", recipe.major, recipe.minor, recipe.build, argv[optind]);
    return 0;
}
