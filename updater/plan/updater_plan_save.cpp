/*
 * updater_plan_save.cpp - saves the boot flash as a whole-chip image: the
 * bytes from the first partition's offset (the boot loader's, 0 on the
 * appliance) to the end of the last, which is what --flash-image takes and
 * what its FIS directory describes.
 */
#include "updater_plan_save.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "vlibc_util.h"

namespace {

struct Partition {
    std::string device;
    uint64_t offset = 0;
    std::string bytes;
};

/* The first line of a sysfs file as a number; false when it is not one. */
bool SysfsNumber(const std::string &path, uint64_t *value) {
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char line[64] = "";
    bool ok = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    if (!ok) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(line, &end, 0);
    if (errno != 0 || end == line || (*end != '\n' && *end != '\0')) return false;
    *value = v;
    return true;
}

/* One partition, read whole through its read-only character device. */
bool ReadPartition(int number, uint64_t next, Partition *p, uint32_t *eraseSize,
                   std::string *error) {
    p->device = "/dev/mtd" + std::to_string(number);
    vlibc::UniqueFd fd{open(p->device.c_str(), O_RDONLY | O_CLOEXEC)};
    struct mtd_info_user info {};
    if (!fd || ioctl(fd.get(), MEMGETINFO, &info) != 0) {
        *error = p->device + ": " + strerror(errno);
        return false;
    }
    if (*eraseSize != 0 && info.erasesize != *eraseSize) {
        *error = p->device + " has erase blocks of " + std::to_string(info.erasesize) +
                 " bytes, the partitions before it of " + std::to_string(*eraseSize);
        return false;
    }
    *eraseSize = info.erasesize;
    /* The kernel gives each partition's place on the chip; an older one
     * lays them end to end. */
    if (!SysfsNumber("/sys/class/mtd/mtd" + std::to_string(number) + "/offset", &p->offset))
        p->offset = next;
    p->bytes.resize(info.size);
    if (vlibc::ReadFull(fd.get(), p->bytes.data(), p->bytes.size()) !=
        static_cast<ssize_t>(p->bytes.size())) {
        *error = p->device + ": cannot read its " + std::to_string(info.size) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

int UPDTPlanSaveFlashImage(const std::string &path, UPDT_SAVED_FLASH *saved, std::string *error) {
    std::vector<Partition> parts;
    uint32_t eraseSize = 0;
    uint64_t next = 0;
    struct stat st;
    for (int n = 0; stat(("/sys/class/mtd/mtd" + std::to_string(n)).c_str(), &st) == 0; ++n) {
        Partition p;
        if (!ReadPartition(n, next, &p, &eraseSize, error)) return -1;
        next = p.offset + p.bytes.size();
        parts.push_back(std::move(p));
    }
    if (parts.empty()) {
        *error = "no MTD partition (/sys/class/mtd/mtd0)";
        return -1;
    }
    uint64_t base = parts[0].offset, end = 0;
    for (const Partition &p : parts) {
        if (p.offset < base) base = p.offset;
        if (p.offset + p.bytes.size() > end) end = p.offset + p.bytes.size();
    }
    std::string chip(end - base, '\xFF');
    for (const Partition &p : parts) chip.replace(p.offset - base, p.bytes.size(), p.bytes);

    /* A new file only: the image is not written over something else. */
    vlibc::UniqueFd out{
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (!out) {
        *error = path + ": " + strerror(errno);
        return -1;
    }
    if (!vlibc::WriteFull(out.get(), chip.data(), chip.size()) || fsync(out.get()) != 0 ||
        out.close() != 0) {
        *error = path + ": " + strerror(errno);
        (void)unlink(path.c_str());
        return -1;
    }
    saved->partitions = static_cast<int>(parts.size());
    saved->bytes = chip.size();
    saved->eraseSize = eraseSize;
    return 0;
}
