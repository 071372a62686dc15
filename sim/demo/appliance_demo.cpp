/*
 * appliance-demo - an upgrade you can watch: builds a simulated NXM appliance
 * (NOR boot flash, volume, root partition; on the eMMC-boot model also the
 * boot partition that holds its boot images), unpacks a patch into
 * /volume1/upd@te and drives the real updater the way the upgrade service
 * does: eligibility check, pre-hooks, the full upgrade with a live progress
 * bar, post-hooks.  Then it shows what changed and writes an HTML report of
 * the run.  Every step's exit status is printed as it was seen.
 *
 *   appliance-demo [--emmc] [--fail-flash] [--keep] [--report FILE] [--updater PATH]
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "demo_report.h"
#include "patch_builder.h"
#include "updater_images.h"
#include "updater_result.h"
#include "vlibc_build.h"

namespace {

/* The demo's updater is built for the machine it runs on. */
std::string NativeMachine() {
    // The result becomes mkpatch's --machine argument; if uname fails, aarch64 is assumed.
    struct utsname un;
    return uname(&un) == 0 ? un.machine : "aarch64";
}

using appliance::Appliance;

// Set once in main from isatty(1), after the options are parsed. The color helpers and ProgressBar
// read it, so output sent to a pipe or a file carries no escape sequences.
bool gTty = false;

// Each helper returns an empty string when stdout is not a terminal, so callers can pass the
// result to %s without a test of their own.
const char *Bold() { return gTty ? "\033[1m" : ""; }
const char *Green() { return gTty ? "\033[32m" : ""; }
const char *Red() { return gTty ? "\033[31m" : ""; }
const char *Dim() { return gTty ? "\033[2m" : ""; }
const char *Reset() { return gTty ? "\033[0m" : ""; }

void Heading(const std::string &text) { printf("\n%s== %s ==%s\n", Bold(), text.c_str(), Reset()); }

// Cuts newlines, spaces and tabs from the end, then from the start: " 0x10\n" becomes "0x10".
// Other characters, a carriage return among them, stay.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t\n");
    // Text of nothing but whitespace was already emptied by the loop, so npos here means an empty
    // string, on which substr(npos) would throw.
    return b == std::string::npos ? "" : s.substr(b);
}

// Puts prefix before each line and ends each with a newline, also a last line that had none:
// "a\nb" becomes "    a\n    b\n". Empty text gives an empty string, and a final newline adds no
// blank line.
std::string Indent(const std::string &text, const std::string &prefix = "    ") {
    std::string out;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        // The last line may lack a newline; the end of the text then stands in for it, and p ends
        // past the size, which stops the loop.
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

// The tests run from the outermost failure inward, so an exit status is shown only when the run
// was set up, did not time out and was not ended by a signal. Plain gives the same words without
// color; keep the two in step.
std::string Status(const appliance::RunResult &r) {
    if (!r.setupError.empty())
        return std::string(Red()) + "the appliance could not be set up: " + r.setupError + Reset();
    if (r.timedOut) return std::string(Red()) + "timed out and was killed" + Reset();
    if (r.termSignal)
        return std::string(Red()) + "killed by signal " + std::to_string(r.termSignal) + Reset();
    std::string color = r.exitStatus == 0 ? Green() : Red();
    return color + "exit status " + std::to_string(r.exitStatus) + Reset();
}

/* Prints the program's own output and its syslog lines, briefly. */
void ShowRun(const Appliance &box, const appliance::RunResult &r, size_t maxLog = 12) {
    // Recognizes a run that did nothing but print usage: the setup worked, the log is empty and
    // stdout holds the usage text. All three are needed, since a run that logged something did
    // more than that.
    if (r.setupError.empty() && box.Syslog().empty() &&
        r.out.find("updater [-h]") != std::string::npos)
        printf(
            "  %snote: the updater only printed its usage line and logged nothing: this mode is not"
            " built yet in this tree%s\n",
            Red(), Reset());
    if (!Trim(r.out).empty()) printf("  stdout:\n%s", Indent(Trim(r.out)).c_str());
    if (!Trim(r.err).empty()) printf("  stderr:\n%s", Indent(Trim(r.err)).c_str());
    auto log = box.Syslog();
    printf("  system log: %zu line%s", log.size(), log.size() == 1 ? "" : "s");
    if (log.empty()) {
        printf("\n");
        return;
    }
    // The temporary string behind c_str() lives until the end of the whole printf statement, so
    // the pointer is still valid while it is printed.
    printf("%s\n", log.size() > maxLog ? (" (last " + std::to_string(maxLog) + ")").c_str() : "");
    // Keeps the tail of the log: with 30 lines and maxLog 12 printing starts at index 18. A
    // shorter log starts at 0, which also keeps the unsigned subtraction from wrapping.
    size_t from = log.size() > maxLog ? log.size() - maxLog : 0;
    for (size_t i = from; i < log.size(); ++i) {
        static const char *names[] = {"emerg", "alert",  "crit", "err",
                                      "warn",  "notice", "info", "debug"};
        // A syslog priority carries the severity in its low three bits and the facility above
        // them: 30 & 7 is 6, "info". The mask also keeps the index inside the eight names.
        printf("    %s%-6s%s %s\n", Dim(), names[log[i].priority & 7], Reset(),
               log[i].text.c_str());
    }
}

// One flash partition at one moment: its sysfs description and the checksum of its contents. main
// takes a table of these before and after the run and compares them row by row.
struct PartRow {
    std::string name;
    uint64_t offset = 0, size = 0;
    uint32_t crc = 0;
    // Length of the contents that were checksummed, kept apart from size, which is what sysfs
    // states.
    uint64_t bytes = 0;
};

// Reads mtd0, mtd1 and so on until a number has no name entry, so row i describes device mtd<i>.
// The before and after comparison in main relies on that order, and a gap in the numbering would
// end the table.
std::vector<PartRow> FlashTable(const Appliance &box) {
    std::vector<PartRow> rows;
    for (int i = 0;; ++i) {
        std::string dir = "/sys/class/mtd/mtd" + std::to_string(i);
        if (!box.Exists(dir + "/name")) break;
        PartRow r;
        r.name = Trim(box.ReadFile(dir + "/name"));
        // Base 0 lets strtoull take a value with a 0x prefix as well as a decimal one; an empty
        // text gives 0.
        r.offset = strtoull(Trim(box.ReadFile(dir + "/offset")).c_str(), nullptr, 0);
        r.size = strtoull(Trim(box.ReadFile(dir + "/size")).c_str(), nullptr, 0);
        // The contents are fetched by partition name, not by device number.
        auto [crc, n] = appliance::Cksum(box.PartitionBytes(r.name));
        r.crc = crc;
        r.bytes = n;
        rows.push_back(r);
    }
    return rows;
}

// The lines follow the order of the directory itself, which is also the order the before and after
// comparison in main depends on.
void PrintFis(const std::vector<appliance::FisEntry> &fis) {
    printf("    %-16s %-10s %-10s %-10s\n", "FIS entry", "flash_base", "size", "data_len");
    for (const auto &e : fis)
        printf("    %-16s 0x%08X 0x%08X 0x%08X\n", e.name.c_str(), e.flashBase, e.size,
               e.dataLength);
}

/* The progress bar drawn from /tmp/update.progress while the upgrade runs. */
class ProgressBar {
public:
    // Keeps a reference only, so the appliance must outlive the bar.
    explicit ProgressBar(const Appliance &box) : box_(box) {}
    // Called from the run's tick callback, far more often than the record need change. Empty and
    // repeated records are dropped, so output to a pipe or file gets one line per change instead
    // of one per tick.
    void Poll() {
        std::string rec = appliance::ProgressRecord(box_.Progress());
        if (rec.empty() || rec == last_) return;
        last_ = rec;
        Draw(rec);
    }
    // Polls once more, because the updater can write its last record after the last tick. On a
    // terminal the bar was drawn without a newline, so one is added before other output follows,
    // but only if something was drawn.
    void Finish() {
        Poll();
        if (gTty && !last_.empty()) printf("\n");
        fflush(stdout);
    }

private:
    // Takes a record made of a phase letter, one separator and a number, such as "R:0"; the number
    // is read from the third character on. A negative number marks a failure and holds the result
    // code with its sign turned.
    void Draw(const std::string &rec) {
        char letter = rec[0];
        int value = atoi(rec.c_str() + 2);
        int pct = std::clamp(value, 0, 100);
        // In phases R and S the value 0 means finished, not just started, so "R:0" draws a full
        // bar. In other phases 0 draws an empty one.
        if (letter == 'R' || letter == 'S') pct = value == 0 ? 100 : pct;
        const int width = 40;
        // Scales the percentage to 40 cells, rounding down: 45 gives 45 * 40 / 100 = 18. A failed
        // record gets an empty bar, and since pct is at most 100, width - filled cannot go below
        // zero.
        int filled = value < 0 ? 0 : pct * width / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar += std::string(static_cast<size_t>(width - filled), '.');
        char line[160];
        if (value < 0)
            snprintf(line, sizeof line, "  [%c] %-12s [%s] FAILED, result %d", letter,
                     demo::PhaseName(letter), bar.c_str(), -value);
        else
            snprintf(line, sizeof line, "  [%c] %-12s [%s] %3d%%", letter, demo::PhaseName(letter),
                     bar.c_str(), pct);
        // On a terminal the carriage return and the clear-to-end sequence redraw the same line;
        // elsewhere every record gets its own line.
        if (gTty)
            printf("\r%s\033[K", line);
        else
            printf("%s\n", line);
        // Without a newline stdout may hold the text back, and the bar would not move until much
        // later.
        fflush(stdout);
    }
    const Appliance &box_;
    // The record drawn last; empty until the first one, which is how Finish knows whether a line
    // is open.
    std::string last_;
};

/* The release build's side: the release's files in a scratch directory on
 * this machine and the mkpatch tool making the patch directory from them, as
 * an image build does.  Returns false with what failed. */
class Release {
public:
    // Uses TMPDIR when it is set and not empty, else /tmp. A constructor cannot return a failure,
    // so dir_ simply stays empty and Make reports it.
    Release() {
        std::string tmpl =
            (getenv("TMPDIR") && *getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : "/tmp") +
            "/appliance-demo-release.XXXXXX";
        // mkdtemp replaces the X characters in place, so after success tmpl holds the real path.
        if (mkdtemp(tmpl.data())) dir_ = tmpl;
    }
    // The error_code form is used so that a failed removal does not throw out of the destructor.
    ~Release() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // The object owns its directory; a copy would remove it a second time, or while the other
    // still needed it.
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;

    // Writes the release's files below dir_, builds the mkpatch command line and runs it there, so
    // the input arguments can be short relative paths. The patch goes to outDir. *shown is
    // appended to, so it should start empty, and *why is set only on failure.
    bool Make(const appliance::PatchContents &patch, const std::string &updater,
              const std::string &outDir, std::string *shown, std::string *why) {
        if (dir_.empty()) return Fail(why, "cannot make a scratch directory");
        // The subdirectories written here and below must match the paths handed to mkpatch further
        // down: images, rootfs, packages, indexdb, hdpack and strings.
        for (const auto &[name, bytes] : patch.images)
            if (!Write("images/" + name, bytes)) return Fail(why, "cannot write images/" + name);
        for (const auto &[path, bytes] : patch.hda1Files)
            if (!Write("rootfs/" + path, bytes)) return Fail(why, "cannot write rootfs/" + path);
        for (const auto &[name, bytes] : patch.packages)
            if (!Write("packages/" + name, bytes))
                return Fail(why, "cannot write packages/" + name);
        // Builds the message file with one key="text" line per entry, which mkpatch receives as
        // strings/enu.
        std::string strings;
        for (const auto &[key, text] : appliance::PatchContents::DefaultStrings())
            strings += key + "=\"" + text + "\"\n";
        if (!Write("indexdb/appindex", "index of the new system\n") ||
            !Write("hdpack/pack.img", appliance::NewImage("pack", 8192)) ||
            !Write("strings/enu", strings))
            return Fail(why, "cannot write the release's files");
        // argv[0] is the bare name for now, because the command is shown to the user before it is
        // run; the real path is put in just before RunIn.
        std::vector<std::string> argv = {"mkpatch",
                                         "--major",
                                         std::to_string(patch.major),
                                         "--minor",
                                         std::to_string(patch.minor),
                                         "--build",
                                         std::to_string(patch.build),
                                         "--buildphase",
                                         patch.buildphase,
                                         "--productversion",
                                         patch.productversion,
                                         "--unique",
                                         patch.unique,
                                         "--xz-level",
                                         "1"};
        for (const auto &[name, bytes] : patch.images) {
            // mkpatch takes images as partition=path. The catalogue supplies the partition name
            // for a known patch file; a file it does not know uses its own name as the partition.
            const UPDT_IMAGE *row = UPDTImageByPatchFile(name);
            argv.push_back("--image");
            argv.push_back((row == nullptr ? name : std::string(row->partition)) + "=images/" +
                           name);
        }
        argv.insert(argv.end(), {"--machine", NativeMachine()});
        for (const char *arg :
             {"--hda1-dir", "rootfs", "--packages", "packages", "--indexdb-dir", "indexdb",
              "--vorlhdpack-dir", "hdpack", "--strings", "enu=strings/enu", "--updater"})
            argv.push_back(arg);
        // The updater and the output directory must stay the last two arguments, since the loop
        // below shortens exactly those two for display.
        argv.push_back(updater);
        argv.push_back(outDir);
        // Builds the line for the user, not for execution. The two long host paths shrink to their
        // last component, so /a/b/updater appears as .../updater, and an argument with a space is
        // put in single quotes.
        for (size_t i = 0; i < argv.size(); ++i) {
            std::string a =
                i + 2 >= argv.size() ? "..." + argv[i].substr(argv[i].find_last_of('/')) : argv[i];
            *shown += (i ? " " : "") + (a.find(' ') == std::string::npos ? a : "'" + a + "'");
        }
        // Swapped in only after the display line is complete, so the user sees mkpatch while
        // execv, which does not search PATH, gets the binary's path.
        argv[0] = APPLIANCE_MKPATCH_BINARY;
        std::string output;
        int status = RunIn(dir_, argv, &output);
        if (status != 0)
            return Fail(why,
                        "mkpatch failed (status " + std::to_string(status) + "): " + Trim(output));
        return true;
    }

private:
    // Stores the reason and returns false, so a caller can leave with a single return statement.
    static bool Fail(std::string *why, const std::string &text) {
        *why = text;
        return false;
    }
    // Creates the parent directories and replaces an existing file. An error from
    // create_directories is not tested on its own: without the directory the stream fails to open,
    // and the final test catches that.
    bool Write(const std::string &rel, const std::string &bytes) const {
        std::filesystem::path path = std::filesystem::path(dir_) / rel;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Closing flushes the buffer, so a late failure such as a full disk is seen by the test
        // that follows.
        out.close();
        return static_cast<bool>(out);
    }
    /* Runs argv (no shell) in dir; its stdout and stderr go to *output.
     * The exit status, or -1. */
    static int RunIn(const std::string &dir, const std::vector<std::string> &argv,
                     std::string *output) {
        int fds[2];
        // Both ends close by themselves on exec. The copies that dup2 makes on 1 and 2 do not
        // inherit the flag, so the program keeps its output and nothing else of the pipe.
        if (pipe2(fds, O_CLOEXEC) < 0) return -1;
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return -1;
        }
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            // execv wants an array of char pointers ended by a null pointer; the strings
            // themselves stay owned by argv.
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            if (chdir(dir.c_str()) == 0) execv(args[0], args.data());
            // Reached when chdir or execv fails. _exit skips the stdio buffers and exit handlers
            // inherited from the parent, which would otherwise print pending output twice; 127 is
            // the shell's status for a command that could not be run.
            _exit(127);
        }
        // The parent must drop its write end, or read would never report end of file and the loop
        // below would not finish.
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        // The pipe is drained before waitpid; waiting first could hang both sides once a talkative
        // child filled the pipe. A read interrupted by a signal is retried.
        while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) output->append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        // Death by a signal has no exit status and is reported as -1, like a failed fork or pipe.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Path of the scratch directory, or empty when it could not be made; the destructor and Make
    // both test for that.
    std::string dir_;
};

// Goes to stdout for --help and to stderr, after the error line, for a usage error.
const char kUsage[] =
    "usage: appliance-demo [--emmc] [--fail-flash] [--keep] [--report FILE] [--updater PATH]\n"
    "       appliance-demo --patch DIR [--flash-image FILE [--erase-size BYTES]]\n"
    "                      [--system-version FILE] [--system-info FILE] [--emmc] [--keep]\n"
    "                      [--report FILE] [-- UPDATER_OPTION...]\n"
    "An upgrade you can watch: the updater built from this tree upgrades a simulated\n"
    "NXM appliance (private namespaces, flash simulator, loop devices); nothing on\n"
    "this machine outside a temporary directory is touched.  Needs root.\n"
    "  --emmc         the eMMC-boot model: its boot images live on the boot partition /dev/sda4\n"
    "  --fail-flash   a flash write fault in the middle of the flash phase, to show the rollback\n"
    "  --keep         keep the appliance's temporary tree (its path is printed)\n"
    "  --report FILE  where the HTML report of the run goes (default: appliance-demo-report.html\n"
    "                 in the current directory)\n"
    "  --updater PATH run another build of the updater\n"
    "A rehearsal (--patch) runs a patch directory made elsewhere (mkpatch) instead of\n"
    "the demo's own: the plan of updater-plan first, then what the upgrade service runs\n"
    "(updater -p, -k pre, the full upgrade with the UPDATER_OPTIONs, -k post), each only\n"
    "after the one before it succeeded; the patch's own updater runs.\n"
    "  --patch DIR            the patch directory to rehearse\n"
    "  --flash-image FILE     the boot flash: a whole-chip image as updater-plan takes it\n"
    "                         (--save-flash-image writes one; default: the demo's chip)\n"
    "  --erase-size BYTES     the image's erase block size (65536)\n"
    "  --system-version FILE  the running system's /etc.defaults/VERSION\n"
    "  --system-info FILE     its /etc.defaults/vorlinfo.conf (the model's unique; eMMC boot\n"
    "                         when it says support_emmc_boot=\"yes\")\n"
    "  --version      the build's version and commit\n"
    "  -h, --help     this text\n"
    "Exit status: 0 when the run went as the chosen mode intends (a rehearsal: the patch\n"
    "upgraded the appliance), 1 when not, 2 for a usage error.\n";

// Lists the top directory of the file system on device, using the "<device>:/<path>" form that
// reads inside a block device, and checksums each entry. Called before and after the run.
std::vector<demo::BootFile> BootFiles(const Appliance &box, const std::string &device) {
    std::vector<demo::BootFile> files;
    for (const auto &name : box.ListDir(device + ":/")) {
        // mkfs creates this directory on ext4, so it is not one of the boot files.
        if (name == "lost+found") continue;
        auto [crc, n] = appliance::Cksum(box.ReadFile(device + ":/" + name));
        files.push_back({name, n, crc});
    }
    return files;
}

void PrintBootFiles(const std::vector<demo::BootFile> &files) {
    printf("    %-16s %10s  %s\n", "file", "size", "cksum");
    for (const auto &f : files)
        printf("    %-16s %10s  %u\n", f.name.c_str(), Human(f.size).c_str(), f.crc);
}

// Joins the two views of the flash by name: offset, size and checksum come from the partition row,
// the data length from the FIS entry. A partition without an entry keeps the default data length,
// and with two entries of one name the last one wins.
std::vector<demo::FlashPartition> ReportPartitions(const std::vector<PartRow> &rows,
                                                   const std::vector<appliance::FisEntry> &fis) {
    std::vector<demo::FlashPartition> out;
    for (const auto &r : rows) {
        demo::FlashPartition p;
        p.name = r.name;
        p.offset = r.offset;
        p.size = r.size;
        p.crc = r.crc;
        for (const auto &e : fis)
            if (e.name == r.name) p.dataLength = e.dataLength;
        out.push_back(p);
    }
    return out;
}

// The uncolored twin of Status, for text that also goes into the HTML report and the verdict,
// where escape sequences would show up as garbage.
std::string Plain(const appliance::RunResult &r) {
    if (!r.setupError.empty()) return "the appliance could not be set up: " + r.setupError;
    if (r.timedOut) return "timed out and was killed";
    if (r.termSignal) return "killed by signal " + std::to_string(r.termSignal);
    return "exit status " + std::to_string(r.exitStatus);
}

std::string LocalTime() {
    time_t now = time(nullptr);
    struct tm tm;
    // Starts out empty, so a failed localtime_r gives an empty string instead of stray stack
    // bytes.
    char buf[64] = "";
    if (localtime_r(&now, &tm)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
    return buf;
}

/* The whole host file, or false. */
bool ReadHost(const std::string &path, std::string *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // For an empty file this sets the fail bit on the string stream, not on the input, so the
    // function still returns true with an empty result.
    all << in.rdbuf();
    *bytes = all.str();
    return !in.bad();
}

/* The value of key in key="value" text, or "". */
std::string KeyValue(const std::string &text, const std::string &key) {
    // The added newline lets a key on the first line match like any other, and searching for
    // newline, key and '=' together keeps "unique" from matching the end of a longer key. The
    // first match wins.
    const std::string all = "\n" + text;
    size_t at = all.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    // Skips the newline, the key and the '='. For the text a="1" the match is at 0 and the key has
    // 1 character, so the value starts at 3.
    size_t start = at + key.size() + 2;
    // Without a further newline find returns npos, and the huge count that results makes substr
    // take the rest of the text.
    std::string value = all.substr(start, all.find('\n', start) - start);
    // Quotes go only as a pair; the length test keeps a value that is a single quote character
    // from being taken for both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

/* "NXM 7.1-42218" of a VERSION text. */
std::string VersionLabel(const std::string &version) {
    // A key that is absent contributes an empty string, so a text with neither key gives "NXM -".
    return "NXM " + KeyValue(version, "productversion") + "-" + KeyValue(version, "buildnumber");
}

/* Why a full upgrade failed, in words: the result's meaning and the log
 * line that names the cause (the first error naming a failure or a
 * difference). */
std::string FailureReason(int result, const std::vector<appliance::SyslogLine> &log) {
    // A number that is not in the result table yields a null row, so the text then says that it is
    // no result code of the upgrade.
    const UPDT_RESULT_CODE *row = UPDTResultCode(result);
    std::string reason = "result " + std::to_string(result) + ": " +
                         (row != nullptr ? row->meaning : "not a result code of the upgrade");
    // Takes the first matching line rather than the last, since later errors are often only
    // consequences. The match is on lowercase fragments, so "fail" also finds "failed" and
    // "failure". If no line matches, the meaning of the result stands alone.
    for (const auto &l : log) {
        const std::string &t = l.text;
        if (t.find("differs") != std::string::npos || t.find("fail") != std::string::npos ||
            t.find("refuse") != std::string::npos || t.find("cannot") != std::string::npos) {
            reason += "; the log says: " + t;
            break;
        }
    }
    return reason;
}

// Prefixes the current directory to a relative path. If getcwd fails, the path is returned as it
// came and still works relative to that directory.
std::string Absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

}  // namespace

// Runs in fixed stages: options and host files are checked first, then the appliance and patch are
// set up, the state is recorded, the upgrade steps run, and the state is read again and compared.
// A rehearsal and the demo share all stages but differ in where the patch comes from, whether a
// failed step stops the rest, and how the verdict is reached.
int main(int argc, char **argv) {
    bool emmc = false, failFlash = false;
    std::string updaterBinary = Appliance::UpdaterBinary();
    std::string reportPath = "appliance-demo-report.html";
    std::string patchDir, flashImage, systemVersionFile, systemInfoFile;
    uint32_t eraseSize = 0x10000;
    // Tells an explicit --updater from the default path, which a rehearsal needs in order to
    // refuse the option.
    bool updaterGiven = false;
    std::vector<std::string> updaterArgs;
    // An option that takes a value matches only if another argument follows, and for most of them
    // only if it is not empty. Otherwise it falls through to the last branch, hence "unknown or
    // incomplete".
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--emmc")) {
            emmc = true;
        } else if (!strcmp(argv[i], "--fail-flash")) {
            failFlash = true;
        } else if (!strcmp(argv[i], "--keep")) {
            // Handed on through the environment, so it is set here, before the Appliance is
            // created.
            setenv("APPLIANCE_KEEP", "1", 1);
        } else if (!strcmp(argv[i], "--updater") && i + 1 < argc) {
            updaterBinary = argv[++i];
            updaterGiven = true;
        } else if (!strcmp(argv[i], "--patch") && i + 1 < argc && argv[i + 1][0]) {
            patchDir = argv[++i];
        } else if (!strcmp(argv[i], "--flash-image") && i + 1 < argc && argv[i + 1][0]) {
            flashImage = argv[++i];
        } else if (!strcmp(argv[i], "--erase-size") && i + 1 < argc &&
                   (eraseSize = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0))) != 0) {
            // The condition has already stored the value. Base 0 accepts 65536 and 0x10000 alike;
            // text that parses to 0 fails the condition and ends as a usage error.
            ++i;
        } else if (!strcmp(argv[i], "--system-version") && i + 1 < argc && argv[i + 1][0]) {
            systemVersionFile = argv[++i];
        } else if (!strcmp(argv[i], "--system-info") && i + 1 < argc && argv[i + 1][0]) {
            systemInfoFile = argv[++i];
        } else if (!strcmp(argv[i], "--") && !patchDir.empty()) {
            // Accepted only once --patch has been seen, so the order on the command line matters.
            // Everything behind it goes to the updater unread, even words that are options of this
            // program.
            updaterArgs.assign(argv + i + 1, argv + argc);
            break;
        } else if (!strcmp(argv[i], "--report") && i + 1 < argc && argv[i + 1][0]) {
            reportPath = argv[++i];
        } else if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            fputs(kUsage, stdout);
            return 0;
        } else if (!strcmp(argv[i], "--version")) {
            printf("appliance-demo (%s)\n", VLIBCBuildVersion());
            return 0;
        } else {
            fprintf(stderr, "appliance-demo: unknown or incomplete option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    const bool rehearsal = !patchDir.empty();
    // A rehearsal must show what the patch itself does, so neither another updater nor an injected
    // fault can be combined with it.
    if (rehearsal && (updaterGiven || failFlash)) {
        fprintf(stderr, "appliance-demo: a rehearsal runs the patch's own updater, as it is\n%s",
                kUsage);
        return 2;
    }
    /* What the rehearsal takes from files, read before anything is set up. */
    std::string imageBytes, systemVersionText, systemInfoText, patchVersion;
    for (const auto &[path, bytes] : {std::pair{&flashImage, &imageBytes},
                                      {&systemVersionFile, &systemVersionText},
                                      {&systemInfoFile, &systemInfoText}}) {
        // An option that was not given leaves its path empty and its text empty, and later code
        // tests the text to see whether to use it.
        if (!path->empty() && !ReadHost(*path, bytes)) {
            fprintf(stderr, "appliance-demo: cannot read %s\n", path->c_str());
            return 2;
        }
    }
    if (rehearsal && !ReadHost(patchDir + "/VERSION", &patchVersion)) {
        fprintf(stderr, "appliance-demo: %s holds no readable VERSION: not a patch directory\n",
                patchDir.c_str());
        return 2;
    }
    // The file can switch the eMMC model on but not off: with --emmc given, a "no" here changes
    // nothing.
    if (KeyValue(systemInfoText, "support_emmc_boot") == "yes") emmc = true;
    // The demo's chip is the default; a given image replaces the layout, and an image that cannot
    // be read as one ends the program before any setup.
    appliance::FlashLayout flash = appliance::DefaultNorFlash();
    if (!flashImage.empty()) {
        std::string bad;
        if (!appliance::FlashLayoutFromImage(imageBytes, eraseSize, &flash, &bad)) {
            fprintf(stderr, "appliance-demo: %s: %s\n", flashImage.c_str(), bad.c_str());
            return 2;
        }
    }
    gTty = isatty(1);
    std::string why;
    // Status 1 rather than 2: the command line was right, but the host cannot run the simulation.
    if (!Appliance::Supported(true, &why)) {
        fprintf(stderr, "appliance-demo: %s\n", why.c_str());
        return 1;
    }
    // Made absolute early, so the path printed at the end is complete and does not depend on the
    // current directory.
    reportPath = Absolute(reportPath);
    auto started = std::chrono::steady_clock::now();
    const std::string bootDevice = "/dev/sda4";

    printf("%sSimulated NXM appliance: %s model%s%s\n", Bold(), emmc ? "eMMC-boot" : "NOR-flash",
           failFlash   ? ", with a flash fault injected"
           : rehearsal ? (", rehearsing the patch " + patchDir).c_str()
                       : "",
           Reset());
    printf(
        "%s"
        "  What is real: the updater binary built from this tree, and the tools it starts\n"
        "  (sh, cp, mv, rm, dd, tar, xz, cksum, mount, umount) from this machine.\n"
        "  What is simulated: the appliance itself. It runs in a private mount and PID\n"
        "  namespace with an overlay root over this machine's /; the NOR flash chip is\n"
        "  flashsim, a FUSE file system answering the MTD ioctls and the board's flash\n"
        "  requests; /volume1, the root partition /dev/md0%s are ext4\n"
        "  images on loop devices; the appliance's own tools (sfdisk, package tool, system\n"
        "  dump) are recording stubs. Nothing on this machine outside a temporary\n"
        "  directory is touched.%s\n",
        Dim(), emmc ? " and the eMMC boot partition /dev/sda4" : "", Reset());

    Appliance box;
    appliance::SystemVersion sys;
    sys.extraInfo = {{"supportraid", "yes"}, {"support_emmc_boot", emmc ? "yes" : "no"}};
    box.SetSystemVersion(sys);
    if (!systemVersionText.empty()) box.WriteFile("/etc.defaults/VERSION", systemVersionText);
    if (!systemInfoText.empty()) {
        // --emmc may be given with a file that does not name the model as eMMC. The setting is
        // appended, since a shell that sources the file keeps the last assignment, and the leading
        // newline protects against a text without a final one.
        if (emmc && KeyValue(systemInfoText, "support_emmc_boot") != "yes")
            systemInfoText += "\nsupport_emmc_boot=\"yes\"\n";
        box.WriteFile("/etc.defaults/vorlinfo.conf", systemInfoText);
    }
    box.WriteFile("/etc/vorlinfo.conf", "runha=\"no\"\nrunsystemdr=\"no\"\n");
    box.AddVolume(1, 512ull << 20);
    // The root partition gets the same version and settings as the running system. They are read
    // back from the box, so this must come after the writes above. The keys are paths relative to
    // the partition's root, without a leading slash.
    std::map<std::string, std::string> rootFiles = {
        {"etc.defaults/VERSION", box.ReadFile("/etc.defaults/VERSION")},
        {"etc.defaults/vorlinfo.conf", box.ReadFile("/etc.defaults/vorlinfo.conf")}};
    box.AddBlockDevice("/dev/md0", 256ull << 20, rootFiles);
    if (emmc) {
        std::map<std::string, std::string> bootFiles = {
            {"zImage", appliance::OldImage("zImage", 0x150000)},
            {"rd.gz", appliance::OldImage("rd.gz", 0x280000)},
            {"vendor", appliance::OldImage("vendor", 0x4000)}};
        std::string sums;
        // Writes one "checksum size name" line per image, in the form cksum prints. A map iterates
        // in key order, so the lines come as rd.gz, vendor, zImage.
        for (const auto &[name, bytes] : bootFiles) {
            auto [crc, n] = appliance::Cksum(bytes);
            sums += std::to_string(crc) + " " + std::to_string(n) + " " + name + "\n";
        }
        // Added after the loop, so the checksum list does not contain a line about itself.
        bootFiles["checksum.vorl"] = sums;
        box.AddBlockDevice(bootDevice, 64ull << 20, bootFiles);
    }
    box.SetFlash(flash);
    box.StubSfdisk({{"/dev/sda", 1, 2048, 4980480, "fd"},
                    {"/dev/sda", 2, 4982528, 4194304, "fd"},
                    {"/dev/sda", 3, 9437184, 2097152, "fd"}});
    box.Stub("/usr/vorl/bin/vorlpkg", "", 1);
    box.Stub("/usr/vorl/sbin/vorl_system_dump", "", 0);
    appliance::PatchContents patch;
    std::string mkpatchLine;
    // Called once and kept: a second call would empty the directory and with it the patch just
    // placed there.
    const std::string patchHost = box.PatchHostDir(); /* emptied by each call */
    if (rehearsal) {
        /* The directory as the upgrade service unpacks it: every file, its
         * mode kept. */
        std::error_code ec;
        std::filesystem::copy(patchDir, patchHost,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks |
                                  std::filesystem::copy_options::overwrite_existing,
                              ec);
        // The copy reports through ec instead of throwing, so a partly copied patch ends the
        // program with a message and is never run.
        if (ec) {
            fprintf(stderr, "appliance-demo: cannot copy %s: %s\n", patchDir.c_str(),
                    ec.message().c_str());
            return 1;
        }
    } else {
        // Lives only in this block, so its scratch directory is gone once the patch has been made.
        Release release;
        std::string failure;
        if (!release.Make(patch, updaterBinary, patchHost, &mkpatchLine, &failure)) {
            fprintf(stderr, "appliance-demo: the patch could not be made: %s\n", failure.c_str());
            return 1;
        }
    }
    /* The boot images of the patch, to tell whether the boot partition
     * holds them after the run. */
    std::map<std::string, std::string> patchImages = patch.images;
    // The demo compares against the images it generated itself; a rehearsal has to collect them
    // from the patch directory instead.
    if (rehearsal) {
        patchImages.clear();
        for (const UPDT_IMAGE &row : kImageCatalogue) {
            std::string bytes;
            // A boot image the patch does not contain stays out of the map, and the check after
            // the run then asks nothing of that image.
            if (UPDTBootImage(row) && ReadHost(patchDir + "/" + row.patchFile, &bytes)) {
                patchImages[row.patchFile] = bytes;
            }
        }
    }

    // Filled in piece by piece as the run goes on and rendered once at the end.
    demo::Report report;
    report.model = emmc ? "eMMC-boot" : "NOR-flash";
    report.patch = rehearsal ? VersionLabel(patchVersion)
                             : "NXM " + patch.productversion + "-" + std::to_string(patch.build);
    report.system = VersionLabel(box.ReadFile("/etc.defaults/VERSION"));
    report.rehearsal = rehearsal ? patchDir : "";
    {
        std::string recorded;
        report.build = ReadHost(patchHost + "/" + mkpatch::kUpdaterVersionFile, &recorded)
                           ? Trim(recorded)
                           : "(the patch records no build: its updater has no build note)";
    }
    report.started = LocalTime();
    report.emmc = emmc;
    report.bootDevice = bootDevice;

    Heading("1. The appliance boots");
    /* Only the appliance's own storage: its block devices (with their size
     * and where they are mounted) and its flash partitions, not the mounts
     * the sandbox itself is built of. */
    auto boot = box.Run(
        {"/bin/sh", "-c",
         "echo \"NXM $(. /etc.defaults/VERSION; echo $productversion-$buildnumber) on "
         "$(. /etc.defaults/vorlinfo.conf; echo $unique)\"\n"
         "echo 'Block devices:'\n"
         "for d in /dev/md* /dev/sd*; do\n"
         "  [ -b \"$d\" ] || continue\n"
         "  s=$(blockdev --getsize64 \"$d\" 2>/dev/null)\n"
         "  m=$(awk -v d=\"$d\" '$1 == d { print $2 }' /proc/mounts | head -n 1)\n"
         "  printf '  %-10s %6s MiB  %s\\n' \"$d\" \"$(( ${s:-0} / 1048576 ))\" \"${m:-not "
         "mounted}\"\n"
         "done\n"
         "echo \"Flash partitions: $(cd /dev && ls -d mtd[0-9]* 2>/dev/null | tr '\\n' ' ')\""});
    printf("  %s\n", Status(boot).c_str());
    printf("%s", Indent(Trim(boot.out)).c_str());
    // Without an appliance nothing below can work. A nonzero status of the listing script alone is
    // printed and does not stop the run.
    if (!boot.setupError.empty()) return 1;
    // These snapshots must be taken before any updater step; "What changed" and the rollback
    // verdict compare against them.
    auto flashBefore = FlashTable(box);
    auto fisBefore = box.FisEntries();
    std::vector<demo::BootFile> bootFilesBefore;
    // Holds the full contents, not just checksums, so the later comparison is byte for byte.
    std::map<std::string, std::string> bootBefore;
    if (emmc) {
        bootFilesBefore = BootFiles(box, bootDevice);
        for (const auto &f : bootFilesBefore)
            bootBefore[f.name] = box.ReadFile(bootDevice + ":/" + f.name);
        printf("  Boot images: eMMC boot partition %s (ext4)\n", bootDevice.c_str());
        PrintBootFiles(bootFilesBefore);
        printf(
            "  %sThe board's NOR chip (%zu MTD partitions) holds the boot loader; the updater "
            "keeps\n"
            "  its image partitions in step as well (see the report for its map).%s\n",
            Dim(), flashBefore.size(), Reset());
    } else {
        printf("  Boot flash (%zu MTD partitions):\n", flashBefore.size());
        printf("    %-5s %-16s %-10s %-10s %-10s\n", "dev", "name", "offset", "size", "cksum");
        for (size_t i = 0; i < flashBefore.size(); ++i)
            printf("    mtd%-2zu %-16s 0x%08llX 0x%08llX %u\n", i, flashBefore[i].name.c_str(),
                   static_cast<unsigned long long>(flashBefore[i].offset),
                   static_cast<unsigned long long>(flashBefore[i].size), flashBefore[i].crc);
        PrintFis(fisBefore);
    }

    if (rehearsal) {
        Heading("2. The patch " + report.patch + " from " + patchDir +
                ", as the upgrade service unpacks it into /volume1/upd@te");
        printf("  the patch's updater: %s\n", report.build.c_str());
    } else {
        Heading("2. The release build makes patch " + report.patch +
                " with mkpatch; the upgrade service unpacks it into /volume1/upd@te");
    }
    if (!rehearsal) {
        /* The command as a shell would show it, wrapped before each option
         * once a line is long. */
        std::string wrapped = "  $ ", line;
        // Splits the command before each " --", so an option and its value stay on one line:
        // "mkpatch --major 7 --minor 1" becomes "mkpatch", " --major 7" and " --minor 1".
        size_t p = 0;
        while (p < mkpatchLine.size()) {
            // The search starts at p + 1, because after the first piece p itself points at a " --"
            // and would be found again without end.
            size_t next = mkpatchLine.find(" --", p + 1);
            std::string word =
                mkpatchLine.substr(p, next == std::string::npos ? std::string::npos : next - p);
            // Starts a new line once the text would pass 80 characters, not counting the indent.
            // The test for an empty line keeps one overlong piece from producing a blank line.
            if (!line.empty() && line.size() + word.size() > 80) {
                wrapped += line + " \\\n      ";
                line.clear();
                // The piece begins with the space that separated it from the one before, which the
                // indent replaces here.
                if (word[0] == ' ') word.erase(0, 1);
            }
            line += word;
            p = next == std::string::npos ? mkpatchLine.size() : next;
        }
        printf("%s%s%s\n", Dim(), (wrapped + line).c_str(), Reset());
    }
    auto ls = box.Run(
        {"/bin/sh", "-c",
         "cd /volume1/upd@te && find . -type f | sort | xargs ls -l | awk '{print $5, $9}'"});
    printf("%s", Indent(Trim(ls.out)).c_str());

    // The path as seen inside the appliance; on the host the same directory is patchHost.
    const std::string updater = "/volume1/upd@te/updater";
    std::map<std::string, appliance::RunResult> results;
    // Records a step that ran in two places: results, which feeds the verdict list, and
    // report.steps, which feeds the HTML report.
    auto step = [&](const std::string &name, const std::string &command,
                    const appliance::RunResult &r) {
        results[name] = r;
        report.steps.push_back({name, command, Plain(r), r.Ok()});
    };

    // Headings 1 and 2 are printed with fixed numbers, so the counter starts at 2 and its first
    // use gives 3. In a rehearsal the plan takes that number and later sections move up by one.
    int section = 2;
    auto heading = [&section](const std::string &text) {
        Heading(std::to_string(++section) + ". " + text);
    };
    std::string fullCommand = "updater";
    for (const auto &a : updaterArgs) fullCommand += " " + a;
    // -1 means there is no plan result to compare, either because this is no rehearsal or because
    // the plan could not be run to its end.
    int planResult = -1;
    if (rehearsal) {
        /* The plan tool reads the same appliance before anything runs; the
         * options that choose what the upgrade does go to it too. */
        /* Installed into the appliance, not run from the build tree: where
         * the build tree is a share of its own (the emulated AArch64
         * appliance), the appliance's root does not show it. */
        const std::string planTool = "/tmp/.updater-plan";
        std::string planBytes;
        if (!ReadHost(APPLIANCE_UPDATER_PLAN_BINARY, &planBytes) ||
            !box.WriteFile(planTool, planBytes, 0755)) {
            fprintf(stderr, "appliance-demo: cannot install %s into the appliance\n",
                    APPLIANCE_UPDATER_PLAN_BINARY);
            return 1;
        }
        std::vector<std::string> planArgv = {planTool};
        // Passes on -g and -x alone and -v and -r with their value; the other updater options are
        // left out. The ++i steps over the value, so in "-v -g" the "-g" counts as the value of -v
        // and not as an option too.
        for (size_t i = 0; i < updaterArgs.size(); ++i) {
            const std::string &a = updaterArgs[i];
            if (a == "-g" || a == "-x") planArgv.push_back(a);
            if ((a == "-v" || a == "-r") && i + 1 < updaterArgs.size()) {
                planArgv.push_back(a);
                planArgv.push_back(updaterArgs[++i]);
            }
        }
        planArgv.push_back("/volume1/upd@te");
        std::string shown = "updater-plan";
        for (size_t i = 1; i < planArgv.size(); ++i) shown += " " + planArgv[i];
        heading("The plan, before the run: " + shown);
        auto plan = box.Run(planArgv);
        planResult = plan.setupError.empty() && !plan.timedOut ? plan.exitStatus : -1;
        report.planCommand = shown;
        // If the appliance could not be set up there is no output, so the reason takes its place
        // in the report.
        report.plan = plan.setupError.empty() ? plan.out + plan.err : plan.setupError;
        printf("  %s (the result the plan expects)\n%s", Status(plan).c_str(),
               Indent(Trim(report.plan)).c_str());
    }
    /* The upgrade service goes on only while every step succeeds. */
    std::string stopped;
    // Reads stopped through the reference when it is called, so it prints the reason valid at that
    // moment. It leaves results alone, which is why the verdict list shows "not run" for such a
    // step.
    auto skipped = [&](const std::string &name, const std::string &command) {
        report.steps.push_back({name, command, "not run: " + stopped, false});
        printf("  not run: %s\n", stopped.c_str());
    };

    heading("Eligibility check: updater -p -l enu");
    auto elig = box.Run({updater, "-p", "-l", "enu"});
    step("eligibility", "updater -p -l enu", elig);
    printf("  %s  (0: may go ahead, 62: see the reason)\n", Status(elig).c_str());
    if (box.Exists("/tmp/customized_reason"))
        printf("  /tmp/customized_reason:\n%s",
               Indent(Trim(box.ReadFile("/tmp/customized_reason"))).c_str());
    else
        printf("  /tmp/customized_reason was not written\n");
    ShowRun(box, elig, 6);
    // Only a rehearsal stops here. In the demo stopped stays empty, so the later steps run
    // whatever the eligibility check returned.
    if (rehearsal && !elig.Ok())
        stopped = "the eligibility check did not let the upgrade start (" + Plain(elig) + ")";

    heading("Pre-upgrade hooks: updater -k pre");
    if (stopped.empty()) {
        auto pre = box.Run({updater, "-k", "pre"});
        step("pre", "updater -k pre", pre);
        printf("  %s\n", Status(pre).c_str());
        ShowRun(box, pre, 6);
        if (rehearsal && !pre.Ok()) stopped = "the pre-upgrade hooks failed (" + Plain(pre) + ")";
    } else {
        skipped("pre", "updater -k pre");
    }

    heading("Full upgrade: " + fullCommand +
            std::string(failFlash ? "   (flashsim will fail writes to rd.gz)" : ""));
    // The fault has to be armed before the updater starts, and after the two earlier steps, so
    // that it belongs to the full upgrade.
    if (failFlash) {
        /* zImage is written first; every write to rd.gz (mtd2) past 64 KiB
         * fails during the three attempts, so the run must roll back. */
        box.FlashControl("fail-write mtd2 65536 3");
    }
    // Must outlive the run below, since the tick callback holds a reference to it.
    ProgressBar bar(box);
    appliance::RunOptions opts;
    // A hung updater ends as a timeout, which the verdict treats as a run that did not finish, not
    // as a failed upgrade.
    opts.timeoutSeconds = 120;
    opts.onTick = [&] { bar.Poll(); };
    // ProgressHistory and ProgressTimeline are read after the run, for the list by phase and for
    // the report.
    opts.recordProgress = true;
    std::vector<std::string> fullArgv = {updater};
    fullArgv.insert(fullArgv.end(), updaterArgs.begin(), updaterArgs.end());
    auto runStart = std::chrono::steady_clock::now();
    appliance::RunResult full;
    if (stopped.empty()) {
        full = box.Run(fullArgv, opts);
        step("upgrade", fullCommand, full);
    } else {
        skipped("upgrade", fullCommand);
    }
    auto runEnd = std::chrono::steady_clock::now();
    // Taken before the post-upgrade hooks run, so FailureReason judges the log as the upgrade left
    // it. The flash journal and the final record are read early for the same reason.
    const std::vector<appliance::SyslogLine> fullLog = box.Syslog();
    // Comes before any other output, because it draws the last record and closes the open terminal
    // line.
    bar.Finish();
    auto journal = box.FlashJournal();
    std::string finalRecord = appliance::ProgressRecord(box.Progress());
    printf("  %s, final progress record \"%s\"\n", Status(full).c_str(), finalRecord.c_str());
    auto history = box.ProgressHistory();
    printf("  progress records written: %zu%s\n", history.size(),
           history.empty() ? "" : ", by phase:");
    // Has no increment of its own: the inner loop moves i past all records with the same letter. A
    // phase that comes back later gets a second line.
    for (size_t i = 0; i < history.size();) {
        char letter = history[i][0];
        std::string values;
        std::string last;
        for (; i < history.size() && history[i][0] == letter; ++i) {
            std::string v = history[i].substr(2);
            // Drops a value equal to the one before it, so records with 10, 10, 20 print as "10
            // 20".
            if (v != last) values += " " + v;
            last = v;
        }
        printf("    %c (%s):%s\n", letter, demo::PhaseName(letter), values.c_str());
    }
    // Seconds on the steady clock, to be subtracted from the timeline's monotonic times. On Linux
    // both count from the same origin, so the difference is the time since the upgrade began.
    double runStartSeconds = std::chrono::duration<double>(runStart.time_since_epoch()).count();
    report.runSeconds = std::chrono::duration<double>(runEnd - runStart).count();
    for (const auto &s : box.ProgressTimeline()) {
        // A usable record has at least a letter, a separator and one digit; shorter ones would
        // leave nothing to convert below.
        if (s.record.size() < 3) continue;
        // The max keeps a record stamped slightly before runStart from getting a negative time.
        report.progress.push_back({std::max(0.0, s.monotonicSeconds - runStartSeconds), s.record[0],
                                   atoi(s.record.c_str() + 2)});
    }
    static const char *prio[] = {"emerg", "alert",  "crit", "err",
                                 "warn",  "notice", "info", "debug"};
    for (const auto &l : box.Syslog()) report.syslog.push_back({prio[l.priority & 7], l.text});
    ShowRun(box, full, 14);

    heading("Post-upgrade hooks: updater -k post");
    // Depends on the upgrade's own result in both modes, unlike the checks on stopped, which only
    // a rehearsal sets.
    if (full.Ok()) {
        auto post = box.Run({updater, "-k", "post"});
        step("post", "updater -k post", post);
        printf("  %s\n", Status(post).c_str());
        ShowRun(box, post, 6);
    } else {
        report.steps.push_back(
            {"post", "updater -k post", "not run: the upgrade did not succeed", false});
        printf(
            "  skipped: the upgrade service runs the post-hooks only after a successful upgrade\n");
    }

    Heading("What changed");
    auto flashAfter = FlashTable(box);
    auto fisAfter = box.FisEntries();
    std::vector<std::string> changed;
    // Runs to the longer of the two tables, so a partition that appeared or vanished counts as
    // changed.
    for (size_t i = 0; i < std::max(flashBefore.size(), flashAfter.size()); ++i) {
        const PartRow *b = i < flashBefore.size() ? &flashBefore[i] : nullptr;
        const PartRow *a = i < flashAfter.size() ? &flashAfter[i] : nullptr;
        // Offset and size count as well as the checksum, since a partition can move or be resized
        // while its contents read the same.
        bool same = a && b && a->crc == b->crc && a->offset == b->offset && a->size == b->size;
        // The index is below the longer length, so at least one of the two pointers is set and
        // a->name is reached only when b is null.
        if (!same) changed.push_back(b ? b->name : a->name);
    }
    bool fisSame = fisAfter.size() == fisBefore.size();
    // Compares entry by entry in directory order, so the same entries in another order count as a
    // change. The loop ends at the first difference.
    for (size_t i = 0; fisSame && i < fisAfter.size(); ++i)
        fisSame = fisAfter[i].name == fisBefore[i].name &&
                  fisAfter[i].flashBase == fisBefore[i].flashBase &&
                  fisAfter[i].size == fisBefore[i].size &&
                  fisAfter[i].dataLength == fisBefore[i].dataLength;
    std::map<std::string, int> ops;
    for (const auto &line : journal) {
        if (line.empty()) continue;
        // The first word of a journal line is the operation, so a line starting with "fault " is
        // counted under "fault". A line without a space is taken whole.
        ops[line.substr(0, line.find(' '))]++;
    }
    std::string opsText;
    for (const auto &[op, n] : ops) {
        opsText += op + " x" + std::to_string(n) + "  ";
        report.flashOps.push_back(op + " x" + std::to_string(n));
    }

    std::vector<demo::BootFile> bootFilesAfter;
    std::vector<std::string> bootChanged;
    // Stays true on the NOR model, where no boot partition is checked, so there the verdict rests
    // on upgraded alone.
    bool bootHasPatch = true;
    if (emmc) {
        bootFilesAfter = BootFiles(box, bootDevice);
        printf("  eMMC boot partition %s:\n", bootDevice.c_str());
        printf("    %-16s %-24s %-24s\n", "file", "before", "after");
        // Files known before the run come first and new ones follow, each name once, so files that
        // were removed still get a row.
        std::vector<std::string> names;
        for (const auto &f : bootFilesBefore) names.push_back(f.name);
        for (const auto &f : bootFilesAfter)
            if (!bootBefore.count(f.name)) names.push_back(f.name);
        for (const auto &name : names) {
            std::string now = box.ReadFile(bootDevice + ":/" + name);
            // Asked separately from the contents, because an empty text alone could not tell an
            // empty file from a missing one.
            bool present = box.Exists(bootDevice + ":/" + name);
            auto it = bootBefore.find(name);
            char before[40] = "-", after[40] = "-";
            if (it != bootBefore.end())
                snprintf(before, sizeof before, "%u %s", appliance::Cksum(it->second).first,
                         Human(it->second.size()).c_str());
            if (present)
                snprintf(after, sizeof after, "%u %s", appliance::Cksum(now).first,
                         Human(now.size()).c_str());
            // Needs the file on both sides with equal bytes; the checksums in the table are only
            // for display.
            bool same = it != bootBefore.end() && present && it->second == now;
            if (!same) bootChanged.push_back(name);
            printf("    %-16s %-24s %-24s %s%s%s\n", name.c_str(), before, after,
                   same ? Dim() : Bold(), same ? "unchanged" : "CHANGED", Reset());
        }
        /* The images the boot partition holds, as the updater names them
         * there, against the patch files they come from. */
        for (const UPDT_IMAGE &row : kImageCatalogue) {
            if (!UPDTBootImage(row)) continue;
            // Becomes false as soon as one image differs and stays so. An image the patch does not
            // carry passes, since the updater had nothing to write for it.
            bootHasPatch = bootHasPatch && (!patchImages.count(row.patchFile) ||
                                            box.ReadFile(bootDevice + ":/" + row.bootName) ==
                                                patchImages.at(row.patchFile));
        }
        std::string rewritten;
        for (const auto &n : changed) rewritten += (rewritten.empty() ? "" : ", ") + n;
        printf("  The board's NOR chip: %s%s\n",
               changed.empty() ? "every partition reads as before" : "the updater also rewrote ",
               rewritten.c_str());
        printf("  Flash operations during the full upgrade: %s\n",
               opsText.empty() ? "none" : opsText.c_str());
    } else {
        printf("  Boot flash partitions (cksum of each window):\n");
        printf("    %-16s %-24s %-24s %s\n", "name", "before", "after", "");
        for (size_t i = 0; i < std::max(flashBefore.size(), flashAfter.size()); ++i) {
            const PartRow *b = i < flashBefore.size() ? &flashBefore[i] : nullptr;
            const PartRow *a = i < flashAfter.size() ? &flashAfter[i] : nullptr;
            char before[40] = "-", after[40] = "-";
            if (b)
                snprintf(before, sizeof before, "%u @0x%06llX", b->crc,
                         static_cast<unsigned long long>(b->offset));
            if (a)
                snprintf(after, sizeof after, "%u @0x%06llX", a->crc,
                         static_cast<unsigned long long>(a->offset));
            // The same rule as for the changed list above; keep both alike, or the table and the
            // verdict would disagree.
            bool same = a && b && a->crc == b->crc && a->offset == b->offset && a->size == b->size;
            printf("    %-16s %-24s %-24s %s%s%s\n", (b ? b->name : a->name).c_str(), before, after,
                   same ? Dim() : Bold(), same ? "unchanged" : "CHANGED", Reset());
        }
        printf("  FIS directory %s\n", fisSame ? "unchanged" : "after the run:");
        if (!fisSame) PrintFis(fisAfter);
        printf("  Flash operations during the full upgrade: %s\n",
               opsText.empty() ? "none" : opsText.c_str());
    }
    for (const auto &line : journal)
        if (line.rfind("fault ", 0) == 0)
            printf("    injected fault fired: %s\n", line.c_str() + 6);

    printf("  /volume1 after the run:\n");
    for (const auto &name : box.ListDir("/volume1")) {
        if (name == "lost+found" || name == ".appliance-reserve") continue;
        std::string what;
        if (name == "upd@te") {
            what = "(the patch directory)";
        } else if (auto entries = box.ListDir("/volume1/" + name); !entries.empty()) {
            what = "directory of " + std::to_string(entries.size()) + " entr" +
                   (entries.size() == 1 ? "y" : "ies");
        } else {
            what = Human(box.ReadFile("/volume1/" + name).size());
        }
        printf("    %-32s %s\n", name.c_str(), what.c_str());
    }
    // Read straight from the block device, since the root partition need not be mounted for this.
    auto recovery = box.ListDir("/dev/md0:/.vorl/patch");
    printf("  Recovery copy on the root partition (/dev/md0:/.vorl/patch): %s\n",
           recovery.empty() ? "none" : "");
    for (const auto &n : recovery) printf("    %s\n", n.c_str());
    std::string upgradeLog = box.ReadFile("/var/log/vorlupdate.log");
    printf("  Upgrade log /var/log/vorlupdate.log:\n%s",
           upgradeLog.empty() ? "    (empty)\n" : Indent(Trim(upgradeLog)).c_str());
    if (box.Exists("/tmp/update.message")) {
        report.message = box.ReadFile("/tmp/update.message");
        printf("  Message for the user /tmp/update.message:\n%s",
               Indent(Trim(report.message)).c_str());
    }

    Heading("Verdict");
    for (const char *name : {"eligibility", "pre", "upgrade", "post"}) {
        // Tested with count first, because results[name] would insert a default result for a step
        // that never ran.
        if (results.count(name))
            printf("  %-12s %s\n", name, Status(results[name]).c_str());
        else
            printf("  %-12s not run\n", name);
    }
    // Asks for two signs that agree: exit status 0 and a final record of R:0 or S:0. An updater
    // that exits with 0 but stops at another record does not count as successful.
    bool upgraded = full.Ok() && (finalRecord == "R:0" || finalRecord == "S:0");
    int rc = 0;
    std::string verdict;
    if (rehearsal) {
        const std::string changes =
            emmc ? std::to_string(bootChanged.size()) + " file(s) of the boot partition changed"
                 : std::to_string(changed.size()) + " flash partition(s) changed";
        // True only if the updater ended by itself with an exit status, whatever that status was;
        // the comparison with the plan needs a real one.
        bool ran = stopped.empty() && full.setupError.empty() && !full.timedOut && !full.termSignal;
        // The order matters: a step that stopped the run is reported before the absent upgrade,
        // and the upgrade's exit status is interpreted only after it is known to have run.
        if (!stopped.empty()) {
            verdict = "The patch did not reach the full upgrade: " + stopped + ".";
        } else if (!ran) {
            verdict = "The rehearsal could not run the full upgrade: " + Plain(full) + ".";
        } else if (upgraded && bootHasPatch) {
            verdict = "The patch upgraded the appliance: exit status 0 and progress " +
                      finalRecord + "; " + changes + ".";
        } else if (upgraded) {
            verdict =
                "The patch's updater reported success, but the boot partition does not hold "
                "the patch's images.";
        } else {
            verdict = "The patch failed: exit status " + std::to_string(full.exitStatus) +
                      ", progress \"" + finalRecord + "\"; " +
                      FailureReason(full.exitStatus, fullLog) + "; " + changes + ".";
        }
        rc = upgraded && bootHasPatch ? 0 : 1;
        // Adds the comparison only when both numbers exist. A mismatch is stated in the verdict
        // but does not change rc, which judges the upgrade alone.
        if (planResult >= 0 && ran) {
            verdict += " updater-plan expected result " + std::to_string(planResult) +
                       (planResult == full.exitStatus ? ", as it ended."
                                                      : ", but the run ended otherwise.");
        }
        // -1 again stands for no result, as with planResult.
        report.runResult = ran ? full.exitStatus : -1;
        report.planResult = planResult;
    } else if (!failFlash) {
        if (upgraded && bootHasPatch) {
            verdict = "The upgrade completed: exit status 0 and progress R:0; " +
                      (emmc ? "the boot partition holds the new images (" +
                                  std::to_string(bootChanged.size()) + " file(s) changed)"
                            : std::to_string(changed.size()) + " flash partition(s) changed") +
                      ".";
        } else if (upgraded) {
            verdict =
                "The updater reported success, but the boot partition does not hold the patch's "
                "images.";
            rc = 1;
        } else {
            verdict = "The upgrade did not complete (" + Plain(full) + ", last progress \"" +
                      finalRecord + "\").";
            rc = 1;
        }
    } else {
        // Here a failure is the aim, but only an orderly one: the updater must exit nonzero by
        // itself and leave a record with a negative value, such as "R:-5", whose third character
        // is the minus sign. A setup error or timeout does not qualify.
        bool failed = full.setupError.empty() && !full.timedOut && full.exitStatus != 0 &&
                      finalRecord.size() > 2 && finalRecord[2] == '-';
        // Rolled back means that no flash partition and, on the eMMC model, no boot file differs
        // from the snapshot taken before the run.
        bool restored = changed.empty() && bootChanged.empty();
        // The only branch of the fault demo that leaves rc at 0.
        if (failed && restored) {
            verdict = "The injected flash fault failed the upgrade (" + Plain(full) +
                      ", progress \"" + finalRecord +
                      "\") and the flash was rolled back: every partition reads as before" +
                      (emmc ? ", and so does the boot partition." : ".");
        } else if (failed) {
            verdict = "The upgrade failed (" + Plain(full) + ") but was NOT fully rolled back: " +
                      std::to_string(changed.size() + bootChanged.size()) +
                      " partition(s) or file(s) differ.";
            rc = 1;
        } else {
            verdict = "The upgrade did not fail as the injected fault should make it (" +
                      Plain(full) + ", progress \"" + finalRecord + "\").";
            rc = 1;
        }
    }
    printf("  %s%s%s\n", rc == 0 ? Green() : Red(), verdict.c_str(), Reset());

    report.verdict = verdict;
    report.verdictOk = rc == 0;
    report.flashBefore = ReportPartitions(flashBefore, fisBefore);
    report.flashAfter = ReportPartitions(flashAfter, fisAfter);
    report.chipSize = flash.chipSize;
    report.bootBefore = bootFilesBefore;
    report.bootAfter = bootFilesAfter;
    report.upgradeLog = upgradeLog;
    report.finalRecord = finalRecord;
    report.tool = VLIBCBuildVersion();
    {
        std::string html = demo::RenderReport(report);
        std::ofstream out(reportPath, std::ios::binary | std::ios::trunc);
        out << html;
        // Closed before the test, so an error in the final flush is noticed too.
        out.close();
        if (!out) {
            fprintf(stderr, "appliance-demo: cannot write the report %s\n", reportPath.c_str());
            // A report that cannot be written makes the whole run fail, even after a good verdict.
            rc = 1;
        } else {
            printf("  Report of the run: %s\n", reportPath.c_str());
        }
    }
    // Counted from before the appliance was set up, so it is longer than report.runSeconds, which
    // covers the upgrade step only.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("  (demo took %.1f s)\n", secs);
    return rc;
}
