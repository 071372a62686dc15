/*
 * bench_flash_phase.cpp - the updater's whole flash phase (progress letter
 * P: partition list, plan, backup of every partition, erase, write, verify,
 * FIS entry) in a full upgrade on a simulated NOR appliance whose "zImage"
 * partition takes a new 16 MiB image, against flashcp writing and verifying
 * the same image on the same simulated partition.  Both are timed from the
 * records of the same progress-file watcher: the updater's phase from its P
 * to its C record, flashcp from a P record written just before it starts to
 * a C record written as soon as it has ended.
 *
 *   updater-bench-flash-phase TOOL RUNS OUT_FILE
 *
 * TOOL is updater-bench-tool (its "watch" times the progress letters).  Each
 * run is a fresh appliance; OUT_FILE gets one line per run:
 * "<flash phase µs> <flashcp µs>".  BENCH_TRACE, when set, is put before the
 * updater's path in the command (e.g. "strace -f -tt -o /tmp/trace").
 */
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "bench_box.h"
#include "bench_flash_layout.h"

namespace {

using bench::kImageBytes;
constexpr char kImageCopy[] = "/root/bench-zImage";

/* Microseconds between the first record of letter from and of letter to. */
long long Between(const std::string &log, char from, char to) {
    std::istringstream in(log);
    std::string line;
    long long start = -1, end = -1;
    while (std::getline(in, line)) {
        long long t = 0;
        char letter = 0;
        if (sscanf(line.c_str(), "%lld %c:", &t, &letter) != 2) continue; /* "ready" */
        if (letter == from && start < 0) start = t;
        if (letter == to && end < 0 && start >= 0) end = t;
    }
    return start >= 0 && end >= 0 ? end - start : -1;
}

int RunOnce(const std::string &hostTool, FILE *out) {
    appliance::Appliance box;
    const std::string tool = bench::InstallTool(box, hostTool);
    if (tool.empty()) return 1;
    box.SetSystemVersion({});
    box.AddVolume(1, 512ull << 20);
    box.Stub("/sbin/sfdisk", "", 0,
             "case \"$3\" in\n-N1) echo \"/dev/sda1 2048 4980480 fd\";;\n"
             "-N3) echo \"/dev/sda3 9000000 4000000 fd\";;\n*) exit 1;;\nesac");
    box.AddBlockDevice("/dev/md0", 96ull << 20, {{"etc.defaults/VERSION", "majorversion=\"7\"\n"}});
    box.SetFlash(bench::FlashPhaseLayout());
    appliance::PatchContents patch;
    const std::string image = appliance::NewImage("zImage", kImageBytes);
    patch.images = {{"zImage", image}};
    if (!box.InstallPatch(patch)) return 1;
    box.WriteFile(kImageCopy, image);
    box.WriteFile("/tmp/update.progress", "");

    const std::string script =
        tool +
        " watch /tmp/update.progress > /tmp/phases & w=$!\n"
        "while ! grep -q ready /tmp/phases 2>/dev/null; do sleep 0.01; done\n" +
        std::string(getenv("BENCH_TRACE") != nullptr ? getenv("BENCH_TRACE") : "") +
        " /volume1/upd@te/updater; rc=$?\n"
        "sleep 0.05; kill $w; wait $w\n"
        "exit $rc\n";
    appliance::RunOptions opts;
    opts.timeoutSeconds = 300;
    appliance::RunResult r = box.Run({"/bin/sh", "-c", script}, opts);
    if (!r.Ok()) {
        fprintf(stderr, "upgrade failed: exit %d %s\n%s\n", r.exitStatus, r.setupError.c_str(),
                r.err.c_str());
        return 1;
    }
    if (box.PartitionBytes("zImage") != image) {
        fprintf(stderr, "zImage was not written\n");
        return 1;
    }
    long long phase = Between(box.ReadFile("/tmp/phases"), 'P', 'C');

    /* The peer on the same partition, in the same appliance, timed from the
     * same watcher's records: a P record just before flashcp starts and a C
     * record as soon as it has ended, as the updater's phase runs from its P
     * record to its C record. */
    const std::string peer =
        ": > /tmp/update.progress\n" + tool +
        " watch /tmp/update.progress > /tmp/peer-phases & w=$!\n"
        "while ! grep -q ready /tmp/peer-phases 2>/dev/null; do sleep 0.01; done\n"
        "echo P:0 > /tmp/update.progress; /usr/sbin/flashcp " +
        std::string(kImageCopy) +
        " /dev/mtd1; rc=$?; echo C:0 > /tmp/update.progress\n"
        "sleep 0.05; kill $w; wait $w\n"
        "exit $rc\n";
    appliance::RunResult p = box.Run({"/bin/sh", "-c", peer}, opts);
    if (!p.Ok() || box.PartitionBytes("zImage") != image) {
        fprintf(stderr, "flashcp failed: exit %d %s\n%s\n", p.exitStatus, p.setupError.c_str(),
                p.err.c_str());
        return 1;
    }
    long long flashcp = Between(box.ReadFile("/tmp/peer-phases"), 'P', 'C');
    if (phase <= 0 || flashcp <= 0) {
        fprintf(stderr, "no timing: phase %lld flashcp %lld\n%s\n", phase, flashcp,
                box.ReadFile("/tmp/phases").c_str());
        return 1;
    }
    fprintf(out, "%lld %lld\n", phase, flashcp);
    fprintf(stderr, "flash phase %.1f ms, flashcp %.1f ms; progress records (µs):\n%s",
            phase / 1000.0, flashcp / 1000.0, box.ReadFile("/tmp/phases").c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: updater-bench-flash-phase TOOL RUNS OUT_FILE\n");
        return 2;
    }
    std::string why;
    if (!appliance::Appliance::Supported(true, &why)) {
        fprintf(stderr, "simulated appliance with flash unavailable: %s\n", why.c_str());
        return 1;
    }
    FILE *out = fopen(argv[3], "w");
    if (out == nullptr) {
        perror(argv[3]);
        return 1;
    }
    int runs = atoi(argv[2]);
    for (int i = 0; i < runs; ++i) {
        if (RunOnce(argv[1], out) != 0) {
            (void)fclose(out);
            return 1;
        }
    }
    return fclose(out) == 0 ? 0 : 1;
}
