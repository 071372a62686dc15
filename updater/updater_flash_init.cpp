/*
 * updater_flash_init.cpp - planning against the real flash and patch: the
 * erase block size of the FIS directory device, the images of the patch
 * directory, and the boot loader compared by checksum with what the flash
 * holds.
 */
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater_flash.h"
#include "updater_flash_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

namespace {

// BootLoaderChanged makes this file anew for the padded boot loader copy and unlinks it on the way
// out.
constexpr char kImageBuffer[] = "/tmp/imgbuff.tmp";
constexpr char kBootLoaderDevice[] = "/dev/mtd0";

/* Pads the temporary copy of the boot loader with 0xFF up to want bytes. */
int PadImage(const char *path, uint64_t want) {
    // O_APPEND keeps the copied image bytes and puts the padding after the last one. Without
    // O_CREAT a missing copy is an error, not a new file made of padding alone.
    vlibc::UniqueFd fd{open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd) {
        VLOG_ERR("fail to open %s", path);
        return -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) < 0) {
        VLOG_ERR("fail to open %s", path);
        return -1;
    }
    unsigned char pad[4096];
    memset(pad, 0xFF, sizeof(pad));
    uint64_t have = static_cast<uint64_t>(st.st_size);
    // With have 200000 and want 262144 the gap of 62144 is filled by fifteen writes of 4096 and
    // one of 704. A copy already want bytes long or longer is left as it is. Short writes are fine
    // because have grows by what was really written.
    while (have < want) {
        size_t n = want - have < sizeof(pad) ? static_cast<size_t>(want - have) : sizeof(pad);
        ssize_t w = write(fd.get(), pad, n);
        // A write that returns 0 counts as a failure, since going on could loop forever without
        // progress.
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            VLOG_ERR("fail to open %s", path);
            return -1;
        }
        have += static_cast<uint64_t>(w);
    }
    // Closed by hand so that an error first reported at the close fails the padding instead of
    // being lost in the destructor.
    if (fd.close() < 0) {
        VLOG_ERR("fail to open %s", path);
        return -1;
    }
    return 0;
}

/* 1 when the boot loader image differs from what device holds, 0 when it
 * is the same or the comparison could not be made.  scratch is root's own
 * file for the padded copy. */
int BootLoaderChanged(const char *image, const char *device, const char *scratch) {
    uint32_t devCrc = 0, fileCrc = 0;
    uint64_t devSize = 0, fileSize = 0;
    // The device comes first because its size is the length the image copy must be padded to. The
    // checksum covers the whole device, and erased flash past the image reads as 0xFF, so the bare
    // image file would not match even when the flash holds it.
    int devOk = UPDTGetCksum(device, &devCrc, &devSize);

    /* Root's scratch copy, a new file whatever was at its name: never a
     * planted link, FIFO or file someone else made. */
    vlibc::UniqueFd tmp{VLIBCFileOpenOwn(scratch, 0600, VLIBC_OWN_FRESH)};
    if (!tmp) {
        VLOG_ERR("fail to open %s", scratch);
        return 0;
    }
    (void)tmp.close();
    vlibc::ScopeGuard removeTmp{[scratch] { (void)unlink(scratch); }};

    int rc = VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, image, scratch, nullptr);
    if (rc != 0) {
        VLOG_ERR("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", image, rc);
        return 1;
    }
    int fileOk = -1;
    // devSize means something only when the device checksum succeeded. Otherwise fileOk stays -1
    // and the result below is 0.
    if (devOk == 0 && PadImage(scratch, devSize) == 0) {
        fileOk = UPDTGetCksum(scratch, &fileCrc, &fileSize);
    }
    return devOk == 0 && fileOk == 0 && devCrc != fileCrc ? 1 : 0;
}

}  // namespace

int UPDTGetCksum(const char *path, uint32_t *crc, uint64_t *size) {
    if (path == nullptr || crc == nullptr || size == nullptr) return -1;
    // Cleared so that %m in the log below does not show an error left by an earlier call.
    errno = 0;
    VORL_CKSUM_SUM sum;
    bool ok = cksum_sum_file(path, &sum) == 0;
    // A value above 32 bits would lose its upper part in the cast below and could then match by
    // chance, so it is turned into an error.
    if (ok && sum.crc > UINT32_MAX) {
        errno = EIO;
        ok = false;
    }
    // crc and size are written only on success, so a caller's values stay as they were on -1.
    if (!ok) {
        VLOG_ERR("Fail to get checksum, err=%m");
        return -1;
    }
    *crc = static_cast<uint32_t>(sum.crc);
    *size = sum.bytes;
    return 0;
}

// The probe that UPDTPlanPatchInfo calls for each row of its table, with ctx pointing to a
// UPDT_IMAGE_SOURCE. A return of -1 stops the whole plan, while 0 means that state describes the
// image. The boot device and scratch path must be set even for rows that are not the boot loader.
int UPDTProbePatchImage(const PATCH_INFO *rec, UPDT_IMAGE_STATE *state, void *ctx) {
    const auto *source = static_cast<const UPDT_IMAGE_SOURCE *>(ctx);
    if (rec == nullptr || state == nullptr || source == nullptr || source->patchDir == nullptr ||
        source->bootDevice == nullptr || source->scratch == nullptr) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    char path[kPathSize];
    if (!UPDTJoinPath(path, sizeof(path), source->patchDir, rec->fileName)) return -1;
    struct stat st {};
    *state = UPDT_IMAGE_STATE{};
    // A patch need not carry every image: the state just reset is handed back with 0, and the
    // planner goes on with the partition left as it is.
    if (stat(path, &st) < 0) {
        VLOG_AS_FN_ERR("UPDTInitPatchInfo", "file [%s] not included in the patch package ", path);
        return 0;
    }
    state->present = 1;
    state->fileSize = static_cast<uint64_t>(st.st_size);
    // An image that exists counts as changed without a look at its content. The boot loader alone
    // is compared with the flash, below.
    state->changed = 1;
    if (strcmp(rec->fileName, kBootLoaderFile) == 0 &&
        !BootLoaderChanged(path, source->bootDevice, source->scratch)) {
        VLOG_ERR(
            "Skipping %s due to the checksum matches the given MTD or one of white list "
            "checksums",
            path);
        // present is cleared too, so that the planner takes the data length from the FIS directory
        // and not from the image it will not write.
        state->present = 0;
        state->changed = 0;
    }
    return 0;
}

int UPDT_FLASH_RUN::UPDTGetEraseBlockSize(uint32_t *size) const {
    if (size == nullptr) return -1;
    const char *fisDevice = SzUPDTGetDeviceByName(kFisDirectoryPart);
    struct mtd_info_user info {};
    if (fisDevice == nullptr || VORLMTDGetDeviceInfo(fisDevice, &info, sizeof(info)) < 0) {
        VLOG_AS_FN_ERR("UPDTInitPatchInfo", "fail to get device info");
        return -1;
    }
    uint32_t eraseSize = info.erasesize;
    // The planner divides by this value, so zero must not get through.
    if (eraseSize == 0) {
        VLOG_AS_FN_ERR("UPDTInitPatchInfo", "gEraseBlockSize == 0");
        return -1;
    }
    *size = eraseSize;
    return 0;
}

int UPDT_FLASH_RUN::UPDTInitPatchInfo(const VORL_FIS_ENTRY *entries, int count) {
    if (entries == nullptr || count <= 0) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    // Reset first, so that a failed read does not leave the size of an earlier plan behind.
    // UPDTAdjustPartitionSize refuses to work with zero.
    eraseBlockSize_ = 0;
    if (UPDTGetEraseBlockSize(&eraseBlockSize_) < 0) return -1;
    // A local is enough here, as the probe uses it only while UPDTPlanPatchInfo runs.
    UPDT_IMAGE_SOURCE source{patchDir_, kBootLoaderDevice, kImageBuffer};
    return UPDTPlanPatchInfo(patchInfo_, patchInfoCount_, entries, count, eraseBlockSize_,
                             UPDTProbePatchImage, &source);
}

// Takes over a ready plan without probing the flash or the patch. An empty plan is accepted here,
// but UPDTDoPatch later fails on it. A zero eraseBlock is stored as given and makes any later
// resize fail.
int UPDT_FLASH_RUN::UsePlan(const PATCH_INFO *table, int count, uint32_t eraseBlock) {
    if ((table == nullptr && count != 0) || count < 0 || count > kPatchInfoMax) {
        VLOG_FN_ERR("parameter error ");
        return -1;
    }
    // memcpy must not be given a null pointer, even for zero bytes, and table may be null when
    // count is 0.
    if (count > 0) memcpy(patchInfo_, table, sizeof(PATCH_INFO) * static_cast<size_t>(count));
    patchInfoCount_ = count;
    eraseBlockSize_ = eraseBlock;
    return 0;
}
