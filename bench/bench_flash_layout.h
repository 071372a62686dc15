/*
 * bench_flash_layout.h - the simulated NOR flash of the flash-phase and
 * whole-upgrade benchmarks: a 16 MiB kernel partition among the usual ones.
 */
#ifndef BENCH_FLASH_LAYOUT_H
#define BENCH_FLASH_LAYOUT_H

#include <cstdint>
#include <string>

#include "appliance.h"

namespace bench {

inline constexpr uint32_t kImageBytes = 16u << 20;

inline appliance::FlashLayout FlashPhaseLayout() {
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
    add("zImage", kImageBytes);
    add("rd.gz", 0x200000);
    add("vendor", 0x10000);
    add("RedBoot Config", 0x10000);
    add("FIS directory", 0x10000, true);
    l.chipSize = off;
    return l;
}

}  // namespace bench

#endif
