/*
 * updater_flash_check.cpp - the images the plan will write against the
 * patch's checksum list, and a FIS directory image against the plan,
 * before anything is erased.
 */
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "updater_flash.h"
#include "updater_paths.h"
#include "vlibc_log.h"
#include "vlibc_util.h"
#include "vorlcksum.h"

int UPDTCheckPlannedImages(const UPDT_FLASH_RUN &flash) {
    /* A resize moves partitions after the one that grows: those get
     * written too, so then every image of the patch counts. */
    bool resize = false;
    for (int i = 0; i < flash.PatchInfoCount(); ++i)
        resize = resize || flash.PatchInfo()[i].balance < 0;
    for (int i = 0; i < flash.PatchInfoCount(); ++i) {
        const PATCH_INFO &rec = flash.PatchInfo()[i];
        if (!rec.fNeedUpdate) {
            char path[kPathSize];
            struct stat st;
            if (!resize || !UPDTJoinPath(path, sizeof(path), flash.PatchDir(), rec.fileName) ||
                stat(path, &st) != 0) {
                continue;
            }
        }
        VORL_CKSUM_FILE state;
        int rc = cksum_check_file(flash.PatchDir(), rec.fileName, &state);
        if (rc == 1) continue; /* no line for it: written as it is */
        if (rc != 0) {
            VLOG_ERR("image [%s] for partition [%s] does not pass the checksum list", rec.fileName,
                     rec.partName);
            return -1;
        }
    }
    return 0;
}

int UPDTCheckFisImage(const char *path, const PATCH_INFO *table, int count) {
    VLIBC_CHECK_ARG(nullptr != path && nullptr != table && 0 < count, -1);
    PVORL_FIS_ENTRY list = nullptr;
    int n = 0;
    if (UPDTReadFisFile(path, &list, &n) != 0) {
        VLOG_ERR("FIS directory image [%s] is no FIS directory", path);
        return -1;
    }
    std::unique_ptr<VORL_FIS_ENTRY, vlibc::FreeDeleter> own{list};
    if (UPDTCheckFisOverlap(list, n) < 0) {
        VLOG_ERR("FIS directory image [%s] has entries that overlap", path);
        return -1;
    }
    /* The flash the plan works on: from the boot loader to the end of the
     * directory. */
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < count; ++i) {
        if (strcmp(table[i].partName, kBootLoaderPart) == 0) low = table[i].start;
        if (strcmp(table[i].partName, kFisDirectoryPart) == 0)
            high = static_cast<uint64_t>(table[i].start) + table[i].size;
    }
    for (int i = 0; i < n; ++i) {
        const VORL_FIS_ENTRY &e = list[i];
        if (e.size == 0) continue;
        if (e.flash_base < low || static_cast<uint64_t>(e.flash_base) + e.size > high) {
            VLOG_ERR(
                "FIS directory image [%s]: entry [%.16s] 0x%08X+0x%08X lies outside the "
                "flash 0x%08llX-0x%08llX",
                path, e.name, e.flash_base, e.size, static_cast<unsigned long long>(low),
                static_cast<unsigned long long>(high));
            return -1;
        }
    }
    /* It replaces the entries the run writes: it must say what they say. */
    for (int i = 0; i < count; ++i) {
        const PATCH_INFO &rec = table[i];
        int idx = GetIdxByName(rec.partName, list, n);
        if (idx < 0) {
            VLOG_ERR("FIS directory image [%s] has no entry for [%s]", path, rec.partName);
            return -1;
        }
        const VORL_FIS_ENTRY &e = list[idx];
        /* The directory's own data length is set after it is written. */
        bool self = strcmp(rec.partName, kFisDirectoryPart) == 0;
        uint32_t length = static_cast<uint32_t>(rec.datalen);
        if (e.flash_base != rec.start || e.size != rec.size || (!self && e.data_length != length)) {
            VLOG_ERR(
                "FIS directory image [%s]: [%s] 0x%08X+0x%08X data 0x%08X, the run writes "
                "0x%08X+0x%08X data 0x%08X",
                path, rec.partName, e.flash_base, e.size, e.data_length, rec.start, rec.size,
                self ? e.data_length : length);
            return -1;
        }
    }
    return 0;
}
