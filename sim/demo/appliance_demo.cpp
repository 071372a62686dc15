/*
 * appliance-demo - an upgrade you can watch: builds a simulated NXM appliance
 * (NOR boot flash, volume, root partition; optionally an eMMC boot
 * partition), unpacks a patch into /volume1/upd@te and drives the real
 * updater the way the upgrade service does: eligibility check, pre-hooks,
 * the full upgrade with a live progress bar, post-hooks.  Then it shows what
 * changed.  Every step's exit status is printed as it was seen.
 *
 *   appliance-demo [--emmc] [--fail-flash] [--keep] [--updater PATH]
 *
 * --keep leaves the appliance's temporary tree in place (its path is
 * printed); --updater runs another build of the updater.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appliance.h"

namespace {

using appliance::Appliance;

bool gTty = false;

const char *Bold() { return gTty ? "\033[1m" : ""; }
const char *Green() { return gTty ? "\033[32m" : ""; }
const char *Red() { return gTty ? "\033[31m" : ""; }
const char *Dim() { return gTty ? "\033[2m" : ""; }
const char *Reset() { return gTty ? "\033[0m" : ""; }

void Heading(const std::string &text) { printf("\n%s== %s ==%s\n", Bold(), text.c_str(), Reset()); }

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t\n");
    return b == std::string::npos ? "" : s.substr(b);
}

std::string Indent(const std::string &text, const std::string &prefix = "    ") {
    std::string out;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        out += prefix + text.substr(p, nl - p) + "\n";
        p = nl + 1;
    }
    return out;
}

std::string Human(uint64_t bytes) {
    char buf[32];
    if (bytes >= (1u << 20))
        snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else if (bytes >= 1024)
        snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    return buf;
}

std::string Status(const appliance::RunResult &r) {
    if (!r.setupError.empty()) return std::string(Red()) + "the appliance could not be set up: " + r.setupError + Reset();
    if (r.timedOut) return std::string(Red()) + "timed out and was killed" + Reset();
    if (r.termSignal) return std::string(Red()) + "killed by signal " + std::to_string(r.termSignal) + Reset();
    std::string color = r.exitStatus == 0 ? Green() : Red();
    return color + "exit status " + std::to_string(r.exitStatus) + Reset();
}

/* Prints the program's own output and its syslog lines, briefly. */
void ShowRun(const Appliance &box, const appliance::RunResult &r, size_t maxLog = 12) {
    if (r.setupError.empty() && box.Syslog().empty() && r.out.find("updater [-h]") != std::string::npos)
        printf("  %snote: the updater only printed its usage line and logged nothing: this mode is not"
               " built yet in this tree%s\n", Red(), Reset());
    if (!Trim(r.out).empty()) printf("  stdout:\n%s", Indent(Trim(r.out)).c_str());
    if (!Trim(r.err).empty()) printf("  stderr:\n%s", Indent(Trim(r.err)).c_str());
    auto log = box.Syslog();
    printf("  system log: %zu line%s", log.size(), log.size() == 1 ? "" : "s");
    if (log.empty()) {
        printf("\n");
        return;
    }
    printf("%s\n", log.size() > maxLog ? (" (last " + std::to_string(maxLog) + ")").c_str() : "");
    size_t from = log.size() > maxLog ? log.size() - maxLog : 0;
    for (size_t i = from; i < log.size(); ++i) {
        static const char *names[] = {"emerg", "alert", "crit", "err", "warn", "notice", "info", "debug"};
        printf("    %s%-6s%s %s\n", Dim(), names[log[i].priority & 7], Reset(), log[i].text.c_str());
    }
}

struct PartRow {
    std::string name;
    uint64_t offset = 0, size = 0;
    uint32_t crc = 0;
    uint64_t bytes = 0;
};

std::vector<PartRow> FlashTable(const Appliance &box) {
    std::vector<PartRow> rows;
    for (int i = 0;; ++i) {
        std::string dir = "/sys/class/mtd/mtd" + std::to_string(i);
        if (!box.Exists(dir + "/name")) break;
        PartRow r;
        r.name = Trim(box.ReadFile(dir + "/name"));
        r.offset = strtoull(Trim(box.ReadFile(dir + "/offset")).c_str(), nullptr, 0);
        r.size = strtoull(Trim(box.ReadFile(dir + "/size")).c_str(), nullptr, 0);
        auto [crc, n] = appliance::Cksum(box.PartitionBytes(r.name));
        r.crc = crc;
        r.bytes = n;
        rows.push_back(r);
    }
    return rows;
}

void PrintFis(const std::vector<appliance::FisEntry> &fis) {
    printf("    %-16s %-10s %-10s %-10s\n", "FIS entry", "flash_base", "size", "data_len");
    for (const auto &e : fis)
        printf("    %-16s 0x%08X 0x%08X 0x%08X\n", e.name.c_str(), e.flashBase, e.size, e.dataLength);
}

const char *PhaseName(char letter) {
    switch (letter) {
    case 'A': return "analysis";
    case 'P': return "boot flash";
    case 'C': return "payload";
    case 'R': return "done, reboot";
    case 'S': return "done";
    default: return "?";
    }
}

/* The progress bar drawn from /tmp/update.progress while the upgrade runs. */
class ProgressBar {
public:
    explicit ProgressBar(const Appliance &box) : box_(box) {}
    void Poll() {
        std::string rec = appliance::ProgressRecord(box_.Progress());
        if (rec.empty() || rec == last_) return;
        last_ = rec;
        Draw(rec);
    }
    void Finish() {
        Poll();
        if (gTty && !last_.empty()) printf("\n");
        fflush(stdout);
    }

private:
    void Draw(const std::string &rec) {
        char letter = rec[0];
        int value = atoi(rec.c_str() + 2);
        int pct = std::clamp(value, 0, 100);
        if (letter == 'R' || letter == 'S') pct = value == 0 ? 100 : pct;
        const int width = 40;
        int filled = value < 0 ? 0 : pct * width / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar += std::string(static_cast<size_t>(width - filled), '.');
        char line[160];
        if (value < 0)
            snprintf(line, sizeof line, "  [%c] %-12s [%s] FAILED, result %d", letter, PhaseName(letter), bar.c_str(),
                     -value);
        else
            snprintf(line, sizeof line, "  [%c] %-12s [%s] %3d%%", letter, PhaseName(letter), bar.c_str(), pct);
        if (gTty)
            printf("\r%s\033[K", line);
        else
            printf("%s\n", line);
        fflush(stdout);
    }
    const Appliance &box_;
    std::string last_;
};

}  // namespace

int main(int argc, char **argv) {
    bool emmc = false, failFlash = false;
    std::string updaterBinary = Appliance::UpdaterBinary();
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--emmc"))
            emmc = true;
        else if (!strcmp(argv[i], "--fail-flash"))
            failFlash = true;
        else if (!strcmp(argv[i], "--keep"))
            setenv("APPLIANCE_KEEP", "1", 1);
        else if (!strcmp(argv[i], "--updater") && i + 1 < argc)
            updaterBinary = argv[++i];
        else {
            fprintf(stderr, "usage: appliance-demo [--emmc] [--fail-flash] [--keep] [--updater PATH]\n");
            return 2;
        }
    }
    gTty = isatty(1);
    std::string why;
    if (!Appliance::Supported(true, &why)) {
        fprintf(stderr, "appliance-demo: %s\n", why.c_str());
        return 1;
    }
    auto started = std::chrono::steady_clock::now();

    printf("%sSimulated NXM appliance: %s model%s%s\n", Bold(), emmc ? "eMMC-boot" : "NOR-flash", 
           failFlash ? ", with a flash fault injected" : "", Reset());
    printf("%s"
           "  What is real: the updater binary built from this tree, and the tools it starts\n"
           "  (sh, cp, mv, rm, dd, tar, xz, cksum, mount, umount) from this machine.\n"
           "  What is simulated: the appliance itself. It runs in a private mount and PID\n"
           "  namespace with an overlay root over this machine's /; the boot NOR flash is\n"
           "  flashsim, a FUSE file system answering the MTD ioctls and the board's flash\n"
           "  requests; /volume1 and the root partition /dev/md0%s are ext4 images\n"
           "  on loop devices; the appliance's own tools (sfdisk, package tool, system dump)\n"
           "  are recording stubs. Nothing on this machine outside a temporary directory\n"
           "  is touched.%s\n",
           Dim(), emmc ? " and the eMMC boot partition /dev/sda4" : "", Reset());

    Appliance box;
    appliance::SystemVersion sys;
    sys.extraInfo = {{"supportraid", "yes"}, {"support_emmc_boot", emmc ? "yes" : "no"}};
    box.SetSystemVersion(sys);
    box.WriteFile("/etc/vorlinfo.conf", "runha=\"no\"\nrunsystemdr=\"no\"\n");
    box.AddVolume(1, 512ull << 20);
    std::map<std::string, std::string> rootFiles = {
        {"etc.defaults/VERSION", box.ReadFile("/etc.defaults/VERSION")},
        {"etc.defaults/vorlinfo.conf", box.ReadFile("/etc.defaults/vorlinfo.conf")}};
    box.AddBlockDevice("/dev/md0", 256ull << 20, rootFiles);
    std::map<std::string, std::string> bootFiles;
    if (emmc) {
        bootFiles = {{"zImage", appliance::OldImage("zImage", 0x150000)},
                     {"rd.gz", appliance::OldImage("rd.gz", 0x280000)},
                     {"vendor", appliance::OldImage("vendor", 0x4000)}};
        std::string sums;
        for (const auto &[name, bytes] : bootFiles) {
            auto [crc, n] = appliance::Cksum(bytes);
            sums += std::to_string(crc) + " " + std::to_string(n) + " " + name + "\n";
        }
        bootFiles["checksum.vorl"] = sums;
        box.AddBlockDevice("/dev/sda4", 64ull << 20, bootFiles);
    }
    box.SetFlash(appliance::DefaultNorFlash());
    box.StubSfdisk({{"/dev/sda", 1, 2048, 4980480, "fd"}, {"/dev/sda", 2, 4982528, 4194304, "fd"},
                    {"/dev/sda", 3, 9437184, 2097152, "fd"}});
    box.Stub("/usr/vorl/bin/vorlpkg", "", 1);
    box.Stub("/usr/vorl/sbin/vorl_system_dump", "", 0);
    appliance::PatchSpec patch;
    if (!box.InstallPatch(patch)) return 1;
    if (updaterBinary != Appliance::UpdaterBinary()) {
        std::string bin;
        FILE *f = fopen(updaterBinary.c_str(), "rb");
        char buf[65536];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) bin.append(buf, n);
        if (f) fclose(f);
        if (bin.empty()) {
            fprintf(stderr, "appliance-demo: cannot read %s\n", updaterBinary.c_str());
            return 1;
        }
        box.WriteFile("/volume1/upd@te/updater", bin, 0755);
    }

    Heading("1. The appliance boots");
    auto boot = box.Run({"/bin/sh", "-c",
                         "echo \"NXM $(. /etc.defaults/VERSION; echo $productversion-$buildnumber) on "
                         "$(. /etc.defaults/vorlinfo.conf; echo $unique)\"; grep -v -e ' /proc/' -e cgroup "
                         "/proc/mounts | cut -d' ' -f1-3; echo; echo \"/dev: $(ls /dev | grep -v '^loop[0-9]' | "
                         "tr '\\n' ' ')(and $(ls /dev | grep -c '^loop[0-9]') loop nodes)\""});
    printf("  %s\n", Status(boot).c_str());
    printf("%s", Indent(Trim(boot.out)).c_str());
    if (!boot.setupError.empty()) return 1;
    auto flashBefore = FlashTable(box);
    auto fisBefore = box.FisEntries();
    printf("  Boot flash (%zu MTD partitions):\n", flashBefore.size());
    printf("    %-5s %-16s %-10s %-10s %-10s\n", "dev", "name", "offset", "size", "cksum");
    for (size_t i = 0; i < flashBefore.size(); ++i)
        printf("    mtd%-2zu %-16s 0x%08llX 0x%08llX %u\n", i, flashBefore[i].name.c_str(),
               static_cast<unsigned long long>(flashBefore[i].offset),
               static_cast<unsigned long long>(flashBefore[i].size), flashBefore[i].crc);
    PrintFis(fisBefore);

    Heading("2. The upgrade service unpacks patch NXM " + patch.productversion + "-" + std::to_string(patch.build) +
            " into /volume1/upd@te");
    auto ls = box.Run({"/bin/sh", "-c", "cd /volume1/upd@te && find . -type f | sort | xargs ls -l | awk '{print $5, $9}'"});
    printf("%s", Indent(Trim(ls.out)).c_str());
    std::map<std::string, std::string> bootBefore;
    for (const auto &[name, bytes] : bootFiles) bootBefore[name] = box.ReadFile("/dev/sda4:/" + name);

    const std::string updater = "/volume1/upd@te/updater";
    std::map<std::string, appliance::RunResult> results;

    Heading("3. Eligibility check: updater -p -l enu");
    auto elig = box.Run({updater, "-p", "-l", "enu"});
    results["eligibility"] = elig;
    printf("  %s  (0: may go ahead, 62: see the reason)\n", Status(elig).c_str());
    if (box.Exists("/tmp/customized_reason"))
        printf("  /tmp/customized_reason:\n%s", Indent(Trim(box.ReadFile("/tmp/customized_reason"))).c_str());
    else
        printf("  /tmp/customized_reason was not written\n");
    ShowRun(box, elig, 6);

    Heading("4. Pre-upgrade hooks: updater -k pre");
    auto pre = box.Run({updater, "-k", "pre"});
    results["pre"] = pre;
    printf("  %s\n", Status(pre).c_str());
    ShowRun(box, pre, 6);

    Heading("5. Full upgrade: updater" + std::string(failFlash ? "   (flashsim will fail writes to rd.gz)" : ""));
    if (failFlash) {
        /* zImage is written first; every write to rd.gz (mtd2) past 64 KiB
         * fails during the three attempts, so the run must roll back. */
        box.FlashControl("fail-write mtd2 65536 3");
    }
    ProgressBar bar(box);
    appliance::RunOptions opts;
    opts.timeoutSeconds = 120;
    opts.onTick = [&] { bar.Poll(); };
    opts.recordProgress = true;
    auto full = box.Run({updater}, opts);
    bar.Finish();
    results["upgrade"] = full;
    auto journal = box.FlashJournal();
    std::string finalRecord = appliance::ProgressRecord(box.Progress());
    printf("  %s, final progress record \"%s\"\n", Status(full).c_str(), finalRecord.c_str());
    auto history = box.ProgressHistory();
    printf("  progress records written: %zu%s\n", history.size(), history.empty() ? "" : ", by phase:");
    for (size_t i = 0; i < history.size();) {
        char letter = history[i][0];
        std::string values;
        std::string last;
        for (; i < history.size() && history[i][0] == letter; ++i) {
            std::string v = history[i].substr(2);
            if (v != last) values += " " + v;
            last = v;
        }
        printf("    %c (%s):%s\n", letter, PhaseName(letter), values.c_str());
    }
    ShowRun(box, full, 14);

    Heading("6. Post-upgrade hooks: updater -k post");
    if (full.Ok()) {
        auto post = box.Run({updater, "-k", "post"});
        results["post"] = post;
        printf("  %s\n", Status(post).c_str());
        ShowRun(box, post, 6);
    } else {
        printf("  skipped: the upgrade service runs the post-hooks only after a successful upgrade\n");
    }

    Heading("What changed");
    auto flashAfter = FlashTable(box);
    printf("  Boot flash partitions (cksum of each window):\n");
    printf("    %-16s %-24s %-24s %s\n", "name", "before", "after", "");
    std::vector<std::string> changed;
    for (size_t i = 0; i < std::max(flashBefore.size(), flashAfter.size()); ++i) {
        const PartRow *b = i < flashBefore.size() ? &flashBefore[i] : nullptr;
        const PartRow *a = i < flashAfter.size() ? &flashAfter[i] : nullptr;
        char before[40] = "-", after[40] = "-";
        if (b) snprintf(before, sizeof before, "%u @0x%06llX", b->crc, static_cast<unsigned long long>(b->offset));
        if (a) snprintf(after, sizeof after, "%u @0x%06llX", a->crc, static_cast<unsigned long long>(a->offset));
        bool same = a && b && a->crc == b->crc && a->offset == b->offset && a->size == b->size;
        if (!same) changed.push_back(b ? b->name : a->name);
        printf("    %-16s %-24s %-24s %s%s%s\n", (b ? b->name : a->name).c_str(), before, after,
               same ? Dim() : Bold(), same ? "unchanged" : "CHANGED", Reset());
    }
    auto fisAfter = box.FisEntries();
    bool fisSame = fisAfter.size() == fisBefore.size();
    for (size_t i = 0; fisSame && i < fisAfter.size(); ++i)
        fisSame = fisAfter[i].name == fisBefore[i].name && fisAfter[i].flashBase == fisBefore[i].flashBase &&
                  fisAfter[i].size == fisBefore[i].size && fisAfter[i].dataLength == fisBefore[i].dataLength;
    printf("  FIS directory %s\n", fisSame ? "unchanged" : "after the run:");
    if (!fisSame) PrintFis(fisAfter);
    std::map<std::string, int> ops;
    for (const auto &line : journal) {
        if (line.empty()) continue;
        ops[line.substr(0, line.find(' '))]++;
    }
    std::string opsText;
    for (const auto &[op, n] : ops) opsText += op + " x" + std::to_string(n) + "  ";
    printf("  Flash operations during the full upgrade: %s\n", opsText.empty() ? "none" : opsText.c_str());
    for (const auto &line : journal)
        if (line.rfind("fault ", 0) == 0) printf("    injected fault fired: %s\n", line.c_str() + 6);

    if (emmc) {
        printf("  eMMC boot partition /dev/sda4:\n");
        for (const auto &name : box.ListDir("/dev/sda4:/")) {
            if (name == "lost+found") continue;
            std::string now = box.ReadFile("/dev/sda4:/" + name);
            auto it = bootBefore.find(name);
            const char *what = it == bootBefore.end() ? "new" : (it->second == now ? "unchanged" : "CHANGED");
            printf("    %-16s %10s  %s\n", name.c_str(), Human(now.size()).c_str(), what);
        }
    }

    printf("  /volume1 after the run:\n");
    for (const auto &name : box.ListDir("/volume1")) {
        if (name == "lost+found" || name == ".appliance-reserve") continue;
        std::string what;
        if (name == "upd@te") {
            what = "(the patch directory)";
        } else if (auto entries = box.ListDir("/volume1/" + name); !entries.empty()) {
            what = "directory of " + std::to_string(entries.size()) + " entr" + (entries.size() == 1 ? "y" : "ies");
        } else {
            what = Human(box.ReadFile("/volume1/" + name).size());
        }
        printf("    %-32s %s\n", name.c_str(), what.c_str());
    }
    auto recovery = box.ListDir("/dev/md0:/.vorl/patch");
    printf("  Recovery copy on the root partition (/dev/md0:/.vorl/patch): %s\n",
           recovery.empty() ? "none" : "");
    for (const auto &n : recovery) printf("    %s\n", n.c_str());
    std::string upgradeLog = box.ReadFile("/var/log/vorlupdate.log");
    printf("  Upgrade log /var/log/vorlupdate.log:\n%s", upgradeLog.empty() ? "    (empty)\n" : Indent(Trim(upgradeLog)).c_str());
    if (box.Exists("/tmp/update.message"))
        printf("  Message for the user /tmp/update.message:\n%s", Indent(Trim(box.ReadFile("/tmp/update.message"))).c_str());

    Heading("Verdict");
    for (const char *step : {"eligibility", "pre", "upgrade", "post"}) {
        if (results.count(step))
            printf("  %-12s %s\n", step, Status(results[step]).c_str());
        else
            printf("  %-12s not run\n", step);
    }
    bool upgraded = full.Ok() && (finalRecord == "R:0" || finalRecord == "S:0");
    int rc = 0;
    if (!failFlash) {
        if (upgraded) {
            printf("  %sThe upgrade completed: exit status 0 and progress R:0; %zu flash partition(s) changed.%s\n",
                   Green(), changed.size(), Reset());
        } else {
            printf("  %sThe upgrade did not complete (%s, last progress \"%s\").%s\n", Red(), Status(full).c_str(),
                   finalRecord.c_str(), Reset());
            rc = 1;
        }
    } else {
        bool failed = full.setupError.empty() && !full.timedOut && full.exitStatus != 0 && finalRecord.size() > 2 &&
                      finalRecord[2] == '-';
        if (failed && changed.empty()) {
            printf("  %sThe injected flash fault failed the upgrade (%s, progress \"%s\") and the flash was rolled "
                   "back: every partition reads as before.%s\n",
                   Green(), Status(full).c_str(), finalRecord.c_str(), Reset());
        } else if (failed) {
            printf("  %sThe upgrade failed (%s) but the flash was NOT fully rolled back: %zu partition(s) differ.%s\n",
                   Red(), Status(full).c_str(), changed.size(), Reset());
            rc = 1;
        } else {
            printf("  %sThe upgrade did not fail as the injected fault should make it (%s, progress \"%s\").%s\n",
                   Red(), Status(full).c_str(), finalRecord.c_str(), Reset());
            rc = 1;
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("  (demo took %.1f s)\n", secs);
    return rc;
}
