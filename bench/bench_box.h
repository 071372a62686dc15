/*
 * bench_box.h - what the benchmarks on a simulated appliance share: the
 * benchmark tool copied into the appliance, so that it runs there whatever
 * the checkout's path (the appliance has a /tmp of its own, which hides a
 * build tree under the host's /tmp).
 */
#ifndef BENCH_BOX_H
#define BENCH_BOX_H

#include <stdio.h>

#include <string>

#include "appliance.h"

namespace bench {

inline constexpr char kBoxTool[] = "/usr/local/bin/updater-bench-tool";

/* Copies the host's tool binary into the appliance; its path there, or ""
 * when the binary cannot be read. */
inline std::string InstallTool(appliance::Appliance &box, const std::string &hostTool) {
    std::string bytes;
    FILE *in = fopen(hostTool.c_str(), "rb");
    if (in != nullptr) {
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) bytes.append(chunk, n);
        if (ferror(in)) bytes.clear();
        (void)fclose(in);
    }
    if (bytes.empty()) {
        fprintf(stderr, "cannot read %s\n", hostTool.c_str());
        return "";
    }
    box.WriteFile(kBoxTool, bytes, 0755);
    return kBoxTool;
}

}  // namespace bench

#endif
