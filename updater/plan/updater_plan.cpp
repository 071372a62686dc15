/*
 * updater_plan.cpp - the plan of a full upgrade, step by step in the order
 * of the run, from the upgrade's own analysis, flash plan and checks.
 *
 * Nothing here writes outside the tool's private scratch directory: the
 * flash devices and the FIS directory are opened read-only, the only
 * requests to them are MEMGETINFO, and the padded copy of the boot loader
 * that the plan compares by checksum goes to the scratch directory, not to
 * the upgrade's /tmp/imgbuff.tmp.
 */
#include "updater_plan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string_view>

#include "updater_hook.h"
#include "updater_run_lock.h"
#include "updater_paths.h"
#include "updater_platform.h"
#include "updater_result.h"
#include "updater_steps.h"
#include "updater_upgrade_payload.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr char kBootLoaderDevice[] = "/dev/mtd0";
constexpr char kXzPath[] = "/usr/bin/xz";
constexpr char kShell[] = "/bin/sh";
constexpr size_t kStepsMax = 48;
constexpr int kHookRowsMax = 32;

/* The tool's own scratch directory, removed with what it holds. */
class Scratch {
public:
    bool Make() {
        const char *base = getenv("TMPDIR");
        std::string tmpl =
            std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/updater-plan.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) return false;
        dir_ = buf.data();
        return true;
    }
    ~Scratch() {
        if (dir_.empty()) return;
        for (const std::string &f : files_) (void)unlink(f.c_str());
        (void)rmdir(dir_.c_str());
    }
    /* A path in the directory that is removed with it. */
    std::string File(const char *name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

std::string PartName(const VORL_FIS_ENTRY &e) {
    return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

bool Exists(const std::string &path) { return UPDTPathExists(path.c_str()); }

/* A byte count for a person: "8323072 bytes (7.9 MiB)". */
std::string Size(uint64_t bytes) {
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes < 1024) return text;
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char scaled[32];
    (void)snprintf(scaled, sizeof(scaled), " (%.1f %s)", value, kUnits[unit]);
    return text + scaled;
}

/* The upgrade code's error lines while one check runs: the last two are the
 * reason a refusal gives, without their source prefixes. */
class LogCapture {
public:
    LogCapture() { VLIBCLogSetTap(&LogCapture::Tap, this); }
    ~LogCapture() { VLIBCLogSetTap(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    void Clear() {
        last_.clear();
        before_.clear();
    }
    /* The last two lines: the one that names the fault is often followed by
     * the caller's own. */
    std::string Last() const {
        const std::string last = Strip(last_);
        const std::string before = Strip(before_);
        return before.empty() || last.empty() ? last : before + "; " + last;
    }

private:
    /* "image [...] exceeds partition [...]" of "updater_flash_write.cpp:211
     * UPDTDoPatch(211): image [...] ...". */
    static std::string Strip(const std::string &logged) {
        std::string line = logged;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        for (int prefix = 0; prefix < 2; ++prefix) {
            size_t sp = line.find(' ');
            if (sp == std::string::npos || sp < 2) break;
            const std::string word = line.substr(0, sp);
            const bool sourceLine = word.find(".cpp:") != std::string::npos;
            const bool function = word.back() == ':' && word[word.size() - 2] == ')';
            if (!sourceLine && !function) break;
            line.erase(0, sp + 1);
        }
        return line;
    }

    static int Tap(int priority, const char *line, void *ctx) {
        if (priority > LOG_ERR) return 0;
        auto *self = static_cast<LogCapture *>(ctx);
        self->before_ = std::move(self->last_);
        self->last_ = line;
        return 0;
    }
    std::string last_;
    std::string before_;
};

/* A size the patch has to lose or a partition has to gain. */
std::string Blocks(uint64_t blocks, uint32_t eraseBlock) {
    return std::to_string(blocks) + " erase blocks, " + Size(blocks * eraseBlock);
}

bool ConfigYes(const std::string &file, const char *key) {
    return UPDTPlatformYesIn(file.c_str(), key);
}

uint64_t FreeBytes(const std::string &path, bool *ok) {
    struct statvfs sv;
    *ok = statvfs(path.c_str(), &sv) == 0;
    return *ok ? static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize : 0;
}

/* Bytes under path (a file, or a tree without following links). */
uint64_t TreeBytes(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t total = 0;
    vlibc::UniqueDir dir{opendir(path.c_str())};
    if (!dir) return 0;
    while (struct dirent *e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        total += TreeBytes(path + "/" + e->d_name);
    }
    return total;
}

/* The uncompressed size xz records for an archive; -1 when it cannot say. */
int64_t XzUncompressedBytes(const std::string &path) {
    FILE *out = VLIBCProcPopen(kXzPath, "r", "--robot", "--list", path.c_str(), nullptr);
    if (out == nullptr) return -1;
    char line[1024];
    int64_t bytes = -1;
    while (VLIBCProcFgets(line, sizeof(line), out) != nullptr) {
        /* "totals <streams> <blocks> <compressed> <uncompressed> ..." */
        if (strncmp(line, "totals\t", 7) != 0) continue;
        unsigned long long streams = 0, blocks = 0, packed = 0, unpacked = 0;
        if (sscanf(line + 7, "%llu\t%llu\t%llu\t%llu", &streams, &blocks, &packed, &unpacked) ==
                4 &&
            unpacked <= static_cast<unsigned long long>(INT64_MAX)) {
            bytes = static_cast<int64_t>(unpacked);
        }
    }
    if (VLIBCProcPclose(out) != 0) return -1;
    return bytes;
}

UPDT_PLAN_STEP &AddStep(UPDT_PLAN *plan, const char *name, char phase, int result) {
    UPDT_PLAN_STEP step;
    step.name = name;
    step.phase = phase;
    step.result = result;
    plan->steps.push_back(step);
    return plan->steps.back();
}

UPDT_PLAN_STEP &AddStep(UPDT_PLAN *plan, const UPDT_STEP &row) {
    return AddStep(plan, row.name, row.phase, row.result);
}

void Fail(UPDT_PLAN_STEP &step, const std::string &detail) {
    step.state = UPDT_PLAN_STEP::Fail;
    step.detail = detail;
}

void NotChecked(UPDT_PLAN_STEP &step, const std::string &detail) {
    step.state = UPDT_PLAN_STEP::NotChecked;
    step.detail = detail;
}

/* ---- the flash as it is: live, or a flash image ---------------------------- */

/* What the plan reads from the flash. */
struct FlashView {
    std::vector<VORL_FIS_ENTRY> entries;
    uint32_t eraseBlock = 0;
    std::string bootDevice; /* what the boot loader image is compared with */
    std::string fisDevice;
    /* Size of the partition that the backup copies for each FIS entry name
     * it takes. */
    std::map<std::string, uint64_t> backupBytes;
};

/* Reads a FIS directory file the way the upgrade does.  0 or -1. */
int ReadFis(const char *device, std::vector<VORL_FIS_ENTRY> *entries) {
    size_t bytes = 0;
    if (VORLMTDGetPartitionInfo(device, nullptr, 0, &bytes) < 0) return -1;
    entries->assign(bytes / sizeof(VORL_FIS_ENTRY) + 1, VORL_FIS_ENTRY{});
    int n = VORLMTDGetPartitionInfo(device, entries->data(), bytes, &bytes);
    if (n < 0) return -1;
    entries->resize(static_cast<size_t>(n));
    return 0;
}

bool ReadWholeFile(const std::string &path, std::string *bytes) {
    vlibc::UniqueFd fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes->resize(static_cast<size_t>(st.st_size));
    return vlibc::ReadFull(fd.get(), bytes->data(), bytes->size()) ==
           static_cast<ssize_t>(bytes->size());
}

bool WriteWholeFile(const std::string &path, std::string_view bytes) {
    vlibc::UniqueFd fd{
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    return fd && vlibc::WriteFull(fd.get(), bytes.data(), bytes.size()) && fd.close() == 0;
}

/* The FIS entries in the slots at offset of image, up to the first 0xFF
 * slot. */
std::vector<VORL_FIS_ENTRY> EntriesAt(const std::string &image, size_t offset) {
    std::vector<VORL_FIS_ENTRY> entries;
    for (size_t at = offset; at + sizeof(VORL_FIS_ENTRY) <= image.size();
         at += sizeof(VORL_FIS_ENTRY)) {
        if (static_cast<unsigned char>(image[at]) == 0xFF) break;
        VORL_FIS_ENTRY e;
        memcpy(&e, image.data() + at, sizeof(e));
        entries.push_back(e);
    }
    return entries;
}

const VORL_FIS_ENTRY *Named(const std::vector<VORL_FIS_ENTRY> &entries, const char *name) {
    int i = GetIdxByName(name, entries.data(), static_cast<int>(entries.size()));
    return i < 0 ? nullptr : &entries[static_cast<size_t>(i)];
}

/* Where the FIS directory of a whole-flash image is: the erase block whose
 * slots hold "RedBoot" and a "FIS directory" entry that points back at that
 * block.  -1 when none does. */
int64_t FindFisDirectory(const std::string &image, uint32_t eraseBlock) {
    for (size_t at = 0; at < image.size(); at += eraseBlock) {
        std::vector<VORL_FIS_ENTRY> entries = EntriesAt(image, at);
        const VORL_FIS_ENTRY *boot = Named(entries, kBootLoaderPart);
        const VORL_FIS_ENTRY *fis = Named(entries, kFisDirectoryPart);
        if (boot != nullptr && fis != nullptr && fis->flash_base >= boot->flash_base &&
            fis->flash_base - boot->flash_base == at) {
            return static_cast<int64_t>(at);
        }
    }
    return -1;
}

/* What the walk of the steps knows so far. */
struct PlanContext {
    const UPDT_PLAN_INPUT &in;
    UPDT_PLAN *plan;
    Scratch *scratch;
    unsigned when = 0;
    FlashView view;
    std::optional<UPDT_FLASH_RUN> flash;
    /* The flash image's FIS entries (build host). */
    std::vector<VORL_FIS_ENTRY> imageEntries;
    std::string image;
    bool mapped = false;
    bool listed = false;
    bool planned = false;
    PATCH_INFO table[kPatchInfoMax] = {};
    int rows = 0;
    std::string backupDir;
    LogCapture *log = nullptr;
};

/* A refusal of the upgrade code with the line it logged for it. */
std::string Logged(const PlanContext &ctx, const std::string &what) {
    const std::string line = ctx.log != nullptr ? ctx.log->Last() : "";
    return line.empty() ? what : what + ": " + line;
}

/* ---- the analysis -------------------------------------------------------------- */

void CheckPatchDir(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    UPDT_PLAN *plan = ctx.plan;
    char real[PATH_MAX];
    struct stat st;
    if (realpath(ctx.in.patchDir.c_str(), real) == nullptr || stat(real, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        Fail(step, "patch directory " + ctx.in.patchDir + " cannot be entered");
        plan->patchDir = ctx.in.patchDir;
    } else {
        plan->patchDir = real;
        step.detail = plan->patchDir;
    }
    ctx.backupDir = plan->patchDir + "/" + kMtdBackupDir;
}

void CheckSmallUpdateIdentity(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    step.detail = "the patch's unique against the system's";
    if (UPDTCheckSmallUpdateUnique(ctx.plan->patchDir.c_str(), ctx.in.systemVersion.c_str(),
                                   ctx.in.systemInfo.c_str(), "/") != 0) {
        Fail(step, Logged(ctx, "the patch is not built for this system's unique"));
    }
}

void CheckAnalysis(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    UPDT_PLAN *plan = ctx.plan;
    const UPDT_ANALYSIS_INPUT ain{plan->patchDir.c_str(),
                                  ctx.in.systemVersion.c_str(),
                                  ctx.in.systemInfo.c_str(),
                                  "/",
                                  &plan->facts,
                                  plan->liveFlash};
    plan->analysisRun = true;
    int status = UPDTAnalyzePatch(&ain, &plan->analysis);
    if (!plan->liveFlash) step.detail = "space checks left out on a build host";
    /* The installed root is mounted for this one: not a thing to do from
     * here. */
    if (plan->facts.installer) step.detail = "the installed root at /tmpRoot is not checked";
    if (status != 0) {
        step.result = status;
        const UPDT_RESULT_CODE *code = UPDTResultCode(status);
        const std::string what = code != nullptr ? code->meaning : "the analysis refuses the patch";
        Fail(step, plan->analysis.message[0] != '\0' ? what + ": " + plan->analysis.message
                                                     : Logged(ctx, what));
    }
}

void CheckManutil(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    ctx.plan->manutil = Exists(ctx.plan->patchDir + "/" + kManutil);
    if (ctx.plan->manutil) {
        NotChecked(step, "updater_manutil runs; what it does is its own");
    } else {
        step.detail = "the patch has none";
    }
}

void CheckFlashStart(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    ctx.plan->flashSkipped = Exists(ctx.plan->patchDir + "/" + kNoFlashUpdate);
    if (ctx.plan->flashSkipped) {
        ctx.when |= kWhenNoFlash;
        step.detail = "noflashupdate: the flash is left alone";
    }
}

/* ---- the device map ------------------------------------------------------------ */

/* The live flash's device map, as the upgrade makes it. */
void MapLiveFlash(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    UPDT_FLASH_RUN &flash = *ctx.flash;
    if (flash.UPDTUpdateMtdMap() < 0) {
        Fail(step,
             "the MTD partitions RedBoot, zImage, rd.gz, vendor and FIS directory are not "
             "all there");
        return;
    }
    ctx.view.fisDevice = flash.FisDevice();
    ctx.view.bootDevice = kBootLoaderDevice;
    step.detail = "FIS directory on " + ctx.view.fisDevice;
    ctx.mapped = true;
}

/* A flash image of the whole chip, starting at the boot loader's flash
 * base: the partitions are the windows its FIS directory names. */
void MapImageFlash(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    const UPDT_PLAN_INPUT &in = ctx.in;
    std::string &image = ctx.image;
    if (!ReadWholeFile(in.flashImage, &image)) {
        Fail(step, "flash image " + in.flashImage + " cannot be read");
        return;
    }
    int64_t at = in.fisOffset >= 0 ? in.fisOffset : FindFisDirectory(image, in.eraseSize);
    if (at < 0 || static_cast<uint64_t>(at) >= image.size()) {
        Fail(step, "no FIS directory found in " + in.flashImage);
        return;
    }
    ctx.imageEntries = EntriesAt(image, static_cast<size_t>(at));
    const std::vector<VORL_FIS_ENTRY> &entries = ctx.imageEntries;
    const VORL_FIS_ENTRY *boot = Named(entries, kBootLoaderPart);
    const VORL_FIS_ENTRY *fis = Named(entries, kFisDirectoryPart);
    /* The upgrade maps these names to MTD partitions; in an image, each is
     * the window of its FIS entry. */
    for (int i = 0; i < ctx.rows; ++i) {
        if (Named(entries, ctx.table[i].partName) == nullptr) {
            Fail(step, std::string("no FIS entry for partition ") + ctx.table[i].partName);
            return;
        }
    }
    auto window = [&](const VORL_FIS_ENTRY &e) -> std::string_view {
        uint64_t start = static_cast<uint64_t>(e.flash_base) - boot->flash_base;
        if (e.flash_base < boot->flash_base || start > image.size()) return {};
        uint64_t len = e.size;
        if (start + len > image.size()) len = image.size() - start;
        return std::string_view(image).substr(static_cast<size_t>(start), static_cast<size_t>(len));
    };
    ctx.view.fisDevice = ctx.scratch->File("fis");
    ctx.view.bootDevice = ctx.scratch->File("boot");
    if (!WriteWholeFile(ctx.view.fisDevice, window(*fis)) ||
        !WriteWholeFile(ctx.view.bootDevice, window(*boot))) {
        Fail(step, "no room for the scratch copies of the FIS directory and the boot loader");
        return;
    }
    char where[64];
    (void)snprintf(where, sizeof(where), "FIS directory at 0x%08llX of the image",
                   static_cast<unsigned long long>(at));
    step.detail = where;
    ctx.mapped = true;
}

void CheckFlashMap(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    ctx.flash.emplace(ctx.plan->patchDir.c_str());
    if (ctx.plan->liveFlash) {
        MapLiveFlash(ctx, step);
    } else {
        MapImageFlash(ctx, step);
    }
    if (ctx.mapped) ctx.plan->fisDevice = ctx.view.fisDevice;
}

void CheckPatchDirAgain(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    step.detail = ctx.plan->patchDir;
}

/* Before the flash phase: a run that will stage the payload must have a
 * volume that can take it. */
void CheckStagingTarget(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    const std::string &volume = ctx.in.volume;
    step.detail = volume;
    if (!ctx.plan->liveFlash) {
        NotChecked(step, volume + " is the appliance's");
    } else if (UPDTCheckStagingTarget(volume.c_str()) != 0) {
        Fail(step, volume +
                       " cannot take the payload (missing, not a writable directory, or on the "
                       "root file system)");
    }
}

/* The run ends with 19 here only when the shell that runs the script
 * cannot be started; the script's own status is ignored. */
void CheckUbootScript(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    ctx.plan->ubootScript = Exists(ctx.plan->patchDir + "/" + kUbootScript);
    if (!ctx.plan->ubootScript) {
        step.detail = "the patch has none";
    } else if (ctx.plan->liveFlash && access(kShell, X_OK) != 0) {
        Fail(step, std::string(kShell) + ", which runs uboot_do_upd.sh, cannot be started");
        step.change = std::string("the appliance needs its ") + kShell;
    } else {
        NotChecked(step,
                   std::string("uboot_do_upd.sh runs under ") + kShell +
                       " (its exit status is ignored); what it does to the boot loader shows in "
                       "the run only");
    }
}

/* ---- the flash plan ---------------------------------------------------------- */

/* The steps that need what an earlier one found. */
bool Reached(UPDT_PLAN_STEP &step, bool ready, const char *earlier) {
    if (!ready) NotChecked(step, std::string("needs the ") + earlier);
    return ready;
}

void ListLiveFlash(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    UPDT_FLASH_RUN &flash = *ctx.flash;
    FlashView &view = ctx.view;
    int rc = flash.UPDTReadPartitionList();
    if (rc != 0) {
        if (rc == UPDT_FLASH_LIST_NO_MEMORY) step.result = kResultNoMemoryOrVerify;
        Fail(step, "the FIS directory on " + view.fisDevice + " cannot be read");
        return;
    }
    view.entries.assign(flash.Entries(), flash.Entries() + flash.EntryCount());
    if (flash.UPDTGetEraseBlockSize(&view.eraseBlock) < 0) view.eraseBlock = 0;
    for (const VORL_FIS_ENTRY &e : view.entries) {
        uint64_t size = 0;
        char name[sizeof(e.name) + 1] = "";
        memcpy(name, e.name, sizeof(e.name));
        const char *device = flash.SzUPDTGetDeviceByName(name);
        struct mtd_info_user info {};
        if (device != nullptr && VORLMTDGetDeviceInfo(device, &info, sizeof(info)) == 0) {
            size = info.size;
        }
        if (device != nullptr) view.backupBytes[name] = size;
    }
    ctx.listed = true;
}

void ListImageFlash(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    FlashView &view = ctx.view;
    if (ReadFis(view.fisDevice.c_str(), &view.entries) < 0) {
        Fail(step, "the FIS directory cannot be read");
        return;
    }
    view.eraseBlock = ctx.in.eraseSize;
    for (const VORL_FIS_ENTRY &e : view.entries) {
        bool mapped = false;
        for (int i = 0; i < ctx.rows; ++i) {
            mapped = mapped || strncmp(e.name, ctx.table[i].partName, sizeof(e.name)) == 0;
        }
        if (mapped) view.backupBytes[PartName(e)] = e.size;
    }
    ctx.listed = true;
}

void CheckPartitionList(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (!Reached(step, ctx.mapped, "flash map")) return;
    if (ctx.plan->liveFlash) {
        ListLiveFlash(ctx, step);
    } else {
        ListImageFlash(ctx, step);
    }
    if (!ctx.listed) return;
    step.detail = std::to_string(ctx.view.entries.size()) + " entries";
    ctx.plan->entries = ctx.view.entries;
}

/* A backup kept from an interrupted flash write: the upgrade checks its
 * copies against its mark, plans from the FIS directory saved there and
 * saves nothing. */
void CheckKeptBackup(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (!Reached(step, ctx.listed, "partition list")) return;
    UPDT_PLAN *plan = ctx.plan;
    if (!UPDTFlashWriteMarked(plan->patchDir.c_str())) {
        step.detail = "no b@ckup of an interrupted flash write";
        return;
    }
    PVORL_FIS_ENTRY kept = nullptr;
    int keptCount = 0;
    if (UPDTReadKeptPartitionList(plan->patchDir.c_str(), &kept, &keptCount) != 0) {
        Fail(step, ctx.backupDir +
                       " is marked as the only copy of an interrupted flash write, but its FIS "
                       "directory cannot be read");
        ctx.listed = false;
        return;
    }
    ctx.view.entries.assign(kept, kept + keptCount);
    free(kept);
    /* The copies the run checks against the mark: those of the mapped
     * partitions of the kept FIS directory. */
    std::vector<UPDT_BACKUP_COPY> copies;
    for (const VORL_FIS_ENTRY &e : ctx.view.entries) {
        if (ctx.view.backupBytes.count(PartName(e))) copies.push_back({"mtd_" + PartName(e)});
    }
    if (UPDTCheckBackupMark(ctx.backupDir.c_str(), copies) != 0) {
        Fail(step, ctx.backupDir +
                       " is marked as the only copy of an interrupted flash write, but its "
                       "copies do not match the mark: the run refuses it");
        ctx.listed = false;
        return;
    }
    plan->keptBackup = true;
    plan->entries = ctx.view.entries;
    step.detail = ctx.backupDir +
                  " of an interrupted flash write is kept; the plan starts from its FIS "
                  "directory";
}

uint64_t BlocksOf(uint64_t bytes, uint32_t eraseBlock) {
    return (bytes + eraseBlock - 1) / eraseBlock;
}

/* Why the flash plan refuses: the erase blocks of the images to write
 * against the flash's, else the line the plan logged. */
void ExplainFlashPlan(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    const uint32_t block = ctx.view.eraseBlock;
    uint64_t needed = 0;
    for (int i = 0; i < ctx.rows; ++i) {
        if (ctx.table[i].fNeedUpdate) needed += BlocksOf(ctx.table[i].datalen, block);
    }
    const uint64_t flash = ctx.plan->flashSize / block;
    if (ctx.plan->flashSize != 0 && needed > flash) {
        Fail(step, "the images to write take " + Blocks(needed, block) + ", the flash holds " +
                       Blocks(flash, block));
        step.change = "make the images to write " + Blocks(needed - flash, block) + " smaller";
        return;
    }
    Fail(step, Logged(ctx, "the flash plan fails: the FIS directory is not one to plan from"));
}

void CheckFlashPlan(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (!Reached(step, ctx.listed, "partition list")) return;
    UPDT_PLAN *plan = ctx.plan;
    FlashView &view = ctx.view;
    plan->eraseBlock = view.eraseBlock;
    if (view.eraseBlock == 0) {
        Fail(step, "the erase block size of the FIS directory's device cannot be read");
        return;
    }
    std::string boot = ctx.scratch->File("imgbuff");
    UPDT_IMAGE_SOURCE source{plan->patchDir.c_str(), view.bootDevice.c_str(), boot.c_str()};
    int count = static_cast<int>(view.entries.size());
    const bool planned =
        count > 0 && UPDTPlanPatchInfo(ctx.table, ctx.rows, view.entries.data(), count,
                                       view.eraseBlock, UPDTProbePatchImage, &source) == 0;
    const VORL_FIS_ENTRY *bootEntry = Named(view.entries, kBootLoaderPart);
    const VORL_FIS_ENTRY *fisEntry = Named(view.entries, kFisDirectoryPart);
    if (bootEntry != nullptr && fisEntry != nullptr) {
        plan->flashSize = fisEntry->flash_base + fisEntry->size - bootEntry->flash_base;
    }
    if (!planned) {
        ExplainFlashPlan(ctx, step);
        return;
    }
    for (int i = 0; i < ctx.rows; ++i) {
        plan->resizeNeeded = plan->resizeNeeded || ctx.table[i].balance < 0;
    }
    plan->flashPlanned = true;
    ctx.planned = true;
}

/* The images to write against the patch's checksum list, as the upgrade
 * checks them after its plan, before the backup. */
void CheckImageChecksums(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (!Reached(step, ctx.planned, "flash plan")) return;
    if (ctx.flash->UsePlan(ctx.table, ctx.rows, ctx.view.eraseBlock) == 0 &&
        UPDTCheckPlannedImages(*ctx.flash) == 0) {
        return;
    }
    Fail(step, Logged(ctx, "an image to write does not pass checksum.vorl"));
    for (int i = 0; i < ctx.rows; ++i) {
        const PATCH_INFO &rec = ctx.table[i];
        VORL_CKSUM_FILE state{};
        if (!rec.fNeedUpdate ||
            cksum_check_file(ctx.plan->patchDir.c_str(), rec.fileName, &state) == 0) {
            continue;
        }
        if (state.listed && state.summed) {
            step.detail += std::string(" (") + rec.fileName + ": listed crc " +
                           std::to_string(state.listedCrc) + " of " + Size(state.listedBytes) +
                           ", the image's crc " + std::to_string(state.crc) + " of " +
                           Size(state.bytes) + ")";
        } else if (!state.listed) {
            step.detail += std::string(" (") + rec.fileName + " has no line that can be read)";
        }
        break;
    }
}

/* What the backup copies: every partition of the map, whole, or of a kept
 * backup those it has no copy of. */
void CheckBackup(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (!Reached(step, ctx.planned, "flash plan")) return;
    UPDT_PLAN *plan = ctx.plan;
    for (const VORL_FIS_ENTRY &e : ctx.view.entries) {
        auto size = ctx.view.backupBytes.find(PartName(e));
        if (size == ctx.view.backupBytes.end()) continue;
        if (plan->keptBackup) continue; /* the kept backup is taken as it is */
        plan->bytesBackedUp += size->second;
    }
    bool ok = false;
    /* A backup of this run's own replaces what b@ckup held. */
    plan->backupRoom =
        FreeBytes(plan->patchDir, &ok) + (plan->keptBackup ? 0 : TreeBytes(ctx.backupDir));
    step.detail = plan->keptBackup
                      ? "the kept " + ctx.backupDir + " is the backup, nothing is saved"
                      : Size(plan->bytesBackedUp) + " into " + ctx.backupDir;
    if (ok && plan->bytesBackedUp > plan->backupRoom) {
        Fail(step, step.detail + ", " + Size(plan->backupRoom) + " free");
    }
}

/* Why the write refuses its plan, in the patch's terms: an empty image, an
 * image over a partition that is never resized, more erase blocks to grow
 * by than the partitions that lend have to spare; else the line the write
 * logged. */
void ExplainWrite(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    const uint32_t block = ctx.view.eraseBlock;
    uint64_t grow = 0;
    uint64_t spare = 0;
    for (int i = 0; i < ctx.rows; ++i) {
        const PATCH_INFO &rec = ctx.table[i];
        const UPDT_IMAGE *row = UPDTImageByPartition(rec.partName);
        const bool fixed = row != nullptr && row->fixed;
        if (rec.fNeedUpdate && rec.datalen == 0 &&
            Exists(ctx.plan->patchDir + "/" + rec.fileName)) {
            Fail(step, std::string("image ") + rec.fileName + " for partition " + rec.partName +
                           " is empty");
            step.change = std::string("put ") + rec.fileName +
                          " with its content in the patch, or leave it out";
            return;
        }
        struct stat st;
        const std::string image = ctx.plan->patchDir + "/" + rec.fileName;
        if (rec.fNeedUpdate && stat(image.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            Fail(step, Logged(ctx, std::string("image ") + rec.fileName + " for partition " +
                                       rec.partName + " is no regular file"));
            step.change = std::string("put ") + rec.fileName + " in the patch as a regular file";
            return;
        }
        if (rec.fNeedUpdate && fixed && rec.datalen > rec.size) {
            Fail(step, std::string("image ") + rec.fileName + " is " + Size(rec.datalen) +
                           ", partition " + rec.partName + " holds " + Size(rec.size) +
                           " and is never resized");
            step.change = std::string("make ") + rec.fileName + " " + Size(rec.datalen - rec.size) +
                          " smaller (at most " + Size(rec.size) + ")";
            return;
        }
        if (rec.balance < 0) grow += static_cast<uint64_t>(-static_cast<int64_t>(rec.balance));
        if (rec.balance > 0 && (row == nullptr || row->lends)) spare += rec.balance;
    }
    if (grow > spare) {
        Fail(step, "the partitions to grow need " + Blocks(grow, block) +
                       " more, those that lend have " + Blocks(spare, block) + " to spare");
        step.change = "make the images " + Blocks(grow - spare, block) + " smaller";
        return;
    }
    Fail(step, Logged(ctx, "the write refuses the plan before its first erase"));
}

/* What the write refuses it refuses before the backup, with the write's
 * own result and nothing erased: its own steps before its first erase, on a
 * copy of the plan. */
void CheckWriteCheck(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (!Reached(step, ctx.planned, "flash plan")) return;
    UPDT_PLAN *plan = ctx.plan;
    const FlashView &view = ctx.view;
    PATCH_INFO write[kPatchInfoMax];
    memcpy(write, ctx.table, sizeof(write));
    bool prepared = ctx.flash->UsePlan(ctx.table, ctx.rows, view.eraseBlock) == 0 &&
                    ctx.flash->UPDTPrepareWrite(write, ctx.rows) == 0;
    if (!prepared) ExplainWrite(ctx, step);
    for (int i = 0; i < ctx.rows; ++i) {
        const PATCH_INFO &rec = prepared ? write[i] : ctx.table[i];
        UPDT_PLAN_PART part;
        part.rec = rec;
        const VORL_FIS_ENTRY *old = Named(view.entries, rec.partName);
        if (old != nullptr) {
            part.oldStart = old->flash_base;
            part.oldSize = old->size;
            part.oldDataLength = old->data_length;
        }
        part.imagePresent = Exists(plan->patchDir + "/" + rec.fileName);
        part.moved = rec.start != part.oldStart;
        part.resized = rec.size != part.oldSize;
        if (rec.fNeedUpdate) {
            part.blocksErased = rec.size / view.eraseBlock;
            part.blocksWritten = (rec.datalen + view.eraseBlock - 1) / view.eraseBlock;
            plan->partitionsWritten++;
            plan->blocksErased += part.blocksErased;
            plan->blocksWritten += part.blocksWritten;
            plan->bytesWritten += rec.datalen;
        }
        plan->partitionsMoved += part.moved ? 1 : 0;
        plan->partitionsResized += part.resized ? 1 : 0;
        /* A failed write is rolled back over every record it was to write. */
        if (write[i].fNeedUpdate) plan->partitionsRestored++;
        plan->parts.push_back(part);
    }
}

/* ---- payload staging -------------------------------------------------------------- */

void CheckChecksums(UPDT_PLAN *plan) {
    PATCH_INFO table[kPatchInfoMax];
    int rows = UPDTLoadFlashTable(table, kPatchInfoMax);
    for (int i = 0; i < rows; ++i) {
        UPDT_PLAN_CKSUM c;
        c.file = table[i].fileName;
        c.present = Exists(plan->patchDir + "/" + c.file);
        if (c.present)
            c.verdict = cksum_check_file(plan->patchDir.c_str(), c.file.c_str(), &c.state);
        plan->checksums.push_back(c);
    }
}

void CheckPayload(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    const UPDT_PLAN_INPUT &in = ctx.in;
    UPDT_PLAN *plan = ctx.plan;
    plan->stagingRuns = true;
    UPDT_STAGE_NAME names[kStageNameCount];
    int n = UPDTStagingNames(in.decompress, names, kStageNameCount);
    struct stat vol;
    /* On a build host the volume is the appliance's: the names and their
     * sizes are all there is to say. */
    plan->volumeChecked = plan->liveFlash;
    plan->volumeFound =
        plan->volumeChecked && stat(in.volume.c_str(), &vol) == 0 && S_ISDIR(vol.st_mode);
    bool ok = false;
    uint64_t free = plan->volumeFound ? FreeBytes(in.volume, &ok) : 0;
    bool missingRequired = false;
    for (int i = 0; i < n; ++i) {
        UPDT_PLAN_STAGE_NAME s;
        s.name = names[i];
        std::string src = plan->patchDir + "/" + s.name.source;
        struct stat st;
        s.present = lstat(src.c_str(), &st) == 0;
        if (!s.present) {
            missingRequired = missingRequired || s.name.required;
            plan->staging.push_back(s);
            continue;
        }
        s.sameFileSystem = plan->volumeFound && st.st_dev == vol.st_dev;
        if (!plan->volumeChecked) s.bytes = static_cast<int64_t>(TreeBytes(src));
        if (s.name.extracted) {
            s.bytes = XzUncompressedBytes(src);
        } else if (plan->volumeChecked) {
            s.bytes = s.sameFileSystem ? 0 : static_cast<int64_t>(TreeBytes(src));
        }
        /* What an earlier run left under the name goes first. */
        std::string dst = in.volume + "/" + s.name.target;
        free += plan->volumeFound ? TreeBytes(dst) : 0;
        if (s.bytes > 0) plan->stagingRoom += s.bytes;
        plan->staging.push_back(s);
    }
    plan->volumeFree = free;
    if (!plan->volumeChecked) {
        if (missingRequired) {
            Fail(step, "hda1.tgz is not in the patch");
        } else {
            step.state = UPDT_PLAN_STEP::NotChecked;
            step.detail =
                Size(static_cast<uint64_t>(plan->stagingRoom)) + " on the appliance's " + in.volume;
        }
    } else if (!plan->volumeFound) {
        Fail(step, "volume " + in.volume + " is not a directory");
    } else if (missingRequired) {
        Fail(step, "hda1.tgz is not in the patch");
    } else if (ok && static_cast<uint64_t>(plan->stagingRoom) > free) {
        Fail(step, "staging needs " + Size(static_cast<uint64_t>(plan->stagingRoom)) + " on " +
                       in.volume + ", " + Size(free) + " free");
    } else {
        step.detail = Size(static_cast<uint64_t>(plan->stagingRoom)) + " on " + in.volume;
    }
}

/* The System-Migration copy fails the run (61) only on a dual-head model;
 * the copy itself is the run's. */
void CheckMigration(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    if (ConfigYes(ctx.in.systemInfo, "usbnode")) {
        step.detail = "usbnode: no System-Migration copy";
    } else if (!ConfigYes(ctx.in.systemInfo, "support_dual_head")) {
        step.detail =
            "the System-Migration copy is made by the run; a failed copy does not end the run "
            "on this model (no support_dual_head)";
    } else {
        NotChecked(step,
                   "the System-Migration copy is made by the run only; on this dual-head model "
                   "a failed copy ends the run with 61");
    }
}

void CheckSasFwTool(PlanContext &ctx, UPDT_PLAN_STEP &step) {
    step.detail = Exists(ctx.plan->patchDir + "/" + kSasFwTool)
                      ? std::string(kSasFwTool) + " goes to " + ctx.in.volume
                      : "the patch has none";
}

/* A step that cannot fail, with nothing to find out before the run. */
void Passes(PlanContext &, UPDT_PLAN_STEP &) {}

using PlanCheckFn = void (*)(PlanContext &, UPDT_PLAN_STEP &);

/* For each row of kUpgradeSteps, in the table's order: its read-only check,
 * or why only the run can know. */
struct PlanCheck {
    UPDT_STEP_ID id;
    PlanCheckFn check;
    const char *notChecked;
};

constexpr char kOwnDirectory[] = "the directory the upgrade is started in is its own";
constexpr char kBootPartition[] =
    "the boot partition is mounted, backed up, installed and verified by the run only";

constexpr PlanCheck kPlanChecks[] = {
    {kStepCwdRecord, nullptr, kOwnDirectory},
    {kStepPatchDir, CheckPatchDir, nullptr},
    {kStepSmallUpdateIdentity, CheckSmallUpdateIdentity, nullptr},
    {kStepAnalysis, CheckAnalysis, nullptr},
    {kStepManutil, CheckManutil, nullptr},
    {kStepFlashStart, CheckFlashStart, nullptr},
    {kStepFlashMap, CheckFlashMap, nullptr},
    {kStepCwdRecordAgain, nullptr, kOwnDirectory},
    {kStepPatchDirAgain, CheckPatchDirAgain, nullptr},
    {kStepKernelBuffer, nullptr,
     "the kernel's flash buffer is reserved, and at the end released, by the run only (result "
     "23 when either fails)"},
    {kStepStagingTarget, CheckStagingTarget, nullptr},
    {kStepUbootScript, CheckUbootScript, nullptr},
    {kStepBootMount, nullptr, kBootPartition},
    {kStepBootInit, nullptr, kBootPartition},
    {kStepBootBackup, nullptr, kBootPartition},
    {kStepBootInstall, nullptr, kBootPartition},
    {kStepBootVerify, nullptr, kBootPartition},
    {kStepBootDone, Passes, nullptr},
    {kStepPartitionList, CheckPartitionList, nullptr},
    {kStepKeptBackup, CheckKeptBackup, nullptr},
    {kStepFlashPlan, CheckFlashPlan, nullptr},
    {kStepImageChecksums, CheckImageChecksums, nullptr},
    {kStepWriteCheck, CheckWriteCheck, nullptr},
    {kStepBackup, CheckBackup, nullptr},
    {kStepFlashWrite, nullptr,
     "faults of the flash during the erase, the write and the verification show in the run "
     "only"},
    {kStepFlashDone, Passes, nullptr},
    {kStepPayloadStart, Passes, nullptr},
    {kStepMigration, CheckMigration, nullptr},
    {kStepPayload, CheckPayload, nullptr},
    {kStepSasFwTool, CheckSasFwTool, nullptr},
    {kStepPayloadDone, Passes, nullptr},
    {kStepDatabaseDump, Passes, nullptr},
};

constexpr bool EveryStepHasItsCheck() {
    if (std::size(kPlanChecks) != std::size(kUpgradeSteps)) return false;
    for (size_t i = 0; i < std::size(kPlanChecks); ++i) {
        const PlanCheck &c = kPlanChecks[i];
        if (c.id != kUpgradeSteps[i].id) return false;
        /* A check, or the reason there is none: one of them, never both. */
        if ((c.check == nullptr) == (c.notChecked == nullptr)) return false;
    }
    return true;
}
static_assert(EveryStepHasItsCheck(),
              "each step of the table has its check or says why it is not checked, in order");

std::string SkipReason(const UPDT_STEP &row, unsigned when) {
    unsigned bits = row.skipIf & when;
    if ((bits & kWhenGroupOnly) != 0) return "skipped: a group update";
    if ((bits & kWhenGroup) != 0) return "skipped: a group update (-g)";
    if ((bits & kWhenSmallWithoutMigration) != 0) return "skipped: a small update without -i";
    if ((bits & kWhenSmall) != 0) return "skipped: a small update (-r)";
    return "skipped";
}

/* The walk of the table, as the upgrade makes it: the steps this run
 * reaches, each checked or said to be unchecked. */
void WalkSteps(PlanContext &ctx) {
    for (size_t i = 0; i < std::size(kUpgradeSteps); ++i) {
        const UPDT_STEP &row = kUpgradeSteps[i];
        if (!UPDTStepPresent(row, ctx.when)) continue;
        UPDT_PLAN_STEP &step = AddStep(ctx.plan, row);
        step.beforeErase = row.beforeFirstErase || ctx.plan->flashSkipped;
        if (UPDTStepSkipped(row, ctx.when)) {
            step.state = UPDT_PLAN_STEP::Skipped;
            step.detail = SkipReason(row, ctx.when);
        } else if (kPlanChecks[i].check == nullptr) {
            NotChecked(step, kPlanChecks[i].notChecked);
        } else {
            if (ctx.log != nullptr) ctx.log->Clear();
            kPlanChecks[i].check(ctx, step);
        }
    }
}

}  // namespace

int UPDTMakePlan(const UPDT_PLAN_INPUT &in, UPDT_PLAN *plan) {
    *plan = UPDT_PLAN{};
    plan->steps.reserve(kStepsMax); /* steps are filled in through references */
    plan->liveFlash = in.flashImage.empty();
    plan->smallUpdate = in.smallUpdate;
    plan->volume = in.volume;
    plan->patchDir = in.patchDir;
    Scratch scratch;
    if (!scratch.Make()) {
        plan->error = std::string("cannot make a scratch directory: ") + strerror(errno);
        return -1;
    }

    /* The upgrade service runs the patch's own updater: it must be a
     * program of the target machine. */
    UPDT_PLAN_STEP &program = AddStep(plan, "patch-program", '-', kPlanExitCannotRun);
    {
        struct utsname un;
        std::string machine = in.machine;
        if (machine.empty()) machine = plan->liveFlash && uname(&un) == 0 ? un.machine : "aarch64";
        /* Paths are joined to it: "/" gives "//lib/...", which is /lib/.... */
        const std::string sysroot = !in.sysroot.empty() ? in.sysroot : plan->liveFlash ? "/" : "";
        std::string why;
        char real[PATH_MAX];
        std::string dir = realpath(in.patchDir.c_str(), real) != nullptr ? real : in.patchDir;
        if (UPDTCheckPatchProgram(dir + "/updater", machine, sysroot, &why) != 0) {
            Fail(program, why);
        } else {
            program.detail = "an executable for " + machine +
                             (sysroot.empty() ? " (its libraries not looked up)"
                                              : ", its libraries all in " + sysroot);
        }
    }

    /* Taken by the mode before the sequence starts. */
    UPDT_PLAN_STEP &lock = AddStep(plan, "run-lock", 'A', kResultRunLocked);
    lock.detail = kRunLockFile;
    if (!plan->liveFlash) {
        NotChecked(lock, std::string(kRunLockFile) + " is the appliance's");
    } else if (pid_t holder = 0; UPDTRunLockHeld(kRunLockFile, &holder) == 1) {
        Fail(lock, std::string(kRunLockFile) + " held by process " + std::to_string(holder) +
                       ": the run is refused");
    }

    /* The installer environment is a live appliance's; a build host plans
     * for a running system. */
    UPDTSystemFactsRead(UPDT_SYSTEM_FACTS_SOURCE{in.systemVersion.c_str(), in.systemInfo.c_str(),
                                                 plan->liveFlash ? kInitrd : nullptr},
                        &plan->facts);

    /* The answer the upgrade service gets from updater -p first, for the
     * updater of the patch directory. */
    plan->eligibilityChecked = plan->liveFlash;
    if (plan->eligibilityChecked) {
        char real[PATH_MAX];
        std::string dir = realpath(in.patchDir.c_str(), real) != nullptr ? real : in.patchDir;
        (void)UPDTEligibilityAnswer((dir + "/updater").c_str(), in.language.c_str(), true,
                                    &plan->eligibility);
    }

    /* The hooks the service runs before and after it, from the tables the
     * patch's updater shares with this tool. */
    plan->hookBuild = UPDTHookBuildNumber(plan->facts);
    for (int type : {kUpdtHookTypePre, kUpdtHookTypePost}) {
        UpdtHookRowView rows[kHookRowsMax];
        int n = UPDTHookRows(type, plan->hookBuild, rows, kHookRowsMax);
        for (int i = 0; i < n; ++i) {
            UPDT_PLAN_HOOK h;
            h.type = type == kUpdtHookTypePre ? "pre" : "post";
            h.row = rows[i].row;
            h.action = rows[i].name;
            h.version = rows[i].version;
            h.hard = rows[i].kind == kUpdtHookHard;
            h.runs = rows[i].runs;
            plan->hooks.push_back(h);
        }
    }

    LogCapture log;
    PlanContext ctx{in, plan, &scratch};
    ctx.log = &log;
    ctx.when = UPDTStepWhen(in.groupUpdate, in.smallUpdate, in.smallUpdateMigration, false,
                            plan->facts.emmcBoot);
    ctx.rows = UPDTLoadFlashTable(ctx.table, kPatchInfoMax);
    WalkSteps(ctx);
    CheckChecksums(plan);

    plan->result = 0;
    for (size_t i = 0; i < plan->steps.size(); ++i) {
        if (plan->steps[i].state == UPDT_PLAN_STEP::Fail) {
            plan->result = plan->steps[i].result;
            plan->failedStep = static_cast<int>(i);
            break;
        }
    }
    return 0;
}
