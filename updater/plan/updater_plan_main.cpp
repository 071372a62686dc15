/*
 * updater-plan: prints what a full upgrade would do with a patch directory,
 * and exits with the result the upgrade would end with.
 */
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "updater_plan.h"
#include "updater_plan_save.h"
#include "vlibc_build.h"

namespace {

// Must stay in static storage: openlog() keeps the pointer it is given instead of copying the
// text.
constexpr char kIdent[] = "updater-plan";

// The caller picks the stream: stdout for -h, which exits 0, and stderr for a bad command line,
// which exits with kPlanExitUsage. The defaults in parentheses repeat the initial values in
// UPDT_PLAN_INPUT (65536 is its 0x10000), so change both together.
void Usage(FILE *out) {
    fprintf(
        out,
        "usage: updater-plan [options] PATCH_DIR\n"
        "  --system-version FILE  the installed system's VERSION (/etc.defaults/VERSION)\n"
        "  --system-info FILE     its vorlinfo.conf (/etc.defaults/vorlinfo.conf)\n"
        "  --flash-image FILE     plan against a flash image instead of the live flash\n"
        "  --erase-size BYTES     erase block size of the image's flash (65536)\n"
        "  --fis-offset BYTES     where the image's FIS directory is (found when not given)\n"
        "  --save-flash-image FILE  save this appliance's boot flash as such an image (a new\n"
        "                         file; read-only on the flash); PATCH_DIR is then optional\n"
        "  -v VOLUME              the volume the upgrade stages onto (/volume1)\n"
        "  -g                     plan a group update\n"
        "  -r VOLUME              plan a small update (updater -r)\n"
        "  -i                     with -r, the System-Migration copy too (updater -i)\n"
        "  -x                     plan with hda1.tgz extracted (updater -x)\n"
        "  -l LANG                the eligibility check's texts (updater -p -l; enu)\n"
        "  --machine NAME         the CPU of the patch's updater: aarch64 (on the appliance:\n"
        "                         its own), x86_64\n"
        "  --sysroot DIR          look up the updater's libraries in DIR (on the appliance: /)\n"
        "  --json                 one JSON document instead of text\n"
        "  --verbose              the upgrade code's log lines on stderr too\n"
        "  --version              the build's version and commit\n"
        "  -h, --help             this text\n");
}

// Base 0 lets strtoull take decimal, hex or octal, so 65536 and 0x10000 give the same value. A
// leading minus is turned away first because strtoull would accept it and wrap the number round.
// *value is written only on success.
bool ParseNumber(const char *text, unsigned long long max, unsigned long long *value) {
    if (text == nullptr || text[0] == '\0' || text[0] == '-') return false;
    char *end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    // *end catches text without digits as well as trailing characters: "64k" stops at the k and is
    // refused.
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

}  // namespace

// Options only fill the input struct, and the last one given wins. A requested flash save comes
// next, then the plan is made and printed. Messages about errors and the save go to stderr, so
// stdout holds nothing but the plan, which matters to a reader of --json.
int main(int argc, char **argv) {
    // Numbering starts at 256, above the character codes, so no long option can be mistaken for a
    // short option letter in the switch.
    enum {
        kSystemVersion = 256,
        kSystemInfo,
        kFlashImage,
        kEraseSize,
        kFisOffset,
        kJson,
        kVerbose,
        kVersion,
        kSaveFlashImage,
        kMachine,
        kSysroot
    };
    // With a null flag pointer getopt_long returns the last field, which is how --help lands in
    // the 'h' case. The all-zero row ends the table and must stay last.
    static const option kLong[] = {
        {"system-version", required_argument, nullptr, kSystemVersion},
        {"system-info", required_argument, nullptr, kSystemInfo},
        {"flash-image", required_argument, nullptr, kFlashImage},
        {"erase-size", required_argument, nullptr, kEraseSize},
        {"fis-offset", required_argument, nullptr, kFisOffset},
        {"json", no_argument, nullptr, kJson},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {"save-flash-image", required_argument, nullptr, kSaveFlashImage},
        {"machine", required_argument, nullptr, kMachine},
        {"sysroot", required_argument, nullptr, kSysroot},
        {nullptr, 0, nullptr, 0},
    };
    UPDT_PLAN_INPUT in;
    bool json = false;
    bool verbose = false;
    std::string saveImage;
    int c;
    unsigned long long n = 0;
    while ((c = getopt_long(argc, argv, "hgixv:r:l:", kLong, nullptr)) != -1) {
        switch (c) {
            case 'h':
                Usage(stdout);
                return 0;
            case 'g':
                in.groupUpdate = true;
                break;
            case 'i':
                in.smallUpdateMigration = true;
                break;
            case 'x':
                in.decompress = true;
                break;
            // An unusable name is ignored without an error, leaving the earlier language in place.
            case 'l':
                /* As updater -l: a folder name under texts/, cut to 7. */
                if (optarg[0] != '\0' && optarg[0] != '.' && strchr(optarg, '/') == nullptr)
                    in.language = std::string(optarg).substr(0, 7);
                break;
            case 'v':
                in.volume = optarg;
                break;
            case 'r':
                // Shares the volume field with -v, so in "-v /volume2 -r /volume1" the plan uses
                // /volume1.
                in.smallUpdate = true;
                in.volume = optarg;
                break;
            case kSystemVersion:
                in.systemVersion = optarg;
                break;
            case kSystemInfo:
                in.systemInfo = optarg;
                break;
            case kFlashImage:
                in.flashImage = optarg;
                break;
            case kEraseSize:
                // Zero parses as a number, so it needs its own test; the largest size accepted is
                // 0x80000 (524288).
                if (!ParseNumber(optarg, 0x80000, &n) || n == 0) {
                    fprintf(stderr, "updater-plan: bad erase size [%s]\n", optarg);
                    return kPlanExitUsage;
                }
                in.eraseSize = static_cast<uint32_t>(n);
                break;
            case kFisOffset:
                // Zero is a valid offset here. The 32-bit limit keeps the value non-negative in
                // the int64_t, so it cannot collide with -1, which means the directory is to be
                // found in the image.
                if (!ParseNumber(optarg, UINT32_MAX, &n)) {
                    fprintf(stderr, "updater-plan: bad FIS offset [%s]\n", optarg);
                    return kPlanExitUsage;
                }
                in.fisOffset = static_cast<int64_t>(n);
                break;
            case kMachine:
                if (!UPDTKnownMachine(optarg)) {
                    fprintf(stderr, "updater-plan: unknown machine [%s]\n", optarg);
                    return kPlanExitUsage;
                }
                in.machine = optarg;
                break;
            case kSysroot:
                in.sysroot = optarg;
                break;
            case kJson:
                json = true;
                break;
            case kVerbose:
                verbose = true;
                break;
            case kSaveFlashImage:
                saveImage = optarg;
                break;
            case kVersion:
                printf("updater-plan (%s)\n", VLIBCBuildVersion());
                return 0;
            default:
                Usage(stderr);
                return kPlanExitUsage;
        }
    }
    // Runs before the operand count is checked because a save needs no PATCH_DIR. If it fails, no
    // plan is made even when a directory was given.
    if (!saveImage.empty()) {
        UPDT_SAVED_FLASH saved;
        std::string error;
        if (UPDTPlanSaveFlashImage(saveImage, &saved, &error) != 0) {
            fprintf(stderr, "updater-plan: the boot flash cannot be saved: %s\n", error.c_str());
            return kPlanExitFailed;
        }
        // The hint compares against --erase-size or its default: blocks of 0x20000 saved without
        // that option print it, blocks of 0x10000 do not.
        fprintf(stderr,
                "updater-plan: saved the boot flash to %s: %d partitions, %llu bytes, erase "
                "blocks of %u bytes%s\n",
                saveImage.c_str(), saved.partitions, static_cast<unsigned long long>(saved.bytes),
                saved.eraseSize,
                saved.eraseSize == in.eraseSize ? "" : " (give --erase-size with --flash-image)");
        if (optind == argc) return 0;
    }
    // getopt_long has moved the operands behind the options, so exactly one must remain from
    // optind on.
    if (optind != argc - 1) {
        Usage(stderr);
        return kPlanExitUsage;
    }
    in.patchDir = argv[optind];

    // Opened before planning so that LOG_PERROR is already in force for what the upgrade code logs
    // meanwhile.
    openlog(kIdent, LOG_PID | (verbose ? LOG_PERROR : 0), LOG_USER);
    UPDT_PLAN plan;
    // A negative return means no plan could be made. An upgrade that would fail is still a plan,
    // and its code comes out through ExitStatus().
    if (UPDTMakePlan(in, &plan) < 0) {
        fprintf(stderr, "updater-plan: %s\n", plan.error.c_str());
        closelog();
        return kPlanExitFailed;
    }
    closelog();
    if (json) {
        UPDTPrintPlanJson(stdout, plan);
    } else {
        UPDTPrintPlan(stdout, plan);
    }
    // Buffered output may not reach a full disk or closed pipe until this flush; unchecked, a
    // cut-off plan could exit with the plan's own status.
    if (fflush(stdout) != 0) return kPlanExitFailed;
    return plan.ExitStatus();
}
