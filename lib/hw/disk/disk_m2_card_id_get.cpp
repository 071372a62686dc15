#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "disk_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace vorlhw {
namespace {

constexpr int kCardCount = 4;
constexpr bool kCardHasNetwork[kCardCount] = {false, false, true, true};

/* The card id whose subsystem ids the PCI device directory dev carries, or -1. */
int CardOfDevice(const char *dev) {
    char path[PATH_MAX];
    char vendor[16];
    char device[16];
    int n = snprintf(path, sizeof(path), "%s/subsystem_vendor", dev);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path) ||
        ReadValueFile(path, vendor, sizeof(vendor)) < 0) {
        return -1;
    }
    n = snprintf(path, sizeof(path), "%s/subsystem_device", dev);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path) ||
        ReadValueFile(path, device, sizeof(device)) < 0) {
        return -1;
    }
    long v = strtol(vendor, nullptr, 16);
    long d = strtol(device, nullptr, 16);
    if (v != DISK_M2_CARD_PCI_VENDOR) return -1;
    long id = d - DISK_M2_CARD_PCI_DEVICE_BASE;
    return id >= 0 && id < kCardCount ? static_cast<int>(id) : -1;
}

/* Walks from the drive's device directory up to the devices root. */
int CardOfAncestors(const char *devicesRoot, const char *start) {
    char dir[PATH_MAX];
    (void)vlibc::CopyString(dir, sizeof(dir), start);
    size_t rootLen = strlen(devicesRoot);
    while (strlen(dir) > rootLen && strncmp(dir, devicesRoot, rootLen) == 0) {
        int id = CardOfDevice(dir);
        if (id >= 0) return id;
        char *slash = strrchr(dir, '/');
        if (slash == nullptr) break;
        *slash = '\0';
    }
    return -1;
}

/* A card with a network port: its network function sits beside the M.2
 * bridge, so the drive lies below the network function's parent. */
int CardOfNetwork(const char *root, const char *drivePath) {
    char netDir[kDiskPathSize];
    if (!JoinPath(netDir, sizeof(netDir), root, DISK_SYS_NET_DIR)) return -1;
    vlibc::UniqueDir dir{opendir(netDir)};
    if (!dir) return -1;
    while (struct dirent *entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        char link[PATH_MAX];
        int n = snprintf(link, sizeof(link), "%s/%s/device", netDir, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(link)) continue;
        char nic[PATH_MAX];
        if (realpath(link, nic) == nullptr) continue;
        int id = CardOfDevice(nic);
        if (id < 0 || !kCardHasNetwork[id]) continue;
        char *slash = strrchr(nic, '/');
        if (slash == nullptr) continue;
        slash[1] = '\0';
        if (strncmp(drivePath, nic, strlen(nic)) == 0) return id;
    }
    return -1;
}

}  // namespace

int DiskM2CardIdGetIn(const char *root, const char *szDisk, unsigned kind) {
    VLIBC_CHECK_ARG(ValidDiskName(szDisk), -1);
    if (kind == 0) {
        char type[16] = "";
        if (DiskAttrGetIn(root, szDisk, "type", type, sizeof(type)) < 0) return -1;
        if (strcmp(type, "nvme") == 0) kind = DISK_KIND_NVME;
        if (strcmp(type, "m2sata") == 0) kind = DISK_KIND_M2SATA;
    }
    if ((kind & (DISK_KIND_NVME | DISK_KIND_M2SATA)) == 0) return DISK_M2_CARD_NONE;

    char link[kDiskPathSize];
    char devicesRoot[kDiskPathSize];
    if (!JoinPath(link, sizeof(link), root, DISK_SYS_BLOCK_DIR "/%s/device", szDisk) ||
        !JoinPath(devicesRoot, sizeof(devicesRoot), root, "/sys/devices")) {
        return -1;
    }
    char drivePath[PATH_MAX];
    char rootReal[PATH_MAX];
    if (realpath(link, drivePath) == nullptr) {
        VLIBC_SET_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (realpath(devicesRoot, rootReal) == nullptr) {
        (void)vlibc::CopyString(rootReal, sizeof(rootReal), devicesRoot);
    }
    int id = CardOfAncestors(rootReal, drivePath);
    if (id < 0) id = CardOfNetwork(root, drivePath);
    return id >= 0 ? id : DISK_M2_CARD_ON_BOARD;
}

}  // namespace vorlhw

extern "C" int VORLDiskM2CardIdGet(const char *szDisk) {
    return vorlhw::DiskM2CardIdGetIn(vorlhw::kSysRoot, szDisk);
}

extern "C" const char *VORLDiskM2CardModelName(int cardId) {
    static constexpr const char *kNames[] = {"VM2A1", "VM2A2", "VE10M2", "VE25M2", "ON-BOARD"};
    return cardId >= 0 && cardId < 5 ? kNames[cardId] : nullptr;
}
