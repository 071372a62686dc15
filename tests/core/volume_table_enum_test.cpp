// Volume table rows: column codes, bad rows skipped, filter answers, order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_volume_test_util.h"
#include "vlibc.h"
#include "volume_internal.h"

namespace {

// Keeps list order, which the tests compare as well; a null list gives an empty vector.
std::vector<std::string> MountPoints(const VOLTAB_ROW *rows) {
    std::vector<std::string> out;
    for (; rows != nullptr; rows = rows->pNext) out.push_back(rows->szMountPoint);
    return out;
}

// Each accepted row goes to the front, so the last line of the file comes first. A row needs
// exactly six columns and a known location: three, five or seven columns, a blank line and
// loc-moon are skipped. Unknown status and task words such as x and y do not reject a row. Tabs
// and repeated spaces separate columns, and the last line needs no newline.
TEST(VolumeTableEnum, ParsesColumnsInReverseOrderAndSkipsBadRows) {
    svtest::TempDir dir;
    std::string tab = dir.Write("volumetab",
                                "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                "/dev/md3 /volume2 crashed\n"                     // 3 columns
                                "/dev/md4 /volume4 crashed building loc-eunit\n"  // 5 columns
                                "\n"
                                "/dev/md5\t/volume5  not_support building loc-eunit cnr-eunit\n"
                                "/dev/md6 /volume6 normal none loc-moon cnr-cross\n"
                                "/dev/sdq1 /volumeUSB1/usbshare x y loc-usb cnr-cross extra\n"
                                "/dev/sdr1 /volumeSATA1/satashare x y loc-esata cnr-cross");
    PVOLTAB_ROW rows = nullptr;
    ASSERT_EQ(vlibc::VolumeTableEnumIn(tab.c_str(), &rows, nullptr), 3);
    EXPECT_EQ(MountPoints(rows),
              (std::vector<std::string>{"/volumeSATA1/satashare", "/volume5", "/volume1"}));
    // The count of 3 asserted above is what allows this walk without null checks.
    const VOLTAB_ROW *sata = rows, *v5 = rows->pNext, *v1 = rows->pNext->pNext;
    EXPECT_STREQ(v1->szDevPath, "/dev/md2");
    EXPECT_EQ(v1->status, VOLTAB_STATUS_NORMAL);
    EXPECT_EQ(v1->task, VOLTAB_TASK_NONE);
    EXPECT_EQ(v1->location, VOLUME_LOC_INTERNAL);
    EXPECT_EQ(v1->containerType, VOLTAB_CNR_INTERNAL);
    EXPECT_EQ(v5->status, VOLTAB_STATUS_NOT_SUPPORT);
    EXPECT_EQ(v5->task, VOLTAB_TASK_BUILDING);
    EXPECT_EQ(v5->location, VOLUME_LOC_EUNIT);
    EXPECT_EQ(v5->containerType, VOLTAB_CNR_EUNIT);
    EXPECT_EQ(sata->location, VOLUME_LOC_ESATA);
    EXPECT_EQ(sata->containerType, VOLTAB_CNR_CROSS);
    VORLVolumeTableFree(rows);
}

// The device path has 5 + 300 = 305 characters and is cut to the field size less its terminator.
// The cut does not shift the later columns, which are still read as usual. An unknown container
// word becomes VOLTAB_CNR_OTHER, while an unknown location would have dropped the row.
TEST(VolumeTableEnum, StatusCodesAndLongColumnsAreCut) {
    svtest::TempDir dir;
    std::string longPath(300, 'p');
    std::string tab =
        dir.Write("volumetab", "/dev/" + longPath + " /volume3 crashed x loc-usb odd\n");
    PVOLTAB_ROW rows = nullptr;
    ASSERT_EQ(vlibc::VolumeTableEnumIn(tab.c_str(), &rows, nullptr), 1);
    EXPECT_EQ(strlen(rows->szDevPath), static_cast<size_t>(VOLTAB_PATH_SIZE - 1));
    EXPECT_EQ(rows->status, VOLTAB_STATUS_CRASHED);
    EXPECT_EQ(rows->containerType, VOLTAB_CNR_OTHER);
    VORLVolumeTableFree(rows);
}

int DropVolume2(const VOLTAB_ROW *row) {
    return strcmp(row->szMountPoint, "/volume2") == 0 ? VOLTAB_FILTER_DROP : VOLTAB_FILTER_TAKE;
}
// 7 is no named answer here; the test expects the enumeration to treat it as taking the row and
// going on.
int StopAtVolume2(const VOLTAB_ROW *row) {
    return strcmp(row->szMountPoint, "/volume2") == 0 ? VOLTAB_FILTER_TAKE_STOP : 7;
}
int AbortAtVolume2(const VOLTAB_ROW *row) {
    return strcmp(row->szMountPoint, "/volume2") == 0 ? VOLTAB_FILTER_ABORT : VOLTAB_FILTER_TAKE;
}

// With three rows in the file, dropping the second leaves /volume3 and /volume1. Take-and-stop
// keeps /volume2 but never adds /volume3. Abort also throws away /volume1, which had already been
// taken, and returns -1 with a null list.
TEST(VolumeTableEnum, FilterAnswers) {
    svtest::TempDir dir;
    std::string tab = dir.Write("volumetab",
                                "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
                                "/dev/md4 /volume3 normal none loc-internal cnr-internal\n");
    struct Case {
        const char *name;
        VOLTAB_FILTER filter;
        int want;
        std::vector<std::string> wantRows;
    } cases[] = {
        {"drop", DropVolume2, 2, {"/volume3", "/volume1"}},
        {"take and stop", StopAtVolume2, 2, {"/volume2", "/volume1"}},
        {"abort", AbortAtVolume2, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PVOLTAB_ROW rows = nullptr;
        // A mismatch does not end the test, so the free below is still reached. After an abort it
        // is called with null.
        EXPECT_EQ(vlibc::VolumeTableEnumIn(tab.c_str(), &rows, c.filter), c.want);
        EXPECT_EQ(MountPoints(rows), c.wantRows);
        VORLVolumeTableFree(rows);
    }
}

TEST(VolumeTableEnum, MissingAndUnreadableTables) {
    svtest::TempDir dir;
    // A junk address that is never followed: it proves that the call itself sets the pointer to
    // null. A missing table counts as zero rows and not as an error, unlike one that exists but
    // cannot be read.
    PVOLTAB_ROW rows = reinterpret_cast<PVOLTAB_ROW>(&dir);
    EXPECT_EQ(vlibc::VolumeTableEnumIn((dir / "absent").c_str(), &rows, nullptr), 0);
    EXPECT_EQ(rows, nullptr);
    // A directory where the table should be: opens, then fails to read.
    std::filesystem::create_directories(dir / "isdir");
    EXPECT_EQ(vlibc::VolumeTableEnumIn((dir / "isdir").c_str(), &rows, nullptr), -1);
    // A path through a regular file cannot be opened (ENOTDIR).
    std::string file = dir.Write("plain", "");
    EXPECT_EQ(vlibc::VolumeTableEnumIn((file + "/volumetab").c_str(), &rows, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_EQ(vlibc::VolumeTableEnumIn(nullptr, &rows, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

}  // namespace
