/*
 * bench_flash_layout.h - the simulated NOR flash of the flash-phase and
 * whole-upgrade benchmarks, and the fair script's flash part: "zImage",
 * "rd.gz" and "vendor" partitions of one image size each among the usual
 * ones, all three taking a new image of exactly that size.
 */
#ifndef BENCH_FLASH_LAYOUT_H
#define BENCH_FLASH_LAYOUT_H

#include <cstdint>
#include <map>
#include <string>

#include "appliance.h"

namespace bench {

inline appliance::FlashLayout FlashPhaseLayout(uint32_t imageBytes) {
    appliance::FlashLayout l;
    l.eraseSize = 0x10000;
    uint32_t off = 0;
    auto add = [&](const std::string &name, uint32_t size, bool fis = false) {
        appliance::FlashPartition p;
        p.name = name;
        p.offset = off;
        p.size = size;
        p.isFis = fis;
        if (!fis) p.data = appliance::OldImage(name, size / 2);
        l.partitions.push_back(p);
        off += size;
    };
    add("RedBoot", 0x40000);
    add("zImage", imageBytes);
    add("rd.gz", imageBytes);
    add("vendor", imageBytes);
    add("RedBoot Config", 0x10000);
    add("FIS directory", 0x10000, true);
    l.chipSize = off;
    return l;
}

/* The patch's three images (file name -> bytes), and the partition each
 * goes to. */
inline std::map<std::string, std::string> FlashPhaseImages(uint32_t imageBytes) {
    return {{"zImage", appliance::NewImage("zImage", imageBytes)},
            {"rd.bin", appliance::NewImage("rd.bin", imageBytes)},
            {"vendor", appliance::NewImage("vendor", imageBytes)}};
}

inline const char *PartitionOf(const std::string &file) {
    return file == "rd.bin" ? "rd.gz" : file == "zImage" ? "zImage" : "vendor";
}

/* True when every image is on its partition. */
inline bool ImagesWritten(const appliance::Appliance &box,
                          const std::map<std::string, std::string> &images) {
    for (const auto &[file, bytes] : images) {
        if (box.PartitionBytes(PartitionOf(file)) != bytes) return false;
    }
    return true;
}

/* The updater's flash phase done with the standard tools: a dd copy
 * (bs=16384) of every partition of the MTD map into b@ckup of the patch
 * directory, then flashcp -v (erase, write, verify) of each image. */
#define BENCH_FLASH_BACKUP                                             \
    "p=/volume1/upd@te b=/volume1/upd@te/b@ckup\n"                     \
    "/bin/rm -rf $b && /bin/mkdir -p $b &&\n"                          \
    "/bin/dd if=/dev/mtd0 of=$b/mtd_RedBoot bs=16384 2>/dev/null &&\n" \
    "/bin/dd if=/dev/mtd1 of=$b/mtd_zImage bs=16384 2>/dev/null &&\n"  \
    "/bin/dd if=/dev/mtd2 of=$b/mtd_rd.gz bs=16384 2>/dev/null &&\n"   \
    "/bin/dd if=/dev/mtd3 of=$b/mtd_vendor bs=16384 2>/dev/null &&\n"  \
    "/bin/dd if=/dev/mtd5 of=\"$b/mtd_FIS directory\" bs=16384 2>/dev/null &&\n"
#define BENCH_FLASH_WRITE                                      \
    "/usr/sbin/flashcp -v $p/zImage /dev/mtd1 >/dev/null &&\n" \
    "/usr/sbin/flashcp -v $p/rd.bin /dev/mtd2 >/dev/null &&\n" \
    "/usr/sbin/flashcp -v $p/vendor /dev/mtd3 >/dev/null\n"
inline constexpr char kFlashScript[] = BENCH_FLASH_BACKUP BENCH_FLASH_WRITE;

/* The same with the backup on the disk before the first erase, as the
 * updater has it: sync -f of the volume after the copies. */
inline constexpr char kFlashScriptDurable[] =
    BENCH_FLASH_BACKUP "/bin/sync -f $b &&\n" BENCH_FLASH_WRITE;
#undef BENCH_FLASH_BACKUP
#undef BENCH_FLASH_WRITE

}  // namespace bench

#endif
