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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string_view>

#include "updater_run_lock.h"
#include "updater_paths.h"
#include "updater_platform.h"
#include "updater_result.h"
#include "updater_upgrade_payload.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr char kInitrd[] = "/initrd";
constexpr char kBootLoaderDevice[] = "/dev/mtd0";
constexpr char kXzPath[] = "/usr/bin/xz";
constexpr int kStageRowsMax = 8;
constexpr size_t kStepsMax = 32;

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

void Fail(UPDT_PLAN_STEP &step, const std::string &detail) {
    step.state = UPDT_PLAN_STEP::Fail;
    step.detail = detail;
}

/* The checks the upgrade makes between its analysis (with the device map)
 * and its flash phase. */
void CheckBeforeFlashPhase(const UPDT_PLAN_INPUT &in, UPDT_PLAN *plan) {
    if (in.groupUpdate || in.smallUpdate) return; /* they stage nothing */
    UPDT_PLAN_STEP &step = AddStep(plan, "staging-target", 'A', kResultPayload);
    step.detail = in.volume;
    if (!plan->liveFlash) {
        step.state = UPDT_PLAN_STEP::NotChecked;
        step.detail += " is the appliance's";
    } else if (UPDTCheckStagingTarget(in.volume.c_str()) != 0) {
        Fail(step, in.volume +
                       " cannot take the payload (missing, not a writable directory, or "
                       "on the root file system)");
    }
}

/* The first steps of the flash phase that the plan cannot make. */
void NoteFlashPhaseStart(UPDT_PLAN *plan) {
    if (!plan->emmcBoot) return;
    UPDT_PLAN_STEP &step = AddStep(plan, "emmc-boot", 'P', kResultEmmcInstall);
    step.state = UPDT_PLAN_STEP::NotChecked;
    step.detail =
        "the boot partition's images are backed up, installed and verified first "
        "(results 15, 16, 19, 21)";
}

/* Whether another run holds the run lock now, seen in /proc/locks without
 * taking it (taking it, even shared, could turn a run away). */
bool RunLockHeld(const char *path, std::string *holder) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        *holder = "is not a regular file";
        return true;
    }
    vlibc::UniqueFile locks{VLIBCFileOpenText("/proc/locks", VLIBC_TEXT_FILE_MAX)};
    if (!locks) return false;
    char line[256];
    while (fgets(line, sizeof(line), locks.get()) != nullptr) {
        /* "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF" */
        char kind[16] = "", mode[16] = "", access[16] = "";
        unsigned long pid = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (sscanf(line, "%*d: %15s %15s %15s %lu %x:%x:%lu", kind, mode, access, &pid, &major,
                   &minor, &inode) != 7) {
            continue;
        }
        if (strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && major == major(st.st_dev) &&
            minor == minor(st.st_dev)) {
            *holder = "held by process " + std::to_string(pid);
            return true;
        }
    }
    return false;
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

/* The live flash: the device map, the partition list, the erase block size
 * and the partition sizes, as the upgrade reads them. */
void ReadLiveFlash(const UPDT_PLAN_INPUT &in, UPDT_PLAN *plan, FlashView *view,
                   UPDT_FLASH_RUN &flash) {
    UPDT_PLAN_STEP &map = AddStep(plan, "flash-map", 'A', kResultFlashMap);
    if (flash.UPDTUpdateMtdMap() < 0) {
        Fail(map,
             "the MTD partitions RedBoot, zImage, rd.gz, vendor and FIS directory are not "
             "all there");
        return;
    }
    view->fisDevice = flash.szDevMtdPartition;
    view->bootDevice = kBootLoaderDevice;
    map.detail = "FIS directory on " + view->fisDevice;
    CheckBeforeFlashPhase(in, plan);
    NoteFlashPhaseStart(plan);

    UPDT_PLAN_STEP &list = AddStep(plan, "partition-list", 'P', kResultPartitionList);
    int rc = flash.UPDTReadPartitionList();
    if (rc != 0) {
        if (rc == UPDT_FLASH_LIST_NO_MEMORY) list.result = kResultNoMemoryOrVerify;
        Fail(list, "the FIS directory on " + view->fisDevice + " cannot be read");
        return;
    }
    view->entries.assign(flash.list, flash.list + flash.listCount);
    list.detail = std::to_string(flash.listCount) + " entries";

    if (flash.UPDTGetEraseBlockSize(&view->eraseBlock) < 0) view->eraseBlock = 0;
    for (const VORL_FIS_ENTRY &e : view->entries) {
        uint64_t size = 0;
        char name[sizeof(e.name) + 1] = "";
        memcpy(name, e.name, sizeof(e.name));
        const char *device = flash.SzUPDTGetDeviceByName(name);
        char info[VORL_MTD_INFO_SIZE];
        if (device != nullptr && VORLMTDGetDeviceInfo(device, info, sizeof(info)) == 0) {
            uint32_t bytes = 0;
            memcpy(&bytes, info + 8, sizeof(bytes)); /* mtd_info_user.size */
            size = bytes;
        }
        if (device != nullptr) view->backupBytes[name] = size;
    }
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

/* The FIS slots at offset of image, up to the first 0xFF slot. */
std::vector<VORL_FIS_ENTRY> SlotsAt(const std::string &image, size_t offset) {
    std::vector<VORL_FIS_ENTRY> slots;
    for (size_t at = offset; at + sizeof(VORL_FIS_ENTRY) <= image.size();
         at += sizeof(VORL_FIS_ENTRY)) {
        if (static_cast<unsigned char>(image[at]) == 0xFF) break;
        VORL_FIS_ENTRY e;
        memcpy(&e, image.data() + at, sizeof(e));
        slots.push_back(e);
    }
    return slots;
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
        std::vector<VORL_FIS_ENTRY> slots = SlotsAt(image, at);
        const VORL_FIS_ENTRY *boot = Named(slots, kBootLoaderPart);
        const VORL_FIS_ENTRY *fis = Named(slots, kFisDirectoryPart);
        if (boot != nullptr && fis != nullptr && fis->flash_base >= boot->flash_base &&
            fis->flash_base - boot->flash_base == at) {
            return static_cast<int64_t>(at);
        }
    }
    return -1;
}

/* A flash image of the whole chip, starting at the boot loader's flash
 * base: the partitions are the windows its FIS directory names. */
void ReadImageFlash(const UPDT_PLAN_INPUT &in, Scratch *scratch, UPDT_PLAN *plan, FlashView *view) {
    UPDT_PLAN_STEP &map = AddStep(plan, "flash-map", 'A', kResultFlashMap);
    std::string image;
    if (!ReadWholeFile(in.flashImage, &image)) {
        Fail(map, "flash image " + in.flashImage + " cannot be read");
        return;
    }
    int64_t at = in.fisOffset >= 0 ? in.fisOffset : FindFisDirectory(image, in.eraseSize);
    if (at < 0 || static_cast<uint64_t>(at) >= image.size()) {
        Fail(map, "no FIS directory found in " + in.flashImage);
        return;
    }
    std::vector<VORL_FIS_ENTRY> slots = SlotsAt(image, static_cast<size_t>(at));
    const VORL_FIS_ENTRY *boot = Named(slots, kBootLoaderPart);
    const VORL_FIS_ENTRY *fis = Named(slots, kFisDirectoryPart);
    /* The upgrade maps these names to MTD partitions; in an image, each is
     * the window of its FIS entry. */
    PATCH_INFO table[kPatchInfoMax];
    int rows = UPDTLoadFlashTable(table, kPatchInfoMax);
    for (int i = 0; i < rows; ++i) {
        if (Named(slots, table[i].partName) == nullptr) {
            Fail(map, std::string("no FIS entry for partition ") + table[i].partName);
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
    view->fisDevice = scratch->File("fis");
    view->bootDevice = scratch->File("boot");
    if (!WriteWholeFile(view->fisDevice, window(*fis)) ||
        !WriteWholeFile(view->bootDevice, window(*boot))) {
        Fail(map, "no room for the scratch copies of the FIS directory and the boot loader");
        return;
    }
    char where[64];
    (void)snprintf(where, sizeof(where), "FIS directory at 0x%08llX of the image",
                   static_cast<unsigned long long>(at));
    map.detail = where;
    CheckBeforeFlashPhase(in, plan);
    NoteFlashPhaseStart(plan);

    UPDT_PLAN_STEP &list = AddStep(plan, "partition-list", 'P', kResultPartitionList);
    if (ReadFis(view->fisDevice.c_str(), &view->entries) < 0) {
        Fail(list, "the FIS directory cannot be read");
        return;
    }
    list.detail = std::to_string(view->entries.size()) + " entries";
    view->eraseBlock = in.eraseSize;
    for (const VORL_FIS_ENTRY &e : view->entries) {
        bool mapped = false;
        for (int i = 0; i < rows; ++i) {
            mapped = mapped || strncmp(e.name, table[i].partName, sizeof(e.name)) == 0;
        }
        if (mapped) view->backupBytes[PartName(e)] = e.size;
    }
}

/* ---- the flash plan ---------------------------------------------------------- */

void PlanFlash(const UPDT_PLAN_INPUT &in, Scratch *scratch, UPDT_PLAN *plan) {
    FlashView view;
    UPDT_FLASH_RUN flash(plan->patchDir.c_str());
    if (plan->liveFlash) {
        ReadLiveFlash(in, plan, &view, flash);
    } else {
        ReadImageFlash(in, scratch, plan, &view);
    }
    if (plan->steps.back().state == UPDT_PLAN_STEP::Fail) return;
    plan->fisDevice = view.fisDevice;

    /* A backup kept from an interrupted flash write: the upgrade checks its
     * copies against its mark, plans from the FIS directory saved there and
     * saves nothing. */
    std::string backupDir = plan->patchDir + "/" + kMtdBackupDir;
    if (!in.groupUpdate && UPDTFlashWriteMarked(plan->patchDir.c_str())) {
        UPDT_PLAN_STEP &keep = AddStep(plan, "kept-backup", 'P', kResultBackup);
        PVORL_FIS_ENTRY kept = nullptr;
        int keptCount = 0;
        if (UPDTReadKeptPartitionList(plan->patchDir.c_str(), &kept, &keptCount) != 0) {
            Fail(keep, backupDir +
                           " is marked as the only copy of an interrupted flash write, but "
                           "its FIS directory cannot be read");
            return;
        }
        view.entries.assign(kept, kept + keptCount);
        free(kept);
        /* The copies the run checks against the mark: those of the mapped
         * partitions of the kept FIS directory. */
        std::vector<UPDT_BACKUP_COPY> copies;
        for (const VORL_FIS_ENTRY &e : view.entries) {
            if (view.backupBytes.count(PartName(e))) copies.push_back({"mtd_" + PartName(e)});
        }
        if (UPDTCheckBackupMark(backupDir.c_str(), copies) != 0) {
            Fail(keep, backupDir +
                           " is marked as the only copy of an interrupted flash write, but its "
                           "copies do not match the mark: the run refuses it");
            return;
        }
        plan->keptBackup = true;
        keep.detail = backupDir +
                      " of an interrupted flash write is kept; the plan starts from its "
                      "FIS directory";
    }
    plan->fis = view.entries;

    UPDT_PLAN_STEP &step = AddStep(plan, "flash-plan", 'P', kResultPrepare);
    plan->eraseBlock = view.eraseBlock;
    if (view.eraseBlock == 0) {
        Fail(step, "the erase block size of the FIS directory's device cannot be read");
        return;
    }
    PATCH_INFO table[kPatchInfoMax];
    int rows = UPDTLoadFlashTable(table, kPatchInfoMax);
    std::string boot = scratch->File("imgbuff");
    UPDT_IMAGE_SOURCE source{plan->patchDir.c_str(), view.bootDevice.c_str(), boot.c_str()};
    int count = static_cast<int>(view.entries.size());
    if (count <= 0 || UPDTPlanPatchInfo(table, rows, view.entries.data(), count, view.eraseBlock,
                                        UPDTProbePatchImage, &source) < 0) {
        Fail(step,
             "the flash plan fails (see the log): the images do not fit the flash, or the "
             "FIS directory is not one to plan from");
        return;
    }
    const VORL_FIS_ENTRY *bootEntry = Named(view.entries, kBootLoaderPart);
    const VORL_FIS_ENTRY *fisEntry = Named(view.entries, kFisDirectoryPart);
    if (bootEntry != nullptr && fisEntry != nullptr) {
        plan->flashSize = fisEntry->flash_base + fisEntry->size - bootEntry->flash_base;
    }
    plan->flashPlanned = true;

    /* What the backup copies: every partition of the map, whole, or of a
     * kept backup those it has no copy of. */
    for (const VORL_FIS_ENTRY &e : view.entries) {
        auto size = view.backupBytes.find(PartName(e));
        if (size == view.backupBytes.end()) continue;
        if (plan->keptBackup) continue; /* the kept backup is taken as it is */
        plan->bytesBackedUp += size->second;
    }

    /* The write's own steps before its first erase, on a copy of the plan. */
    PATCH_INFO write[kPatchInfoMax];
    memcpy(write, table, sizeof(write));
    for (int i = 0; i < rows; ++i) plan->resizeNeeded = plan->resizeNeeded || table[i].balance < 0;

    /* The images to write against the patch's checksum list, as the
     * upgrade checks them after its plan, before the backup (result 19). */
    UPDT_PLAN_STEP &sums = AddStep(plan, "image-checksums", 'P', kResultPrepare);
    memcpy(flash.patchInfo, table, sizeof(flash.patchInfo));
    flash.patchInfoCount = rows;
    if (UPDTCheckPlannedImages(flash) != 0) {
        Fail(sums,
             "an image to write differs from its line of checksum.vorl, or the list has a "
             "line that cannot be read (see the log)");
    }

    /* What the write refuses it refuses before the backup, with the
     * write's own result and nothing erased. */
    UPDT_PLAN_STEP &prepare = AddStep(plan, "write-check", 'P', kResultFlashWrite);
    flash.eraseBlockSize = view.eraseBlock;
    bool prepared = flash.UPDTPrepareWrite(write, rows) == 0;
    if (!prepared) {
        Fail(prepare, plan->resizeNeeded
                          ? "the partitions cannot be resized for the images, or a partition "
                            "that must be rewritten has no image that fits (or it is empty)"
                          : "a partition that must be rewritten has no image that fits (or it is "
                            "empty)");
    }

    UPDT_PLAN_STEP &backup = AddStep(plan, "backup", 'P', kResultBackup);
    if (in.groupUpdate) {
        backup.state = UPDT_PLAN_STEP::Skipped;
        backup.detail = "a group update takes no backup";
        plan->bytesBackedUp = 0;
    } else {
        bool ok = false;
        /* A backup of this run's own replaces what b@ckup held. */
        plan->backupRoom =
            FreeBytes(plan->patchDir, &ok) + (plan->keptBackup ? 0 : TreeBytes(backupDir));
        backup.detail = plan->keptBackup
                            ? "the kept " + backupDir + " is the backup, nothing is saved"
                            : std::to_string(plan->bytesBackedUp) + " bytes into " + backupDir;
        if (ok && plan->bytesBackedUp > plan->backupRoom) {
            Fail(backup, backup.detail + ", " + std::to_string(plan->backupRoom) + " bytes free");
        }
    }

    for (int i = 0; i < rows; ++i) {
        const PATCH_INFO &rec = prepared ? write[i] : table[i];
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

/* ---- the checksum list ---------------------------------------------------------- */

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

/* ---- payload staging -------------------------------------------------------------- */

void PlanStaging(const UPDT_PLAN_INPUT &in, UPDT_PLAN *plan) {
    plan->volume = in.volume;
    UPDT_PLAN_STEP &step = AddStep(plan, "payload", 'C', kResultPayload);
    step.beforeErase = plan->flashSkipped;
    if (in.groupUpdate || in.smallUpdate) {
        step.state = UPDT_PLAN_STEP::Skipped;
        step.detail =
            in.groupUpdate ? "a group update stages nothing" : "a small update stages nothing";
        return;
    }
    plan->stagingRuns = true;
    UPDT_STAGE_NAME rows[kStageRowsMax];
    int n = UPDTStagingNames(in.decompress, rows, kStageRowsMax);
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
        UPDT_PLAN_STAGE s;
        s.source = rows[i].source;
        s.target = rows[i].target;
        s.required = rows[i].required;
        s.extracted = rows[i].extracted;
        std::string src = plan->patchDir + "/" + s.source;
        struct stat st;
        s.present = lstat(src.c_str(), &st) == 0;
        if (!s.present) {
            missingRequired = missingRequired || s.required;
            plan->staging.push_back(s);
            continue;
        }
        s.sameFileSystem = plan->volumeFound && st.st_dev == vol.st_dev;
        if (!plan->volumeChecked) s.bytes = static_cast<int64_t>(TreeBytes(src));
        if (s.extracted) {
            s.bytes = XzUncompressedBytes(src);
        } else if (plan->volumeChecked) {
            s.bytes = s.sameFileSystem ? 0 : static_cast<int64_t>(TreeBytes(src));
        }
        /* What an earlier run left under the name goes first. */
        std::string dst = in.volume + "/" + s.target;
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
                std::to_string(plan->stagingRoom) + " bytes on the appliance's " + in.volume;
        }
    } else if (!plan->volumeFound) {
        Fail(step, "volume " + in.volume + " is not a directory");
    } else if (missingRequired) {
        Fail(step, "hda1.tgz is not in the patch");
    } else if (ok && static_cast<uint64_t>(plan->stagingRoom) > free) {
        Fail(step, "staging needs " + std::to_string(plan->stagingRoom) + " bytes on " + in.volume +
                       ", " + std::to_string(free) + " free");
    } else {
        step.detail = std::to_string(plan->stagingRoom) + " bytes on " + in.volume;
    }
}

}  // namespace

int UPDTMakePlan(const UPDT_PLAN_INPUT &in, UPDT_PLAN *plan) {
    *plan = UPDT_PLAN{};
    plan->steps.reserve(kStepsMax); /* steps are filled in through references */
    plan->liveFlash = in.flashImage.empty();
    plan->smallUpdate = in.smallUpdate;
    Scratch scratch;
    if (!scratch.Make()) {
        plan->error = std::string("cannot make a scratch directory: ") + strerror(errno);
        return -1;
    }

    UPDT_PLAN_STEP &lock = AddStep(plan, "run-lock", 'A', kResultRunLocked);
    lock.detail = kRunLockFile;
    std::string holder;
    if (!plan->liveFlash) {
        lock.state = UPDT_PLAN_STEP::NotChecked;
        lock.detail += " is the appliance's";
    } else if (RunLockHeld(kRunLockFile, &holder)) {
        Fail(lock, std::string(kRunLockFile) + " " + holder + ": the run is refused");
    }

    UPDT_PLAN_STEP &dir = AddStep(plan, "patch-dir", 'A', kResultPatchDir);
    char real[PATH_MAX];
    struct stat st;
    if (realpath(in.patchDir.c_str(), real) == nullptr || stat(real, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        Fail(dir, "patch directory " + in.patchDir + " cannot be entered");
        plan->patchDir = in.patchDir;
    } else {
        plan->patchDir = real;
        dir.detail = plan->patchDir;
    }
    /* The installer environment is a live appliance's; a build host plans
     * for a running system. */
    plan->installer = plan->liveFlash && !Exists(kInitrd);
    plan->emmcBoot = ConfigYes(in.systemInfo, "support_emmc_boot");

    UPDT_PLAN_STEP &analysis = AddStep(plan, "analysis", 'A', 0);
    if (in.smallUpdate) {
        /* A small update checks only that the patch is this system's. */
        analysis.result = kResultUniqueDiffers;
        analysis.detail = "small update: the patch's unique against the system's";
        if (UPDTCheckSmallUpdateUnique(plan->patchDir.c_str(), in.systemVersion.c_str(),
                                       in.systemInfo.c_str(), "/") != 0) {
            Fail(analysis, "the patch is not built for this system's unique");
        }
    } else if (in.groupUpdate) {
        analysis.state = UPDT_PLAN_STEP::Skipped;
        analysis.detail = "a group update skips the analysis";
    } else {
        const UPDT_ANALYSIS_INPUT ain{plan->patchDir.c_str(), in.systemVersion.c_str(),
                                      in.systemInfo.c_str(),  "/",
                                      plan->installer,        plan->liveFlash};
        plan->analysisRun = true;
        int status = UPDTAnalyzePatch(&ain, &plan->analysis);
        if (!plan->liveFlash) analysis.detail = "space checks left out on a build host";
        if (status != 0) {
            analysis.result = status;
            Fail(analysis, plan->analysis.message[0] != '\0' ? plan->analysis.message
                                                             : "the analysis refuses the patch");
        }
    }
    if (plan->installer && !in.groupUpdate && !in.smallUpdate) {
        /* The installed root is mounted for this one: not a thing to do
         * from here. */
        UPDT_PLAN_STEP &root = AddStep(plan, "installed-root", 'A', kResultRootMount);
        root.state = UPDT_PLAN_STEP::NotChecked;
        root.detail = "the installer environment checks the installed root at /tmpRoot";
    }
    plan->manutil = Exists(plan->patchDir + "/" + kManutil);
    plan->ubootScript = Exists(plan->patchDir + "/" + kUbootScript);
    CheckChecksums(plan);

    plan->flashSkipped = Exists(plan->patchDir + "/" + kNoFlashUpdate);
    if (plan->flashSkipped) {
        CheckBeforeFlashPhase(in, plan);
    } else {
        PlanFlash(in, &scratch, plan);
    }
    PlanStaging(in, plan);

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
