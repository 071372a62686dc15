/* What can be seen before the first erase is checked before it: a run that
 * would fail later ends in phase A with the flash untouched. */
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>

#include "flash_e2e.h"
#include "upgrade_e2e.h"

namespace {

using upgrade_e2e::Rig;

class ChecksFirst : public ::testing::Test {
protected:
    void SetUp() override { APPLIANCE_REQUIRE_FLASH(); }
};

/* Nothing reached the chip: no erase, no write, no resize, no FIS update. */
void ExpectChipUntouched(const Rig &rig) {
    rig.ExpectFlash(false);
    for (const auto &line : rig.box_.FlashJournal()) {
        EXPECT_EQ(line.rfind("erase", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("write", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("resize", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("fis", 0), std::string::npos) << line;
    }
    EXPECT_FALSE(rig.box_.Exists("/volume1/upd@te/b@ckup"));
}

TEST_F(ChecksFirst, VolumeThatCannotTakeThePayloadEndsTheRunBeforeTheFlash) {
    struct Case {
        const char *name;
        std::function<void(Rig &)> setup;
        const char *volume;
        const char *reason;
    };
    const Case cases[] = {
        {"missing", [](Rig &) {}, "/volume9", "no such directory"},
        {"not mounted", [](Rig &r) { r.box_.MakeDir("/volume2"); }, "/volume2",
         "on the root file system"},
        {"read-only",
         [](Rig &r) {
             appliance::VolumeOptions ro;
             ro.readOnly = true;
             r.box_.AddVolume(2, 64ull << 20, ro);
         },
         "/volume2", "not writable"},
        {"a file", [](Rig &r) { r.box_.WriteFile("/volume3", "x"); }, "/volume3",
         "not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setup(rig);
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        auto r = rig.Run(patch, {"-v", c.volume});
        EXPECT_EQ(r.exitStatus, 26) << r.setupError << r.err << rig.Dump();
        EXPECT_EQ(rig.Last(), "A:-26") << rig.Dump();
        EXPECT_TRUE(
            rig.Logged(std::string("volume ") + c.volume + " cannot take the payload: " + c.reason))
            << rig.Dump();
        EXPECT_TRUE(rig.Logged("Fail to move/extract hda1 and packages!!")) << rig.Dump();
        EXPECT_TRUE(rig.Logged("Failed to accomplish the update! (errno = 26)")) << rig.Dump();
        EXPECT_TRUE(rig.Values('P').empty()) << rig.Dump();
        ExpectChipUntouched(rig);
        rig.ExpectStaged(false);
        rig.ExpectNoMountsLeft();
    }
}

std::string Line(uint64_t crc, uint64_t size, const std::string &name) {
    return std::to_string(crc) + " " + std::to_string(size) + " " + name;
}

TEST_F(ChecksFirst, ImageThatDoesNotMatchTheChecksumListIsNeverFlashed) {
    const std::string kernel = appliance::PatchContents::DefaultImages().at("zImage");
    const auto [crc, size] = appliance::Cksum(kernel);
    struct Case {
        const char *name;
        std::function<void(appliance::PatchContents &)> damage;
        const char *wantLine; /* logged by the check */
    };
    const Case cases[] = {
        {"wrong CRC",
         [&](appliance::PatchContents &p) {
             p.checksumOverrides["zImage"] = Line(crc ^ 1, size, "zImage");
         },
         "differs: listed"},
        {"wrong size",
         [&](appliance::PatchContents &p) {
             p.checksumOverrides["zImage"] = Line(crc, size + 1, "zImage");
         },
         "differs: listed"},
        {"image shorter than listed",
         [&](appliance::PatchContents &p) {
             p.checksumOverrides["zImage"] = Line(crc, size, "zImage");
             p.images["zImage"] = kernel.substr(0, kernel.size() - 4096);
         },
         "differs: listed"},
        {"unparsable line",
         [](appliance::PatchContents &p) { p.checksumOverrides["noise"] = "not a checksum line"; },
         "bad line 4 in"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        c.damage(patch);
        auto r = rig.Run(patch);
        EXPECT_EQ(r.exitStatus, 19) << r.setupError << r.err << rig.Dump();
        EXPECT_EQ(rig.Last(), "P:-19") << rig.Dump();
        EXPECT_TRUE(rig.Logged(c.wantLine)) << rig.Dump();
        EXPECT_TRUE(rig.Logged("fail to initialize patch info ")) << rig.Dump();
        EXPECT_TRUE(rig.Logged("Failed to accomplish the update! (errno = 19)")) << rig.Dump();
        EXPECT_FALSE(rig.Logged("Congratulations")) << rig.Dump();
        ExpectChipUntouched(rig);
        rig.ExpectStaged(false);
        rig.ExpectNoMountsLeft();
    }
}

TEST_F(ChecksFirst, ChecksumLineNamesTheFileAndBothValues) {
    const std::string kernel = appliance::PatchContents::DefaultImages().at("zImage");
    const auto [crc, size] = appliance::Cksum(kernel);
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Boot());
    appliance::PatchContents patch;
    patch.checksumOverrides["zImage"] = Line(crc + 7, size, "zImage");
    auto r = rig.Run(patch);
    EXPECT_EQ(r.exitStatus, 19) << rig.Dump();
    EXPECT_TRUE(rig.Logged("checksum of [zImage] differs: listed " + std::to_string(crc + 7) + " " +
                           std::to_string(size) + ", found " + std::to_string(crc) + " " +
                           std::to_string(size)))
        << rig.Dump();
}

TEST_F(ChecksFirst, ImageWithoutALineIsFlashedAsBefore) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Boot());
    appliance::PatchContents patch;
    patch.checksumFiles = {"rd.bin", "vendor"}; /* no line for zImage */
    auto r = rig.Run(patch);
    EXPECT_EQ(r.exitStatus, 0) << r.err << rig.Dump();
    EXPECT_EQ(rig.Last(), "R:0") << rig.Dump();
    rig.ExpectFlash(true);
}

/* What the write itself would refuse is refused before the backup, with
 * the write's result: the flash journal holds nothing (only reads and
 * MEMGETINFO, which it does not record), and there is no rollback. */
TEST_F(ChecksFirst, WriteThatWouldBeRefusedEndsTheRunBeforeTheFirstErase) {
    struct Case {
        const char *name;
        std::function<void(appliance::PatchContents &)> change;
        const char *wantLine;
    };
    const Case cases[] = {
        {"vendor image larger than its fixed partition",
         [](appliance::PatchContents &p) {
             p.images["vendor"] = appliance::NewImage("vendor", 0x18000);
         },
         "exceeds partition [vendor]"},
        {"a partition the resize moves has no image",
         [](appliance::PatchContents &p) {
             p.images.erase("rd.bin");
             p.images["zImage"] = appliance::NewImage("zImage", 0x200001);
         },
         "partition [rd.gz] must be rewritten but image"},
        {"an empty image with its line in checksum.vorl",
         [](appliance::PatchContents &p) { p.images["vendor"] = ""; }, "is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        c.change(patch);
        auto r = rig.Run(patch);
        EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << rig.Dump();
        EXPECT_EQ(rig.Last(), "P:-20") << rig.Dump();
        EXPECT_TRUE(rig.Logged(c.wantLine)) << rig.Dump();
        EXPECT_TRUE(rig.Logged("refuse the flash write before the first erase")) << rig.Dump();
        EXPECT_TRUE(rig.Logged("fail to patch new binaries!!")) << rig.Dump();
        EXPECT_FALSE(rig.Logged("VORLMTDErasePartition")) << "a rollback ran" << rig.Dump();
        EXPECT_EQ(rig.box_.FlashJournal(), std::vector<std::string>{});
        ExpectChipUntouched(rig);
        rig.ExpectStaged(false);
        rig.ExpectNoMountsLeft();
    }
}

/* A FIS directory image is written last and replaces the entries the run
 * set: it is taken only when it says what the run writes, and refused
 * before the first erase otherwise (result 20). */
TEST_F(ChecksFirst, FisDirectoryImageMustDescribeWhatTheRunWrites) {
    struct Case {
        const char *name;
        /* The chip's entries with the new images' data lengths, to change. */
        std::function<void(std::vector<appliance::FisEntry> &)> change;
        const char *wantLine; /* "" for a run that succeeds */
    };
    const Case cases[] = {
        {"as the run writes it", [](auto &) {}, ""},
        {"the old data lengths",
         [](auto &fis) {
             for (auto &e : fis) {
                 if (e.name == "rd.gz") e.dataLength = 0x3a0456;
             }
         },
         "the run writes"},
        {"entries that overlap",
         [](auto &fis) {
             for (auto &e : fis) {
                 if (e.name == "zImage") e.size += 0x10000;
             }
         },
         "has entries that overlap"},
        {"an entry outside the flash",
         [](auto &fis) {
             fis.push_back({"junk", 0x800000, 0x10000, 0});
         },
         "lies outside the flash"},
        {"no entry for vendor",
         [](auto &fis) {
             fis.erase(std::remove_if(fis.begin(), fis.end(),
                                      [](const auto &e) { return e.name == "vendor"; }),
                       fis.end());
         },
         "has no entry for [vendor]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Boot());
        appliance::PatchContents patch;
        std::vector<appliance::FisEntry> fis = rig.box_.FisEntries();
        const std::map<std::string, std::string> files = {
            {"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}};
        for (auto &e : fis) {
            auto f = files.find(e.name);
            if (f != files.end()) e.dataLength = patch.images.at(f->second).size();
        }
        c.change(fis);
        patch.images["FIS directory"] = flash_e2e::FisSlots(fis) + std::string(256, '\xff');
        auto r = rig.Run(patch);
        if (*c.wantLine == '\0') {
            EXPECT_EQ(r.exitStatus, 0) << r.setupError << r.err << rig.Dump();
            rig.ExpectFlash(true);
            for (const auto &e : rig.box_.FisEntries()) {
                auto f = files.find(e.name);
                if (f == files.end()) continue;
                SCOPED_TRACE(e.name);
                EXPECT_EQ(e.dataLength, patch.images.at(f->second).size());
            }
            continue;
        }
        EXPECT_EQ(r.exitStatus, 20) << r.setupError << r.err << rig.Dump();
        EXPECT_EQ(rig.Last(), "P:-20") << rig.Dump();
        EXPECT_TRUE(rig.Logged(c.wantLine)) << rig.Dump();
        EXPECT_TRUE(rig.Logged("refuse the FIS directory image of the patch")) << rig.Dump();
        EXPECT_EQ(rig.box_.FlashJournal(), std::vector<std::string>{});
        ExpectChipUntouched(rig);
    }
}

}  // namespace
