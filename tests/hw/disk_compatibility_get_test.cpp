// Drive compatibility lookups against databases in a fake root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk_internal.h"
#include "disk_test_root.h"

namespace {

using disktest::Drive;
using disktest::Root;

constexpr char kHostDb[] = "ns920+_host";

std::string Timeline(const std::string &tags, const std::string &intervals) {
    return R"({"nxm_ver":[)" + tags + R"(],"compatibility_interval":[)" + intervals + "]}";
}

std::string Db(const std::string &models) {
    return R"({"disk_compatbility_info":{)" + models + "}}";
}

const std::string kThreeIntervals =
    R"({"compatibility":"not_support"},{"compatibility":"support"},{"compatibility":"unverified"})";

int Query(const Root &root, int build, int second, int force = 1, const char *disk = "sata1") {
    return vorlhw::DiskCompatibilityGetIn(root.c_str(), disk, build, second, force);
}

TEST(DiskCompatibilityGet, TimelineIndexByBuildTag) {
    Root root;
    root.Platform("");
    root.AddDrive(Drive{});
    root.Database(kHostDb,
                  Db(R"("HDX4000":{"FW01":)" + Timeline(R"("100","200")", kThreeIntervals) + "}"));
    struct Case {
        int build, second, want;
    } cases[] = {
        {99, 5, DISK_COMPAT_NOT_SUPPORT},  // 99.5: before the first tag
        {100, 0, DISK_COMPAT_SUPPORT},     // at the first tag
        {199, 0, DISK_COMPAT_SUPPORT},     {199, 9, DISK_COMPAT_SUPPORT},
        {200, 0, DISK_COMPAT_UNVERIFIED},  // at or after the last tag
        {5000, 0, DISK_COMPAT_UNVERIFIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + "." + std::to_string(c.second));
        EXPECT_EQ(Query(root, c.build, c.second), c.want);
    }
}

// Tags that cannot be fetched or read as numbers are passed over, and every
// other tag keeps its position: the interval taken is the one at the
// position of the first readable tag above T, or the last one.  Each case
// marks only the interval it wants as "support", so any other interval, or
// a rejected timeline, gives another answer.
TEST(DiskCompatibilityGet, UnreadableTagsAreSkippedInPlace) {
    struct Point {
        int build, second;
        size_t wantIndex;
    };
    struct Case {
        const char *name;
        std::vector<std::string> tags;
        std::vector<Point> points;
    } cases[] = {
        {"word at the start",
         {R"("abc")", R"("100")", R"("200")"},
         {{99, 9, 1}, {100, 0, 2}, {100, 1, 2}, {199, 9, 2}, {200, 0, 3}, {200, 1, 3}}},
        {"null at the start",
         {"null", R"("100")", R"("200")"},
         {{99, 9, 1}, {100, 1, 2}, {199, 9, 2}, {200, 1, 3}}},
        {"half a number in the middle",
         {R"("100")", R"("1x0")", R"("200")"},
         {{99, 9, 0}, {100, 0, 2}, {100, 1, 2}, {199, 9, 2}, {200, 0, 3}, {200, 1, 3}}},
        {"JSON number in the middle",
         {R"("100")", "150", R"("200")"},
         {{99, 9, 0}, {100, 1, 2}, {149, 9, 2}, {150, 1, 2}, {199, 9, 2}, {200, 1, 3}}},
        {"empty text at the end",
         {R"("100")", R"("200")", R"("")"},
         {{99, 9, 0}, {100, 0, 1}, {100, 1, 1}, {199, 9, 1}, {200, 0, 3}, {200, 1, 3}}},
        {"blank at the end",
         {R"("100")", R"("200")", R"(" ")"},
         {{99, 9, 0}, {100, 1, 1}, {199, 9, 1}, {200, 1, 3}}},
        {"unreadable at start, middle and end",
         {R"("x")", R"("100")", R"("y")", R"("200")", R"("z")"},
         {{99, 9, 1}, {100, 0, 3}, {100, 1, 3}, {199, 9, 3}, {200, 0, 5}, {200, 1, 5}}},
        {"nothing readable", {R"("abc")"}, {{0, 0, 1}, {99, 9, 1}, {5000, 0, 1}}},
    };
    for (const Case &c : cases) {
        std::string tags;
        for (const std::string &t : c.tags) tags += (tags.empty() ? "" : ",") + t;
        for (const Point &p : c.points) {
            SCOPED_TRACE(std::string(c.name) + ", T = " + std::to_string(p.build) + "." +
                         std::to_string(p.second));
            std::string intervals;
            for (size_t i = 0; i <= c.tags.size(); ++i) {
                intervals += std::string(i > 0 ? "," : "") + R"({"compatibility":")" +
                             (i == p.wantIndex ? "support" : "not_support") + "\"}";
            }
            Root root;
            root.Platform("");
            root.AddDrive(Drive{});
            root.Database(kHostDb, Db(R"("HDX4000":{"FW01":)" + Timeline(tags, intervals) + "}"));
            EXPECT_EQ(Query(root, p.build, p.second), DISK_COMPAT_SUPPORT);
        }
    }
}

TEST(DiskCompatibilityGet, ResultCodesForDatabaseShapes) {
    const std::string good =
        Timeline(R"("100")", R"({"compatibility":"support"},{"compatibility":"not_support"})");
    struct Case {
        const char *name;
        std::string db;
        int want;
        std::string bundle = "";
    } cases[] = {
        {"exact model, exact firmware", Db(R"("HDX4000":{"FW01":)" + good + "}"), 3},
        {"not_support on a branded drive", Db(R"("HDX4000":{"FW01":)" + good + "}"), 5, "yes"},
        {"default firmware", Db(R"("HDX4000":{"default":)" + good + "}"), 3},
        {"firmware entry wins over default",
         Db(R"("HDX4000":{"default":)" + good + R"(,"FW01":)" +
            Timeline("", R"({"compatibility":"support"})") + "}"),
         1},
        {"no firmware and no default", Db(R"("HDX4000":{"FW99":)" + good + "}"), 0},
        {"model matches no key", Db(R"("ZZZ":{"default":)" + good + "}"), 2},
        {"first pattern in document order",
         Db(R"("HDX9*":{"default":)" + Timeline("", R"({"compatibility":"support"})") +
            R"(},"hdx4*":{"default":)" + Timeline("", R"({"compatibility":"unverified"})") +
            R"(},"HDX*":{"default":)" + Timeline("", R"({"compatibility":"support"})") + "}"),
         2},
        {"exact key before patterns",
         Db(R"("HDX*":{"default":)" + Timeline("", R"({"compatibility":"unverified"})") +
            R"(},"HDX4000":{"default":)" + Timeline("", R"({"compatibility":"support"})") + "}"),
         1},
        {"other text is unverified",
         Db(R"("HDX4000":{"default":)" + Timeline("", R"({"compatibility":"maybe"})") + "}"), 2},
        {"length does not match",
         Db(R"("HDX4000":{"default":)" +
            Timeline(R"("100","200")",
                     R"({"compatibility":"support"},{"compatibility":"support"})") +
            "}"),
         0},
        {"no timeline keys", Db(R"("HDX4000":{"default":{}})"), 0},
        {"interval without compatibility",
         Db(R"("HDX4000":{"default":)" + Timeline("", R"({"other":"support"})") + "}"), 0},
        {"missing info key", R"({"disk_compatibility_info":{}})", 0},
        {"root not an object", R"(["disk_compatbility_info"])", 0},
        {"not JSON", "disk_compatbility_info=1", 0},
        // Outside input of the wrong shape: unknown, never a crash.
        {"info is an array", R"({"disk_compatbility_info":[1,2]})", 0},
        {"model entry is a string", Db(R"("HDX4000":"support")"), 0},
        {"timeline is a number", Db(R"("HDX4000":{"FW01":7})"), 0},
        {"nxm_ver is an object",
         Db(R"("HDX4000":{"FW01":{"nxm_ver":{"a":"1"},"compatibility_interval":[{},{}]}})"), 0},
        {"tags out of order",
         Db(R"("HDX4000":{"FW01":)" + Timeline(R"("200","100")", kThreeIntervals) + "}"), 0},
        {"tags out of order around an unreadable one",
         Db(R"("HDX4000":{"FW01":)" +
            Timeline(R"("200","abc","100")",
                     R"({"compatibility":"support"},{"compatibility":"support"},)"
                     R"({"compatibility":"support"},{"compatibility":"support"})") +
            "}"),
         0},
        {"interval is a string", Db(R"("HDX4000":{"FW01":)" + Timeline("", R"("support")") + "}"),
         0},
        {"compatibility is a number",
         Db(R"("HDX4000":{"FW01":)" + Timeline("", R"({"compatibility":1})") + "}"), 0},
        {"nesting deeper than the parser allows",
         Db(R"("HDX4000":{"FW01":)" + good + R"(,"x":)" + std::string(64, '[') +
            std::string(64, ']') + "}"),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        root.Platform("");
        Drive d;
        d.bundle = c.bundle;
        root.AddDrive(d);
        root.Database(kHostDb, c.db);
        EXPECT_EQ(Query(root, 150, 0), c.want);
    }
}

TEST(DiskCompatibilityGet, HugeArraysAreWalkedNotTrusted) {
    Root root;
    root.Platform("");
    root.AddDrive(Drive{});
    std::string tags, intervals;
    for (int i = 1; i <= 20000; ++i) {
        if (i > 1) tags += ',';
        tags += '"';
        tags += std::to_string(i * 10);
        tags += '"';
        intervals += R"({"compatibility":"support"},)";
    }
    intervals += R"({"compatibility":"not_support"})";
    root.Database(kHostDb, Db(R"("HDX4000":{"FW01":)" + Timeline(tags, intervals) + "}"));
    EXPECT_EQ(Query(root, 150, 0), DISK_COMPAT_SUPPORT);
    EXPECT_EQ(Query(root, 200000, 0), DISK_COMPAT_NOT_SUPPORT);
}

TEST(DiskCompatibilityGet, PlatformFlagAndMissingInputs) {
    const std::string db =
        Db(R"("HDX4000":{"default":)" + Timeline("", R"({"compatibility":"support"})") + "}");
    {
        SCOPED_TRACE("force 0 without checking: 4 before any drive file is read");
        Root root;
        root.Platform("support_disk_compatibility=\"no\"\n");
        EXPECT_EQ(Query(root, 100, 0, 0, "nosuchdisk"), DISK_COMPAT_NOT_CHECKED);
    }
    {
        SCOPED_TRACE("force 0 with checking on");
        Root root;
        root.Platform("support_disk_compatibility=\"yes\"\n");
        root.AddDrive(Drive{});
        root.Database(kHostDb, db);
        EXPECT_EQ(Query(root, 100, 0, 0), DISK_COMPAT_SUPPORT);
    }
    {
        SCOPED_TRACE("no database");
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_UNKNOWN);
    }
    {
        SCOPED_TRACE("no serial");
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        std::filesystem::remove(root / "run/vorlstorage/disks/sata1/serial");
        root.Database(kHostDb, db);
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_UNKNOWN);
    }
    {
        SCOPED_TRACE("blank model");
        Root root;
        root.Platform("");
        Drive d;
        d.model = "   ";
        root.AddDrive(d);
        root.Database(kHostDb, db);
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_UNKNOWN);
    }
    Root root;
    EXPECT_EQ(vorlhw::DiskCompatibilityGetIn(root.c_str(), nullptr, 1, 0, 1), DISK_COMPAT_UNKNOWN);
}

TEST(DiskCompatibilityRunningGet, UsesBaseAndNanoOfTheRunningSystem) {
    struct Case {
        const char *version;
        int want;
    } cases[] = {
        {"base=\"99\"\nnano=\"5\"\n", DISK_COMPAT_NOT_SUPPORT},  // 99.5
        {"base=\"100\"\nnano=\"0\"\n", DISK_COMPAT_SUPPORT},
        {"base=\"200\"\nnano=\"3\"\n", DISK_COMPAT_UNVERIFIED},
        {"nano=\"0\"\n", DISK_COMPAT_UNKNOWN},
        {"base=\"200\"\n", DISK_COMPAT_UNKNOWN},
        {"base=\"2x\"\nnano=\"0\"\n", DISK_COMPAT_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        root.Write("etc.defaults/VERSION", c.version);
        root.Database(kHostDb, Db(R"("HDX4000":{"FW01":)" +
                                  Timeline(R"("100","200")", kThreeIntervals) + "}"));
        EXPECT_EQ(vorlhw::DiskCompatibilityRunningGetIn(root.c_str(), "sata1", 1), c.want);
    }
}

// Parsed databases are kept for the run; the answers must still follow the
// file as it is now: changed at once, changed in place long enough after
// its parse that the tree was kept (same size, modification time put back:
// only the change time tells), or replaced by a rename.
TEST(DiskCompatibilityGet, ChangedDatabaseIsReadAgain) {
    auto db = [](const char *compatibility) {
        return Db(R"("HDX4000":{"default":)" +
                  Timeline("", std::string(R"({"compatibility":")") + compatibility + "\"}") + "}");
    };
    const std::string before = db("support");
    const std::string after = db("xupport");  // same size, unverified
    ASSERT_EQ(before.size(), after.size());
    struct Case {
        const char *name;
        int settleMs;
        bool keepMtime;
        bool rename;
    } cases[] = {
        {"rewritten at once", 0, false, false},
        {"rewritten in place after settling, old mtime", 300, true, false},
        {"replaced by rename after settling", 300, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        root.Database(kHostDb, before);
        const std::string path =
            root / ("var/lib/disk-compatibility/" + std::string(kHostDb) + "_v7.db");
        std::this_thread::sleep_for(std::chrono::milliseconds(c.settleMs));
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_SUPPORT);
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_SUPPORT);
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (c.rename) {
            root.Write("var/lib/disk-compatibility/new.db", after);
            ASSERT_EQ(rename((root / "var/lib/disk-compatibility/new.db").c_str(), path.c_str()),
                      0);
        } else {
            root.Write("var/lib/disk-compatibility/" + std::string(kHostDb) + "_v7.db", after);
        }
        if (c.keepMtime) {
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_UNVERIFIED);
    }
}

// The platform file's model name, which names the database, is kept for
// the run once the file has settled; the answers must still follow the
// file: changed in place with its modification time put back (only the
// change time tells), or replaced by a rename.  Another model of the same
// length names a database that is not there.
TEST(DiskCompatibilityGet, ChangedPlatformFileIsReadAgain) {
    const std::string db =
        Db(R"("HDX4000":{"default":)" + Timeline("", R"({"compatibility":"support"})") + "}");
    const std::string other = "upnpmodelname=\"NS921+\"\n";
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "replaced by rename" : "rewritten in place, old mtime");
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        root.Database(kHostDb, db);
        const std::string path = root / "etc.defaults/vorlinfo.conf";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_SUPPORT);
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_SUPPORT);
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (rename) {
            root.Write("etc.defaults/new.conf", other);
            ASSERT_EQ(::rename((root / "etc.defaults/new.conf").c_str(), path.c_str()), 0);
        } else {
            root.Write("etc.defaults/vorlinfo.conf", other);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        EXPECT_EQ(Query(root, 100, 0), DISK_COMPAT_UNKNOWN);
    }
}

}  // namespace

TEST(DiskCompatibilityGet, SizeBoundOfTheDatabase) {
    const std::string entry =
        R"("HDX4000":{"FW01":)" + Timeline("", R"({"compatibility":"support"})") + "}";
    {
        SCOPED_TRACE("33 MiB: read and answered");
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        std::string filler;
        for (int i = 0; filler.size() < (33u << 20); ++i) {
            filler +=
                "\"FILLER" + std::to_string(i) + R"(":{"default":)" +
                Timeline(R"("100")", R"({"compatibility":"support"},{"compatibility":"support"})") +
                "},";
        }
        root.Database(kHostDb, Db(filler + entry));
        EXPECT_EQ(Query(root, 150, 0), DISK_COMPAT_SUPPORT);
    }
    {
        SCOPED_TRACE("beyond 1 GiB: an unreadable database, nothing read");
        Root root;
        root.Platform("");
        root.AddDrive(Drive{});
        root.Database(kHostDb, Db(entry));
        const std::string path = root / "var/lib/disk-compatibility/ns920+_host_v7.db";
        ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 30) + 1), 0);
        EXPECT_EQ(Query(root, 150, 0), DISK_COMPAT_UNKNOWN);
    }
}
