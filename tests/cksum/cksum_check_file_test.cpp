/*
 * Exercises cksum_check_file, which checks one named file against its line in the directory's
 * checksum.vorl. The return value has three meanings: 0 for an intact file, 1 for a file the list
 * does not name, -1 for a fault. The state filled by the call tells how far it got. Each case
 * starts from a fresh Patch, makes one change, runs the check, and compares the return value, the
 * state and the log.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "updater/updater_test_util.h"
#include "vorlcksum.h"

namespace {

using updater_test::LogCapture;
using updater_test::TempDir;
using updater_test::WriteAll;

// Runs cksum inside dir so that the line carries the bare name. Returns an empty string if the
// tool cannot be run or prints nothing.
std::string CksumLine(const std::string &dir, const std::string &name) {
    std::string cmd = "cd '" + dir + "' && /usr/bin/cksum '" + name + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    char buf[4096] = "";
    if (fgets(buf, sizeof(buf), p) == nullptr) buf[0] = '\0';
    pclose(p);
    return buf;
}

/* A patch: zImage and rd.bin listed, vendor not. */
struct Patch {
    TempDir dir;
    std::string list;
    Patch() {
        WriteAll(dir / "zImage", "kernel image bytes");
        WriteAll(dir / "rd.bin", std::string(70000, 'r'));
        WriteAll(dir / "vendor", "vendor");
        list = CksumLine(dir.path(), "zImage") + CksumLine(dir.path(), "rd.bin");
        // The list is on disk as soon as the object exists, so a case's change may edit, replace
        // or delete it.
        WriteAll(dir / "checksum.vorl", list);
    }
    std::string Path(const std::string &name) const { return dir / name; }
};

TEST(CksumCheckFile, OneFileAgainstItsLine) {
    struct Case {
        const char *name;
        const char *file;
        std::function<void(const Patch &)> change;
        int want;
        // wantListed is 1 once a line for the file was found, wantSummed once its sum was taken. A
        // file that is listed but missing gives 1 and 0.
        int wantListed, wantSummed;
        const char *wantLog;
    };
    const Case cases[] = {
        {"listed and intact", "zImage", [](const Patch &) {}, 0, 1, 1, nullptr},
        {"not listed", "vendor", [](const Patch &) {}, 1, 0, 0, nullptr},
        {"no list at all", "zImage",
         [](const Patch &p) { unlink(p.Path("checksum.vorl").c_str()); }, 1, 0, 0, nullptr},
        {"content differs", "zImage",
         [](const Patch &p) { WriteAll(p.Path("zImage"), "kernel image bytez"); }, -1, 1, 1,
         "checksum of [zImage] differs"},
        {"shorter than listed", "rd.bin",
         [](const Patch &p) { WriteAll(p.Path("rd.bin"), "short"); }, -1, 1, 1,
         "checksum of [rd.bin] differs"},
        {"listed but missing", "rd.bin", [](const Patch &p) { unlink(p.Path("rd.bin").c_str()); },
         -1, 1, 0, "file [rd.bin] listed in "},
        {"a line that cannot be read spoils the list", "zImage",
         [](const Patch &p) { WriteAll(p.Path("checksum.vorl"), p.list + "abc 12 vendor\n"); }, -1,
         0, 0, "bad line 3 in "},
        {"a refused name spoils the list", "vendor",
         [](const Patch &p) { WriteAll(p.Path("checksum.vorl"), p.list + "1 2 ../vendor\n"); }, -1,
         0, 0, "bad line 3 in "},
        {"only the exact name counts", "rd.bin",
         [](const Patch &p) {
             // rd.bin loses its own line while rd.bin.old has one. The answer must be 1, not a
             // comparison with the other file's sum.
             WriteAll(p.Path("checksum.vorl"),
                      CksumLine(p.dir.path(), "zImage") + "1 2 rd.bin.old\n");
         },
         1, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Patch patch;
        c.change(patch);
        LogCapture log;
        // Left uninitialised on purpose of the checks below: they read listed and summed in every
        // case, so the call has to set both even when it returns early.
        VORL_CKSUM_FILE state;
        int ret = cksum_check_file(patch.dir.path().c_str(), c.file, &state);
        std::string lines = log.Take();
        EXPECT_EQ(ret, c.want);
        EXPECT_EQ(state.listed, c.wantListed);
        EXPECT_EQ(state.summed, c.wantSummed);
        if (c.wantLog) {
            EXPECT_NE(lines.find(c.wantLog), std::string::npos) << lines;
        }
        // On success the computed CRC and size must equal those from the list. With other results
        // the two pairs may differ, so they are not compared.
        if (ret == 0) {
            EXPECT_EQ(state.crc, state.listedCrc);
            EXPECT_EQ(state.bytes, state.listedBytes);
        }
    }
}

// Bad arguments give -1 and not 1, so a caller cannot take them for a file that is merely
// unlisted.
TEST(CksumCheckFile, BadArguments) {
    LogCapture log;
    EXPECT_EQ(cksum_check_file(nullptr, "zImage", nullptr), -1);
    EXPECT_EQ(cksum_check_file("/tmp", "", nullptr), -1);
    EXPECT_NE(log.Take().find("Invaild Argument"), std::string::npos);
}

}  // namespace
