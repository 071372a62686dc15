/*
 * bench_upgrade.cpp - the whole upgrade ("updater -x") on a simulated NOR
 * appliance, with a system archive (hda1.tgz) of a given uncompressed size,
 * against a shell script doing the same moves, extraction, backups and
 * flash write with the same tools in the same appliance.
 *
 *   updater-bench-upgrade TOOL RUNS OUT_FILE MIB...
 *
 * TOOL is updater-bench-tool: "payload" makes the archive's data, "peak"
 * times a command and reads the peak resident size of its own process.
 * For each size one appliance is built (the flash layout of the flash-phase
 * benchmark: "zImage", "rd.gz" and "vendor" of 8 MiB, each taking a new
 * image) and the
 * archive is made once inside it (xz -0 -T0 of a tar holding one file of
 * that size).  Then RUNS times, interleaved, the updater and the script each
 * run on a freshly installed patch directory, the earlier run's results
 * removed first.  OUT_FILE gets one line per run:
 * "<MiB> <updater µs> <updater VmHWM KiB> <script µs>".  BENCH_TRACE, when
 * set, is put before the updater's path (e.g. "/usr/bin/strace -f -tt -o
 * /root/trace"; the peak figure is then strace's).  BENCH_PHASES, when set,
 * prints the progress records of each run with their times (µs,
 * monotonic).
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appliance.h"
#include "bench_box.h"
#include "bench_flash_layout.h"

namespace {

/* The images' size: each of "zImage", "rd.gz" and "vendor" takes one. */
constexpr uint32_t kImageBytes = 8u << 20;

/* The updater's work done by hand with the same tools: its flash phase
 * (bench::kFlashScript: dd backups of every partition, flashcp -v of each
 * image), the System-Migration copy of the images on the system partition,
 * the system archive decompressed with xz -cd and the other payload moved
 * onto the volume, then sync -f of the volume and of the root file system
 * (the file systems the upgrade wrote; a machine-wide sync would also pay
 * for other tenants' dirty data), the backup removed at the end. */
constexpr char kScript[] = R"(set -e
p=/volume1/upd@te v=/volume1 b=/volume1/upd@te/b@ckup
/bin/sh /root/bench-flash.sh
/bin/mkdir -p /tmpRoot
/bin/mount /dev/md0 /tmpRoot
/bin/rm -rf /tmpRoot/.vorl/patch
/bin/mkdir -p -m 0755 /tmpRoot/.vorl/patch
/bin/cp -f $p/zImage $p/rd.bin $p/vendor /tmpRoot/.vorl/patch
/bin/sync -f /tmpRoot
/bin/umount -R /tmpRoot
/usr/bin/xz -cd $p/hda1.tgz > $v/.VorlUpgrade.tar.staging
/bin/mv -f $v/.VorlUpgrade.tar.staging $v/VorlUpgrade.tar
/bin/mv -f $p/packages $v/VorlUpgradePackages
/bin/mv -f $p/indexdb.txz $v/VorlUpgradeIndexdb.txz
/bin/mv -f $p/vorlhdpack_img.txz $v/VorlUpgradeVorlhdpackImg.txz
/bin/sync -f $v
/bin/sync -f /
/bin/rm -rf $b
)";

struct Sample {
    long long micros = -1, hwmKiB = -1;
};

/* One timed run of argv (under TOOL peak) after the last run's results are
 * removed and the archive is linked into the patch directory again. */
bool Timed(appliance::Appliance &box, const std::string &tool, const std::string &command,
           unsigned long long tarBytes, Sample *s) {
    const std::string script =
        "rm -rf /volume1/VorlUpgrade* /volume1/.VorlUpgrade* /volume1/sas_fw_upgrade_tool\n"
        "ln -f /volume1/bench/hda1.tgz /volume1/upd@te/hda1.tgz || exit 1\n"
        ": > /tmp/update.progress\n"
        "sync\n" +
        std::string(getenv("BENCH_PHASES") != nullptr
                        ? tool + " watch /tmp/update.progress > /tmp/phases & w=$!; sleep 0.2\n"
                        : "") +
        tool + " peak /tmp/peak " + command + " || exit 1\n" +
        std::string(getenv("BENCH_PHASES") != nullptr ? "kill $w; cat /tmp/phases >&2\n" : "") +
        "[ \"$(stat -c %s /volume1/VorlUpgrade.tar)\" = " + std::to_string(tarBytes) +
        " ] || "
        "{ echo VorlUpgrade.tar has the wrong size >&2; exit 1; }\n"
        "[ -d /volume1/VorlUpgradePackages ] || exit 1\n"
        "cat /tmp/peak\n";
    appliance::RunOptions opts;
    opts.timeoutSeconds = 600;
    appliance::RunResult r = box.Run({"/bin/sh", "-c", script}, opts);
    if (getenv("BENCH_PHASES") != nullptr) fprintf(stderr, "%s", r.err.c_str());
    if (!r.Ok() || sscanf(r.out.c_str(), "%lld %lld", &s->micros, &s->hwmKiB) != 2) {
        fprintf(stderr, "%s failed: exit %d %s\n%s\n%s\n", command.c_str(), r.exitStatus,
                r.setupError.c_str(), r.out.c_str(), r.err.c_str());
        return false;
    }
    return true;
}

int RunSize(const std::string &hostTool, int runs, unsigned mib, FILE *out) {
    const unsigned long long payload = static_cast<unsigned long long>(mib) << 20;
    appliance::Appliance box;
    const std::string tool = bench::InstallTool(box, hostTool);
    if (tool.empty()) return 1;
    box.SetSystemVersion({});
    box.AddVolume(1, 2 * payload + (384ull << 20));
    box.Stub("/sbin/sfdisk", "", 0,
             "case \"$3\" in\n-N1) echo \"/dev/sda1 2048 4980480 fd\";;\n"
             "-N3) echo \"/dev/sda3 9000000 4000000 fd\";;\n*) exit 1;;\nesac");
    box.AddBlockDevice("/dev/md0", 96ull << 20, {{"etc.defaults/VERSION", "majorversion=\"7\"\n"}});
    box.SetFlash(bench::FlashPhaseLayout(kImageBytes));
    appliance::PatchContents patch;
    patch.images = bench::FlashPhaseImages(kImageBytes);
    patch.hda1 = false; /* made once below, linked in before each run */
    /* tar of one file: a 512-byte header, the data, two zero blocks, padded
     * to tar's 10 KiB record */
    const unsigned long long tarBytes = ((512 + payload + 1024 + 10239) / 10240) * 10240;
    patch.extractsize = static_cast<int64_t>((tarBytes + 1023) / 1024);
    box.WriteFile("/root/bench-upgrade.sh", kScript, 0755);
    box.WriteFile("/root/bench-flash.sh", bench::kFlashScript, 0755);

    const std::string make =
        "set -e\nmkdir -p /tmp/stage /volume1/bench\n" + tool + " payload " +
        std::to_string(payload) +
        " > /tmp/stage/system.img\n"
        "tar -C /tmp/stage -cf - system.img | xz -0 -T0 > /volume1/bench/hda1.tgz\n"
        "rm -rf /tmp/stage\nsync\n";
    appliance::RunOptions opts;
    opts.timeoutSeconds = 600;
    appliance::RunResult r = box.Run({"/bin/sh", "-c", make}, opts);
    if (!r.Ok()) {
        fprintf(stderr, "making the %u MiB archive failed: %s %s\n", mib, r.setupError.c_str(),
                r.err.c_str());
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        Sample ours, peer;
        const char *trace = getenv("BENCH_TRACE");
        const std::string updater =
            std::string(trace != nullptr ? trace : "") + " /volume1/upd@te/updater -x";
        if (!box.InstallPatch(patch) || !Timed(box, tool, updater, tarBytes, &ours)) return 1;
        if (!bench::ImagesWritten(box, patch.images)) {
            fprintf(stderr, "the updater did not write the images\n");
            return 1;
        }
        if (!box.InstallPatch(patch) ||
            !Timed(box, tool, "/bin/sh /root/bench-upgrade.sh", tarBytes, &peer))
            return 1;
        if (!bench::ImagesWritten(box, patch.images)) {
            fprintf(stderr, "the script did not write the images\n");
            return 1;
        }
        fprintf(out, "%u %lld %lld %lld\n", mib, ours.micros, ours.hwmKiB, peer.micros);
        fflush(out);
        fprintf(stderr, "%u MiB: updater %.1f ms (VmHWM %lld KiB), script %.1f ms\n", mib,
                ours.micros / 1000.0, ours.hwmKiB, peer.micros / 1000.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: updater-bench-upgrade TOOL RUNS OUT_FILE MIB...\n");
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
    for (int i = 4; i < argc; ++i) {
        if (RunSize(argv[1], runs, static_cast<unsigned>(atoi(argv[i])), out) != 0) {
            (void)fclose(out);
            return 1;
        }
    }
    return fclose(out) == 0 ? 0 : 1;
}
