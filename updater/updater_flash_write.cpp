/*
 * updater_flash_write.cpp - backup of the flash partitions, erase/write/
 * verify of the planned images with bounded retries, and the rollback from
 * the backup.
 */
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "updater_flash.h"
#include "updater_flash_internal.h"
#include "updater_progress.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

using updt_flash::Format;
using updt_flash::kCmdSize;

constexpr char kDd[] = "/bin/dd";
constexpr char kBackupBs[] = "bs=16384";
constexpr char kRestoreBs[] = "bs=131072";

/* The FIS entry request for a record: the name cut to 15 characters. */
VORL_FIS_ENTRY_REQ EntryRequest(const char *name, uint32_t base, uint32_t size, uint32_t length) {
    VORL_FIS_ENTRY_REQ req{};
    vlibc::CopyString(req.name, sizeof(req.name), name);
    req.flash_base = base;
    req.size = size;
    req.data_length = length;
    return req;
}

/* <patch dir>/b@ckup/mtd_<name>; -1 for a name that is not one plain path
 * component (the name comes from the flash, not from us). */
int BackupPath(const char *fn, char *buf, size_t size, const char *patchDir, const char *name) {
    if (!updt_flash::SafeComponent(name)) {
        VLOG_AS_FN_ERR(fn, "refuse partition name [%s] as a backup file name", name);
        return -1;
    }
    return Format(buf, size, "%s/%s/mtd_%s", patchDir, kMtdBackupDir, name);
}

/* 0 when file and device hold the same bytes, to the end of both; 1 when
 * they differ (logged unless quiet), -1 when either cannot be read. */
int SameContent(const char *fn, const char *file, const char *device, bool quiet = false) {
    vlibc::UniqueFd a{open(file, O_RDONLY | O_CLOEXEC)};
    vlibc::UniqueFd b{open(device, O_RDONLY | O_CLOEXEC)};
    if (!a || !b) {
        int e = errno;
        VLOG_AS_FN_ERR(fn, "open [%s] error: (%d) %s.", !a ? file : device, e, strerror(e));
        return -1;
    }
    constexpr size_t kChunk = 65536;
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> x{
        static_cast<unsigned char *>(malloc(kChunk))};
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> y{
        static_cast<unsigned char *>(malloc(kChunk))};
    if (!x || !y) {
        VLOG_AS_FN_ERR(fn, "malloc [%zu] fail", kChunk);
        return -1;
    }
    uint64_t offset = 0;
    for (;;) {
        ssize_t n = vlibc::ReadFull(a.get(), x.get(), kChunk);
        ssize_t m = vlibc::ReadFull(b.get(), y.get(), kChunk);
        if (n < 0 || m < 0) return -1;
        if (n != m || memcmp(x.get(), y.get(), static_cast<size_t>(n)) != 0) {
            if (!quiet) {
                VLOG_AS_FN_ERR(fn, "backup [%s] differs from [%s] at chunk offset 0x%llX", file,
                               device, static_cast<unsigned long long>(offset));
            }
            return 1;
        }
        if (n == 0) return 0;
        offset += static_cast<uint64_t>(n);
    }
}

int RunDd(const char *fn, const char *in, const char *out, const char *bs) {
    char cmd[kCmdSize];
    char ifArg[kPathSize + 8], ofArg[kPathSize + 8];
    if (Format(ifArg, sizeof(ifArg), "if=%s", in) < 0 ||
        Format(ofArg, sizeof(ofArg), "of=%s", out) < 0 ||
        Format(cmd, sizeof(cmd), "%s if=\"%s\" of=\"%s\" %s", kDd, in, out, bs) < 0) {
        return -1;
    }
    VLOG_AS_FN_ERR(fn, "command=[%s]", cmd);
    int rc = VLIBCExecl(kDd, PROC_FLAGS_DEFAULT, ifArg, ofArg, bs, nullptr);
    if (rc != 0) {
        VLIBCLogPrint(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d",
                      VLIBC_SOURCE_NAME, __LINE__, fn, __LINE__, cmd, rc);
        return -1;
    }
    return 0;
}

/* The first byte of the image reads (not blocking on a FIFO). */
bool ReadableImage(const char *path) {
    vlibc::UniqueFd fd{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    unsigned char byte = 0;
    return fd && pread(fd.get(), &byte, 1, 0) == 1;
}

/* Everything a write needs, checked before the first erase: each record to
 * write has its image with exactly datalen bytes, a regular file that
 * reads, fitting its partition. */
int CheckImages(const char *fn, const char *patchDir, const PATCH_INFO *table, int count) {
    for (int i = 0; i < count; ++i) {
        const PATCH_INFO &rec = table[i];
        if (!rec.fNeedUpdate) continue;
        char path[kPathSize];
        if (!UPDTJoinPath(path, sizeof(path), patchDir, rec.fileName)) return -1;
        struct stat st {};
        if (stat(path, &st) < 0 || static_cast<uint64_t>(st.st_size) != rec.datalen) {
            VLOG_AS_FN_ERR(fn,
                           "partition [%s] must be rewritten but image [%s] of 0x%08lX bytes is "
                           "not in the patch",
                           rec.partName, path, static_cast<unsigned long>(rec.datalen));
            return -1;
        }
        if (rec.datalen == 0) {
            /* Nothing to copy: every attempt would erase the partition and
             * fail. */
            VLOG_AS_FN_ERR(fn, "image [%s] for partition [%s] is empty", path, rec.partName);
            return -1;
        }
        /* A directory or a device in its place, or a file that cannot be
         * read, would fail every attempt after its erase. */
        if (!S_ISREG(st.st_mode) || !ReadableImage(path)) {
            VLOG_AS_FN_ERR(fn,
                           "image [%s] for partition [%s] is not a regular file that can be read",
                           path, rec.partName);
            return -1;
        }
        if (rec.datalen > rec.size) {
            VLOG_AS_FN_ERR(fn, "image [%s] of 0x%08lX bytes exceeds partition [%s] of 0x%08X bytes",
                           path, static_cast<unsigned long>(rec.datalen), rec.partName, rec.size);
            return -1;
        }
    }
    return 0;
}

}  // namespace

/* One pass over an image in chunks of chunk bytes for fn (UPDTCopyFile or
 * UPDTVerifyFile): the device opened with devFlags, every chunk read from the
 * image handed to step(deviceFd, data, length, offset, scratch), scratch being
 * a second chunk buffer when wanted; the flash byte counters and the progress
 * advance after every chunk.  An image that is not exactly size bytes long
 * was not written as planned: this attempt failed.  0 or -1. */
template <typename Step>
int UPDT_FLASH_RUN::StreamImage(const char *fn, const char *file, const char *device, uint64_t size,
                                size_t chunk, int devFlags, bool scratch, Step step) {
    if (file == nullptr || device == nullptr || size == 0 || chunk == 0) {
        VLOG_AS_FN_ERR(fn, "parameter error ");
        return -1;
    }
    vlibc::UniqueFd in{open(file, O_RDONLY | O_CLOEXEC)};
    if (!in) {
        int e = errno;
        VLOG_AS_FLFN_ERR(fn, "open [%s] error: (%d) %s.", file, e, strerror(e));
        return -1;
    }
    vlibc::UniqueFd dev{open(device, devFlags | O_CLOEXEC)};
    if (!dev) {
        int e = errno;
        VLOG_AS_FLFN_ERR(fn, "open [%s] error: (%d) %s.", device, e, strerror(e));
        return -1;
    }
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> buf{
        static_cast<unsigned char *>(malloc(chunk))};
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> second;
    if (buf && scratch) second.reset(static_cast<unsigned char *>(malloc(chunk)));
    if (!buf || (scratch && !second)) {
        int e = errno;
        VLOG_AS_FLFN_ERR(fn, "malloc [%zd] fail: (%d) %s.", chunk, e, strerror(e));
        return -1;
    }
    uint64_t total = 0;
    /* Nothing else writes the progress file while this runs, so the record
     * is written only when its value changes (or the last write failed): a
     * repeat would write the same record again, at an open, a lock and a
     * write per chunk. */
    int reported = -1;
    for (;;) {
        errno = 0;
        ssize_t n = vlibc::ReadFull(in.get(), buf.get(), chunk);
        if (n < 0 || errno != 0) {
            int e = errno;
            VLOG_AS_FLFN_ERR(fn, "read file [%s] error: (%d) %s.", file, e, strerror(e));
            return -1;
        }
        if (n == 0) break;
        if (step(dev.get(), buf.get(), static_cast<size_t>(n), total, second.get()) < 0) return -1;
        total += static_cast<uint64_t>(n);
        bytesDone_ += static_cast<uint64_t>(n);
        int value = ProgressValue();
        if (value != reported)
            reported = UPDTSetProgress(writeBand_.phase, value) == 0 ? value : -1;
    }
    /* A write error can show only at the close. */
    if ((devFlags & O_ACCMODE) != O_RDONLY && dev.close() < 0) {
        int e = errno;
        VLOG_AS_FLFN_ERR(fn, "write file [%s] error: (%d) %s.", device, e, strerror(e));
        return -1;
    }
    if (total != size) {
        VLOG_AS_FLFN_ERR(fn, "read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", file,
                         static_cast<long>(total), static_cast<long>(size), EIO, strerror(EIO));
        return -1;
    }
    return 0;
}

/* Erases the whole partition in 0x80000 ranges, the tail in erasesize
 * ranges.  1 = erased, 0 = attempt failed, -1 = give up at once. */
int UPDT_FLASH_RUN::ErasePartition(const char *fn, const char *device, uint32_t size) {
    struct mtd_info_user info {};
    if (VORLMTDGetDeviceInfo(device, &info, sizeof(info)) < 0) {
        VLIBCLogPrint(LOG_ERR, "Failed to get information of the device [%s]!!\n", device);
        return -1;
    }
    uint32_t eraseSize = info.erasesize;
    if (eraseSize > kEraseCycleSize || eraseSize == 0) {
        VLOG_AS_FLFN_ERR(fn,
                         "ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!");
        return -1;
    }
    uint32_t rest = size % kEraseCycleSize;
    if (rest % eraseSize != 0) {
        VLIBCLogPrint(LOG_ERR, "%s: VORLMTDErasePartition() fail, Erase MTD rest of size fail !!",
                      fn);
        return 0;
    }
    vlibc::UniqueFd fd{VORLMTDOpenPartition(device, O_RDWR, 0)};
    if (!fd) return -1;
    uint64_t erased = 0;
    /* Every range counts for progress, erased or not; only erased ones
     * count towards the whole partition. */
    auto eraseRange = [&](uint32_t start, uint32_t length) {
        if (VORLMTDErasePartitionRange(fd.get(), device, start, length) < 0) {
            VLIBCLogPrint(LOG_ERR, "%s: VORLMTDErasePartitionRange() %d - %d fail", fn,
                          static_cast<int>(start), static_cast<int>(start + length));
        } else {
            erased += length;
        }
        bytesDone_ += 5ull * length;
        ReportProgress();
    };
    uint32_t bulk = size - rest;
    for (uint32_t off = 0; off < bulk; off += kEraseCycleSize) eraseRange(off, kEraseCycleSize);
    for (uint32_t off = bulk; off < size; off += eraseSize) eraseRange(off, eraseSize);
    (void)fd.close();
    if (erased != size) {
        VLIBCLogPrint(LOG_ERR, "%s: VORLMTDErasePartition() fail", fn);
        return 0;
    }
    return 1;
}

int UPDT_FLASH_RUN::ProgressValue() const {
    /* The weights of the counters can run past the total (erases of
     * partitions larger than their images, retries): the band's end is
     * written by the main sequence once the last image is verified, and a
     * retry never takes the value back. */
    int value = UPDTProgressValue(writeBand_, bytesDone_, bytesTotal_);
    value = std::min(value, writeBand_.base + writeBand_.span - 1);
    writeHigh_ = std::max(writeHigh_, value);
    return writeHigh_;
}

void UPDT_FLASH_RUN::ReportProgress() const {
    (void)UPDTSetProgress(writeBand_.phase, ProgressValue());
}

void UPDT_FLASH_RUN::StartWrite(uint64_t bytes) {
    bytesTotal_ = static_cast<uint64_t>(static_cast<double>(bytesTotal_ + bytes) * 7.7);
}

int UPDT_FLASH_RUN::WritePartition(const char *fn, const PATCH_INFO &rec, const char *device,
                                   const char *image, uint64_t before, uint64_t *erasedWeight) {
    size_t attempt = 0;
    bool written = false;
    for (; attempt < static_cast<size_t>(kFlashRetryCount) && !written; ++attempt) {
        bytesDone_ = before + *erasedWeight;
        ReportProgress();
        if (VORLMTDUnlock(device) < 0) {
            VLIBCLogPrint(LOG_ERR, "%s: unlock [%s] fail", fn, device);
            continue;
        }
        VLOG_AS_FLFN_ERR(fn, "Try to Erase MTD Partition(%s), [%zd/%d]...", device, attempt,
                         kFlashRetryCount);
        int erased = ErasePartition(fn, device, rec.size);
        if (erased < 0) {
            ++attempt;
            break;
        }
        if (erased == 0) continue;
        *erasedWeight += 5ull * rec.size;
        VLOG_AS_FLFN_ERR(fn, "Try to Write MTD Partition(%s), [%zd/%d]...", device, attempt,
                         kFlashRetryCount);
        if (UPDTCopyFile(image, device, rec.datalen, kCopyChunkSize) < 0) continue;
        VLOG_AS_FLFN_ERR(fn, "Try to Verify MTD Partition(%s), [%zd/%d]...", device, attempt,
                         kFlashRetryCount);
        if (UPDTVerifyFile(image, device, rec.datalen, kVerifyChunkSize) < 0) continue;
        written = true;
    }
    if (!written) {
        VLOG_AS_FLFN_ERR(fn, "Try to Update [%s] %zd counts failed ...", rec.partName, attempt);
        return -1;
    }
    return 0;
}

int UPDT_FLASH_RUN::UPDTBackupOldPartition(const VORL_FIS_ENTRY *entries, int count) {
    if (entries == nullptr || count <= 0) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    char dir[kPathSize];
    char cmd[kCmdSize];
    if (!UPDTJoinPath(dir, sizeof(dir), patchDir_, kMtdBackupDir) ||
        Format(cmd, sizeof(cmd), "/bin/rm -rf %s; /bin/mkdir -p %s", dir, dir) < 0) {
        return -1;
    }
    /* Sized by the devices before anything is copied: every copy must be a
     * whole partition. */
    std::vector<UPDT_BACKUP_COPY> copies;
    if (UPDTBackupCopies(entries, count, true, &copies) != 0) return -1;
    VLIBCLogPrint(LOG_ERR, "szCmd=[%s]", cmd);
    /* As the line reads: mkdir runs whatever rm did, and its status is the
     * line's (the copies below overwrite anything rm left behind). */
    (void)VLIBCExecl("/bin/rm", PROC_FLAGS_DEFAULT, "-rf", dir, nullptr);
    int rc = VLIBCExecl("/bin/mkdir", PROC_FLAGS_DEFAULT, "-p", dir, nullptr);
    if (rc != 0) {
        UPDT_LOG_CMD_FAIL(cmd, rc);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const char *device = SzUPDTGetDeviceByName(entries[i].name);
        if (device == nullptr) continue;
        char out[kPathSize];
        if (BackupPath(__func__, out, sizeof(out), patchDir_, entries[i].name) < 0) return -1;
        if (RunDd(__func__, device, out, kBackupBs) < 0) return -1;
        (void)UPDTReportProgress(backupBand_, static_cast<uint64_t>(i),
                                 static_cast<uint64_t>(count));
    }
    /* dd's status said each copy is whole; the seal checks its size and
     * puts every copy on the disk before the mark vouches for them.  The
     * flash is not read a second time. */
    return UPDTSealBackup(dir, copies);
}

int UPDT_FLASH_RUN::UPDTPrepareWrite(PATCH_INFO *table, int count) {
    constexpr char fn[] = "UPDTDoPatch";
    if (table == nullptr || count <= 0) {
        VLOG_AS_FN_ERR(fn, "parameter error ");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (table[i].balance < 0) {
            VLOG_AS_FN_ERR(fn, "NEED RESIZE THE PARTITION");
            if (UPDTAdjustPartitionSize(table, count) < 0) {
                VLOG_AS_FN_ERR(fn, "fail to resize");
                return -1;
            }
            break;
        }
    }
    if (CheckImages(fn, patchDir_, table, count) < 0) return -1;
    /* Written last, a FIS directory image replaces every entry the write
     * has just set. */
    for (int i = 0; i < count; ++i) {
        if (!table[i].fNeedUpdate || strcmp(table[i].partName, kFisDirectoryPart) != 0) continue;
        char path[kPathSize];
        if (!UPDTJoinPath(path, sizeof(path), patchDir_, table[i].fileName) ||
            UPDTCheckFisImage(path, table, count) < 0) {
            VLOG_AS_FN_ERR(fn, "refuse the FIS directory image of the patch");
            return -1;
        }
    }
    return 0;
}

int UPDT_FLASH_RUN::UPDTDoPatch(const VORL_FIS_ENTRY *entries, int count) {
    if (entries == nullptr || count <= 0) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    if (UPDTPrepareWrite(patchInfo_, patchInfoCount_) < 0) return -1;

    uint64_t sum = 0;
    for (int i = 0; i < patchInfoCount_; ++i) {
        if (patchInfo_[i].fNeedUpdate) sum += patchInfo_[i].datalen;
    }
    StartWrite(sum);

    uint64_t written = 0; /* datalen of the records written so far */
    uint64_t erasedWeight = 0;
    for (int i = 0; i < patchInfoCount_; ++i) {
        const PATCH_INFO &rec = patchInfo_[i];
        if (!rec.fNeedUpdate) {
            VLIBCLogPrint(LOG_ERR, "%s: skip updating [%s]", __func__, rec.partName);
            continue;
        }
        const char *device = SzUPDTGetDeviceByName(rec.partName);
        if (device == nullptr) continue;
        if (VORLMTDModifyPartitionSize(device, rec.start, rec.size) < 0) {
            VLIBCLogPrint(LOG_ERR, "%s: VORLMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        char image[kPathSize];
        if (!UPDTJoinPath(image, sizeof(image), patchDir_, rec.fileName)) return -1;
        if (WritePartition(__func__, rec, device, image, 2 * written, &erasedWeight) < 0) return -1;
        written += rec.datalen;

        VORL_FIS_ENTRY_REQ req =
            EntryRequest(rec.partName, rec.start, rec.size, static_cast<uint32_t>(rec.datalen));
        if (VORLMTDModifyFISEntry(fisDevice_, &req) < 0) {
            VLIBCLogPrint(LOG_ERR, "%s: VORLMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        VLIBCLogPrint(LOG_ERR, "%s: Finish updating [%s]", __func__, rec.partName);
    }
    return 0;
}

int UPDT_FLASH_RUN::UPDTCopyFile(const char *file, const char *device, uint64_t size,
                                 size_t chunk) {
    const char *fn = __func__;
    return StreamImage(
        fn, file, device, size, chunk, O_WRONLY, false,
        [fn, device](int out, const unsigned char *data, size_t n, uint64_t, unsigned char *) {
            ssize_t w = write(out, data, n);
            if (w != static_cast<ssize_t>(n)) {
                int e = w < 0 ? errno : EIO;
                VLOG_AS_FLFN_ERR(fn, "write file [%s] error: (%d) %s.", device, e, strerror(e));
                return -1;
            }
            return 0;
        });
}

int UPDT_FLASH_RUN::UPDTVerifyFile(const char *file, const char *device, uint64_t size,
                                   size_t chunk) {
    const char *fn = __func__;
    return StreamImage(
        fn, file, device, size, chunk, O_RDONLY, true,
        [fn, file, device](int dev, const unsigned char *data, size_t n, uint64_t offset,
                           unsigned char *back) {
            ssize_t m = vlibc::ReadFull(dev, back, n);
            if (m != static_cast<ssize_t>(n)) {
                int e = m < 0 ? errno : EIO;
                VLOG_AS_FLFN_ERR(fn, "read file [%s] error: (%d) %s.", device, e, strerror(e));
                return -1;
            }
            if (memcmp(data, back, n) != 0) {
                VLOG_AS_FLFN_ERR(fn, "compare file [%s] vs [%s] error at offset 0x%ld", file,
                                 device, static_cast<long>(offset));
                return -1;
            }
            return 0;
        });
}

/* Puts one partition back as entries had it: its window, its content from
 * b@ckup and its FIS entry.  With onlyIfDiffers the content is left alone
 * when it is already the saved one.  1 = restored, 0 = the restore did
 * not land (logged; the others are still tried), -1 = stop. */
int UPDT_FLASH_RUN::RestorePartition(const char *fn, const VORL_FIS_ENTRY &old, const char *device,
                                     bool onlyIfDiffers) {
    if (VORLMTDModifyPartitionSize(device, old.flash_base, old.size) < 0) {
        VLIBCLogPrint(LOG_ERR, "%s: VORLMTDModifyPartitionSize() fail", fn);
        return -1;
    }
    char saved[kPathSize];
    if (BackupPath(fn, saved, sizeof(saved), patchDir_, old.name) < 0) return -1;
    int same = onlyIfDiffers ? SameContent(fn, saved, device, true) : 1;
    if (same < 0) return -1;
    int landed = 1;
    if (same == 0) {
        VLIBCLogPrint(LOG_ERR, "%s: [%s] is as its kept copy", fn, old.name);
    } else {
        if (VORLMTDUnlock(device) < 0) {
            VLIBCLogPrint(LOG_ERR, "%s: unlock [%s] fail", fn, device);
            return -1;
        }
        VLOG_AS_FLFN_ERR(fn, "VORLMTDErasePartition(%s)...", device);
        if (VORLMTDErasePartition(device) < 0) {
            VLIBCLogPrint(LOG_ERR, "%s: VORLMTDErasePartition() fail", fn);
            return -1;
        }
        if (RunDd(fn, saved, device, kRestoreBs) < 0) return -1;
        /* A restore that did not land leaves the old partition only in
         * b@ckup: say so, and go on restoring the others. */
        if (SameContent(fn, saved, device) != 0) {
            VLIBCLogPrint(LOG_ERR, "%s: restore of [%s] fail, it differs from its backup", fn,
                          old.name);
            landed = 0;
        }
    }
    VORL_FIS_ENTRY_REQ req = EntryRequest(old.name, old.flash_base, old.size, old.data_length);
    if (VORLMTDModifyFISEntry(fisDevice_, &req) < 0) {
        VLIBCLogPrint(LOG_ERR, "%s: VORLMTDModifyFISEntry() fail", fn);
        return -1;
    }
    return landed;
}

int UPDT_FLASH_RUN::UPDTRollBack(const VORL_FIS_ENTRY *entries, int count) {
    if (entries == nullptr || count <= 0) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    bool restored = true;
    if (keptBackup_) {
        /* The interrupted run may have written any partition, the boot
         * loader included, and this run's plan does not know which: every
         * partition the kept backup holds is put back where it differs,
         * the FIS directory last (its entries are rewritten on the way). */
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < count; ++i) {
                bool fis = strcmp(entries[i].name, kFisDirectoryPart) == 0;
                if (fis != (pass == 1)) continue;
                const char *device = SzUPDTGetDeviceByName(entries[i].name);
                if (device == nullptr) continue;
                int rc = RestorePartition(__func__, entries[i], device, true);
                if (rc < 0) return -1;
                restored = restored && rc == 1;
            }
        }
        return restored ? 0 : -1;
    }
    for (int i = 0; i < patchInfoCount_; ++i) {
        const PATCH_INFO &rec = patchInfo_[i];
        if (!rec.fNeedUpdate) {
            VLIBCLogPrint(LOG_ERR, "%s: skip recoverying [%s]", __func__, rec.partName);
            continue;
        }
        int idx = GetIdxByName(rec.partName, entries, count);
        if (idx < 0) {
            VLOG_FN_ERR("get idx of partition %d [%s] fail", i, rec.partName);
            return -1;
        }
        const char *device = SzUPDTGetDeviceByName(rec.partName);
        if (device == nullptr) continue;
        int rc = RestorePartition(__func__, entries[idx], device, false);
        if (rc < 0) return -1;
        restored = restored && rc == 1;
    }
    return restored ? 0 : -1;
}
