/*
 * bench_inproc.cpp - in-process figures (Google Benchmark) of the library
 * operations that bench/run.sh also times as whole processes:
 *
 *   BM_KvGetLastKey     VLIBCFileGetKeyValue of the last key of 10,000 lines
 *   BM_KvSetLastKey     VLIBCFileSetKeyValue of that key (fsync + rename)
 *   BM_ProcPs           VLIBCProcPs with 2,000 extra processes running
 *   BM_SzList           10,000 inserts into a sorted string list (byte
 *                       order), in shuffled order, then a lookup of each
 *   BM_StdSet           the same with a std::set<std::string>
 *   BM_DriveCompat/N    N drive compatibility queries against a 10 MB
 *                       database (the eligibility check's per-drive loop),
 *                       after a first query that read it
 *   BM_DriveDbRead/MB   checking and indexing a database of 1, 10 or 40 MB
 *                       held in memory (what the first query adds to the
 *                       others, besides reading the file)
 *
 * Every input lives in a mkdtemp directory under /tmp, removed at the end.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "disk/disk_internal.h"
#include "disk/drive_db_internal.h"
#include "vlibc.h"

namespace {

constexpr int kKvLines = 10000;
constexpr int kPopulation = 2000;
constexpr char kMarker[] = "bench-inproc-population-marker";

std::string gDir;

void Write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void BM_KvGetLastKey(benchmark::State &state) {
    const std::string file = gDir + "/kv.conf";
    Write(file, bench::KeyValueFile(kKvLines));
    const std::string key = bench::LastKey(kKvLines);
    char value[256];
    for (auto _ : state) {
        int n = VLIBCFileGetKeyValue(file.c_str(), key.c_str(), value, sizeof(value), 0);
        if (n <= 0) state.SkipWithError("key not found");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_KvGetLastKey);

void BM_KvSetLastKey(benchmark::State &state) {
    const std::string file = gDir + "/kv-set.conf";
    Write(file, bench::KeyValueFile(kKvLines));
    const std::string key = bench::LastKey(kKvLines);
    int i = 0;
    for (auto _ : state) {
        const std::string value = "new value " + std::to_string(i++ % 2);
        if (VLIBCFileSetKeyValue(file.c_str(), key.c_str(), value.c_str(), "%s=\"%s\"\n") != 1) {
            state.SkipWithError("set failed");
        }
    }
}
BENCHMARK(BM_KvSetLastKey)->Unit(benchmark::kMicrosecond);

/* Children idle with the marker in their command line (the parent's, which
 * they inherit); they die with us. */
std::vector<pid_t> StartPopulation(int n) {
    std::vector<pid_t> children;
    pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            for (;;) pause();
        }
        children.push_back(pid);
    }
    return children;
}

void BM_ProcPs(benchmark::State &state) {
    std::vector<pid_t> pids(4 * kPopulation);
    int found = 0;
    for (auto _ : state) {
        found = VLIBCProcPs(kMarker, pids.data(), static_cast<int>(pids.size()));
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_ProcPs)->Unit(benchmark::kMillisecond);

constexpr int kListTexts = 10000;

/* "volume_00042/share"-like names in a fixed shuffled order. */
const std::vector<std::string> &ListTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kListTexts; ++i)
            v.push_back("volume_" + std::to_string(i * 7919 % 100003) + "/share");
        std::mt19937 rng(42);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return texts;
}

void BM_SzList(benchmark::State &state) {
    const std::vector<std::string> &texts = ListTexts();
    for (auto _ : state) {
        PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
        if (list == nullptr) {
            state.SkipWithError("alloc");
            break;
        }
        list->order = VLIBC_SZLIST_ORDER_BYTES;
        for (const std::string &t : texts) {
            if (VLIBCSzListInsert(&list, 0, t.c_str()) < 0) state.SkipWithError("insert");
        }
        int found = 0;
        for (const std::string &t : texts) found += VLIBCSzListFind(list, t.c_str()) >= 0;
        if (found != kListTexts) state.SkipWithError("lookup");
        VLIBCSzListFree(list);
    }
}
BENCHMARK(BM_SzList)->Unit(benchmark::kMillisecond);

void BM_StdSet(benchmark::State &state) {
    const std::vector<std::string> &texts = ListTexts();
    for (auto _ : state) {
        std::set<std::string> set;
        for (const std::string &t : texts) set.insert(t);
        int found = 0;
        for (const std::string &t : texts) found += set.count(t) != 0;
        if (found != kListTexts) state.SkipWithError("lookup");
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_StdSet)->Unit(benchmark::kMillisecond);

void BM_DriveCompat(benchmark::State &state) {
    const std::string root = gDir + "/root";
    static bool made = false;
    if (!made) {
        Write(root + "/etc.defaults/vorlinfo.conf", "upnpmodelname=\"NS920+\"\n");
        Write(root + "/var/lib/disk-compatibility/ns920+_host_v7.db",
              bench::CompatibilityDatabase(10u << 20));
        Write(root + "/run/vorlstorage/disks/sda/type", "sata\n");
        Write(root + "/run/vorlstorage/disks/sda/serial", "SN1\n");
        Write(root + "/run/vorlstorage/disks/sda/is_bundle_drive", "yes\n");
        Write(root + "/run/vorlstorage/disks/sda/container", "\n");
        Write(root + "/sys/block/sda/device/model", std::string(bench::kDriveModels[0]) + "\n");
        Write(root + "/sys/block/sda/device/rev", std::string(bench::kDriveFirmware) + "\n");
        made = true;
        /* Let the file settle so that the database read is kept, and read
         * it once outside the timing: the figures are the per-drive cost. */
        usleep(300 * 1000);
        (void)vorlhw::DiskCompatibilityGetIn(root.c_str(), "sda", 42218, 0, 1);
    }
    const int drives = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < drives; ++i) {
            int rc = vorlhw::DiskCompatibilityGetIn(root.c_str(), "sda", 42218, 0, 1);
            if (rc != DISK_COMPAT_SUPPORT) state.SkipWithError("unexpected compatibility");
        }
    }
}
BENCHMARK(BM_DriveCompat)->Arg(1)->Arg(24)->Arg(240)->Unit(benchmark::kMillisecond);

void BM_DriveDbRead(benchmark::State &state) {
    const std::string text =
        bench::CompatibilityDatabase(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        state.PauseTiming();
        char *copy = static_cast<char *>(malloc(text.size() + 1));
        if (copy == nullptr) {
            state.SkipWithError("out of memory");
            break;
        }
        memcpy(copy, text.data(), text.size() + 1);
        state.ResumeTiming();
        vorlhw::DriveDb *db = nullptr;
        if (vorlhw::DriveDb::Open(copy, text.size(), &db) != vorlhw::DriveDb::Status::kOk) {
            state.SkipWithError("database refused");
            break;
        }
        state.PauseTiming();
        delete db;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DriveDbRead)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/updater-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    gDir = tmpl;
    /* The marker must be in our command line for the children to carry it. */
    std::vector<char *> args(argv, argv + argc);
    bool marked = false;
    for (char *a : args) marked = marked || std::string(a) == kMarker;
    if (!marked) {
        std::filesystem::remove_all(gDir);
        args.push_back(const_cast<char *>(kMarker));
        args.push_back(nullptr);
        execv("/proc/self/exe", args.data());
        return 1;
    }
    /* Google Benchmark must not see the marker. */
    std::vector<char *> bmArgs;
    for (char *a : args) {
        if (std::string(a) != kMarker) bmArgs.push_back(a);
    }
    int bmArgc = static_cast<int>(bmArgs.size());
    bmArgs.push_back(nullptr);
    std::vector<pid_t> children = StartPopulation(kPopulation);
    benchmark::Initialize(&bmArgc, bmArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (pid_t pid : children) (void)kill(pid, SIGKILL);
    for (pid_t pid : children) (void)waitpid(pid, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
    return 0;
}
