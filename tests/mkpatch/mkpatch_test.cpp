/* The mkpatch tool: command lines and the patch directories they make,
 * checked with the updater's own checksum-list verification; the build
 * version every program prints and carries, and mkpatch records. */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_note.h"
#include "test_util.h"
#include "vorlcksum.h"

using ::testing::HasSubstr;

namespace {

struct Output {
    int status = -1;
    std::string text; /* stdout and stderr */
};

/* Runs argv (argv[0] absolute) with its output collected. */
Output RunTool(const std::vector<std::string> &argv) {
    Output o;
    int fds[2];
    if (pipe(fds) != 0) return o;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) o.text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

std::string Bytes(const std::string &seed, size_t length) {
    std::string s(length, '\0');
    uint32_t x = 2166136261u;
    for (char c : seed) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

/* "crc bytes name" of dir/name as the real cksum prints it. */
std::string CksumLine(const std::string &dir, const std::string &name) {
    Output o = RunTool({"/bin/sh", "-c", "cd \"$1\" && /usr/bin/cksum \"$2\"", "sh", dir, name});
    return o.status == 0 ? o.text : "cksum failed: " + o.text;
}

/* Bytes of "xz -cd file", in KiB rounded up. */
long long XzKiB(const std::string &file) {
    Output o = RunTool({"/bin/sh", "-c", "/usr/bin/xz -cd \"$1\" | wc -c", "sh", file});
    return (std::stoll(o.text) + 1023) / 1024;
}

bool Executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

/* The inputs every case may use, under in/ of a private directory. */
class Inputs {
public:
    Inputs() {
        in_ = tmp_ / "in";
        for (const auto &[name, size] :
             std::vector<std::pair<std::string, size_t>>{{"RedBoot.msys", 0x20000},
                                                         {"zImage", 0x30000},
                                                         {"rd.bin", 0x48001},
                                                         {"vendor", 0x800}})
            tmp_.Write("in/" + name, Bytes(name, size));
        tmp_.Write("in/rootfs/etc.defaults/VERSION", "majorversion=\"7\"\n");
        tmp_.Write("in/rootfs/usr/bin/hello", "#!/bin/sh\necho new system\n");
        /* a file of a service user in the system tree */
        EXPECT_EQ(chown((in_ + "/rootfs/usr/bin/hello").c_str(), 1234, 1234), 0);
        tmp_.Write("in/packages/Base.spk", Bytes("Base.spk", 3000));
        tmp_.Write("in/packages/sub/Extra.spk", Bytes("Extra.spk", 2000));
        tmp_.Write("in/indexdb/appindex", "index\n");
        tmp_.Write("in/hdpack/pack.img", Bytes("pack", 9000));
        tmp_.Write("in/strings", "not_enough_version=\"Please update to %s first.\"\n");
        tmp_.Write("in/uboot_do_upd.sh", "#!/bin/sh\nexit 0\n");
        tmp_.Write("in/manutil", "#!/bin/sh\necho \"$@\"\n");
        tmp_.Write("in/updater", test_util::ReadAll(UPDATER_BINARY));
        tmp_.Write("in/updater.sh", "#!/bin/sh\necho updater\n");
        tmp_.Write("in/VERSION.base",
                   "# release 7.1\nmajorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                   "buildnumber=\"1\"\nproductversion=\"7.1\"\nunique=\"vorlane_alpine_nx218\"\n");
        tmp_.Write("in/not-xz", "plain text, not an archive\n");
        Output o = RunTool(
            {"/bin/sh", "-c", "cd \"$1\" && tar -cf - rootfs | xz -1 > hda1.ready", "sh", in_});
        EXPECT_EQ(o.status, 0) << o.text;
    }
    std::string in_;
    test_util::TempDir tmp_;
};

/* The version keys and images of a complete patch. */
std::vector<std::string> Release() {
    return {"--major",      "7", "--minor",          "1",   "--build",  "42218",
            "--buildphase", "0", "--productversion", "7.1", "--unique", "vorlane_alpine_nx218"};
}

struct Case {
    const char *name;
    std::vector<std::string> args; /* "@" at the start stands for the inputs directory */
    int wantStatus;
    std::vector<std::string> present; /* in the patch directory */
    std::vector<std::string> absent;
    const char *wantOutput; /* in stdout/stderr, or nullptr */
    std::function<void(const std::string &dir, const std::string &in)> check;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kFullArgs =
    Plus(Release(), {"--image",          "RedBoot.msys=@/RedBoot.msys",
                     "--image",          "zImage=@/zImage",
                     "--image",          "rd.bin=@/rd.bin",
                     "--image",          "vendor=@/vendor",
                     "--hda1-dir",       "@/rootfs",
                     "--packages",       "@/packages",
                     "--indexdb-dir",    "@/indexdb",
                     "--vorlhdpack-dir", "@/hdpack",
                     "--strings",        "enu=@/strings",
                     "--uboot",          "@/uboot_do_upd.sh",
                     "--manutil",        "@/manutil",
                     "--updater",        "@/updater",
                     "--machine",        test_util::NativeMachine(),
                     "--xz-level",       "1"});

/* A CPU the built programs are not for. */
std::string OtherMachine() {
    return test_util::NativeMachine() == "aarch64" ? "x86_64" : "aarch64";
}

/* The value of key in a VERSION text, or "(missing)". */
std::string Key(const std::string &version, const std::string &key) {
    const std::string text = "\n" + version;
    size_t at = text.find("\n" + key + "=\"");
    if (at == std::string::npos) return "(missing)";
    size_t start = at + key.size() + 3;
    return text.substr(start, text.find('"', start) - start);
}

const Case kCases[] = {
    {"FullPatch",
     kFullArgs,
     0,
     {"VERSION", "checksum.vorl", "RedBoot.msys", "zImage", "rd.bin", "vendor", "hda1.tgz",
      "packages/Base.spk", "packages/sub/Extra.spk", "indexdb.txz", "vorlhdpack_img.txz",
      "texts/enu/strings", "uboot_do_upd.sh", "updater_manutil", "updater", "updater.version"},
     {"noflashupdate", "FIS directory", "DiskCompatibilityDB.tar", "sas_fw_upgrade_tool"},
     "rd.bin         -> partition rd.gz, eMMC boot file rd.gz",
     [](const std::string &dir, const std::string &in) {
         /* every image listed with its real checksum, in the image table's order */
         std::string want;
         for (const char *f : {"RedBoot.msys", "zImage", "rd.bin", "vendor"})
             want += CksumLine(dir, f);
         EXPECT_EQ(test_util::ReadAll(dir + "/checksum.vorl"), want);
         EXPECT_EQ(cksum_check_dir(dir.c_str()), 0);
         for (const char *f : {"zImage", "rd.bin"})
             EXPECT_TRUE(test_util::ReadAll(dir + "/" + f) == test_util::ReadAll(in + "/" + f))
                 << f;
         /* VERSION: the keys given, then the measured sizes */
         std::string version = test_util::ReadAll(dir + "/VERSION");
         EXPECT_THAT(
             version,
             HasSubstr(
                 "majorversion=\"7\"\nminorversion=\"1\"\nbuildnumber=\"42218\"\n"
                 "buildphase=\"0\"\nproductversion=\"7.1\"\nunique=\"vorlane_alpine_nx218\"\n"));
         EXPECT_EQ(Key(version, "extractsize"), std::to_string(XzKiB(dir + "/hda1.tgz")));
         EXPECT_EQ(Key(version, "packageextractsize"), "5"); /* 3000 + 2000 bytes */
         EXPECT_EQ(Key(version, "indexdbextractsize"), std::to_string(XzKiB(dir + "/indexdb.txz")));
         EXPECT_EQ(Key(version, "vorlhdpackimgextractsize"),
                   std::to_string(XzKiB(dir + "/vorlhdpack_img.txz")));
         Output list =
             RunTool({"/bin/sh", "-c", "xz -cd \"$1\" | tar -tvf -", "sh", dir + "/hda1.tgz"});
         EXPECT_THAT(list.text, HasSubstr(" 0/0 "));
         EXPECT_THAT(list.text, HasSubstr(" 1234/1234 ")); /* owners kept */
         EXPECT_THAT(list.text, HasSubstr("./usr/bin/hello"));
         EXPECT_TRUE(Executable(dir + "/updater"));
         EXPECT_TRUE(Executable(dir + "/updater_manutil"));
         EXPECT_EQ(test_util::ReadAll(dir + "/texts/enu/strings"),
                   test_util::ReadAll(in + "/strings"));
         /* a changed image no longer passes the verification */
         std::string z = test_util::ReadAll(dir + "/zImage");
         z[100] ^= 1;
         test_util::WriteAll(dir + "/zImage", z);
         EXPECT_NE(cksum_check_dir(dir.c_str()), 0);
     }},
    {"ImagesByPartitionName",
     Plus(Release(),
          {"--image", "RedBoot=@/RedBoot.msys", "--image", "rd.gz=@/rd.bin", "--no-updater"}),
     0,
     {"RedBoot.msys", "rd.bin", "checksum.vorl"},
     {"RedBoot", "rd.gz", "zImage", "updater", "hda1.tgz"},
     "no hda1.tgz",
     [](const std::string &dir, const std::string &) {
         EXPECT_EQ(test_util::ReadAll(dir + "/checksum.vorl"),
                   CksumLine(dir, "RedBoot.msys") + CksumLine(dir, "rd.bin"));
         std::string version = test_util::ReadAll(dir + "/VERSION");
         for (const char *k : {"extractsize", "packageextractsize", "indexdbextractsize",
                               "vorlhdpackimgextractsize"})
             EXPECT_EQ(Key(version, k), "0") << k;
     }},
    {"RootOwner",
     Plus(Release(), {"--hda1-dir", "@/rootfs", "--root-owner", "--xz-level", "0", "--no-updater"}),
     0,
     {"hda1.tgz"},
     {},
     nullptr,
     [](const std::string &dir, const std::string &) {
         Output list =
             RunTool({"/bin/sh", "-c", "xz -cd \"$1\" | tar -tvf -", "sh", dir + "/hda1.tgz"});
         EXPECT_THAT(list.text, HasSubstr("./usr/bin/hello"));
         EXPECT_THAT(list.text, ::testing::Not(HasSubstr("1234")));
     }},
    {"ReadyArchiveTakenAsItIs",
     Plus(Release(), {"--hda1", "@/hda1.ready", "--no-updater"}),
     0,
     {"hda1.tgz", "VERSION"},
     {},
     nullptr,
     [](const std::string &dir, const std::string &in) {
         EXPECT_TRUE(test_util::ReadAll(dir + "/hda1.tgz") ==
                     test_util::ReadAll(in + "/hda1.ready"));
         EXPECT_EQ(Key(test_util::ReadAll(dir + "/VERSION"), "extractsize"),
                   std::to_string(XzKiB(in + "/hda1.ready")));
     }},
    {"VersionFileThenOptions",
     {"--version-file", "@/VERSION.base", "--build", "42218", "--set", "extractsize=351192",
      "--set", "extra=1", "--no-updater", "--noflashupdate", "--checksum", "VERSION", "--image",
      "zImage=@/zImage"},
     0,
     {"VERSION", "noflashupdate"},
     {},
     nullptr,
     [](const std::string &dir, const std::string &) {
         std::string version = test_util::ReadAll(dir + "/VERSION");
         EXPECT_EQ(Key(version, "buildnumber"), "42218");
         EXPECT_EQ(Key(version, "extractsize"), "351192");
         EXPECT_EQ(Key(version, "extra"), "1");
         EXPECT_EQ(Key(version, "productversion"), "7.1");
         EXPECT_EQ(version.find('#'), std::string::npos);
         EXPECT_EQ(test_util::ReadAll(dir + "/noflashupdate"), "");
         EXPECT_EQ(test_util::ReadAll(dir + "/checksum.vorl"),
                   CksumLine(dir, "zImage") + CksumLine(dir, "VERSION"));
         EXPECT_EQ(cksum_check_dir(dir.c_str()), 0);
     }},
    {"NotAnXzArchive",
     Plus(Release(), {"--hda1", "@/not-xz", "--no-updater"}),
     1,
     {},
     {},
     "is not an xz archive",
     {}},
    {"UnknownImage",
     Plus(Release(), {"--image", "kernel=@/zImage", "--no-updater"}),
     2,
     {},
     {"VERSION"},
     "unknown image kernel",
     {}},
    {"MissingImageFile",
     Plus(Release(), {"--image", "zImage=@/nothing", "--no-updater"}),
     1,
     {},
     {"VERSION"},
     "cannot read the image file",
     {}},
    {"UniqueMissing",
     {"--major", "7", "--minor", "1", "--build", "42218", "--buildphase", "0", "--no-updater"},
     1,
     {},
     {"VERSION"},
     "unique is missing",
     {}},
    {"BuildZero",
     Plus(Release(), {"--build", "0", "--no-updater"}),
     1,
     {},
     {"VERSION"},
     "buildnumber is 0",
     {}},
    {"MajorBelowTwo",
     Plus(Release(), {"--major", "1", "--no-updater"}),
     1,
     {},
     {"VERSION"},
     "majorversion below 2",
     {}},
    {"BuildNotANumber",
     Plus(Release(), {"--build", "42a", "--no-updater"}),
     1,
     {},
     {"VERSION"},
     "buildnumber is not a decimal number",
     {}},
    {"QuoteInValue",
     Plus(Release(), {"--productversion", "7.1\"x", "--no-updater"}),
     1,
     {},
     {"VERSION"},
     "cannot be written as key=\"value\"",
     {}},
    {"ProgramNotChosen", Release(), 2, {}, {"VERSION"}, "--no-updater", {}},
    /* The updater must be a program the target can run; otherwise nothing
     * is written. */
    {"UpdaterThatIsAScript",
     Plus(Release(), {"--machine", test_util::NativeMachine(), "--updater", "@/updater.sh"}),
     1,
     {},
     {"VERSION", "updater"},
     "is not an ELF program",
     {}},
    {"UpdaterForAnotherMachine",
     Plus(Release(), {"--machine", OtherMachine(), "--updater", "@/updater"}),
     1,
     {},
     {"VERSION", "updater"},
     ", the target is ",
     {}},
    {"UpdaterWhoseLibrariesTheSysrootLacks",
     Plus(Release(), {"--machine", test_util::NativeMachine(), "--sysroot", "@/rootfs", "--updater",
                      "@/updater"}),
     1,
     {},
     {"VERSION", "updater"},
     "does not have:",
     {}},
    {"UnknownMachine",
     Plus(Release(), {"--machine", "sparc", "--updater", "@/updater"}),
     2,
     {},
     {"VERSION"},
     "unknown machine: sparc",
     {}},
    {"BadLanguage",
     Plus(Release(), {"--strings", "../x=@/strings", "--no-updater"}),
     2,
     {},
     {},
     "bad language code",
     {}},
    {"StringTableLacksKeys",
     Plus(Release(), {"--strings", "ger=@/strings", "--no-updater"}),
     0,
     {"texts/ger/strings"},
     {},
     "texts/ger/strings has no full_volume_desc",
     {}},
};

class MkpatchCli : public ::testing::TestWithParam<Case> {};

TEST_P(MkpatchCli, MakesThePatchDirectory) {
    const Case &c = GetParam();
    Inputs inputs;
    const std::string dir = inputs.tmp_ / "out/upd@te";
    std::vector<std::string> argv = {MKPATCH_BINARY};
    for (std::string a : c.args) {
        size_t at = a.find('@');
        if (at != std::string::npos && (at == 0 || a[at - 1] == '=')) a.replace(at, 1, inputs.in_);
        argv.push_back(a);
    }
    argv.push_back(dir);
    Output o = RunTool(argv);
    ASSERT_EQ(o.status, c.wantStatus) << o.text;
    if (c.wantOutput != nullptr) {
        EXPECT_THAT(o.text, HasSubstr(c.wantOutput));
    }
    for (const auto &f : c.present) {
        EXPECT_EQ(access((dir + "/" + f).c_str(), F_OK), 0) << f;
    }
    for (const auto &f : c.absent) {
        EXPECT_NE(access((dir + "/" + f).c_str(), F_OK), 0) << f;
    }
    if (c.check) c.check(dir, inputs.in_);
}

INSTANTIATE_TEST_SUITE_P(Cases, MkpatchCli, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

TEST(MkpatchCliDirectory, RefusesAFullDirectoryUnlessForced) {
    Inputs inputs;
    const std::string dir = inputs.tmp_.Write("out/old-file", "x");
    const std::string patch = inputs.tmp_ / "out";
    std::vector<std::string> argv = Plus({MKPATCH_BINARY}, Plus(Release(), {"--no-updater"}));
    Output o = RunTool(Plus(argv, {patch}));
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.text, HasSubstr("is not empty"));
    EXPECT_FALSE(inputs.tmp_.Exists("out/VERSION"));
    o = RunTool(Plus(argv, {"--force", patch}));
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_TRUE(inputs.tmp_.Exists("out/VERSION"));
    EXPECT_TRUE(inputs.tmp_.Exists("out/old-file"));
}

/* A link in an input tree that points outside it is refused, naming it,
 * before anything is written; --allow-links copies it as a link.  Links
 * that stay inside their tree are copied as links either way. */
TEST(MkpatchCliLinks, LinksOutOfTheirTreeOnlyWhenAllowed) {
    const struct {
        const char *name;
        const char *target;
        const char *at; /* under in/packages */
        bool leaves;
    } cases[] = {
        {"absolute target", "/etc/shadow", "shadow", true},
        {"climbs above the tree", "../../../../etc", "sub/etc", true},
        {"climbs above by one", "../outside", "outside", true},
        {"stays inside", "../Base.spk", "sub/base-link", false},
        {"inside through a climb", "sub/../Base.spk", "base-link", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Inputs inputs;
        const std::string link = inputs.in_ + "/packages/" + c.at;
        ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        const std::string patch = inputs.tmp_ / "out";
        std::vector<std::string> argv =
            Plus({MKPATCH_BINARY},
                 Plus(Release(), {"--no-updater", "--packages", inputs.in_ + "/packages"}));
        Output o = RunTool(Plus(argv, {patch}));
        const std::string copied = patch + "/packages/" + c.at;
        char buffer[256];
        if (c.leaves) {
            EXPECT_EQ(o.status, 1) << o.text;
            EXPECT_THAT(o.text, HasSubstr("a link in " + inputs.in_ +
                                          "/packages points outside "
                                          "it: " +
                                          link + " -> " + c.target));
            EXPECT_FALSE(inputs.tmp_.Exists("out/VERSION"));
            o = RunTool(Plus(argv, {"--allow-links", "--force", patch}));
        }
        EXPECT_EQ(o.status, 0) << o.text;
        ssize_t n = readlink(copied.c_str(), buffer, sizeof(buffer) - 1);
        ASSERT_GT(n, 0) << copied << " is not a link";
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.target);
    }
}

TEST(MkpatchCliUsage, HelpAndMissingDirectory) {
    Output o = RunTool({MKPATCH_BINARY, "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.text, HasSubstr("usage: mkpatch [options] DIR"));
    o = RunTool({MKPATCH_BINARY, "--no-updater"});
    EXPECT_EQ(o.status, 2);
    EXPECT_THAT(o.text, HasSubstr("usage: mkpatch"));
}

/* ---- the build version ---------------------------------------------------- */

struct Program {
    const char *name;
    const char *path;
    bool runHere; /* the updater logs its start to the system's files: run in the appliance */
};

const Program kPrograms[] = {
    {"updater", UPDATER_BINARY, false},
    {"updater-plan", UPDATER_PLAN_BINARY, true},
    {"mkpatch", MKPATCH_BINARY, true},
#ifdef FLASHSIM_BINARY
    {"flashsim", FLASHSIM_BINARY, true},
    {"appliance-demo", APPLIANCE_DEMO_BINARY, true},
    {"appliance-probe", APPLIANCE_PROBE_BINARY, true},
    {"appliance-progressfs", APPLIANCE_PROGRESSFS_BINARY, true},
#endif
};

TEST(BuildVersion, EveryProgramPrintsItAndCarriesItsNote) {
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(mkpatch::ProgramBuildVersion(test_util::ReadAll(p.path)), UPDATER_BUILD_VERSION);
        if (!p.runHere) continue;
        Output o = RunTool({p.path, "--version"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.text, std::string(p.name) + " (" UPDATER_BUILD_VERSION ")\n");
    }
}

TEST(BuildVersion, MkpatchRecordsTheUpdatersBuild) {
    test_util::TempDir tmp;
    /* The plan tool is a program of this machine too, its note made
     * unreadable. */
    std::string noNote = test_util::ReadAll(UPDATER_PLAN_BINARY);
    for (size_t at = noNote.find(std::string("NXM\0", 4)); at != std::string::npos;
         at = noNote.find(std::string("NXM\0", 4), at + 1))
        noNote[at] = 'Y';
    const std::string unnoted = tmp.Write("in/updater", noNote);
    struct Row {
        const char *name;
        std::string updater;
        bool recorded;
    };
    const Row rows[] = {
        {"built updater", UPDATER_BINARY, true},
        {"program without the note", unnoted, false},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp / (std::string("out-") + (c.recorded ? "a" : "b"));
        Output o =
            RunTool(Plus(Plus({MKPATCH_BINARY}, Release()),
                         {"--machine", test_util::NativeMachine(), "--updater", c.updater, dir}));
        ASSERT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(access((dir + "/updater.version").c_str(), F_OK) == 0, c.recorded);
        if (c.recorded) {
            EXPECT_EQ(test_util::ReadAll(dir + "/updater.version"), UPDATER_BUILD_VERSION "\n");
        }
    }
}

/* A damaged or foreign file gives no version, and the reader stays inside
 * the bytes it is given (the sanitizer builds would see a stray read). */
TEST(BuildVersion, NoteReaderTakesOnlyAWholeNote) {
    const std::string elf = test_util::ReadAll(UPDATER_PLAN_BINARY);
    ASSERT_GT(elf.size(), 4096u);
    std::string noName = elf;
    for (size_t at = noName.find(std::string("NXM\0", 4)); at != std::string::npos;
         at = noName.find(std::string("NXM\0", 4), at + 1))
        noName[at] = 'Y';
    std::string bigEndian = elf;
    bigEndian[5] = 2; /* EI_DATA: ELFDATA2MSB */
    struct Row {
        const char *name;
        std::string bytes;
    };
    const Row rows[] = {
        {"empty", ""},
        {"a script", "#!/bin/sh\necho updater\n"},
        {"header only", elf.substr(0, 64)},
        {"cut in the middle", elf.substr(0, elf.size() / 2)},
        {"no NXM note", noName},
        {"big-endian", bigEndian},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mkpatch::ProgramBuildVersion(c.bytes), "");
    }
    EXPECT_EQ(mkpatch::ProgramBuildVersion(elf), UPDATER_BUILD_VERSION);
}

}  // namespace
