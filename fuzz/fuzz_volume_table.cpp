/*
 * The storage daemon's volume table and the mounted-volume list built from
 * it and /proc/mounts: rows compared with a plain reading of the six-column
 * format, filter answers taken from the input, the volume list checked for
 * order and content.
 *
 * Input: filter answers \x01 selector/mask bytes \x01 mounts \x01 volume table.
 */
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "volume_internal.h"

namespace {

std::string_view g_answers;
size_t g_next = 0;

int Answer() {
    if (g_answers.empty()) return VOLTAB_FILTER_TAKE;
    return static_cast<unsigned char>(g_answers[g_next++ % g_answers.size()]) % 4;
}

int Filter(const VOLTAB_ROW *row) {
    FUZZ_CHECK(row != nullptr && row->location != 0);
    return Answer();
}

struct Row {
    std::string dev, mount;
    int location;
};

int LocationCode(const std::string &s) {
    if (s == "loc-internal") return VOLUME_LOC_INTERNAL;
    if (s == "loc-eunit") return VOLUME_LOC_EUNIT;
    if (s == "loc-usb") return VOLUME_LOC_USB;
    if (s == "loc-esata") return VOLUME_LOC_ESATA;
    return 0;
}

std::vector<Row> ValidRows(std::string_view text) {
    std::vector<Row> rows;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string line(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        line = fuzz::CString(line);
        std::vector<std::string> cols;
        size_t p = 0;
        while ((p = line.find_first_not_of(" \t\r\n", p)) != std::string::npos) {
            size_t e = line.find_first_of(" \t\r\n", p);
            cols.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
            p = e;
        }
        if (cols.size() != 6 || LocationCode(cols[4]) == 0) continue;
        rows.push_back({cols[0].substr(0, VOLTAB_PATH_SIZE - 1),
                        cols[1].substr(0, VOLTAB_PATH_SIZE - 1), LocationCode(cols[4])});
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 4);
    const std::string dir = fuzz::ScratchDir();
    const std::string tab = dir + "/volumetab", mounts = dir + "/mounts";
    fuzz::WriteFile(tab, parts[3]);
    fuzz::WriteFile(mounts, parts[2]);

    /* The table with the input's filter answers, against the reference. */
    g_answers = parts[0];
    g_next = 0;
    std::vector<Row> want = ValidRows(parts[3]);
    std::vector<Row> taken;
    bool aborted = false;
    for (const Row &r : want) {
        int a = Answer();
        if (a == VOLTAB_FILTER_DROP) continue;
        if (a == VOLTAB_FILTER_ABORT) {
            aborted = true;
            break;
        }
        taken.push_back(r);
        if (a == VOLTAB_FILTER_TAKE_STOP) break;
    }
    g_next = 0;
    PVOLTAB_ROW rows = nullptr;
    int n = vlibc::VolumeTableEnumIn(tab.c_str(), &rows, Filter);
    if (aborted) {
        FUZZ_CHECK(n == -1);
    } else {
        FUZZ_CHECK(n == static_cast<int>(taken.size()));
        size_t i = taken.size();
        for (const VOLTAB_ROW *r = rows; r != nullptr; r = r->pNext) {
            FUZZ_CHECK(i > 0);
            --i; /* reverse file order */
            FUZZ_CHECK(taken[i].dev == r->szDevPath && taken[i].mount == r->szMountPoint);
            FUZZ_CHECK(taken[i].location == r->location);
            FUZZ_CHECK(r->status >= VOLTAB_STATUS_NORMAL && r->status <= VOLTAB_STATUS_NOT_SUPPORT);
        }
        FUZZ_CHECK(i == 0);
    }
    VORLVolumeTableFree(rows);

    /* Mounted volumes: sorted by number, each a mounted /volume path. */
    std::string_view opts = parts[1];
    int selector = opts.size() > 0 ? static_cast<unsigned char>(opts[0]) % 8 : 0;
    unsigned mask = opts.size() > 1 ? static_cast<unsigned char>(opts[1]) & 0xF : 0;
    PVOLUME_INFO list =
        vlibc::VolumeMountVolAllEnumIn(tab.c_str(), mounts.c_str(), selector, mask, 0);
    int previous = -2147483647 - 1;
    for (const VOLUME_INFO *v = list; v != nullptr; v = v->pNext) {
        FUZZ_CHECK(memchr(v->szPath, '\0', sizeof(v->szPath)) != nullptr);
        FUZZ_CHECK(strncmp(v->szPath, "/volume", 7) == 0);
        FUZZ_CHECK(v->volNumber >= previous);
        previous = v->volNumber;
        if (selector > 0) FUZZ_CHECK(v->volNumber == selector);
    }
    VORLVolumeInfoListFree(list);
    return 0;
}
