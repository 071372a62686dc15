/*
 * mkpatch - makes a patch directory for updater from boot images, a
 * VERSION record, the payload and the string tables (see mkpatch(1)).
 *
 *   mkpatch [options] DIR
 */
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "patch_builder.h"
#include "updater_program_check.h"
#include "vlibc_build.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

/* The string-table keys the eligibility check reads. */
constexpr const char *kStringKeys[] = {
    "not_enough_version",          "full_volume_desc",
    "ldap_with_twc_desc",          "not_supported_pkg_for_twc",
    "block_new_nxm_dr_desc",       "NXM7_not_support_dnxm",
    "update_to_new_reelbox",       "incompatible_desc",
    "never_support_desc",          "update_to_docsuite3_and_replace_syncdepot",
    "update_to_docsuite3",         "fwupgrade_upgrade_nxm_warning",
    "must_read_description_short",
};

void Usage(FILE *to) {
    fputs(
        "usage: mkpatch [options] DIR\n"
        "VERSION record:\n"
        "  --version-file FILE    start from the key=\"value\" lines of FILE\n"
        "  --major N  --minor N  --build N  --buildphase N\n"
        "  --productversion TEXT  --unique MODEL\n"
        "  --set KEY=VALUE        set or add any key (the extract sizes are measured\n"
        "                         from the payload unless set)\n"
        "boot images (NAME is the patch file or the partition it goes to):\n"
        "  --image NAME=FILE      RedBoot.msys (RedBoot), zImage, rd.bin (rd.gz),\n"
        "                         vendor, \"FIS directory\"\n"
        "payload:\n"
        "  --hda1 FILE            hda1.tgz as it is (an xz-compressed tar)\n"
        "  --hda1-dir DIR         hda1.tgz packed from the system tree DIR\n"
        "  --packages DIR         packages/ copied from DIR\n"
        "  --indexdb FILE | --indexdb-dir DIR            indexdb.txz\n"
        "  --vorlhdpack FILE | --vorlhdpack-dir DIR      vorlhdpack_img.txz\n"
        "  --disk-compat FILE | --disk-compat-dir DIR    DiskCompatibilityDB.tar\n"
        "  --xz-level N           xz compression level 0-9 (default 6)\n"
        "  --root-owner           archive entries owned by root (default: the files'\n"
        "                         own numeric owners)\n"
        "texts, scripts and flags:\n"
        "  --strings LANG=FILE    texts/LANG/strings (repeatable)\n"
        "  --uboot FILE           uboot_do_upd.sh\n"
        "  --manutil FILE         updater_manutil\n"
        "  --sas-tool FILE        sas_fw_upgrade_tool\n"
        "  --noflashupdate        the noflashupdate flag file\n"
        "  --checksum NAME        also list the patch file NAME in checksum.vorl\n"
        "the program:\n"
        "  --updater FILE         the updater binary for the appliance\n"
        "  --no-updater           a patch without the program\n"
        "  --machine NAME         the CPU the updater must be built for: aarch64 (default),\n"
        "                         x86_64\n"
        "  --sysroot DIR          the target's root: the updater's interpreter and every\n"
        "                         library it needs must be there\n"
        "  --force                write into a directory that is not empty\n"
        "  --allow-links          copy links in the input trees that point outside them\n"
        "                         (refused otherwise)\n"
        "  --version              the build's version and commit\n"
        "  -h, --help             this text\n",
        to);
}

bool SplitAssign(const std::string &arg, std::string *key, std::string *value) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *key = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

void Put(mkpatch::KeyValues *kv, const std::string &key, const std::string &value) {
    for (auto &[k, v] : *kv) {
        if (k == key) {
            v = value;
            return;
        }
    }
    kv->push_back({key, value});
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

/* key="value" (or key=value) lines; blank lines and # comments skipped. */
bool ReadKeyValues(const std::string &path, mkpatch::KeyValues *kv, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        std::string key, value;
        if (!SplitAssign(t, &key, &value)) {
            *error = path + ":" + std::to_string(number) + ": not a key=\"value\" line";
            return false;
        }
        key = Trim(key);
        value = Trim(value);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        Put(kv, key, value);
    }
    return true;
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* true when path does not exist or is an empty directory. */
bool FreeToWrite(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

int Fail(const std::string &message, int code = kExitFailed) {
    fprintf(stderr, "mkpatch: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    enum {
        kVersionFile = 1000,
        kMajor,
        kMinor,
        kBuild,
        kPhase,
        kProduct,
        kUnique,
        kSet,
        kImage,
        kHda1,
        kHda1Dir,
        kPackages,
        kIndexdb,
        kIndexdbDir,
        kHdpack,
        kHdpackDir,
        kDiskCompat,
        kDiskCompatDir,
        kXzLevel,
        kRootOwner,
        kStrings,
        kUboot,
        kManutil,
        kSas,
        kNoFlash,
        kChecksum,
        kUpdater,
        kNoUpdater,
        kMachine,
        kSysroot,
        kForce,
        kAllowLinks,
        kHelp,
        kVersion
    };
    static const option kOptions[] = {
        {"version-file", required_argument, nullptr, kVersionFile},
        {"major", required_argument, nullptr, kMajor},
        {"minor", required_argument, nullptr, kMinor},
        {"build", required_argument, nullptr, kBuild},
        {"buildphase", required_argument, nullptr, kPhase},
        {"productversion", required_argument, nullptr, kProduct},
        {"unique", required_argument, nullptr, kUnique},
        {"set", required_argument, nullptr, kSet},
        {"image", required_argument, nullptr, kImage},
        {"hda1", required_argument, nullptr, kHda1},
        {"hda1-dir", required_argument, nullptr, kHda1Dir},
        {"packages", required_argument, nullptr, kPackages},
        {"indexdb", required_argument, nullptr, kIndexdb},
        {"indexdb-dir", required_argument, nullptr, kIndexdbDir},
        {"vorlhdpack", required_argument, nullptr, kHdpack},
        {"vorlhdpack-dir", required_argument, nullptr, kHdpackDir},
        {"disk-compat", required_argument, nullptr, kDiskCompat},
        {"disk-compat-dir", required_argument, nullptr, kDiskCompatDir},
        {"xz-level", required_argument, nullptr, kXzLevel},
        {"root-owner", no_argument, nullptr, kRootOwner},
        {"strings", required_argument, nullptr, kStrings},
        {"uboot", required_argument, nullptr, kUboot},
        {"manutil", required_argument, nullptr, kManutil},
        {"sas-tool", required_argument, nullptr, kSas},
        {"noflashupdate", no_argument, nullptr, kNoFlash},
        {"checksum", required_argument, nullptr, kChecksum},
        {"updater", required_argument, nullptr, kUpdater},
        {"no-updater", no_argument, nullptr, kNoUpdater},
        {"machine", required_argument, nullptr, kMachine},
        {"sysroot", required_argument, nullptr, kSysroot},
        {"force", no_argument, nullptr, kForce},
        {"allow-links", no_argument, nullptr, kAllowLinks},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0}};

    mkpatch::Recipe recipe;
    mkpatch::KeyValues fileKeys, setKeys;
    std::vector<std::string> extraChecksums;
    bool noUpdater = false, force = false, allowLinks = false;
    /* The appliance's CPU: the package of the patch build is made for it. */
    std::string machine = "aarch64", sysroot;
    std::string key, value, error;
    int c;
    while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        std::string arg = optarg != nullptr ? optarg : "";
        switch (c) {
            case kVersionFile:
                if (!ReadKeyValues(arg, &fileKeys, &error)) return Fail(error);
                break;
            case kMajor:
                Put(&setKeys, "majorversion", arg);
                break;
            case kMinor:
                Put(&setKeys, "minorversion", arg);
                break;
            case kBuild:
                Put(&setKeys, "buildnumber", arg);
                break;
            case kPhase:
                Put(&setKeys, "buildphase", arg);
                break;
            case kProduct:
                Put(&setKeys, "productversion", arg);
                break;
            case kUnique:
                Put(&setKeys, "unique", arg);
                break;
            case kSet:
                if (!SplitAssign(arg, &key, &value))
                    return Fail("--set needs KEY=VALUE, not " + arg, kExitUsage);
                Put(&setKeys, key, value);
                break;
            case kImage: {
                if (!SplitAssign(arg, &key, &value))
                    return Fail("--image needs NAME=FILE, not " + arg, kExitUsage);
                const mkpatch::ImageRow *row = mkpatch::FindImage(key);
                if (row == nullptr) {
                    std::string names;
                    for (const auto &r : mkpatch::kImages)
                        names += std::string(names.empty() ? "" : ", ") + r.file;
                    return Fail("unknown image " + key + " (one of: " + names + ")", kExitUsage);
                }
                if (!IsRegular(value)) return Fail("cannot read the image file " + value);
                recipe.images[row->file] = mkpatch::Source::File(value);
                break;
            }
            case kHda1:
                recipe.hda1 = mkpatch::Archive::File(arg);
                break;
            case kHda1Dir:
                recipe.hda1 = mkpatch::Archive::Directory(arg);
                break;
            case kPackages:
                recipe.packages = mkpatch::Archive::Directory(arg);
                break;
            case kIndexdb:
                recipe.indexdb = mkpatch::Archive::File(arg);
                break;
            case kIndexdbDir:
                recipe.indexdb = mkpatch::Archive::Directory(arg);
                break;
            case kHdpack:
                recipe.vorlhdpackImg = mkpatch::Archive::File(arg);
                break;
            case kHdpackDir:
                recipe.vorlhdpackImg = mkpatch::Archive::Directory(arg);
                break;
            case kDiskCompat:
                recipe.diskCompatibility = mkpatch::Archive::File(arg);
                break;
            case kDiskCompatDir:
                recipe.diskCompatibility = mkpatch::Archive::Directory(arg);
                break;
            case kXzLevel:
                if (arg.size() != 1 || arg[0] < '0' || arg[0] > '9')
                    return Fail("--xz-level takes 0 to 9, not " + arg, kExitUsage);
                recipe.xzLevel = arg[0] - '0';
                break;
            case kRootOwner:
                recipe.rootOwner = true;
                break;
            case kStrings:
                if (!SplitAssign(arg, &key, &value))
                    return Fail("--strings needs LANG=FILE, not " + arg, kExitUsage);
                if (key.find('/') != std::string::npos || key[0] == '.' || key.size() > 7)
                    return Fail("bad language code " + key +
                                    " (at most 7 characters, no / and no leading .)",
                                kExitUsage);
                recipe.strings[key] = mkpatch::Source::File(value);
                break;
            case kUboot:
                recipe.ubootScript = mkpatch::Source::File(arg);
                break;
            case kManutil:
                recipe.manutil = mkpatch::Source::File(arg);
                break;
            case kSas:
                recipe.sasFwTool = mkpatch::Source::File(arg);
                break;
            case kNoFlash:
                recipe.noflashupdate = true;
                break;
            case kChecksum:
                extraChecksums.push_back(arg);
                break;
            case kUpdater:
                recipe.updater = mkpatch::Source::File(arg);
                break;
            case kNoUpdater:
                noUpdater = true;
                break;
            case kMachine:
                if (!UPDTKnownMachine(arg)) return Fail("unknown machine: " + arg, kExitUsage);
                machine = arg;
                break;
            case kSysroot:
                sysroot = arg;
                break;
            case kAllowLinks:
                allowLinks = true;
                break;
            case kForce:
                force = true;
                break;
            case 'h':
            case kHelp:
                Usage(stdout);
                return 0;
            case kVersion:
                printf("mkpatch (%s)\n", VLIBCBuildVersion());
                return 0;
            default:
                Usage(stderr);
                return kExitUsage;
        }
    }
    if (optind + 1 != argc) {
        Usage(stderr);
        return kExitUsage;
    }
    const std::string dir = argv[optind];

    /* Directories named by options must be directories. */
    for (const mkpatch::Archive *a : {&recipe.hda1, &recipe.packages, &recipe.indexdb,
                                      &recipe.vorlhdpackImg, &recipe.diskCompatibility}) {
        if (a->kind == mkpatch::Archive::Kind::kDirectory && !IsDirectory(a->path))
            return Fail("not a directory: " + a->path);
        if (a->kind == mkpatch::Archive::Kind::kFile && !IsRegular(a->path))
            return Fail("cannot read " + a->path);
        /* A link out of its tree would reach, on the appliance, whatever
         * that path names there: only when the author says so. */
        if (a->kind == mkpatch::Archive::Kind::kDirectory && !allowLinks) {
            std::vector<std::string> links = mkpatch::LinksLeavingTree(a->path);
            if (!links.empty())
                return Fail("a link in " + a->path + " points outside it: " + links.front() +
                            (links.size() > 1
                                 ? " (and " + std::to_string(links.size() - 1) + " more)"
                                 : std::string()) +
                            "; --allow-links copies links as they are");
        }
    }
    if (recipe.updater.has_value() == noUpdater)
        return Fail("give the program with --updater FILE, or --no-updater for a patch without it",
                    kExitUsage);
    /* The upgrade service runs the patch's updater: a program the target
     * cannot run would leave it without any answer. */
    if (recipe.updater.has_value() &&
        UPDTCheckProgramFile(recipe.updater->path, machine, sysroot, &error) != 0)
        return Fail("the updater cannot run on the target: " + error + "; nothing written");
    if (!force && !FreeToWrite(dir))
        return Fail(dir + " exists and is not empty (--force writes into it)");

    recipe.version = fileKeys;
    for (const auto &[k, v] : setKeys) Put(&recipe.version, k, v);
    std::vector<std::string> problems = mkpatch::CheckVersion(recipe.version);
    if (!problems.empty()) {
        for (const auto &p : problems) fprintf(stderr, "mkpatch: VERSION: %s\n", p.c_str());
        return Fail("the updater would refuse this VERSION; nothing written");
    }

    if (!extraChecksums.empty()) {
        for (const auto &row : mkpatch::kImages) {
            if (recipe.images.count(row.file) != 0) recipe.checksumNames.push_back(row.file);
        }
        for (const auto &name : extraChecksums) recipe.checksumNames.push_back(name);
    }

    /* The keys the eligibility check reads should all be there. */
    for (const auto &[language, table] : recipe.strings) {
        mkpatch::KeyValues texts;
        if (!ReadKeyValues(table.path, &texts, &error)) return Fail(error);
        for (const char *k : kStringKeys) {
            bool found = false;
            for (const auto &[tk, tv] : texts) found = found || tk == k;
            if (!found)
                fprintf(stderr, "mkpatch: warning: texts/%s/strings has no %s\n", language.c_str(),
                        k);
        }
    }
    if (recipe.hda1.kind == mkpatch::Archive::Kind::kNone)
        fputs(
            "mkpatch: warning: no hda1.tgz: only a small (-r) or group (-g) update can use this "
            "patch\n",
            stderr);

    mkpatch::PayloadSizes sizes;
    std::string e = mkpatch::Build(recipe, dir, &sizes);
    if (!e.empty()) return Fail(e);

    printf("mkpatch: wrote %s\n", dir.c_str());
    for (const auto &[name, source] : recipe.images) {
        const mkpatch::ImageRow *row = mkpatch::FindImage(name);
        printf("  %-14s -> partition %s%s%s\n", name.c_str(), row->partition,
               row->bootName != nullptr ? ", eMMC boot file " : "",
               row->bootName != nullptr ? row->bootName : "");
    }
    printf("  extract sizes (KiB): system %lld, packages %lld, indexdb %lld, vorlhdpack %lld\n",
           static_cast<long long>(sizes.extract), static_cast<long long>(sizes.packages),
           static_cast<long long>(sizes.indexdb), static_cast<long long>(sizes.vorlhdpackImg));
    return 0;
}
