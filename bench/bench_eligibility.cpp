/*
 * bench_eligibility.cpp - `updater -p` on a simulated appliance with N
 * branded drives and a drive compatibility database of a given size,
 * against one jq lookup of one model in the same database, and against the
 * floor of its drive part ("updater-bench-tool elig-floor": the platform
 * file and the database read once, each drive's files read once, each
 * model looked up), all timed and measured the same way inside the
 * appliance: "updater-bench-tool peak" runs each command and reads the wall
 * time from its start to its exit and the peak resident size of its own
 * process (VmHWM).  The three alternate run by run, so that a change in the
 * machine's load falls on all.
 *
 *   updater-bench-eligibility TOOL OUT_FILE RUNS CASE...
 *
 * A CASE is MB:DRIVES, or MB:DRIVES:refresh for a check that first
 * refreshes the installed database from the patch's DiskCompatibilityDB.tar
 * (the patch's version is newer; the installed version is put back before
 * each run, so every run untars and copies the database).  Each case gets
 * its own appliance, and the check must pass (exit 0, every drive
 * supported) in every run.  OUT_FILE gets one line per run and side:
 * "<case> <db bytes> ours|peer|floor <µs> <VmHWM KiB>".  BENCH_TRACE, when set, is
 * put before the updater's path (e.g. "/usr/bin/strace -f -c -o /tmp/trace";
 * /tmp/trace is then printed, and the figures are strace's).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "bench_box.h"
#include "bench_data.h"

namespace {

constexpr char kDbDir[] = "/var/lib/disk-compatibility/";
constexpr char kDbBase[] = "ns920+_host_v7";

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

struct Case {
    std::string name;
    unsigned mb = 0;
    int drives = 0;
    bool refresh = false;
};

bool ParseCase(const char *text, Case *c) {
    char kind[16] = "";
    int fields = sscanf(text, "%u:%d:%15s", &c->mb, &c->drives, kind);
    if (fields < 2 || c->mb == 0 || c->drives <= 0) return false;
    c->refresh = fields == 3 && strcmp(kind, "refresh") == 0;
    if (fields == 3 && !c->refresh) return false;
    c->name = text;
    return true;
}

int RunCase(const std::string &hostTool, FILE *out, int runs, const Case &c) {
    const std::string db = bench::CompatibilityDatabase(static_cast<size_t>(c.mb) << 20);
    fprintf(stderr, "eligibility check, %s: %d branded drives, %zu-byte database%s\n",
            c.name.c_str(), c.drives, db.size(),
            c.refresh ? ", refreshed from the patch in every run" : "");
    appliance::Appliance box;
    const std::string tool = bench::InstallTool(box, hostTool);
    if (tool.empty()) return 1;
    appliance::SystemVersion sys;
    sys.extraInfo = {{"upnpmodelname", "NS920+"}};
    box.SetSystemVersion(sys);
    box.AddVolume(1, (1024ull << 20) + 3 * db.size());
    for (int i = 0; i < c.drives; ++i) AddDrive(box, i);
    const std::string installed = std::string(kDbDir) + kDbBase;
    box.WriteFile(installed + ".db", db);
    box.WriteFile(installed + ".version", "1\n");
    appliance::PatchContents patch;
    if (c.refresh) {
        patch.diskCompatibility = {
            {std::string("disk-compatibility/") + kDbBase + ".db", db},
            {std::string("disk-compatibility/") + kDbBase + ".version", "2\n"}};
    }
    if (!box.InstallPatch(patch)) return 1;

    const std::string jq = std::string("/usr/bin/jq '.disk_compatbility_info[\"") +
                           bench::kDriveModels[0] + "\"]' " + installed + ".db";
    const std::string reset = c.refresh ? "echo 1 > " + installed + ".version\n" : "";
    const std::string check =
        c.refresh
            ? "[ \"$(cat " + installed + ".version)\" = 2 ] || { echo no refresh >&2; exit 1; }\n"
            : "";
    const char *trace = getenv("BENCH_TRACE");
    const std::string script =
        "for i in $(seq " + std::to_string(runs) + "); do\n" + reset + "  " + tool +
        " peak /tmp/ours " + (trace != nullptr ? std::string(trace) + " " : "") +
        "/volume1/upd@te/updater -p || { echo updater -p failed >&2; cat "
        "/tmp/customized_reason >&2; exit 1; }\n" +
        check + "  echo ours $(cat /tmp/ours)\n  " + tool + " peak /tmp/peer " + jq +
        " > /dev/null || exit 1\n  echo peer $(cat /tmp/peer)\n  " + tool + " peak /tmp/floor " +
        tool + " elig-floor " + std::to_string(patch.build) +
        ".0 || { echo the floor found an unsupported drive >&2; exit 1; }\n"
        "  echo floor $(cat /tmp/floor)\ndone\n" +
        (trace != nullptr ? "cat /tmp/trace >&2\n" : "");
    appliance::RunOptions opts;
    opts.timeoutSeconds = 3000;
    appliance::RunResult r = box.Run({"/bin/sh", "-c", script}, opts);
    if (trace != nullptr) fprintf(stderr, "%s", r.err.c_str());
    if (!r.Ok()) {
        fprintf(stderr, "%s: exit %d %s\n%s\n%s\n", c.name.c_str(), r.exitStatus,
                r.setupError.c_str(), r.out.c_str(), r.err.c_str());
        return 1;
    }
    std::istringstream lines(r.out);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        char side[8] = "";
        long long micros = 0, kib = 0;
        if (sscanf(line.c_str(), "%7s %lld %lld", side, &micros, &kib) != 3) continue;
        fprintf(out, "%s %zu %s %lld %lld\n", c.name.c_str(), db.size(), side, micros, kib);
        fprintf(stderr, "  %s %.1f ms, %lld KiB\n", side, micros / 1000.0, kib);
        ++rows;
    }
    if (rows != 3 * runs) {
        fprintf(stderr, "%s: %d results for %d runs\n%s\n", c.name.c_str(), rows, runs,
                r.out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr,
                "usage: updater-bench-eligibility TOOL OUT_FILE RUNS MB:DRIVES[:refresh]...\n");
        return 2;
    }
    std::string why;
    if (!appliance::Appliance::Supported(false, &why)) {
        fprintf(stderr, "simulated appliance unavailable: %s\n", why.c_str());
        return 1;
    }
    std::vector<Case> cases;
    for (int i = 4; i < argc; ++i) {
        Case c;
        if (!ParseCase(argv[i], &c)) {
            fprintf(stderr, "bad case %s\n", argv[i]);
            return 2;
        }
        cases.push_back(c);
    }
    FILE *out = fopen(argv[2], "w");
    if (out == nullptr) {
        perror(argv[2]);
        return 1;
    }
    int runs = atoi(argv[3]);
    for (const Case &c : cases) {
        if (RunCase(argv[1], out, runs, c) != 0) {
            (void)fclose(out);
            return 1;
        }
        fflush(out);
    }
    return fclose(out) == 0 ? 0 : 1;
}
