/*
 * bench_tool.cpp - whole-process drivers for bench/run.sh.  Each subcommand
 * does one job the way the updater does it, so that it can be timed against
 * a peer tool doing the same job:
 *
 *   population N MARKER      fork N idle children whose command line holds
 *                            MARKER; print "ready" when they all run; on
 *                            SIGTERM end them and exit
 *   ps NAME                  VLIBCProcPs(NAME): the pids found, one a line
 *   kv-get FILE KEY          VLIBCFileGetKeyValue: the value
 *   kv-set FILE KEY VALUE    VLIBCFileSetKeyValue with "%s=\"%s\"\n"
 *   flash DEVICE IMAGE       the updater's write of one flash partition:
 *                            unlock, erase in 0x80000 ranges, UPDTCopyFile
 *                            in 16 KiB chunks, UPDTVerifyFile in 8 KiB
 *   watch FILE               print "<monotonic microseconds> <record>" each
 *                            time the progress record in FILE changes
 *                            (inotify); ends on SIGTERM
 *   make-kv FILE LINES       a key-value file of LINES lines
 *   make-db FILE BYTES       a drive compatibility database of about BYTES
 *   payload BYTES            BYTES of cheap pseudo-random data on stdout, four
 *                            bits of entropy a byte (xz gets it to about half
 *                            and still has to decode every byte)
 *   elig-floor TAG           the least the drive part of the eligibility
 *                            check has to do, in one pass: the platform
 *                            file's model name and the database read once,
 *                            then for each drive of /sys/block each of its
 *                            files read once (type, is_bundle_drive,
 *                            container, serial from the storage daemon's
 *                            cache, model and rev from sysfs) and its model
 *                            looked up for build tag TAG; exits 1 when a
 *                            branded drive is not supported
 *   peak OUT CMD ARGS...     runs CMD; writes "<wall µs> <VmHWM KiB>" to OUT,
 *                            the peak resident size of CMD's own process
 *                            (read from /proc at its exit, under ptrace with
 *                            PTRACE_O_TRACEEXIT; its children are not
 *                            traced and not counted); exits with CMD's status
 *
 * updater-bench-lean is the same program with kv-get and kv-set only.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <fstream>

#include "bench_data.h"
#include "vlibc.h"
#ifndef BENCH_LEAN
#include <dirent.h>

#include <string>

#include "disk/drive_db_internal.h"
#include "updater_flash.h"
#include "vorlhw.h"
#endif

namespace {

constexpr int kMaxPids = 65536;

int Usage() {
    fprintf(stderr,
            "usage: updater-bench-tool population N MARKER | ps NAME | kv-get FILE KEY |\n"
            "       kv-set FILE KEY VALUE | flash DEVICE IMAGE | watch FILE |\n"
            "       make-kv FILE LINES | make-db FILE BYTES | payload BYTES |\n"
            "       peak OUT CMD ARGS...\n");
    return 2;
}

#ifndef BENCH_LEAN
volatile sig_atomic_t gStop = 0;
void OnTerm(int) { gStop = 1; }

int Population(int n, const char *marker) {
    (void)marker; /* it is in our command line, which the children inherit */
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGTERM, &sa, nullptr);
    (void)sigaction(SIGINT, &sa, nullptr);
    std::vector<pid_t> children;
    children.reserve(static_cast<size_t>(n));
    pid_t parent = getpid();
    for (int i = 0; i < n && !gStop; ++i) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            break;
        }
        if (pid == 0) {
            (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            for (;;) pause();
        }
        children.push_back(pid);
    }
    if (static_cast<int>(children.size()) == n) {
        printf("ready\n");
        fflush(stdout);
        while (!gStop) pause();
    }
    for (pid_t pid : children) (void)kill(pid, SIGKILL);
    for (pid_t pid : children) (void)waitpid(pid, nullptr, 0);
    return static_cast<int>(children.size()) == n ? 0 : 1;
}

/* The phase letters of the progress file as they change, with the time of
 * the write that changed them. */
int Watch(const char *path) {
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGTERM, &sa, nullptr);
    int in = inotify_init1(IN_CLOEXEC);
    if (in < 0 || inotify_add_watch(in, path, IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        perror(path);
        return 1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char last[16] = "";
    char events[4096];
    while (!gStop) {
        struct pollfd p = {in, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(in, events, sizeof(events)) <= 0) continue;
        struct timespec now {};
        (void)clock_gettime(CLOCK_MONOTONIC, &now);
        char record[16] = "";
        ssize_t n = pread(fd, record, sizeof(record) - 1, 0);
        if (n <= 0) continue;
        record[strcspn(record, " \n")] = '\0'; /* "P:60:      " -> "P:60" */
        if (strcmp(record, last) == 0) continue;
        memcpy(last, record, sizeof(last));
        printf("%lld %s\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000,
               record);
        fflush(stdout);
    }
    return 0;
}

int Ps(const char *name) {
    std::vector<pid_t> pids(kMaxPids);
    int n = VLIBCProcPs(name, pids.data(), kMaxPids);
    if (n < 0) return 1;
    for (int i = 0; i < n; ++i) printf("%d\n", static_cast<int>(pids[static_cast<size_t>(i)]));
    return 0;
}
#endif

int KvGet(const char *file, const char *key) {
    char value[4096];
    int n = VLIBCFileGetKeyValue(file, key, value, sizeof(value), 0);
    if (n <= 0) return 1;
    printf("%s\n", value);
    return 0;
}

int KvSet(const char *file, const char *key, const char *value) {
    return VLIBCFileSetKeyValue(file, key, value, "%s=\"%s\"\n") == 1 ? 0 : 1;
}

#ifndef BENCH_LEAN
int WriteText(const char *path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good() ? 0 : 1;
}
#endif

#ifndef BENCH_LEAN
int Flash(const char *device, const char *image) {
    struct stat st {};
    if (stat(image, &st) != 0 || st.st_size <= 0) {
        perror(image);
        return 1;
    }
    char raw[VORL_MTD_INFO_SIZE];
    if (VORLMTDGetDeviceInfo(device, raw, sizeof(raw)) < 0) return 1;
    uint32_t size = 0;
    memcpy(&size, raw + 8, sizeof(size));
    uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length > size) return 1;
    /* One partition written as the flash phase writes each of its own:
     * erase, write, verify, with the progress it reports. */
    UPDT_FLASH_RUN flash("/");
    flash.SetProgressBands(UPDT_PROGRESS_BAND{'P', 30, 30}, UPDT_PROGRESS_BAND{'P', 60, 40});
    PATCH_INFO rec{"bench", image, 0, length, size, 0, 0, 1, 1};
    flash.StartWrite(length);
    uint64_t erasedWeight = 0;
    return flash.WritePartition("bench", rec, device, image, 0, &erasedWeight) == 0 ? 0 : 1;
}
#endif

#ifndef BENCH_LEAN
int Payload(unsigned long long bytes) {
    /* 8-byte words drawn from a table of 4,096 random ones: about 1.5 bits
     * of entropy a byte, all in short matches at random distances */
    static uint64_t words[4096];
    static unsigned char block[1 << 16];
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    auto next = [&x] {
        x ^= x << 13; /* xorshift64 */
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (uint64_t &w : words) w = next();
    while (bytes > 0) {
        for (size_t i = 0; i < sizeof(block); i += 8) {
            uint64_t v = words[next() & 4095];
            memcpy(block + i, &v, 8);
        }
        size_t n = bytes < sizeof(block) ? static_cast<size_t>(bytes) : sizeof(block);
        if (fwrite(block, 1, n, stdout) != n) return 1;
        bytes -= n;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

long long NowMicros() {
    struct timespec now {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

/* VmHWM of a stopped process, in KiB; -1 when it cannot be read. */
long long HighWaterKiB(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kib = -1;
    while (fgets(line, sizeof(line), f) != nullptr) {
        if (sscanf(line, "VmHWM: %lld kB", &kib) == 1) break;
    }
    (void)fclose(f);
    return kib;
}

int Peak(const char *outPath, char **argv) {
    long long start = NowMicros();
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        (void)raise(SIGSTOP);
        execv(argv[0], argv);
        _exit(127);
    }
    long long hwm = -1;
    bool armed = false;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        int sig = WSTOPSIG(status);
        int event = status >> 16;
        long deliver = 0;
        if (event == PTRACE_EVENT_EXIT) {
            hwm = HighWaterKiB(pid);
        } else if (event == 0 && sig == SIGSTOP && !armed) {
            /* our own stop before exec: from here on only exit events */
            (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                         reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC |
                                                  PTRACE_O_EXITKILL));
            armed = true;
        } else if (event == 0) {
            deliver = sig; /* a signal for the program: hand it on */
        }
        (void)ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(deliver));
    }
    long long wall = NowMicros() - start;
    FILE *out = fopen(outPath, "w");
    if (out == nullptr) return 1;
    fprintf(out, "%lld %lld\n", wall, hwm);
    if (fclose(out) != 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

#ifndef BENCH_LEAN
/* The whole of a small file with one open, one read (two at most) and a
 * close; "" when it cannot be read. */
std::string Slurp(const char *path, size_t max = 4096) {
    std::string text;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return text;
    text.resize(max);
    ssize_t n = read(fd, text.data(), max);
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string FirstLine(std::string text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

int EligFloor(const char *tag) {
    std::string info = Slurp("/etc.defaults/vorlinfo.conf", 1 << 16);
    size_t at = info.find("upnpmodelname=\"");
    if (at == std::string::npos) return 2;
    std::string host = info.substr(at + 15, info.find('"', at + 15) - at - 15);
    for (char &c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string dbPath = "/var/lib/disk-compatibility/" + host + "_host_v7.db";
    int fd = open(dbPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 2;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(st.st_size) + 1));
    ssize_t got = text != nullptr ? read(fd, text, static_cast<size_t>(st.st_size)) : -1;
    close(fd);
    if (got != st.st_size) return 2;
    text[got] = '\0';
    vorlhw::DriveDb *db = nullptr;
    if (vorlhw::DriveDb::Open(text, static_cast<size_t>(got), &db) != vorlhw::DriveDb::Status::kOk)
        return 2;
    DIR *dir = opendir("/sys/block");
    if (dir == nullptr) return 2;
    int rc = 0;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string cache = std::string("/run/vorlstorage/disks/") + e->d_name + "/";
        const std::string sys = std::string("/sys/block/") + e->d_name + "/device/";
        if (FirstLine(Slurp((cache + "type").c_str())) != "sata") continue;
        if (FirstLine(Slurp((cache + "is_bundle_drive").c_str())) != "yes") continue;
        std::string container = FirstLine(Slurp((cache + "container").c_str()));
        std::string serial = FirstLine(Slurp((cache + "serial").c_str()));
        std::string model = FirstLine(Slurp((sys + "model").c_str()));
        std::string rev = FirstLine(Slurp((sys + "rev").c_str()));
        if (!container.empty() || serial.empty() ||
            vorlhw::DiskCompatibilityLookup(*db, model.c_str(), rev.c_str(), tag) !=
                DISK_COMPAT_SUPPORT)
            rc = 1;
    }
    closedir(dir);
    return rc;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    const char *cmd = argv[1];
#ifndef BENCH_LEAN
    if (strcmp(cmd, "make-kv") == 0 && argc == 4)
        return WriteText(argv[2], bench::KeyValueFile(atoi(argv[3])));
    if (strcmp(cmd, "make-db") == 0 && argc == 4) {
        return WriteText(argv[2], bench::CompatibilityDatabase(strtoul(argv[3], nullptr, 10)));
    }
    if (strcmp(cmd, "population") == 0 && argc == 4) return Population(atoi(argv[2]), argv[3]);
    if (strcmp(cmd, "ps") == 0 && argc == 3) return Ps(argv[2]);
    if (strcmp(cmd, "watch") == 0 && argc == 3) return Watch(argv[2]);
    if (strcmp(cmd, "payload") == 0 && argc == 3) return Payload(strtoull(argv[2], nullptr, 10));
    if (strcmp(cmd, "peak") == 0 && argc >= 4) return Peak(argv[2], argv + 3);
    if (strcmp(cmd, "elig-floor") == 0 && argc == 3) return EligFloor(argv[2]);
#endif
    if (strcmp(cmd, "kv-get") == 0 && argc == 4) return KvGet(argv[2], argv[3]);
    if (strcmp(cmd, "kv-set") == 0 && argc == 5) return KvSet(argv[2], argv[3], argv[4]);
#ifndef BENCH_LEAN
    if (strcmp(cmd, "flash") == 0 && argc == 4) return Flash(argv[2], argv[3]);
#endif
    return Usage();
}
