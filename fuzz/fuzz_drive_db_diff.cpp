/*
 * The drive compatibility database read two ways, side by side: the
 * program's own reading (checked whole, then only the drive's model read)
 * and the json-c tree it replaced.  Both must give the same answer for
 * every query: the same status, or the same reason why the database cannot
 * be used.
 *
 * Input: model \x01 firmware \x01 build tag \x01 database text.  Besides
 * that query, every model of the database (as json-c sees it) is asked with
 * each of its firmware names, an unknown one, and a few build tags.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "disk/drive_db_internal.h"
#include "drive_db_jsonc.h"
#include "fuzz_support.h"
#include "vorlhw.h"

namespace {

constexpr size_t kMaxNames = 6;
constexpr const char *kTags[] = {"0.0", "100.0", "199.5", "40000.0", "99999.0"};

/* The program's answer in the reference's terms. */
int Ours(const vorlhw::DriveDb *db, vorlhw::DriveDb::Status status, const char *model,
         const char *firmware, const char *tag) {
    switch (status) {
        case vorlhw::DriveDb::Status::kOk:
            return vorlhw::DiskCompatibilityLookup(*db, model, firmware, tag);
        case vorlhw::DriveDb::Status::kNoInfo:
            return fuzz::JsoncDriveDb::kNoInfo;
        default:
            return fuzz::JsoncDriveDb::kLoadFailed;
    }
}

void Compare(const vorlhw::DriveDb *db, vorlhw::DriveDb::Status status,
             const fuzz::JsoncDriveDb &reference, const std::string &model,
             const std::string &firmware, const char *tag) {
    int want = reference.Lookup(model.c_str(), firmware.c_str(), tag);
    int got = Ours(db, status, model.c_str(), firmware.c_str(), tag);
    if (got != want) {
        fprintf(stderr, "model \"%s\" firmware \"%s\" tag \"%s\": json-c %d, ours %d\n",
                model.c_str(), firmware.c_str(), tag, want, got);
    }
    FUZZ_CHECK(got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 4);
    const std::string model = fuzz::CString(parts[0]).substr(0, DISK_ATTR_SIZE - 1);
    const std::string firmware = fuzz::CString(parts[1]).substr(0, DISK_ATTR_SIZE - 1);
    const std::string tag = fuzz::CString(parts[2]).substr(0, 31);
    const std::string_view text = parts[3];

    fuzz::JsoncDriveDb reference(text);
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy == nullptr) return 0;
    if (!text.empty()) memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    vorlhw::DriveDb *db = nullptr;
    vorlhw::DriveDb::Status status = vorlhw::DriveDb::Open(copy, text.size(), &db);
    FUZZ_CHECK(status != vorlhw::DriveDb::Status::kNoMemory);

    Compare(db, status, reference, model, firmware, tag.c_str());
    for (const auto &[name, firmwares] : reference.Models(kMaxNames)) {
        for (const char *t : kTags) {
            Compare(db, status, reference, name, "unknown-firmware", t);
            for (const std::string &fw : firmwares) Compare(db, status, reference, name, fw, t);
        }
        Compare(db, status, reference, name + "X", firmware, tag.c_str());
    }
    delete db;
    return 0;
}
