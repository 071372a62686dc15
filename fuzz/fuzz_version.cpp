/*
 * VERSION records of a patch and of the installed system, and the version
 * gate between them: every field compared with the key's value read into
 * its documented buffer and converted as a clamped decimal number; the
 * gate's answer against its rules.
 *
 * Input: patch VERSION \x01 system VERSION \x01 system vorlinfo.conf
 * \x01 flag byte (installer, allowSameBuild).
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "fuzz_support.h"
#include "updater_version.h"
#include "vlibc.h"

namespace {

/* The key's value when present and shorter than size, else nullopt-like. */
bool Read(const std::string &path, const char *key, size_t size, std::string *out) {
    std::string buf(size, '\0');
    // A result of zero or less counts as no value and leaves *out untouched, so a caller that goes
    // on after a failure has to supply the fallback itself.
    if (VLIBCFileGetKeyValue(path.c_str(), key, buf.data(), size, 0) <= 0) return false;
    *out = buf.c_str();
    return true;
}

template <typename T>
T Number(const std::string &text) {
    errno = 0;
    // strtoll stops at the limits of long long and the tests below narrow that to T: "99999999999"
    // becomes 2147483647 for int32_t. Text without leading digits gives 0.
    long long v = strtoll(text.c_str(), nullptr, 10);
    if (v > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    if (v < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

int32_t Combined(int32_t major, int32_t minor) {
    // Major 7 and minor 2 give 702. Only the last two digits of minor count, so 7 and 105 give
    // 705, and a negative minor subtracts: 7 and -1 give 699. The sum is formed in 64 bits so that
    // it can be clamped instead of overflowing.
    int64_t v = static_cast<int64_t>(major) * 100 + minor % 100;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void CheckPatch(const std::string &dir, std::string_view content, UPDT_PATCH_VERSION *rec,
                bool *ok) {
    std::string path = dir + "/VERSION";
    // Starts at -1, so that a failure which sets no result code does not pass for one of the
    // expected codes.
    int error = -1;
    int got = UPDTGetPatchVersion(dir.c_str(), rec, &error);
    *ok = got == 0;
    std::string unique, major, minor, phase, build, product, extract, package, indexdb, hdpack;
    bool present = !content.empty();
    // The tests below follow the order in which errors are expected. An empty file must be
    // reported as a bad record, although its unique key is missing too.
    if (!present) {
        FUZZ_CHECK(got == -1 && error == kResultPatchRecord);
        return;
    }
    // Tested before the other keys: a file lacking both unique and buildnumber must report
    // kResultPatchUnique.
    if (!Read(path, "unique", kUniqueSize, &unique)) {
        FUZZ_CHECK(got == -1 && error == kResultPatchUnique);
        return;
    }
    // The sizes include the NUL, so a majorversion of "1234" is read but "12345" does not fit and
    // makes the record fail. After the first failure the remaining keys are skipped and stay
    // empty.
    bool all = Read(path, "majorversion", 5, &major) && Read(path, "minorversion", 5, &minor) &&
               Read(path, "buildphase", 17, &phase);
    // The only optional key here: when it cannot be read, the record must hold an empty string and
    // the result stays good.
    if (!Read(path, "productversion", kSysProductVersionSize, &product)) product.clear();
    all = all && Read(path, "buildnumber", 9, &build) && Read(path, "extractsize", 128, &extract) &&
          Read(path, "packageextractsize", 128, &package) &&
          Read(path, "indexdbextractsize", 128, &indexdb) &&
          Read(path, "vorlhdpackimgextractsize", 128, &hdpack);
    if (!all) {
        FUZZ_CHECK(got == -1 && error == kResultPatchRecord);
        return;
    }
    int32_t buildNumber = Number<int32_t>(build);
    int32_t combined = Combined(Number<int32_t>(major), Number<int32_t>(minor));
    // Below 100 means that major is 0 or less, or that a negative minor pulls the number down: 0
    // and 99 give 99, while 1 and 0 give 100 and pass. A build number without digits converts to 0
    // and is refused as well.
    if (buildNumber == 0 || combined < 100) {
        FUZZ_CHECK(got == -1 && error == kResultPatchRecord);
        return;
    }
    FUZZ_CHECK(got == 0);
    FUZZ_CHECK(unique == rec->unique && product == rec->productVersion);
    FUZZ_CHECK(rec->major == Number<int32_t>(major) && rec->minor == Number<int32_t>(minor));
    FUZZ_CHECK(rec->buildPhase == Number<int32_t>(phase) && rec->buildNumber == buildNumber);
    FUZZ_CHECK(rec->combined == combined);
    FUZZ_CHECK(rec->extractSize == Number<int64_t>(extract));
    FUZZ_CHECK(rec->packageExtractSize == Number<int64_t>(package));
    FUZZ_CHECK(rec->indexExtractSize == Number<int64_t>(indexdb));
    FUZZ_CHECK(rec->hdpackImgExtractSize == Number<int64_t>(hdpack));
}

void CheckSystem(const std::string &root, UPDT_SYS_VERSION *rec, bool *ok) {
    // The identity keys come from vorlinfo.conf and the numbers from VERSION. A missing unique
    // ends the check first, so it hides any fault in VERSION.
    std::string info = root + "/etc.defaults/vorlinfo.conf",
                version = root + "/etc.defaults/VERSION";
    int error = -1;
    int got = UPDTGetSysVersion(root.c_str(), rec, &error);
    *ok = got == 0;
    std::string unique, osName, major, minor, phase, build, product;
    if (!Read(info, "unique", kUniqueSize, &unique) || unique.empty()) {
        FUZZ_CHECK(got == -1 && error == kResultSysUnique);
        return;
    }
    // Unlike unique, a missing or overlong os_name is no error; the record must then carry this
    // default.
    if (!Read(info, "os_name", kOsNameSize, &osName)) osName = "NXM";
    bool all = Read(version, "majorversion", 5, &major) &&
               Read(version, "minorversion", 5, &minor) && Read(version, "buildphase", 17, &phase);
    if (!Read(version, "productversion", kSysProductVersionSize, &product)) product.clear();
    all = all && Read(version, "buildnumber", 9, &build);
    // Keys that were not read are still empty and convert to 0 here. This does not affect the
    // outcome, because !all below already demands a failure.
    int32_t buildNumber = Number<int32_t>(build);
    int32_t combined = Combined(Number<int32_t>(major), Number<int32_t>(minor));
    if (!all || buildNumber == 0 || combined < 100) {
        FUZZ_CHECK(got == -1 && error == kResultSysRecord);
        return;
    }
    FUZZ_CHECK(got == 0);
    FUZZ_CHECK(unique == rec->unique && osName == rec->osName && product == rec->productVersion);
    FUZZ_CHECK(rec->major == Number<int32_t>(major) && rec->minor == Number<int32_t>(minor));
    FUZZ_CHECK(rec->buildNumber == buildNumber && rec->combined == combined);
    FUZZ_CHECK(rec->buildPhase == Number<int32_t>(phase));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 4);
    const std::string base = fuzz::ScratchDir();
    const std::string patchDir = base + "/patch", root = base + "/root";
    (void)mkdir(patchDir.c_str(), 0700);
    (void)mkdir(root.c_str(), 0700);
    (void)mkdir((root + "/etc.defaults").c_str(), 0700);
    fuzz::WriteFile(patchDir + "/VERSION", parts[0]);
    fuzz::WriteFile(root + "/etc.defaults/VERSION", parts[1]);
    fuzz::WriteFile(root + "/etc.defaults/vorlinfo.conf", parts[2]);
    // An empty flag part turns both options off. Bit 0 is installer and bit 1 is sameBuild, so a
    // byte of 3 sets both.
    unsigned flags = parts[3].empty() ? 0 : static_cast<unsigned char>(parts[3][0]);
    bool installer = (flags & 1) != 0, sameBuild = (flags & 2) != 0;

    UPDT_PATCH_VERSION patch;
    UPDT_SYS_VERSION system;
    bool patchOk = false, systemOk = false;
    CheckPatch(patchDir, parts[0], &patch, &patchOk);
    CheckSystem(root, &system, &systemOk);
    // patch and system are declared without initial values, so the gate is asked only when both
    // reads succeeded.
    if (!patchOk || !systemOk) return 0;

    // Both paths are the same for every input, so old files are removed first; otherwise the
    // checks below could be met by output of an earlier run.
    const std::string log = base + "/update.log", message = base + "/update.message";
    (void)unlink(log.c_str());
    (void)unlink(message.c_str());
    int error = -1;
    int got = UPDTCheckUpgradePathFiles(&system, &patch, installer, sameBuild, &error, log.c_str(),
                                        message.c_str());
    // The order of the branches is part of the expectation: a major below 2 on either side is
    // reported first, even when the builds would also be refused. The minimum build for a direct
    // upgrade applies only without installer.
    if (system.major < 2 || patch.major < 2) {
        FUZZ_CHECK(got == -1 && error == kResultMajorTooOld);
    } else if (!installer && system.buildNumber < kDirectUpgradeMinBuild) {
        FUZZ_CHECK(got == -1 && error == kResultIntermediateRelease);
        char text[64];
        FUZZ_CHECK(VLIBCFileGetKeyValue(message.c_str(), "extramsg", text, sizeof(text), 0) > 0);
        // 22 is the length of the fixed text including its final space; the release named after it
        // is not compared.
        FUZZ_CHECK(strncmp(text, "Please upgrade to NXM ", 22) == 0);
    } else if (installer || sameBuild ? patch.buildNumber >= system.buildNumber
                                      : patch.buildNumber > system.buildNumber) {
        // || binds tighter than ?:, so either flag selects the >= comparison. Equal builds thus
        // arrive here with installer or sameBuild set and fall to kResultNotNewer without them. An
        // accepted upgrade must also have created the log file.
        FUZZ_CHECK(got == 0 && access(log.c_str(), F_OK) == 0);
    } else {
        FUZZ_CHECK(got == -1 && error == kResultNotNewer);
    }
    return 0;
}
