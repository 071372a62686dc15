/*
 * updater_flash.cpp - the MTD device map, name lookups, the FIS directory
 * as the partition list of the run, and the helpers of the flash sources.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>

#include "updater_flash.h"
#include "updater_flash_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* The flash table before planning: each flash image of the catalogue,
 * required, nothing measured yet. */
constexpr std::array<PATCH_INFO, kPatchInfoMax> FlashTable() {
    std::array<PATCH_INFO, kPatchInfoMax> table{};
    size_t n = 0;
    for (const UPDT_IMAGE &row : kImageCatalogue) {
        if (UPDTFlashImage(row)) table[n++] = {row.partition, row.patchFile, 0, 0, 0, 0, 0, 0, 1};
    }
    return table;
}
constexpr std::array<PATCH_INFO, kPatchInfoMax> kFlashTable = FlashTable();

constexpr char kDevFormat[] = "/dev/mtd%d";

/* "/dev/mtdN" of the partition called name into buf; -1 when not found. */
int MapOne(const char *name, char *buf, size_t size) {
    int n = VORLMTDFindPartByName(name);
    if (n < 0) {
        VLOG_FN_ERR("find mtd partition [%s] by name fail", name);
        return -1;
    }
    return updt_flash::Format(buf, size, kDevFormat, n);
}

int MapAll(UPDT_MTD_MAP *map) {
    for (int i = 0; i < kMtdMapMax && map[i].name != nullptr; ++i) {
        char dev[kFisDeviceSize];
        if (MapOne(map[i].name, dev, sizeof(dev)) < 0) return -1;
        if (map[i].device != nullptr) {
            VLOG_FN_ERR("mtd [%s] index should be NULL", map[i].name);
            return -1;
        }
        size_t len = strlen(dev) + 1;
        map[i].device = static_cast<char *>(malloc(len));
        if (map[i].device == nullptr) {
            VLOG_FN_ERR("malloc %zu for mtd [%s] index fail", len, map[i].name);
            return -1;
        }
        memcpy(map[i].device, dev, len);
    }
    return 0;
}

}  // namespace

namespace updt_flash {

int Format(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VLOG_FN_ERR("buffer of %zu bytes too small", size);
        VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

bool SafeComponent(const char *name) {
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

}  // namespace updt_flash

UPDT_FLASH_RUN::UPDT_FLASH_RUN(const char *dir) {
    vlibc::CopyString(patchDir_, sizeof(patchDir_), dir != nullptr ? dir : "");
    for (int i = 0; i < kPatchInfoMax; ++i) mtdMap_[i].name = kFlashTable[i].partName;
}

UPDT_FLASH_RUN::~UPDT_FLASH_RUN() {
    free(entries_);
    UPDTFreeMtdMap();
}

void UPDT_FLASH_RUN::UPDTFreeMtdMap() {
    for (int i = 0; i < kMtdMapMax && mtdMap_[i].name != nullptr; ++i) {
        free(mtdMap_[i].device);
        mtdMap_[i].device = nullptr;
    }
}

int UPDTLoadFlashTable(PATCH_INFO *table, int max) {
    if (table == nullptr || max < kPatchInfoMax) return -1;
    memcpy(table, kFlashTable.data(), sizeof(kFlashTable));
    return kPatchInfoMax;
}

int UPDT_FLASH_RUN::UPDTUpdateMtdMap() {
    if (MapAll(mtdMap_) < 0) {
        UPDTFreeMtdMap();
        VLOG_ERR("fail to map all device partition");
        return -1;
    }
    if (MapOne(kFisDirectoryPart, fisDevice_, sizeof(fisDevice_)) < 0) {
        fisDevice_[0] = '\0';
        UPDTFreeMtdMap();
        VLOG_ERR("fail to get fis device partition.");
        return -1;
    }
    patchInfoCount_ = UPDTLoadFlashTable(patchInfo_, kPatchInfoMax);
    VLOG_ERR("This is junior, gszDevMtdPartition=[%s]", fisDevice_);
    return 0;
}

const char *UPDT_FLASH_RUN::SzUPDTGetDeviceByName(const char *name) const {
    if (name != nullptr) {
        for (int i = 0; i < kMtdMapMax && mtdMap_[i].name != nullptr; ++i) {
            if (strcmp(mtdMap_[i].name, name) == 0) return mtdMap_[i].device;
        }
    }
    VLOG_FN_ERR("unknown partition name [%s]", name ? name : "(null)");
    return nullptr;
}

int GetIdxByName(const char *name, const VORL_FIS_ENTRY *entries, int count) {
    if (name == nullptr || entries == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        if (strncmp(entries[i].name, name, sizeof(entries[i].name)) == 0 &&
            strlen(name) < sizeof(entries[i].name)) {
            return i;
        }
    }
    return -1;
}

int UPDT_FLASH_RUN::UPDTReadPartitionList() {
    size_t bytes = 0;
    if (VORLMTDGetPartitionInfo(fisDevice_, nullptr, 0, &bytes) < 0) {
        VLOG_ERR("fail to get partition info");
        return UPDT_FLASH_LIST_READ_FAILED;
    }
    /* A buffer of the size the directory said; an empty directory gives an
     * empty buffer, which the second read refuses: no entries to plan from. */
    auto *entries = static_cast<PVORL_FIS_ENTRY>(calloc(1, bytes ? bytes : 1));
    if (entries == nullptr) {
        int e = errno;
        VLOG_ERR("malloc fail, errno = %d, %s", e, strerror(e));
        return UPDT_FLASH_LIST_NO_MEMORY;
    }
    int n = VORLMTDGetPartitionInfo(fisDevice_, entries, bytes, &bytes);
    if (n < 0) {
        free(entries);
        VLOG_ERR("fail to get partition info");
        return UPDT_FLASH_LIST_READ_FAILED;
    }
    VLOG_ERR("number of partitions = [%d]", n);
    for (int i = 0; i < n; ++i) {
        VLOG_ERR("[%s]  0x%08X  0x%08X  0x%08X\n", entries[i].name, entries[i].flash_base,
                 entries[i].size, entries[i].data_length);
    }
    free(entries_);
    entries_ = entries;
    entryCount_ = n;
    return 0;
}
