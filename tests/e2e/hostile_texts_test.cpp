/* Outside files that are not what they say: the patch's string table,
 * VERSION record and checksum list, and the installed drive database, as a
 * link to /dev/zero, a FIFO nobody writes to, or one line of 64 MiB.  Each
 * is an unreadable file: the run ends by itself with the result an
 * unreadable (or empty, missing, or wrong) file gives, and `updater -p` stays
 * under 64 MiB of memory whatever the texts hold. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance.h"
#include "eligibility_e2e_util.h"
#include "faults_e2e.h"
#include "upgrade_e2e.h"

namespace {

constexpr long kMemoryBoundKiB = 64 * 1024;
/* A sanitized updater keeps freed memory in quarantine and maps shadow
 * memory: its resident size says nothing about what the program needs. */
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
constexpr size_t kHugeLine = 64u << 20;
constexpr char kDbDir[] = "/var/lib/disk-compatibility/";
constexpr char kDbName[] = "ns920+_host_v7";

enum class Form { Baseline, LinkToZero, Fifo, HugeLine };

const struct {
    Form form;
    const char *name;
} kForms[] = {{Form::LinkToZero, "link to /dev/zero"},
              {Form::Fifo, "fifo"},
              {Form::HugeLine, "one 64 MiB line"}};

/* Puts the hostile form of a file at path (Baseline: what is compared). */
void Plant(appliance::Appliance &box, const std::string &path, Form form,
           const std::string &baseline) {
    switch (form) {
        case Form::Baseline:
            if (baseline == "<missing>") {
                ASSERT_TRUE(box.RemoveFile(path));
            } else {
                ASSERT_TRUE(box.WriteFile(path, baseline));
            }
            break;
        case Form::LinkToZero:
            ASSERT_TRUE(box.Symlink("/dev/zero", path));
            break;
        case Form::Fifo:
            ASSERT_TRUE(box.MakeFifo(path));
            break;
        case Form::HugeLine:
            ASSERT_TRUE(box.WriteFile(path, "key=" + std::string(kHugeLine, 'A')));
            break;
    }
}

/* What `updater -p` left: exit status and the whole reason file. */
struct Outcome {
    int status = -1;
    std::string reason;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) { *os << o.status << " [" << o.reason << "]"; }

struct EligibilityFile {
    const char *name;
    const char *path;     /* in the appliance */
    const char *baseline; /* the readable file with the same outcome, or "<missing>" */
    bool drives;          /* a branded drive and the installed database's version */
};

const EligibilityFile kEligibilityFiles[] = {
    {"string table", "/volume1/upd@te/texts/enu/strings", "", false},
    {"patch VERSION", "/volume1/upd@te/VERSION", "<missing>", false},
    {"drive database", "/var/lib/disk-compatibility/ns920+_host_v7.db", "<missing>", true},
};

Outcome RunEligibility(const EligibilityFile &f, Form form, long *maxRss) {
    Outcome o;
    appliance::Appliance box;
    elig::BoxSetup s;
    if (f.drives) s.system.extraInfo = {{"upnpmodelname", "NS920+"}};
    EXPECT_NO_FATAL_FAILURE(elig::Prepare(box, s));
    if (f.drives) {
        const std::string cache = "/run/vorlstorage/disks/sata1/";
        EXPECT_TRUE(box.WriteFile(cache + "type", "sata\n"));
        EXPECT_TRUE(box.WriteFile(cache + "is_bundle_drive", "yes\n"));
        EXPECT_TRUE(box.SysfsWrite("block/sata1/device/model", "HDX4000\n"));
        EXPECT_TRUE(box.SysfsWrite("block/sata1/device/rev", "FW01\n"));
        EXPECT_TRUE(box.WriteFile(std::string(kDbDir) + kDbName + ".version", "20\n"));
    }
    EXPECT_NO_FATAL_FAILURE(Plant(box, f.path, form, f.baseline));
    appliance::RunOptions opts;
    opts.timeoutSeconds = 60;
    appliance::RunResult r = box.Run({std::string(elig::kPatchDir) + "/updater", "-p"}, opts);
    EXPECT_EQ(r.setupError, "");
    EXPECT_FALSE(r.timedOut) << "the run did not end by itself";
    o.status = r.exitStatus;
    o.reason = box.Exists(elig::kReasonFile) ? box.ReadFile(elig::kReasonFile) : "<none>";
    *maxRss = r.maxRssKiB;
    return o;
}

TEST(HostileTexts, EligibilityTreatsThemAsUnreadableWithinItsMemory) {
    APPLIANCE_REQUIRE();
    for (const EligibilityFile &f : kEligibilityFiles) {
        SCOPED_TRACE(f.name);
        long rss = 0;
        Outcome want = RunEligibility(f, Form::Baseline, &rss);
        ASSERT_NE(want.status, -1);
        for (const auto &form : kForms) {
            if (f.drives && form.form == Form::HugeLine)
                continue; /* one-line JSON: its own bound */
            SCOPED_TRACE(form.name);
            EXPECT_EQ(RunEligibility(f, form.form, &rss), want);
            EXPECT_GT(rss, 0);
            if (kMemoryMeasured) {
                EXPECT_LT(rss, kMemoryBoundKiB) << "peak memory of updater -p, KiB";
            }
        }
    }
}

/* The checksum list, read before the first erase to check the images the
 * flash update writes: an unreadable list refuses the images as a list
 * with wrong sums does, and the flash stays as it was. */
struct UpgradeOutcome {
    int status = -1;
    std::string last; /* the final progress record */
    bool operator==(const UpgradeOutcome &) const = default;
};

void PrintTo(const UpgradeOutcome &o, std::ostream *os) { *os << o.status << " " << o.last; }

UpgradeOutcome RunUpgrade(Form form) {
    upgrade_e2e::Rig rig;
    EXPECT_NO_FATAL_FAILURE(rig.Boot());
    appliance::PatchContents patch;
    patch.writeChecksums = false;
    rig.patch_ = patch;
    EXPECT_TRUE(rig.box_.InstallPatch(patch, upgrade_e2e::kPatchDir));
    EXPECT_NO_FATAL_FAILURE(Plant(rig.box_, std::string(upgrade_e2e::kPatchDir) + "/checksum.vorl",
                                  form, "1 2 zImage\n1 2 rd.bin\n1 2 vendor\n"));
    appliance::RunOptions opts;
    opts.timeoutSeconds = 120;
    appliance::RunResult r = rig.box_.Run({upgrade_e2e::kUpdater}, opts);
    EXPECT_EQ(r.setupError, "");
    EXPECT_FALSE(r.timedOut) << "the run did not end by itself";
    rig.ExpectFlash(r.exitStatus == 0);
    return {r.exitStatus, appliance::ProgressRecord(rig.box_.Progress())};
}

TEST(HostileTexts, ChecksumListIsRefusedAsAListWithWrongSums) {
    APPLIANCE_REQUIRE_FLASH();
    UpgradeOutcome want = RunUpgrade(Form::Baseline);
    ASSERT_NE(want.status, -1);
    for (const auto &form : kForms) {
        SCOPED_TRACE(form.name);
        EXPECT_EQ(RunUpgrade(form.form), want);
    }
}

}  // namespace
