#include "mtd_internal.h"

extern "C" int VORLMTDErasePartition(const char *device) {
    return vorlmtd::WholePartitionRequest(__func__, device, MEMERASE, "erase");
}
