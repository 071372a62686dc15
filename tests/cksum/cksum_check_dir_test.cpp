/*
 * Runs cksum_check_dir on real directories and judges it by its return value and the log text it
 * leaves. The expected sums come from /usr/bin/cksum itself, so the tests need that tool and a
 * shell. Copy sets up an intact directory, the list is written from it, and only then does a case
 * damage something, so a failure can be put down to that one change. Further tests cover the order
 * of reporting, a directory name with a leading dash, and bad arguments.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "updater/updater_test_util.h"
#include "vorlcksum.h"

namespace {

using updater_test::LogCapture;
using updater_test::TempDir;
using updater_test::WriteAll;

/* The cksum line of dir/name as the tool itself prints it, with the name
 * as it stands in the list. */
std::string CksumLine(const std::string &dir, const std::string &name) {
    // Changing into dir first makes cksum print the bare name instead of a path. The single quotes
    // keep "vendor image" one argument, so neither dir nor name may contain a single quote.
    std::string cmd = "cd '" + dir + "' && /usr/bin/cksum '" + name + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    char buf[4096] = "";
    // cksum prints nothing on stdout for a file it cannot read, so the result is then empty.
    // Otherwise fgets keeps the "\n", and lines can be joined into a list as they are.
    if (fgets(buf, sizeof(buf), p) == nullptr) buf[0] = '\0';
    pclose(p);
    return buf;
}

/* A recovery copy: rd.bin, rd.bin.old, zImage, "vendor image" and a list
 * of all four. */
struct Copy {
    TempDir dir;
    // Only the text of the list. The constructor does not write checksum.vorl; a test has to call
    // WriteList before it checks the directory.
    std::string list;
    Copy() {
        WriteAll(dir / "rd.bin", std::string(70000, 'r'));
        // Its name begins with "rd.bin", so a lookup that compared only the start of a name would
        // confuse the two files.
        WriteAll(dir / "rd.bin.old", "older ramdisk");
        WriteAll(dir / "zImage", "kernel image bytes");
        WriteAll(dir / "vendor image", "vendor");
        for (const char *name : {"rd.bin", "rd.bin.old", "zImage", "vendor image"}) {
            list += CksumLine(dir.path(), name);
        }
    }
    std::string Path(const std::string &name) const { return dir / name; }
    void WriteList(const std::string &text) const { WriteAll(dir / "checksum.vorl", text); }
};

TEST(CksumCheckDir, CompleteAndFaultyCopies) {
    // A null wantLog means the log is not looked at. change gets a const Copy because it alters
    // files on disk, not the object.
    struct Case {
        const char *name;
        std::function<void(const Copy &)> change; /* after the list is written */
        int want;
        const char *wantLog;
    };
    // The same-size cases leave the CRC as the only difference: "kernel image bytez" has 18 bytes
    // like the original, and 'R' replaces 'r' 70000 times. A list with nothing but blank lines
    // counts as a failure, not as a directory with nothing wrong.
    const Case cases[] = {
        {"complete", [](const Copy &) {}, 0, nullptr},
        {"changed content, same size",
         [](const Copy &c) { WriteAll(c.Path("zImage"), "kernel image bytez"); }, -1,
         "checksum of [zImage] differs"},
        {"changed size", [](const Copy &c) { WriteAll(c.Path("rd.bin"), "short"); }, -1,
         "checksum of [rd.bin] differs"},
        {"only the exact name counts: rd.bin changed, rd.bin.old intact",
         [](const Copy &c) { WriteAll(c.Path("rd.bin"), std::string(70000, 'R')); }, -1,
         "checksum of [rd.bin] differs"},
        {"missing file", [](const Copy &c) { unlink(c.Path("rd.bin").c_str()); }, -1,
         "file [rd.bin] listed in "},
        {"name with a blank missing", [](const Copy &c) { unlink(c.Path("vendor image").c_str()); },
         -1, "file [vendor image] listed in "},
        {"a directory where a file is listed",
         [](const Copy &c) {
             // The file has to go first, as mkdir fails on a name that exists.
             unlink(c.Path("zImage").c_str());
             mkdir(c.Path("zImage").c_str(), 0755);
         },
         -1, "file [zImage] listed in "},
        {"no list", [](const Copy &c) { unlink(c.Path("checksum.vorl").c_str()); }, -1,
         "fail to open checksum list "},
        {"empty list", [](const Copy &c) { c.WriteList(""); }, -1, "lists no file"},
        {"only blank lines", [](const Copy &c) { c.WriteList("\n  \n\r\n"); }, -1, "lists no file"},
        {"blank lines and CRLF endings are fine",
         [](const Copy &c) {
             std::string line = CksumLine(c.dir.path(), "zImage");
             if (!line.empty()) line.pop_back();  // its "\n", given back as "\r\n"
             // The finished text is an empty line, the zImage line ending in CRLF, and another
             // empty line. It names zImage alone, and the expected 0 shows that files present but
             // not listed do no harm.
             std::string crlf(1, '\n');
             crlf += line;
             crlf += "\r\n\n";
             c.WriteList(crlf);
         },
         0, nullptr},
        {"malformed line", [](const Copy &c) { c.WriteList("abc 12 zImage\n"); }, -1,
         "bad line 1 in "},
        {"line without a name", [](const Copy &c) { c.WriteList("123 45\n"); }, -1,
         "bad line 1 in "},
        {"path escaping the directory", [](const Copy &c) { c.WriteList("1 2 ../zImage\n"); }, -1,
         "refuse file name [../zImage]"},
        {"name with a slash", [](const Copy &c) { c.WriteList("1 2 sub/zImage\n"); }, -1,
         "refuse file name [sub/zImage]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Copy copy;
        // Stops here if cksum gave no usable line. Otherwise the cases that expect -1 could pass
        // for the wrong reason.
        ASSERT_NE(copy.list.find(" vendor image\n"), std::string::npos) << copy.list;
        copy.WriteList(copy.list);
        c.change(copy);
        // Capture starts after the setup and before the call, so the lines taken belong to the
        // check.
        LogCapture log;
        int ret = cksum_check_dir(copy.dir.path().c_str());
        std::string lines = log.Take();
        EXPECT_EQ(ret, c.want);
        if (c.wantLog) {
            EXPECT_NE(lines.find(c.wantLog), std::string::npos) << lines;
        }
    }
}

// The list order is rd.bin, rd.bin.old, zImage. The last two are both broken, and the log may name
// only rd.bin.old, so the check has to end at the first fault.
TEST(CksumCheckDir, ReportsTheFirstFaultyFileInListOrder) {
    Copy copy;
    copy.WriteList(copy.list);
    WriteAll(copy.Path("zImage"), "x");
    unlink(copy.Path("rd.bin.old").c_str());
    LogCapture log;
    EXPECT_NE(cksum_check_dir(copy.dir.path().c_str()), 0);
    std::string lines = log.Take();
    EXPECT_NE(lines.find("file [rd.bin.old] listed in "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("[zImage]"), std::string::npos) << lines;
}

// A relative directory is passed on as it stands, and a tool that got "-copy" as an argument could
// read it as options. The check must still find the directory and return 0.
TEST(CksumCheckDir, RelativeDirectoryThatLooksLikeAnOption) {
    TempDir parent;
    std::string dir = parent / "-copy";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteAll(dir + "/zImage", "kernel");
    WriteAll(dir + "/checksum.vorl", CksumLine(dir, "zImage"));
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the result is judged. Left changed, it would affect every later test in this program.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(parent.path().c_str()), 0);
    int ret = cksum_check_dir("-copy");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ret, 0);
}

TEST(CksumCheckDir, BadArguments) {
    LogCapture log;
    EXPECT_EQ(cksum_check_dir(nullptr), -1);
    EXPECT_EQ(cksum_check_dir(""), -1);
    // The spelling has to match the logged message byte for byte.
    EXPECT_NE(log.Take().find("Invaild Argument"), std::string::npos);
}

}  // namespace
