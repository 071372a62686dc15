#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliance.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

#ifdef APPLIANCE_DEMO_BINARY
struct Output {
    int status = -1;
    std::string text;
};

Output RunCommand(const std::string &command) {
    Output o;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    int status = pclose(p);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

/* The lines of one "== heading ==" section of the demo's output. */
std::string Section(const std::string &out, const std::string &heading) {
    size_t b = out.find("== " + heading);
    if (b == std::string::npos) return "";
    size_t e = out.find("\n== ", b + 3);
    return out.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

/* What the report holds, as an XML parser reads it. */
struct ReportDoc {
    bool wellFormed = false;
    std::string parseErrors;
    std::string root;
    int svgs = 0;
    int changedParts = 0;                      /* blocks drawn as changed, in every drawing */
    std::map<std::string, std::string> idText; /* text content of elements with an id */
};

void Walk(xmlNode *node, ReportDoc &doc) {
    for (xmlNode *n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string name = reinterpret_cast<const char *>(n->name);
        if (name == "svg") doc.svgs++;
        if (xmlChar *cls = xmlGetProp(n, BAD_CAST "class")) {
            if (std::string(reinterpret_cast<char *>(cls)) == "part changed") doc.changedParts++;
            xmlFree(cls);
        }
        if (xmlChar *id = xmlGetProp(n, BAD_CAST "id")) {
            xmlChar *text = xmlNodeGetContent(n);
            doc.idText[reinterpret_cast<char *>(id)] = text ? reinterpret_cast<char *>(text) : "";
            xmlFree(text);
            xmlFree(id);
        }
        Walk(n->children, doc);
    }
}

void CollectError(void *ctx, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *static_cast<std::string *>(ctx) += buf;
}

ReportDoc ParseReport(const std::string &path) {
    ReportDoc doc;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    xmlSetGenericErrorFunc(&doc.parseErrors, CollectError);
    xmlDoc *x = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                              XML_PARSE_NONET);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (!x) return doc;
    doc.wellFormed = doc.parseErrors.empty();
    xmlNode *root = xmlDocGetRootElement(x);
    if (root) {
        doc.root = reinterpret_cast<const char *>(root->name);
        Walk(root, doc);
    }
    xmlFreeDoc(x);
    return doc;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = ::testing::TempDir() + "demo_test.XXXXXX";
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchDir() {
        if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

struct DemoCase {
    const char *name;
    const char *args;
    const char *success; /* verdict text when the run went as the mode intends */
    bool emmc;
    bool flashChanges; /* the NOR chip reads differently after a run that went as intended */
};

void PrintTo(const DemoCase &c, std::ostream *os) { *os << c.name; }

class DemoTest : public ::testing::TestWithParam<DemoCase> {};

/* The demo runs to its verdict in every mode, never reports a success it did
 * not see (its exit status follows what the upgrade run showed), upgrades
 * with a patch made by mkpatch, shows the storage of the model it runs and
 * writes a well-formed report of the run. */
TEST_P(DemoTest, RunsToAnHonestVerdictAndReportsIt) {
    APPLIANCE_REQUIRE_FLASH();
    const DemoCase &c = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string report = dir.Path() + "/report.html";
    Output o =
        RunCommand(std::string(APPLIANCE_DEMO_BINARY) + " " + c.args + " --report " + report);
    const std::string &out = o.text;
    EXPECT_THAT(out, HasSubstr("What is simulated")) << out;
    EXPECT_THAT(out, HasSubstr("== Verdict ==")) << out;
    bool claimed = out.find(c.success) != std::string::npos;
    EXPECT_EQ(o.status, claimed ? 0 : 1) << out;
    if (claimed && std::string(c.args).find("--fail-flash") == std::string::npos) {
        EXPECT_THAT(out, HasSubstr("upgrade      exit status 0")) << out;
        EXPECT_THAT(out, HasSubstr("final progress record \"R:0\"")) << out;
    }

    // The patch is made by the mkpatch tool, as a release build makes it.
    EXPECT_THAT(Section(out, "2. The release build makes patch"),
                HasSubstr("$ mkpatch --major 7 --minor 1"))
        << out;

    // The boot listing names the appliance's own devices, never the mounts
    // the sandbox is built of nor this machine's disk.
    std::string boots = Section(out, "1. The appliance boots");
    EXPECT_THAT(boots, HasSubstr("/dev/md2")) << boots;
    EXPECT_THAT(boots, HasSubstr("/volume1")) << boots;
    EXPECT_THAT(boots, Not(HasSubstr("overlay"))) << boots;
    EXPECT_THAT(boots, Not(HasSubstr("fuse"))) << boots;
    std::ifstream mounts("/proc/self/mounts");
    for (std::string dev, mnt, rest; mounts >> dev >> mnt && std::getline(mounts, rest);) {
        if (mnt == "/" && dev.rfind("/dev/", 0) == 0) {
            EXPECT_THAT(boots, Not(HasSubstr(dev + " "))) << boots;
        }
    }
    // Each model shows where its boot images live.
    if (c.emmc) {
        EXPECT_THAT(boots, HasSubstr("Boot images: eMMC boot partition /dev/sda4")) << boots;
        EXPECT_THAT(boots, Not(HasSubstr("FIS entry"))) << boots;
        EXPECT_THAT(Section(out, "What changed"), HasSubstr("eMMC boot partition /dev/sda4:"))
            << out;
    } else {
        EXPECT_THAT(boots, HasSubstr("Boot flash (6 MTD partitions)")) << boots;
        EXPECT_THAT(boots, HasSubstr("FIS entry")) << boots;
        EXPECT_THAT(out, Not(HasSubstr("/dev/sda4"))) << out;
    }

    // The report: its path printed, well-formed, the drawings there, the
    // verdict and the upgrade's log in it.
    EXPECT_THAT(out, HasSubstr("Report of the run: " + report)) << out;
    ReportDoc doc = ParseReport(report);
    ASSERT_TRUE(doc.wellFormed) << doc.parseErrors;
    EXPECT_EQ(doc.root, "html");
    EXPECT_EQ(doc.svgs, c.emmc ? 3 : 2); /* boot partition (eMMC), flash map, progress plot */
    size_t verdictAt = out.find("== Verdict ==");
    ASSERT_NE(verdictAt, std::string::npos);
    EXPECT_THAT(out.substr(verdictAt), HasSubstr(doc.idText["verdict"])) << doc.idText["verdict"];
    EXPECT_FALSE(doc.idText["verdict"].empty());
    EXPECT_THAT(doc.idText["syslog"], HasSubstr("==== Start flash update ===="));
    /* The 64 KiB partitions are slivers on the map: named beside it. */
    for (const char *part :
         {"vendor 64.0 KiB", "RedBoot Config 64.0 KiB", "FIS directory 64.0 KiB"})
        EXPECT_THAT(doc.idText["smallparts"], HasSubstr(part));
    EXPECT_THAT(doc.idText["build"], HasSubstr("nxm-updater "));
    size_t records = out.find("progress records written: ");
    ASSERT_NE(records, std::string::npos) << out;
    int count = atoi(out.c_str() + records + strlen("progress records written: "));
    EXPECT_GT(count, 0);
    EXPECT_THAT(doc.idText["progressnote"], HasSubstr("(" + std::to_string(count) + " records in"));
    if (claimed) {
        // A run that went as intended draws changes exactly where there were
        // some: new images on the boot partition and the flash, or, after the
        // rollback, none.
        if (c.flashChanges || c.emmc)
            EXPECT_GT(doc.changedParts, 0);
        else
            EXPECT_EQ(doc.changedParts, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DemoTest,
    ::testing::Values(
        DemoCase{"Nor", "", "The upgrade completed: exit status 0 and progress R:0", false, true},
        DemoCase{"Emmc", "--emmc", "The upgrade completed: exit status 0 and progress R:0", true,
                 true},
        DemoCase{"FailFlash", "--fail-flash",
                 "the flash was rolled back: every partition reads as before", false, false}),
    [](const ::testing::TestParamInfo<DemoCase> &param) { return std::string(param.param.name); });

/* A rehearsal runs a patch directory made with mkpatch's builder as the
 * upgrade service would: a good patch upgrades (R:0), a patch whose zImage
 * no longer matches its checksum.vorl fails with the result and the log
 * line of the same patch run directly on an appliance; the report says so,
 * next to the plan updater-plan made before. */
TEST(Rehearsal, EndsAsTheRealRunAndReportsWhy) {
    APPLIANCE_REQUIRE_FLASH();
    struct Row {
        const char *name;
        bool breakImage;
        int wantResult;
        const char *wantVerdict;
    };
    const Row rows[] = {
        {"good patch", false, 0,
         "The patch upgraded the appliance: exit status 0 and progress R:0"},
        {"zImage changed after mkpatch", true, 19, "The patch failed: exit status 19"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.Path().empty());
        const std::string patch = dir.Path() + "/upd@te", report = dir.Path() + "/report.html";
        ASSERT_EQ(appliance::BuildPatchDirectory(appliance::PatchContents{}, patch,
                                                 appliance::Appliance::UpdaterBinary()),
                  "");
        if (row.breakImage) {
            std::fstream image(patch + "/zImage", std::ios::in | std::ios::out | std::ios::binary);
            image.seekp(100);
            image.put('\x5a');
            ASSERT_TRUE(image.good());
        }
        std::string realLine;
        if (row.breakImage) {
            /* The same patch, run directly on an appliance. */
            appliance::Appliance box;
            box.SetSystemVersion({});
            box.AddVolume(1, 512ull << 20);
            box.AddBlockDevice("/dev/md0", 256ull << 20,
                               {{"etc.defaults/VERSION", box.ReadFile("/etc.defaults/VERSION")}});
            box.SetFlash(appliance::DefaultNorFlash());
            box.StubSfdisk({{"/dev/sda", 1, 2048, 4980480, "fd"}});
            ASSERT_EQ(system(("cp -a '" + patch + "/.' '" + box.PatchHostDir() + "'").c_str()), 0);
            auto real = box.Run({"/volume1/upd@te/updater"});
            ASSERT_TRUE(real.setupError.empty()) << real.setupError;
            EXPECT_EQ(real.exitStatus, row.wantResult);
            for (const auto &l : box.Syslog())
                if (l.text.find("checksum of [zImage] differs") != std::string::npos)
                    realLine = l.text;
            ASSERT_FALSE(realLine.empty());
        }
        Output o = RunCommand(std::string(APPLIANCE_DEMO_BINARY) + " --patch '" + patch +
                              "' --report " + report);
        EXPECT_EQ(o.status, row.wantResult == 0 ? 0 : 1) << o.text;
        ReportDoc doc = ParseReport(report);
        ASSERT_TRUE(doc.wellFormed) << doc.parseErrors;
        const std::string &verdict = doc.idText["verdict"];
        EXPECT_THAT(verdict, HasSubstr(row.wantVerdict)) << o.text;
        EXPECT_THAT(o.text.substr(o.text.find("== Verdict ==")), HasSubstr(verdict));
        if (row.breakImage) {
            EXPECT_THAT(verdict, HasSubstr("result 19: image table or flash plan preparation"));
            EXPECT_THAT(verdict, HasSubstr(realLine)) << verdict;
        }
        EXPECT_EQ(doc.idText["planverdict"], "updater-plan expected result " +
                                                 std::to_string(row.wantResult) +
                                                 "; the full upgrade ended with it.");
        EXPECT_THAT(doc.idText["build"], HasSubstr("nxm-updater "));
        EXPECT_EQ(doc.idText.count("message"), 1u); /* with the progress record and the log */
    }
}

/* --help answers with the options and exit status 0, from the program and
 * from the script that runs it, built or not; a wrong option is a usage
 * error. */
TEST(DemoUsage, HelpAndUsageErrors) {
    struct Row {
        std::string command;
        int status;
        const char *text;
    };
    const std::string script = APPLIANCE_DEMO_SCRIPT;
    const Row rows[] = {
        {std::string(APPLIANCE_DEMO_BINARY) + " --help", 0, "--report FILE"},
        {std::string(APPLIANCE_DEMO_BINARY) + " -h", 0, "--emmc"},
        {std::string(APPLIANCE_DEMO_BINARY) + " --no-such-option", 2,
         "unknown or incomplete option --no-such-option"},
        {std::string(APPLIANCE_DEMO_BINARY) + " --report", 2, "usage: appliance-demo"},
        {script + " --help", 0, "usage: sim/demo/run-demo.sh BUILD_DIR"},
        {script + " /nonexistent/build --help", 0, "--fail-flash"},
        {script, 2, "usage:"},
        {script + " /nonexistent/build", 2, "is not a build directory"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        Output o = RunCommand(r.command);
        EXPECT_EQ(o.status, r.status) << o.text;
        EXPECT_THAT(o.text, HasSubstr(r.text)) << o.text;
        EXPECT_THAT(o.text, Not(HasSubstr("is not built"))) << o.text;
    }
}
#endif

}  // namespace
