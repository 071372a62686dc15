/*
 * bench_flash_phase.cpp - the updater's whole flash phase (progress letter
 * P: partition list, plan, backup of every partition, erase, write, verify,
 * FIS entry) in a full upgrade on a simulated NOR appliance whose "zImage",
 * "rd.gz" and "vendor" partitions take new images of one size, against the
 * same work done with the standard tools (bench::kFlashScript: dd backups,
 * flashcp -v of each image) on the same partitions.  Both are timed from
 * the records of the same progress-file watcher: the updater's phase from
 * its P to its C record, the script from a P record written just before it
 * starts to a C record written as soon as it has ended.  The flash
 * simulator runs with its J3 chip clock, so each run also gives the chip's
 * own time for the requests of each side.
 *
 *   updater-bench-flash-phase TOOL RUNS OUT_FILE MIB...
 *
 * TOOL is updater-bench-tool (its "watch" times the progress letters).  For
 * each image size, RUNS fresh appliances; in each the updater, the script
 * and the durable script (bench::kFlashScriptDurable, which also puts its
 * backup on the disk before the first erase, as the updater does) run once,
 * in an order that turns from run to run, so that each side runs first,
 * second and third equally often over a multiple of three runs.  Before
 * each side, untimed, a sync writes back what the side before it left
 * dirty: otherwise the later side pays for the earlier one's writes to the
 * chip file and the volume.  OUT_FILE gets one line per run: "<MiB> <flash
 * phase µs> <script µs> <updater chip ns> <script chip ns> <durable script
 * µs>", the chip times being the J3 clock's totals of the updater's whole
 * run and of the script.  BENCH_TRACE, when set, is put before the
 * updater's path in the command (e.g. "strace -f -tt -o /tmp/trace"); a
 * /tmp/trace the run leaves in the appliance is printed to stderr.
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

/* The chip clock's total (ns) from its line, or -1. */
long long ChipNs(const std::string &line) {
    long long ns = -1;
    char profile[16];
    if (sscanf(line.c_str(), "chip-clock %15s total_ns %lld", profile, &ns) != 2) return -1;
    return ns;
}

/* Runs body between a watcher's start and stop, the watcher writing the
 * progress records with their times to phases; the exit status of body.
 * The sync before the watcher starts is not timed. */
std::string Watched(const std::string &tool, const std::string &phases, const std::string &body) {
    /* A phases file left by an earlier run would say "ready" too soon. */
    return "rm -f " + phases + "; : > /tmp/update.progress; sync\n" + tool +
           " watch /tmp/update.progress > " + phases +
           " & w=$!\n"
           "while ! grep -q ready " +
           phases + " 2>/dev/null; do sleep 0.01; done\n" + body +
           "sleep 0.05; kill $w; wait $w\n"
           "exit $rc\n";
}

/* One appliance, its three sides run starting with side first (0 the
 * updater, 1 the script, 2 the durable script). */
int RunOnce(const std::string &hostTool, unsigned mib, int first, FILE *out) {
    const uint32_t bytes = mib << 20;
    appliance::Appliance box;
    const std::string tool = bench::InstallTool(box, hostTool);
    if (tool.empty()) return 1;
    box.SetSystemVersion({});
    box.AddVolume(1, 512ull << 20);
    box.Stub("/sbin/sfdisk", "", 0,
             "case \"$3\" in\n-N1) echo \"/dev/sda1 2048 4980480 fd\";;\n"
             "-N3) echo \"/dev/sda3 9000000 4000000 fd\";;\n*) exit 1;;\nesac");
    box.AddBlockDevice("/dev/md0", 96ull << 20, {{"etc.defaults/VERSION", "majorversion=\"7\"\n"}});
    box.SetFlash(bench::FlashPhaseLayout(bytes));
    box.SetFlashTiming("j3");
    appliance::PatchContents patch;
    patch.images = bench::FlashPhaseImages(bytes);
    box.WriteFile("/root/bench-flash.sh", bench::kFlashScript, 0755);
    box.WriteFile("/root/bench-flash-durable.sh", bench::kFlashScriptDurable, 0755);

    appliance::RunOptions opts;
    opts.timeoutSeconds = 300;
    const char *trace = getenv("BENCH_TRACE");
    const std::string ours =
        Watched(tool, "/tmp/phases",
                std::string(trace != nullptr ? trace : "") + " /volume1/upd@te/updater; rc=$?\n");
    const std::string peer = Watched(tool, "/tmp/peer-phases",
                                     "echo P:0 > /tmp/update.progress; /bin/sh "
                                     "/root/bench-flash.sh; rc=$?; echo C:0 > "
                                     "/tmp/update.progress\n");
    const std::string durable = Watched(tool, "/tmp/durable-phases",
                                        "echo P:0 > /tmp/update.progress; /bin/sh "
                                        "/root/bench-flash-durable.sh; rc=$?; echo C:0 > "
                                        "/tmp/update.progress\n");
    long long phase = -1, script = -1, oursChip = -1, peerChip = -1, durableScript = -1;
    enum Side { kOurs, kScript, kDurable };
    for (int turn = 0; turn < 3; ++turn) {
        const Side side = static_cast<Side>((turn + first) % 3);
        const char *what = side == kOurs     ? "the upgrade"
                           : side == kScript ? "the script"
                                             : "the durable script";
        /* The upgrade consumes the patch directory: a fresh one for each. */
        if (!box.InstallPatch(patch)) return 1;
        appliance::RunResult r = box.Run({"/bin/sh", "-c",
                                          side == kOurs     ? ours
                                          : side == kScript ? peer
                                                            : durable},
                                         opts);
        if (!r.Ok() || !bench::ImagesWritten(box, patch.images)) {
            fprintf(stderr, "%s failed: exit %d %s\n%s\n", what, r.exitStatus, r.setupError.c_str(),
                    r.err.c_str());
            return 1;
        }
        if (side == kScript) {
            script = Between(box.ReadFile("/tmp/peer-phases"), 'P', 'C');
            peerChip = ChipNs(box.FlashClock());
        } else if (side == kOurs) {
            phase = Between(box.ReadFile("/tmp/phases"), 'P', 'C');
            /* The trace goes with the appliance: shown while it is there. */
            if (trace != nullptr) fprintf(stderr, "%s", box.ReadFile("/tmp/trace").c_str());
            oursChip = ChipNs(box.FlashClock());
        } else {
            durableScript = Between(box.ReadFile("/tmp/durable-phases"), 'P', 'C');
        }
    }
    if (durableScript <= 0)
        fprintf(stderr, "durable script's records:\n%s\n",
                box.ReadFile("/tmp/durable-phases").c_str());
    if (phase <= 0 || script <= 0 || oursChip <= 0 || peerChip <= 0 || durableScript <= 0) {
        fprintf(stderr, "no timing: phase %lld script %lld chip %lld %lld\n%s\n", phase, script,
                oursChip, peerChip, box.ReadFile("/tmp/phases").c_str());
        return 1;
    }
    fprintf(out, "%u %lld %lld %lld %lld %lld\n", mib, phase, script, oursChip, peerChip,
            durableScript);
    fflush(out);
    fprintf(stderr,
            "%u MiB: flash phase %.1f ms, script %.1f ms, durable script %.1f ms; chip clock %.1f "
            "s (updater), %.1f s (script); progress records (µs):\n%s",
            mib, phase / 1000.0, script / 1000.0, durableScript / 1000.0, oursChip / 1e9,
            peerChip / 1e9, box.ReadFile("/tmp/phases").c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: updater-bench-flash-phase TOOL RUNS OUT_FILE MIB...\n");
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
    for (int a = 4; a < argc; ++a) {
        for (int i = 0; i < runs; ++i) {
            if (RunOnce(argv[1], static_cast<unsigned>(atoi(argv[a])), i % 3, out) != 0) {
                (void)fclose(out);
                return 1;
            }
        }
    }
    return fclose(out) == 0 ? 0 : 1;
}
