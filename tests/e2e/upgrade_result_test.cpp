/* Result codes of the full upgrade as a fixture can provoke them: the phase
 * letter and negated code of the last progress record, the exit status,
 * rollback of the flash and the boot partition exactly after 20, 26 and 61,
 * the staged payload taken away, b@ckup, and no mount left behind. */
#include <sys/stat.h>

#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Rig;

enum class Flash { Untouched, Updated };

struct Case {
    const char *name;
    void (*setup)(Rig &rig, appliance::PatchContents &patch, std::vector<std::string> &args);
    const char *wantLast;
    Flash flash;
    bool backupDirLeft; /* b@ckup in the patch directory afterwards */
    const char *wantLog;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"3 patch directory cannot be entered",
     [](Rig &, appliance::PatchContents &, std::vector<std::string> &args) {
         args = {"--argv0", "/volume1/gone/updater"};
     },
     "A:-3", Flash::Untouched, false, "fail to chdir, errno = 2"},
    {"12 small update for another model",
     [](Rig &, appliance::PatchContents &p, std::vector<std::string> &args) {
         p.unique = "vorlane_other";
         args = {"-r", "/volume1"};
     },
     "A:-12", Flash::Untouched, false, "fail to analyze smallupdate Unique"},
    {"12 analysis: another model",
     [](Rig &, appliance::PatchContents &p, std::vector<std::string> &) {
         p.unique = "vorlane_other";
     },
     "A:-12", Flash::Untouched, false,
     "Org Unique = [vorlane_alpine_nx218], New Unique=[vorlane_other]"},
    {"10 analysis: patch not newer",
     [](Rig &, appliance::PatchContents &p, std::vector<std::string> &) { p.build = 41890; },
     "A:-10", Flash::Untouched, false, "fail to analyze, error = 10"},
    {"16 analysis: system partition too small",
     [](Rig &r, appliance::PatchContents &p, std::vector<std::string> &) {
         r.Sfdisk(2048, 530082, 1333332);
         p.extractsize = 351192;
     },
     "A:-16", Flash::Untouched, false, "System Partition is not sufficient. (361431 < 361432)"},
    {"24 an MTD partition of the map is missing",
     [](Rig &r, appliance::PatchContents &, std::vector<std::string> &) {
         r.layout_.partitions[3].name = "vnd";
     },
     "A:-24", Flash::Untouched, false, "fail to map all device partition"},
    {"19 boot loader script cannot run",
     [](Rig &, appliance::PatchContents &p, std::vector<std::string> &) {
         p.ubootScript = "#!/bin/sh\nkill -9 $$\n";
     },
     "P:-19", Flash::Untouched, false, "fail to check if the uboot update is needed"},
    {"18 partition list cannot be read",
     [](Rig &r, appliance::PatchContents &, std::vector<std::string> &) {
         for (const auto &part : r.layout_.partitions) {
             r.layout_.fisEntries.push_back(
                 {part.name, part.offset, part.size, static_cast<uint32_t>(part.data.size())});
         }
         r.layout_.fisEntries.push_back({"beyond", 0xFFFFF000u, 0x2000, 0}); /* past 4 GiB */
     },
     "P:-18", Flash::Untouched, false, "fail to get partition info"},
    {"15 the flash backup does not fit the patch's volume",
     [](Rig &r, appliance::PatchContents &p, std::vector<std::string> &) {
         /* room for the patch (5 MiB of notes, the images and the updater,
          * whose size depends on the build), not for the 8 MiB of flash */
         struct stat st {};
         uint64_t program = stat(appliance::Appliance::UpdaterBinary().c_str(), &st) == 0
                                ? static_cast<uint64_t>(st.st_size)
                                : 0;
         r.box_.AddVolume(2, (14ull << 20) + program);
         p.extraFiles["notes"] = std::string(5u << 20, 'n');
         r.patchDir_ = "/volume2/upd@te";
     },
     "P:-15", Flash::Untouched, true, "fail to backup old patch info "},
    {"20 flash write fails: rolled back",
     [](Rig &r, appliance::PatchContents &, std::vector<std::string> &) {
         r.flashFault_ = "fail-write mtd2 0 3"; /* every attempt */
     },
     "P:-20", Flash::Untouched, false, "fail to patch new binaries!!"},
    {"26 payload missing: flash rolled back",
     [](Rig &, appliance::PatchContents &p, std::vector<std::string> &) { p.hda1 = false; },
     "C:-26", Flash::Untouched, false, "Fail to move/extract hda1 and packages!!"},
    {"61 recovery copy fails on a dual-head model",
     [](Rig &r, appliance::PatchContents &, std::vector<std::string> &) {
         r.sys_.extraInfo.push_back({"support_dual_head", "yes"});
         r.withRoot_ = false;
     },
     "C:-61", Flash::Untouched, false, "Failed to backup image"},
    {"recovery copy fails on a single-head model: ignored",
     [](Rig &r, appliance::PatchContents &, std::vector<std::string> &) { r.withRoot_ = false; },
     "R:0", Flash::Updated, false, "fail to mount root partition at /tmpRoot"},
    {"boot loader script exit status ignored",
     [](Rig &, appliance::PatchContents &p, std::vector<std::string> &) {
         p.ubootScript = "#!/bin/sh\nexit 3\n";
     },
     "R:0", Flash::Updated, false, "Congratulations!!"},
};

class UpgradeResult : public ::testing::TestWithParam<Case>, public Rig {
protected:
    using Rig::Run;
};

TEST_P(UpgradeResult, EndsWithItsResultPhaseAndCleanUp) {
    APPLIANCE_REQUIRE_FLASH();
    const Case &c = GetParam();
    appliance::PatchContents patch;
    std::vector<std::string> args;
    c.setup(*this, patch, args);
    ASSERT_NO_FATAL_FAILURE(Boot());
    auto r = Run(patch, args);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    int code = -std::stoi(std::string(c.wantLast).substr(2));
    EXPECT_EQ(r.exitStatus, code) << Dump();
    EXPECT_EQ(Last(), c.wantLast) << Dump();
    EXPECT_TRUE(Logged(c.wantLog)) << c.wantLog << "\n" << Dump();
    ExpectFlash(c.flash == Flash::Updated);
    ExpectStaged(code == 0);
    EXPECT_EQ(box_.Exists(patchDir_ + "/b@ckup"), c.backupDirLeft) << Dump();
    if (code != 0) {
        EXPECT_TRUE(
            Logged("Failed to accomplish the update! (errno = " + std::to_string(code) + ")"))
            << Dump();
        EXPECT_NE(
            box_.ReadFile("/var/log/vorlupdate.log")
                .find("\tFailed to accomplish the update! (errno = " + std::to_string(code) + ")"),
            std::string::npos);
        EXPECT_FALSE(Logged("Congratulations!!")) << Dump();
    }
    ExpectNoMountsLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, UpgradeResult, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             std::string n;
                             for (const char *p = param.param.name; *p; ++p) {
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

}  // namespace
