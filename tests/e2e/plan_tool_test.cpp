/* updater-plan on the simulated appliance's flash, then the real upgrade of
 * the same patch on the same appliance: the plan's verdict and flash plan
 * are what the upgrade then does, and the plan changed nothing. */
#include <json-c/json.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "flash_e2e.h"
#include "updater_result.h"
#include "updater_steps.h"

namespace {

using flash_e2e::FindFis;
using flash_e2e::FlashPhase;
using test_util::NativeMachine;

constexpr uint32_t kZImageSize = 0x200000;

std::string PlanBinary() {
#ifdef UPDATER_PLAN_BINARY
    return UPDATER_PLAN_BINARY;
#else
    return "";
#endif
}

/* The tool where the package installs it, copied into the appliance: the
 * build tree need not be visible there (it may lie under the host's /tmp,
 * which the appliance replaces, or on a mount of its own). */
std::string InstallPlanTool(appliance::Appliance &box) {
    const std::string installed = "/usr/sbin/updater-plan";
    box.WriteFile(installed, test_util::ReadAll(PlanBinary()), 0755);
    return installed;
}

/* The parsed --json output, released with the object. */
struct Json {
    explicit Json(const std::string &text) : root(json_tokener_parse(text.c_str())) {}
    ~Json() { json_object_put(root); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    json_object *root;
};

json_object *Get(json_object *o, const char *key) {
    json_object *v = nullptr;
    return o != nullptr && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

struct PlanCase {
    const char *name;
    std::function<void(appliance::PatchContents &, const std::map<std::string, std::string> &before,
                       appliance::SystemVersion &sys)>
        change;
    int want;                           /* the result both end with */
    bool wantBeforeErase;               /* a refusal comes before the first erase */
    std::vector<std::string> args = {}; /* options of both the plan and the upgrade */
    /* In the refusal's reason and what to change, when given. */
    const char *wantReason = nullptr;
    const char *wantChange = nullptr;
};

void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.name; }

class PlanTool : public FlashPhase, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanTool, VerdictAndPlanAreWhatTheUpgradeDoes) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    const PlanCase &c = GetParam();
    appliance::PatchContents patch;
    /* The running system's record comes from the appliance; the case may
     * change it before the chip is built. */
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    c.change(patch, before_, sys_);
    box_.SetSystemVersion(sys_);
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));

    /* The plan: read-only on the same appliance. */
    const char *const files[] = {"/tmp/update.progress", "/tmp/update.message", "/tmp/imgbuff.tmp",
                                 "/var/log/vorlupdate.log", "/volume1/upd@te/b@ckup"};
    std::map<std::string, std::pair<bool, std::string>> filesBefore;
    for (const char *file : files) filesBefore[file] = {box_.Exists(file), box_.ReadFile(file)};
    std::vector<std::string> argv = {tool, "--json"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(patchDir_);
    auto p = box_.Run(argv);
    ASSERT_TRUE(p.setupError.empty()) << p.setupError;
    std::vector<std::string> planJournal = box_.FlashJournal();
    Json plan(p.out);
    ASSERT_NE(plan.root, nullptr) << p.out << p.err;
    EXPECT_FALSE(std::any_of(planJournal.begin(), planJournal.end(), [](const std::string &l) {
        return l.rfind("erase ", 0) == 0 || l.rfind("write ", 0) == 0 || l.rfind("fis ", 0) == 0 ||
               l.rfind("resize ", 0) == 0;
    })) << "the plan changed the flash";
    for (const auto &[part, bytes] : before_) {
        EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << part << " changed by the plan";
    }
    for (const char *file : files) {
        EXPECT_EQ(box_.Exists(file), filesBefore[file].first) << file;
        EXPECT_EQ(box_.ReadFile(file), filesBefore[file].second) << file << " written by the plan";
    }
    /* The plan's steps are the rows of the upgrade's table that this run
     * reaches, in the table's order, after the patch's program and the run lock. */
    const auto has = [&](const char *arg) {
        return std::find(c.args.begin(), c.args.end(), arg) != c.args.end();
    };
    const unsigned when = UPDTStepWhen(has("-g"), has("-r"), has("-i"),
                                       box_.Exists(patchDir_ + "/noflashupdate"), false);
    std::vector<std::string> rows = {"patch-program", "run-lock"};
    for (const UPDT_STEP &row : kUpgradeSteps) {
        if (UPDTStepPresent(row, when)) rows.push_back(row.name);
    }
    std::vector<std::string> planSteps;
    json_object *steps = Get(plan.root, "steps");
    for (size_t i = 0; steps != nullptr && i < json_object_array_length(steps); ++i) {
        planSteps.push_back(
            json_object_get_string(Get(json_object_array_get_idx(steps, i), "step")));
    }
    EXPECT_EQ(planSteps, rows) << p.out;

    int planned = json_object_get_int(Get(plan.root, "result"));
    /* The document says which format it is; only the failing step carries
     * a result; a refusal says why, with the result's name and meaning. */
    EXPECT_EQ(json_object_get_int(Get(plan.root, "format_version")), 3) << p.out;
    for (size_t i = 0; steps != nullptr && i < json_object_array_length(steps); ++i) {
        json_object *step = json_object_array_get_idx(steps, i);
        const bool fails = std::string(json_object_get_string(Get(step, "state"))) == "fail";
        EXPECT_EQ(Get(step, "result") != nullptr, fails) << json_object_get_string(step);
    }
    json_object *refusal = Get(plan.root, "refusal");
    if (planned != 0) {
        const UPDT_RESULT_CODE *row = UPDTResultCode(planned);
        ASSERT_NE(row, nullptr) << planned;
        EXPECT_STREQ(json_object_get_string(Get(refusal, "result_name")), row->name) << p.out;
        EXPECT_STREQ(json_object_get_string(Get(refusal, "result_meaning")), row->meaning) << p.out;
        const std::string reason = json_object_get_string(Get(refusal, "reason"));
        EXPECT_NE(reason, "") << p.out;
        EXPECT_EQ(reason.find("see the log"), std::string::npos) << p.out;
        if (c.wantReason != nullptr) {
            EXPECT_NE(reason.find(c.wantReason), std::string::npos) << p.out;
        }
        ASSERT_NE(Get(refusal, "what_to_change"), nullptr) << p.out;
        if (c.wantChange != nullptr) {
            EXPECT_NE(std::string(json_object_get_string(Get(refusal, "what_to_change")))
                          .find(c.wantChange),
                      std::string::npos)
                << p.out;
        }
        /* The text says the same. */
        std::vector<std::string> textArgv = argv;
        textArgv.erase(textArgv.begin() + 1);
        auto text = box_.Run(textArgv);
        EXPECT_NE(text.out.find("reason           " + reason), std::string::npos) << text.out;
    } else {
        EXPECT_EQ(Get(refusal, "reason"), nullptr) << p.out;
    }
    /* The tool ends with the first answer the upgrade service would stop
     * at: updater -p's (asked on this appliance too), else the upgrade's. */
    const int answer = json_object_get_int(Get(Get(plan.root, "eligibility"), "result"));
    auto elig = box_.Run({patchDir_ + "/updater", "-p"});
    EXPECT_EQ(elig.exitStatus, answer) << p.out;
    EXPECT_EQ(p.exitStatus, answer != 0 ? answer : planned) << p.out;
    EXPECT_EQ(json_object_get_int(Get(plan.root, "exit_status")), p.exitStatus) << p.out;
    EXPECT_EQ(json_object_get_boolean(Get(plan.root, "goes_ahead")), p.exitStatus == 0) << p.out;
    EXPECT_EQ(planned, c.want) << p.out;
    if (planned != 0) {
        EXPECT_EQ(json_object_get_boolean(Get(plan.root, "refused_before_erase")),
                  c.wantBeforeErase)
            << p.out;
    }

    /* The same plan from the chip as the plan tool saves it on the appliance
     * (reading only: nothing changes the chip), as on a build host. */
    auto save = box_.Run({tool, "--save-flash-image", "/tmp/flash.img"});
    EXPECT_EQ(save.exitStatus, 0) << save.err;
    EXPECT_NE(save.err.find("saved the boot flash to /tmp/flash.img: 6 partitions"),
              std::string::npos)
        << save.err;
    EXPECT_EQ(box_.FlashJournal(), std::vector<std::string>{}) << "the save changed the flash";
    EXPECT_TRUE(box_.ReadFile("/tmp/flash.img") == box_.ChipBytes());
    /* A build host's target is this machine: the patch's updater is built
     * for it. */
    argv.insert(argv.begin() + 1,
                {"--flash-image", "/tmp/flash.img", "--machine", NativeMachine()});
    auto img = box_.Run(argv);
    Json fromImage(img.out);
    ASSERT_NE(fromImage.root, nullptr) << img.out << img.err;
    /* The checks of the appliance's own volume and lock are not made there. */
    json_object *refusedAt = Get(plan.root, "refused_at");
    const std::string at = refusedAt != nullptr ? json_object_get_string(refusedAt) : "";
    if (at == "staging-target" || at == "run-lock") {
        EXPECT_EQ(img.exitStatus, 0) << img.out;
    } else {
        EXPECT_EQ(img.exitStatus, planned) << img.out;
    }
    EXPECT_TRUE(json_object_equal(Get(fromImage.root, "flash"), Get(plan.root, "flash")))
        << img.out << p.out;
    /* The same with the FIS directory's place and the erase size given. */
    uint32_t fisOffset = 0;
    for (const auto &part : layout_.partitions) {
        if (part.isFis) fisOffset = part.offset;
    }
    argv.insert(argv.begin() + 1, {"--fis-offset", std::to_string(fisOffset), "--erase-size",
                                   std::to_string(layout_.eraseSize)});
    auto given = box_.Run(argv);
    Json fromGiven(given.out);
    ASSERT_NE(fromGiven.root, nullptr) << given.out << given.err;
    EXPECT_TRUE(json_object_equal(Get(fromGiven.root, "flash"), Get(plan.root, "flash")))
        << given.out;
    box_.RemoveFile("/tmp/flash.img");

    /* Then the upgrade itself. */
    auto r = Run(patch, c.args);
    journal_ = box_.FlashJournal();
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    EXPECT_EQ(r.exitStatus, planned) << p.out << Dump();

    std::set<std::string> planWrites;
    json_object *flash = Get(plan.root, "flash");
    json_object *parts = Get(flash, "partitions");
    for (size_t i = 0; parts != nullptr && i < json_object_array_length(parts); ++i) {
        json_object *part = json_object_array_get_idx(parts, i);
        if (json_object_get_boolean(Get(part, "write"))) {
            planWrites.insert(json_object_get_string(Get(part, "partition")));
        }
    }
    std::set<std::string> written;
    for (size_t i = 0; i < layout_.partitions.size(); ++i) {
        if (Journaled("write mtd" + std::to_string(i) + " "))
            written.insert(layout_.partitions[i].name);
    }
    if (planned == 0) {
        /* The same partitions written, each where the plan put it, after
         * the same bytes were backed up. */
        EXPECT_EQ(written, planWrites) << p.out << Dump();
        uint64_t backedUp = 0;
        for (const auto &part : layout_.partitions) {
            if (Logged("b@ckup/mtd_" + part.name + "\" bs=16384]")) backedUp += part.size;
        }
        EXPECT_EQ(static_cast<int64_t>(backedUp),
                  json_object_get_int64(Get(flash, "bytes_backed_up")))
            << p.out << Dump();
        auto fis = box_.FisEntries();
        for (size_t i = 0; parts != nullptr && i < json_object_array_length(parts); ++i) {
            json_object *part = json_object_array_get_idx(parts, i);
            std::string name = json_object_get_string(Get(part, "partition"));
            SCOPED_TRACE(name);
            const auto *now = FindFis(fis, name);
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->flashBase, json_object_get_int64(Get(part, "new_start")));
            EXPECT_EQ(now->size, json_object_get_int64(Get(part, "new_size")));
            if (json_object_get_boolean(Get(part, "write"))) {
                EXPECT_EQ(now->dataLength, json_object_get_int64(Get(part, "new_data_length")));
            }
        }
    } else if (c.wantBeforeErase) {
        /* Refused before the first erase: the flash is as it was. */
        for (const auto &[part, bytes] : before_) {
            EXPECT_TRUE(box_.PartitionBytes(part) == bytes) << part << " changed";
        }
        EXPECT_TRUE(flash_e2e::SameFis(box_.FisEntries(), fisBefore_));
        EXPECT_FALSE(Logged("Try to Erase")) << Dump();
        EXPECT_FALSE(ChipTouched()) << Dump();
    }
}

const PlanCase kCases[] = {
    {"DefaultPatch", [](auto &, auto &, auto &) {}, 0, false},
    {"UnchangedBootLoaderOnly",
     [](appliance::PatchContents &patch, const std::map<std::string, std::string> &before, auto &) {
         /* The boot loader as the flash holds it, and nothing else. */
         std::string boot = before.at("RedBoot");
         boot.erase(boot.find_last_not_of('\xFF') + 1);
         patch.images.clear();
         patch.images["RedBoot.msys"] = boot;
     },
     0, false},
    {"ResizedKernelMovesTheRamdisk",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1);
     },
     0, false},
    {"GateRefusesAnOlderBuild",
     [](appliance::PatchContents &patch, auto &, auto &) { patch.build = 41000; }, 10, true},
    {"GateAsksForAnIntermediateRelease",
     [](auto &, auto &, appliance::SystemVersion &sys) {
         sys.major = 6;
         sys.minor = 0;
         sys.build = 7000;
     },
     20, true},
    {"WrongChecksumLine",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.checksumOverrides["zImage"] = "12345 1572864 zImage";
     },
     19,
     true,
     {},
     "zImage: listed crc 12345 of 1572864 bytes (1.5 MiB), the image's crc"},
    {"ImagesOverTheFlashSize",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.images["zImage"] = appliance::NewImage("zImage", 0x400000);
         patch.images["rd.bin"] = appliance::NewImage("rd.bin", 0x400000);
     },
     19,
     true,
     {},
     "the images to write take 129 erase blocks, 8454144 bytes (8.1 MiB), the flash holds 128 "
     "erase blocks, 8388608 bytes (8.0 MiB)",
     "make the images to write 1 erase blocks, 65536 bytes (64.0 KiB) smaller"},
    {"VendorImageOverItsFixedPartition",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.images["vendor"] = appliance::NewImage("vendor", 0x18000);
     },
     20,
     true,
     {},
     "image vendor is 98304 bytes (96.0 KiB), partition vendor holds 65536 bytes (64.0 KiB) and "
     "is never resized",
     "make vendor 32768 bytes (32.0 KiB) smaller"},
    {"PatchWithoutVersion",
     [](appliance::PatchContents &patch, auto &, auto &) { patch.writeVersion = false; },
     kResultPatchRecord,
     true,
     {},
     "VERSION"},
    {"NoSuchStagingVolume",
     [](auto &, auto &, auto &) {},
     kResultPayload,
     true,
     {"-v", "/volume9"}},
    {"GroupUpdateOfAResizedKernel",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1);
     },
     0,
     false,
     {"-g"}},
    {"SmallUpdateForThisSystem", [](auto &, auto &, auto &) {}, 0, false, {"-r", "/volume1"}},
    {"SmallUpdateForAnotherModel",
     [](appliance::PatchContents &patch, auto &, auto &) { patch.unique = "vorlane_alpine_nx418"; },
     12,
     true,
     {"-r", "/volume1"},
     "Org Unique = [vorlane_alpine_nx218], New Unique=[vorlane_alpine_nx418]"},
    {"KeptBackupOfAnInterruptedWrite",
     [](appliance::PatchContents &patch, const std::map<std::string, std::string> &before, auto &) {
         /* A run stopped after its backup and its mark, before it erased:
          * the next one checks the copies against the mark, keeps that
          * backup and saves nothing. */
         std::string mark;
         for (const char *part : {"RedBoot", "zImage", "rd.gz", "vendor", "FIS directory"}) {
             patch.extraFiles[std::string("b@ckup/mtd_") + part] = before.at(part);
             const auto [crc, size] = appliance::Cksum(before.at(part));
             mark += std::to_string(crc) + " " + std::to_string(size) + " mtd_" + part + "\n";
         }
         patch.extraFiles["b@ckup/write_in_progress"] = mark;
     },
     0, false},
    {"KeptBackupThatDoesNotMatchItsMark",
     [](appliance::PatchContents &patch, const std::map<std::string, std::string> &before, auto &) {
         /* A mark that lists none of the copies: refused, nothing erased. */
         patch.extraFiles["b@ckup/write_in_progress"] = "";
         for (const char *part : {"RedBoot", "zImage", "rd.gz", "vendor", "FIS directory"}) {
             patch.extraFiles[std::string("b@ckup/mtd_") + part] = before.at(part);
         }
     },
     15, true},
    {"FisDirectoryImageThatDoesNotDescribeTheWrite",
     [](appliance::PatchContents &patch, auto &, auto &) {
         /* One slot for zImage where the flash has it, with a length the
          * run does not write; no other entry. */
         std::string slot = flash_e2e::FisSlots({{"zImage", 0x40000, 0x200000, 1}});
         patch.images["FIS directory"] = slot + std::string(256, '\xff');
     },
     20, true},
    {"EmptyImageWithItsChecksumLine",
     [](appliance::PatchContents &patch, auto &, auto &) { patch.images["vendor"] = ""; },
     20,
     true,
     {},
     "image vendor for partition vendor is empty"},
    {"DirectoryInPlaceOfAnImage",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.images.erase("zImage");
         patch.extraFiles["zImage/zImage"] = appliance::NewImage("zImage", 0x1000);
     },
     20,
     true,
     {},
     "for partition [zImage] is not a regular file that can be read",
     "put zImage in the patch as a regular file"},
    {"NoFlashUpdate",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.extraFiles["noflashupdate"] = "";
     },
     0, false},
    {"SmallUpdateWithTheMigrationCopy",
     [](auto &, auto &, auto &) {},
     0,
     false,
     {"-r", "/volume1", "-i"}},
    {"MovedPartitionWithoutItsImage",
     [](appliance::PatchContents &patch, auto &, auto &) {
         patch.images.erase("rd.bin");
         patch.images["zImage"] = appliance::NewImage("zImage", kZImageSize + 1);
     },
     20,
     true,
     {},
     "partition [rd.gz] must be rewritten but image"},
};

/* While an upgrade holds the run lock (its boot loader script runs in the
 * flash phase), the plan says that an upgrade started now is refused, as a
 * second upgrade is. */
TEST_F(FlashPhase, PlanWhileAnUpgradeRunsSaysItIsRefused) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    appliance::PatchContents patch;
    patch.ubootScript = "#!/bin/sh\n" + tool + " /volume1/upd@te > /tmp/plan.out 2>&1\n" +
                        "echo $? > /tmp/plan.status\n" + upgrade_e2e::kUpdater +
                        " > /dev/null 2>&1\necho $? > /tmp/second.status\n";
    auto r = Flash(patch);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(box_.ReadFile("/tmp/second.status"), std::to_string(kResultRunLocked) + "\n");
    EXPECT_EQ(box_.ReadFile("/tmp/plan.status"), std::to_string(kResultRunLocked) + "\n")
        << box_.ReadFile("/tmp/plan.out");
    EXPECT_NE(box_.ReadFile("/tmp/plan.out").find("run-lock        fail"), std::string::npos)
        << box_.ReadFile("/tmp/plan.out");

    /* Once it is over, the plan of the patch unpacked again goes ahead (the
     * first run moved its payload away). */
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
    auto p = box_.Run({tool, patchDir_});
    EXPECT_EQ(p.exitStatus, 0) << p.out << p.err;
}

/* The patch's own updater must be a program of the target machine: a
 * script, a program for another CPU or one whose libraries the target root
 * lacks is refused with 126 and the reason, before anything else. */
TEST_F(FlashPhase, PatchProgramMustRunOnTheTarget) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    const std::string other = NativeMachine() == "aarch64" ? "x86_64" : "aarch64";
    box_.MakeDir("/tmp/emptyroot");
    struct Case {
        const char *name;
        bool script; /* a shell script in place of the updater */
        std::vector<std::string> args;
        int want;
        const char *reason; /* in the failing step's detail */
    };
    const Case cases[] = {
        {"the built program on this appliance", false, {}, 0, ""},
        {"a shell script", true, {}, 126, "is not an ELF program"},
        {"for another machine", false, {"--machine", other}, 126, "the target is"},
        {"libraries missing in the root",
         false,
         {"--sysroot", "/tmp/emptyroot"},
         126,
         "does not have:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::PatchContents patch;
        if (c.script) {
            patch.withUpdater = false;
            patch.extraFiles["updater"] = "#!/bin/sh\nexit 0\n";
        }
        ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
        if (c.script) box_.Chmod(patchDir_ + "/updater", 0755);
        std::vector<std::string> argv = {tool, "--json"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(patchDir_);
        auto p = box_.Run(argv);
        EXPECT_EQ(p.exitStatus, c.want) << p.out << p.err;
        Json plan(p.out);
        ASSERT_NE(plan.root, nullptr) << p.out << p.err;
        json_object *first = json_object_array_get_idx(Get(plan.root, "steps"), 0);
        EXPECT_STREQ(json_object_get_string(Get(first, "step")), "patch-program");
        EXPECT_NE(std::string(json_object_get_string(Get(first, "detail"))).find(c.reason),
                  std::string::npos)
            << p.out;
    }
}

/* The upgrade service starts the upgrade only when updater -p answers 0:
 * a refusal there is the plan's exit status and verdict, with the check's
 * reason; an answer that rests on a drive database the check would first
 * refresh from the patch says so. */
TEST_F(FlashPhase, PlanEndsWithTheEligibilityAnswerTheServiceStopsAt) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    struct Case {
        const char *name;
        std::function<void(appliance::PatchContents &)> change;
        bool refreshed; /* the answer rests on a refresh the plan does not make */
        const char *verdict;
    };
    const Case cases[] = {
        {"no texts for the language", [](appliance::PatchContents &p) { p.languages.clear(); },
         false, "updater -p answers 62 without a reason file: the upgrade service does not start"},
        {"a drive database in the patch",
         [](appliance::PatchContents &p) {
             p.diskCompatibility = {{"disk-compatibility/nx218_host_v7.version", "99999\n"},
                                    {"disk-compatibility/nx218_host_v7.db", "{}"}};
         },
         true, "which updater -p would first refresh from the patch's DiskCompatibilityDB.tar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::PatchContents patch;
        c.change(patch);
        ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
        const bool reasonBefore = box_.Exists("/tmp/customized_reason");
        auto p = box_.Run({tool, "--json", patchDir_});
        Json plan(p.out);
        ASSERT_NE(plan.root, nullptr) << p.out << p.err;
        EXPECT_EQ(box_.Exists("/tmp/customized_reason"), reasonBefore);
        auto elig = box_.Run({patchDir_ + "/updater", "-p"});
        json_object *refusal = Get(plan.root, "refusal");
        const std::string verdict = json_object_get_string(Get(plan.root, "verdict"));
        EXPECT_NE(verdict.find(c.verdict), std::string::npos) << verdict;
        EXPECT_EQ(json_object_get_boolean(Get(refusal, "depends_on_database_refresh")), c.refreshed)
            << p.out;
        if (!c.refreshed) {
            /* Refused: the plan ends with -p's answer and never says the
             * upgrade goes ahead. */
            EXPECT_EQ(elig.exitStatus, 62);
            EXPECT_EQ(p.exitStatus, elig.exitStatus) << p.out;
            EXPECT_EQ(verdict.rfind("the upgrade would go ahead", 0), std::string::npos) << verdict;
            EXPECT_FALSE(json_object_get_boolean(Get(plan.root, "goes_ahead"))) << p.out;
            EXPECT_TRUE(json_object_get_boolean(Get(refusal, "eligibility_refuses"))) << p.out;
            EXPECT_NE(Get(refusal, "eligibility_reason"), nullptr) << p.out;
            auto text = box_.Run({tool, patchDir_});
            EXPECT_EQ(text.exitStatus, 62);
            EXPECT_NE(text.out.find("updater -p says"), std::string::npos) << text.out;
        }
    }
}

/* The steps whose results only the run can give (23 from the kernel's
 * flash buffer, 61 from the System-Migration copy of a dual-head model,
 * what the boot loader script does) are said to be unchecked, naming the
 * result; the run here then ends with 61 at the step the plan said it could
 * not check.  On a single-head model the copy cannot end the run, and the
 * plan says that instead. */
TEST_F(FlashPhase, PlanSaysWhichResultsOnlyTheRunCanGive) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    sys_.extraInfo.push_back({"support_dual_head", "yes"});
    withRoot_ = false; /* no root partition: the System-Migration copy fails */
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    appliance::PatchContents patch;
    patch.ubootScript = "#!/bin/sh\nexit 3\n";
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
    const std::string singleHead = "/tmp/vorlinfo.single-head.conf";
    std::string info = box_.ReadFile("/etc.defaults/vorlinfo.conf");
    for (size_t at; (at = info.find("support_dual_head")) != std::string::npos;)
        info.replace(at, 17, "support_single_head");
    ASSERT_TRUE(box_.WriteFile(singleHead, info, 0644));
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::pair<std::string, std::string>> rows; /* state, detail */
    } cases[] = {
        {{},
         {{"kernel-buffer", {"not checked", "result 23"}},
          {"uboot-script", {"not checked", "its exit status is ignored"}},
          {"migration", {"not checked", "ends the run with 61"}}}},
        {{"--system-info", singleHead},
         {{"migration", {"pass", "a failed copy does not end the run on this model"}}}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {tool, "--json"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(patchDir_);
        auto p = box_.Run(argv);
        Json plan(p.out);
        ASSERT_NE(plan.root, nullptr) << p.out << p.err;
        EXPECT_EQ(p.exitStatus, 0) << p.out;
        std::map<std::string, std::pair<std::string, std::string>> found;
        json_object *steps = Get(plan.root, "steps");
        for (size_t i = 0; steps != nullptr && i < json_object_array_length(steps); ++i) {
            json_object *step = json_object_array_get_idx(steps, i);
            const std::string name = json_object_get_string(Get(step, "step"));
            if (c.rows.count(name) == 0) continue;
            found[name] = {json_object_get_string(Get(step, "state")),
                           json_object_get_string(Get(step, "detail"))};
        }
        for (const auto &[name, want] : c.rows) {
            SCOPED_TRACE(name);
            ASSERT_EQ(found.count(name), 1u) << p.out;
            EXPECT_EQ(found[name].first, want.first) << p.out;
            EXPECT_NE(found[name].second.find(want.second), std::string::npos) << p.out;
        }
    }
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, kResultMigration) << Dump();
}

/* On a build host the installed system's records are files given to the
 * plan: one that is not there is a refusal that names it and the option
 * that gives it. */
TEST_F(FlashPhase, BuildHostPlanSaysWhichRecordOfTheSystemIsMissing) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    appliance::PatchContents patch;
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
    ASSERT_EQ(box_.Run({tool, "--save-flash-image", "/tmp/flash.img"}).exitStatus, 0);
    const struct {
        const char *option;
        int want;
    } cases[] = {{"--system-version", kResultSysRecord}, {"--system-info", kResultSysUnique}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        auto p = box_.Run({tool, "--json", "--flash-image", "/tmp/flash.img", "--machine",
                           NativeMachine(), c.option, "/tmp/no-such-record", patchDir_});
        Json plan(p.out);
        ASSERT_NE(plan.root, nullptr) << p.out << p.err;
        EXPECT_EQ(p.exitStatus, c.want) << p.out;
        json_object *refusal = Get(plan.root, "refusal");
        const std::string reason = json_object_get_string(Get(refusal, "reason"));
        EXPECT_NE(reason.find(UPDTResultCode(c.want)->meaning), std::string::npos) << p.out;
        EXPECT_EQ(reason.find("see the log"), std::string::npos) << p.out;
        EXPECT_NE(
            std::string(json_object_get_string(Get(refusal, "what_to_change"))).find(c.option),
            std::string::npos)
            << p.out;
    }
    box_.RemoveFile("/tmp/flash.img");
}

/* The rows of the hook tables the plan says the service's updater -k pre
 * and -k post run are those they run, on each side of the versions the
 * rows are keyed by. */
TEST_F(FlashPhase, PlanNamesTheHookRowsThatRun) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    appliance::PatchContents patch;
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
    box_.WriteFile("/tmp/.ha.not.running", "");
    for (int build : {23722, 25000, 41890}) {
        SCOPED_TRACE(build);
        sys_.build = build;
        box_.SetSystemVersion(sys_);
        auto p = box_.Run({tool, "--json", patchDir_});
        Json plan(p.out);
        ASSERT_NE(plan.root, nullptr) << p.out << p.err;
        json_object *hooks = Get(plan.root, "hooks");
        EXPECT_EQ(json_object_get_int(Get(hooks, "build")), build);
        json_object *rows = Get(hooks, "rows");
        ASSERT_NE(rows, nullptr) << p.out;
        for (const char *type : {"pre", "post"}) {
            SCOPED_TRACE(type);
            std::vector<std::string> planned;
            for (size_t i = 0; i < json_object_array_length(rows); ++i) {
                json_object *row = json_object_array_get_idx(rows, i);
                if (std::string(json_object_get_string(Get(row, "type"))) != type ||
                    !json_object_get_boolean(Get(row, "runs")))
                    continue;
                planned.push_back("execute hook action for version: " +
                                  std::to_string(json_object_get_int(Get(row, "version"))));
            }
            auto r = box_.Run({patchDir_ + "/updater", "-k", type});
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            std::vector<std::string> ran;
            for (const auto &line : box_.Syslog()) {
                size_t at = line.text.find("execute hook action for version: ");
                if (at != std::string::npos) ran.push_back(line.text.substr(at));
            }
            EXPECT_EQ(ran, planned) << p.out;
        }
    }
}

/* Whose lock on /run/updater.lock keeps a run out, as the plan sees it and
 * as the run then finds it.  /run lies on the appliance's root overlay
 * here, and the holder keeps the lock through a descriptor whose taker
 * (flock(1)) has ended, so the kernel's lock table shows no holder: a root
 * process holding root's lock file refuses both, another user holding a
 * file others can read refuses neither (the run replaces it). */
TEST_F(FlashPhase, PlanAndRunAgreeOnWhoseRunLockCounts) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    constexpr char kLock[] = "/run/updater.lock";
    const struct {
        const char *name;
        mode_t mode;
        uid_t holder;
        int want;
    } cases[] = {
        {"root's lock file held by a root process", 0600, 0, kResultRunLocked},
        {"root's readable file held by another user", 0644, 1000, 0},
    };
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box_.SetFlash(layout_);
        box_.RemoveFile(kLock);
        ASSERT_TRUE(box_.WriteFile(kLock, "", c.mode));
        attacker_ =
            "exec 4<" + std::string(kLock) + " && flock -x 4 && echo >&3 && exec sleep 1000";
        appliance::PatchContents patch;
        ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
        appliance::RunOptions opts;
        opts.attacker = attacker_;
        opts.attackerUid = c.holder;
        auto p = box_.Run({tool, patchDir_}, opts);
        EXPECT_EQ(p.exitStatus, c.want) << p.out << p.err;
        EXPECT_EQ(p.out.find("run-lock        fail") != std::string::npos,
                  c.want == kResultRunLocked)
            << p.out;
        attackerUid_ = c.holder;
        auto r = Flash(patch);
        EXPECT_EQ(r.exitStatus, c.want) << r.err << Dump();
        attackerUid_ = 1000;
    }
}

/* Options the tool cannot take end it with 64 before it looks at anything,
 * with the reason on stderr; --help answers 0. */
TEST_F(FlashPhase, PlanToolOptionsItCannotTakeEndIt) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    const std::string tool = InstallPlanTool(box_);
    struct Case {
        std::vector<std::string> args;
        int want;
    };
    const Case cases[] = {
        {{}, 64},
        {{"/volume1/upd@te", "/volume1/other"}, 64},
        {{"--erase-size", "0", "/volume1/upd@te"}, 64},
        {{"--erase-size", "0x100000", "/volume1/upd@te"}, 64},
        {{"--fis-offset", "-1", "/volume1/upd@te"}, 64},
        {{"--no-such-option", "/volume1/upd@te"}, 64},
        {{"--help"}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        auto r = box_.Run(argv);
        EXPECT_EQ(r.exitStatus, c.want) << r.out << r.err;
        /* --help on stdout; a refusal says why on stderr. */
        EXPECT_NE((c.want == 0 ? r.out : r.err).find("updater-plan"), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(c.want == 0 ? r.err : r.out, "");
    }
}

/* On an eMMC-boot model the plan names the boot partition's steps, which it
 * does not make, and its flash plan is what the upgrade then writes. */
TEST_F(FlashPhase, EmmcModelPlanNamesTheBootPartitionSteps) {
    if (PlanBinary().empty()) GTEST_SKIP() << "updater-plan is not built";
    Emmc();
    ASSERT_NO_FATAL_FAILURE(Boot());
    const std::string tool = InstallPlanTool(box_);
    appliance::PatchContents patch;
    ASSERT_TRUE(box_.InstallPatch(patch, patchDir_));
    auto p = box_.Run({tool, "--json", patchDir_});
    Json plan(p.out);
    ASSERT_NE(plan.root, nullptr) << p.out << p.err;
    EXPECT_TRUE(json_object_get_boolean(Get(Get(plan.root, "flash"), "emmc_boot"))) << p.out;
    /* The boot partition's rows are there, each said to be unchecked. */
    std::set<std::string> bootRows;
    json_object *steps = Get(plan.root, "steps");
    for (size_t i = 0; steps != nullptr && i < json_object_array_length(steps); ++i) {
        json_object *step = json_object_array_get_idx(steps, i);
        std::string name = json_object_get_string(Get(step, "step"));
        if (name.rfind("boot-", 0) != 0 || name == "boot-done") continue;
        bootRows.insert(name);
        EXPECT_STREQ(json_object_get_string(Get(step, "state")), "not checked") << name;
    }
    EXPECT_EQ(bootRows, (std::set<std::string>{"boot-mount", "boot-init", "boot-backup",
                                               "boot-install", "boot-verify"}))
        << p.out;
    auto r = Flash(patch);
    EXPECT_EQ(r.exitStatus, p.exitStatus) << p.out << Dump();
    EXPECT_TRUE(Logged("The Emmc exist.")) << Dump();
    json_object *parts = Get(Get(plan.root, "flash"), "partitions");
    for (size_t i = 0; parts != nullptr && i < json_object_array_length(parts); ++i) {
        json_object *part = json_object_array_get_idx(parts, i);
        std::string name = json_object_get_string(Get(part, "partition"));
        SCOPED_TRACE(name);
        for (size_t m = 0; m < layout_.partitions.size(); ++m) {
            if (layout_.partitions[m].name != name) continue;
            EXPECT_EQ(Journaled("write mtd" + std::to_string(m) + " "),
                      json_object_get_boolean(Get(part, "write")))
                << Dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Patches, PlanTool, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlanCase> &row) {
                             return std::string(row.param.name);
                         });

}  // namespace
