/*
 * bench_eligibility.cpp - `updater -p` on a simulated appliance with N
 * branded drives and a drive compatibility database of DB_BYTES, timed with
 * hyperfine inside the appliance against one jq lookup of one model in the
 * same database.
 *
 *   updater-bench-eligibility OUT_DIR RUNS DB_BYTES N...
 *
 * For each N writes OUT_DIR/eligibility-N.json (hyperfine's export; the
 * first command is the updater, the second jq) and checks that the check
 * passed (exit 0, every drive supported).
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appliance.h"
#include "bench_data.h"

namespace {

constexpr char kDbPath[] = "/var/lib/disk-compatibility/ns920+_host_v7.db";

std::string DriveName(int i) {
    /* sda..sdz, then sdaa..: the names the kernel gives */
    std::string name;
    int n = i;
    do {
        name.insert(name.begin(), static_cast<char>('a' + n % 26));
        n = n / 26 - 1;
    } while (n >= 0);
    return "sd" + name;
}

void AddDrive(appliance::Appliance &box, int i) {
    const std::string name = DriveName(i);
    const std::string model = bench::kDriveModels[i % bench::kDriveModelCount];
    const std::string cache = "/run/vorlstorage/disks/" + name + "/";
    box.WriteFile(cache + "type", "sata\n");
    box.WriteFile(cache + "serial", "SN" + std::to_string(100000 + i) + "\n");
    box.WriteFile(cache + "is_bundle_drive", "yes\n");
    box.WriteFile(cache + "container", "\n");
    box.SysfsWrite("block/" + name + "/device/model", model + "  \n");
    box.SysfsWrite("block/" + name + "/device/rev", std::string(bench::kDriveFirmware) + "\n");
}

int RunOne(const std::string &outDir, int runs, const std::string &db, int drives) {
    appliance::Appliance box;
    appliance::SystemVersion sys;
    sys.extraInfo = {{"upnpmodelname", "NS920+"}};
    box.SetSystemVersion(sys);
    box.AddVolume(1, 1024ull << 20);
    for (int i = 0; i < drives; ++i) AddDrive(box, i);
    box.WriteFile(kDbPath, db);
    appliance::PatchSpec patch;
    if (!box.InstallPatch(patch)) return 1;

    /* The check itself first: it must pass with every drive supported. */
    appliance::RunResult check = box.Run({"/volume1/upd@te/updater", "-p"});
    if (!check.setupError.empty() || check.exitStatus != 0) {
        fprintf(stderr, "eligibility check at %d drives: exit %d %s\n%s\n", drives,
                check.exitStatus, check.setupError.c_str(), box.ReadFile("/tmp/customized_reason").c_str());
        return 1;
    }
    const std::string jq = std::string("/usr/bin/jq '.disk_compatbility_info[\"") +
                           bench::kDriveModels[0] + "\"]' " + kDbPath;
    appliance::RunOptions opts;
    opts.timeoutSeconds = 3000;
    appliance::RunResult r =
        box.Run({"/usr/bin/hyperfine", "-N", "--style", "basic", "--warmup", "1", "--runs",
                 std::to_string(runs), "--export-json", "/tmp/eligibility.json", "-n",
                 "updater -p", "/volume1/upd@te/updater -p", "-n", "jq lookup", jq},
                opts);
    if (!r.Ok()) {
        fprintf(stderr, "hyperfine at %d drives: exit %d %s\n%s\n%s\n", drives, r.exitStatus,
                r.setupError.c_str(), r.out.c_str(), r.err.c_str());
        return 1;
    }
    fprintf(stderr, "%s", r.out.c_str());
    const std::string json = box.ReadFile("/tmp/eligibility.json");
    const std::string path = outDir + "/eligibility-" + std::to_string(drives) + ".json";
    FILE *out = fopen(path.c_str(), "w");
    if (out == nullptr || fwrite(json.data(), 1, json.size(), out) != json.size()) {
        perror(path.c_str());
        if (out != nullptr) (void)fclose(out);
        return 1;
    }
    return fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: updater-bench-eligibility OUT_DIR RUNS DB_BYTES N...\n");
        return 2;
    }
    std::string why;
    if (!appliance::Appliance::Supported(false, &why)) {
        fprintf(stderr, "simulated appliance unavailable: %s\n", why.c_str());
        return 1;
    }
    const std::string db = bench::CompatibilityDatabase(strtoul(argv[3], nullptr, 10));
    for (int i = 4; i < argc; ++i) {
        int drives = atoi(argv[i]);
        fprintf(stderr, "eligibility check, %d branded drives, %zu-byte database\n", drives, db.size());
        if (RunOne(argv[1], atoi(argv[2]), db, drives) != 0) return 1;
    }
    return 0;
}
