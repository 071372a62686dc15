#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "vlibc_log.h"
#include "vlibc_util.h"
#include "volume_internal.h"

namespace vlibc {
namespace {

constexpr int kVolTabColumns = 6;
constexpr char kVolTabBlanks[] = " \t\r\n";

struct CodeName {
    const char *name;
    int code;
};

constexpr CodeName kStatusCodes[] = {{"crashed", VOLTAB_STATUS_CRASHED},
                                     {"not_support", VOLTAB_STATUS_NOT_SUPPORT}};
constexpr CodeName kTaskCodes[] = {{"building", VOLTAB_TASK_BUILDING}};
constexpr CodeName kLocationCodes[] = {{"loc-internal", VOLUME_LOC_INTERNAL},
                                       {"loc-eunit", VOLUME_LOC_EUNIT},
                                       {"loc-usb", VOLUME_LOC_USB},
                                       {"loc-esata", VOLUME_LOC_ESATA}};
constexpr CodeName kContainerCodes[] = {{"cnr-cross", VOLTAB_CNR_CROSS},
                                        {"cnr-internal", VOLTAB_CNR_INTERNAL},
                                        {"cnr-eunit", VOLTAB_CNR_EUNIT}};

template <size_t N>
int Lookup(const CodeName (&table)[N], const char *text, int fallback) {
    for (const CodeName &row : table) {
        if (strcmp(row.name, text) == 0) return row.code;
    }
    return fallback;
}

/* Counts the blank-separated columns of text. */
int CountColumns(const char *text) {
    int count = 0;
    for (const char *p = text; *p != '\0';) {
        p += strspn(p, kVolTabBlanks);
        if (*p == '\0') break;
        ++count;
        p += strcspn(p, kVolTabBlanks);
    }
    return count;
}

/* Parses one row (line is cut into its columns); NULL (row skipped, logged
 * at debug priority) on a fault. */
PVOLTAB_ROW ParseRow(char *line) {
    if (line == nullptr) {
        VLOG_DEBUG("Null volume table row");
        return nullptr;
    }
    if (CountColumns(line) != kVolTabColumns) {
        std::string_view trimmed{line};
        while (!trimmed.empty() && strchr(kVolTabBlanks, trimmed.back()) != nullptr) {
            trimmed.remove_suffix(1);
        }
        VLOG_DEBUG("Wrong volume table row format [%.*s]", static_cast<int>(trimmed.size()),
                   trimmed.data());
        return nullptr;
    }
    char *columns[kVolTabColumns] = {};
    char *save = nullptr;
    for (int i = 0; i < kVolTabColumns; ++i) {
        columns[i] = strtok_r(i == 0 ? line : nullptr, kVolTabBlanks, &save);
    }
    static constexpr const char *kColumnNames[kVolTabColumns] = {
        "dev path", "mount point", "status", "task", "location", "container type"};
    for (int i = 0; i < kVolTabColumns; ++i) {
        if (columns[i] == nullptr || columns[i][0] == '\0') {
            VLOG_DEBUG("Fail to get %s from volumetab column", kColumnNames[i]);
            return nullptr;
        }
    }
    int location = Lookup(kLocationCodes, columns[4], 0);
    if (location == 0) {
        VLOG_DEBUG("Invalid location [%s] in volumetab column", columns[4]);
        return nullptr;
    }
    auto *row = static_cast<PVOLTAB_ROW>(calloc(1, sizeof(VOLTAB_ROW)));
    if (row == nullptr) {
        VLOG_DEBUG("calloc failed. %m");
        return nullptr;
    }
    (void)CopyString(row->szDevPath, sizeof(row->szDevPath), columns[0]);
    (void)CopyString(row->szMountPoint, sizeof(row->szMountPoint), columns[1]);
    row->status = Lookup(kStatusCodes, columns[2], VOLTAB_STATUS_NORMAL);
    row->task = Lookup(kTaskCodes, columns[3], VOLTAB_TASK_NONE);
    row->location = location;
    row->containerType = Lookup(kContainerCodes, columns[5], VOLTAB_CNR_OTHER);
    return row;
}

}  // namespace

int VolumeTableEnumIn(const char *szTabPath, PVOLTAB_ROW *ppRows, VOLTAB_FILTER filter) {
    VLIBC_CHECK_ARG(nullptr != szTabPath, -1);
    VLIBC_CHECK_ARG(nullptr != ppRows, -1);
    UniqueFile file{VLIBCFileOpenText(szTabPath, VLIBC_TEXT_FILE_MAX)};
    if (!file) {
        if (errno == ENOENT) {
            *ppRows = nullptr;
            return 0;
        }
        VLOG_ERR("Fail to open [%s]", szTabPath);
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    PVOLTAB_ROW head = nullptr;
    int count = 0;
    char *line = nullptr;
    size_t cap = 0;
    ScopeGuard freeLine{[&line] { free(line); }};
    bool stop = false;
    ssize_t length = 0;
    while (!stop &&
           (length = VLIBCFileReadLine(file.get(), &line, &cap, VLIBC_TEXT_LINE_MAX)) >= 0) {
        if (strspn(line, kVolTabBlanks) == strlen(line)) continue;
        PVOLTAB_ROW row = ParseRow(line);
        if (row == nullptr) continue;
        int answer = filter != nullptr ? filter(row) : VOLTAB_FILTER_TAKE;
        if (answer == VOLTAB_FILTER_DROP) {
            free(row);
            continue;
        }
        if (answer == VOLTAB_FILTER_ABORT) {
            free(row);
            VORLVolumeTableFree(head);
            VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        row->pNext = head; /* reverse file order */
        head = row;
        ++count;
        if (answer == VOLTAB_FILTER_TAKE_STOP) stop = true;
    }
    if (length == -2) {
        VORLVolumeTableFree(head);
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    *ppRows = head;
    return count;
}

}  // namespace vlibc

extern "C" int VORLVolumeTableEnum(PVOLTAB_ROW *ppRows, VOLTAB_FILTER filter) {
    return vlibc::VolumeTableEnumIn(VOLUME_TAB_PATH, ppRows, filter);
}

extern "C" void VORLVolumeTableFree(PVOLTAB_ROW pRows) {
    while (pRows != nullptr) {
        PVOLTAB_ROW next = pRows->pNext;
        free(pRows);
        pRows = next;
    }
}
