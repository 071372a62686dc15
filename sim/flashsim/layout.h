// Layout of the simulated NOR chip: geometry, MTD partitions and the FIS
// directory written at initialisation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flashsim {

struct PartitionWindow {
    std::string name;
    uint64_t offset = 0;   // chip address of the window
    uint64_t size = 0;     // window length
    std::string dataFile;  // initial content (resolved path), empty for none
    bool fis = false;      // the partition that holds the FIS directory
};

struct FisSlot {
    std::string name;
    uint32_t flashBase = 0;
    uint32_t size = 0;
    uint32_t dataLength = 0;
};

struct Layout {
    uint32_t eraseSize = 0;
    uint64_t chipSize = 0;
    std::vector<PartitionWindow> parts;
    std::vector<FisSlot> fis;  // explicit "fis" lines; empty: one entry per partition
    int fisPart = -1;          // index of the @fis partition, -1 when there is none
};

// Reads and checks a layout file.  Relative data file names are taken from
// the layout file's directory.  On failure returns false and says why in *err.
[[nodiscard]] bool ParseLayout(const std::string &path, Layout *out, std::string *err);

// A count in decimal, or hexadecimal with a 0x prefix; false when the word is
// not one or does not fit 64 bits.
[[nodiscard]] bool ParseNumber(std::string_view word, uint64_t *out);

}  // namespace flashsim
