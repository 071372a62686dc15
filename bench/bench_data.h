/*
 * bench_data.h - the inputs the benchmarks share: a drive compatibility
 * database of a given size and the branded drives that look it up.
 */
#ifndef BENCH_DATA_H
#define BENCH_DATA_H

#include <stdio.h>

#include <string>

namespace bench {

/* Models of the branded drives; every drive uses one of them, in turn. */
inline constexpr const char *kDriveModels[] = {"VHAT5300-4T",    "VHAT5300-8T",   "VHAT5310-16T",
                                               "VSAT5210-1920G", "VSNV3410-800G", "VHAS5300-12T"};
inline constexpr int kDriveModelCount = sizeof(kDriveModels) / sizeof(kDriveModels[0]);
inline constexpr char kDriveFirmware[] = "SC60";

/* One model entry: a firmware timeline and a default one.  Builds before
 * 40000 are not supported, later ones are. */
inline std::string ModelEntry(const std::string &model, const std::string &firmware) {
    const std::string timeline =
        "{\"nxm_ver\": [\"40000\", \"42000\"], \"compatibility_interval\": "
        "[{\"compatibility\": \"not_support\"}, {\"compatibility\": \"unverified\"}, "
        "{\"compatibility\": \"support\"}]}";
    return "\"" + model + "\": {\"" + firmware + "\": " + timeline + ", \"default\": " + timeline +
           "}";
}

/* A database of about targetBytes: filler models first, the branded drives'
 * models last (so a lookup cannot stop early). */
inline std::string CompatibilityDatabase(size_t targetBytes) {
    std::string db = "{\"disk_compatbility_info\": {\n";
    db.reserve(targetBytes + 4096);
    char model[64];
    for (int i = 0; db.size() < targetBytes; ++i) {
        (void)snprintf(model, sizeof(model), "GENERIC%06d-%dT", i, 1 + i % 20);
        db += ModelEntry(model, "FW" + std::to_string(i % 97)) + ",\n";
    }
    for (int i = 0; i < kDriveModelCount; ++i) {
        db += ModelEntry(kDriveModels[i], kDriveFirmware);
        db += i + 1 < kDriveModelCount ? ",\n" : "\n";
    }
    db += "}}\n";
    return db;
}

/* "key_00000=\"value 0\"" ... lines, the last key being LastKey(lines). */
inline std::string KeyValueFile(int lines) {
    std::string text;
    char line[96];
    for (int i = 0; i < lines; ++i) {
        (void)snprintf(line, sizeof(line), "key_%05d=\"value %d of the configuration\"\n", i, i);
        text += line;
    }
    return text;
}
inline std::string LastKey(int lines) {
    char key[32];
    (void)snprintf(key, sizeof(key), "key_%05d", lines - 1);
    return key;
}

}  // namespace bench

#endif
