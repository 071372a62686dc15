/*
 * Checks how a PatchContents recipe becomes an update directory on disk, and how that directory
 * reaches a simulated volume. The first two tests call BuildPatchDirectory into a temporary
 * directory owned by the fixture, then read the result back with host tools such as xz, tar and
 * cksum, so the builder is judged by programs other than itself. The last test hands a recipe to
 * an Appliance and looks at the copy from inside a run and through ReadFile. A recipe is plain
 * data: set its fields first, then build or install.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliance.h"
#include "test_util.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs on the host, not in an appliance. Only standard output is collected and the exit status is
// dropped, so a failed command shows up as missing or wrong text in the caller's check.
std::string Sh(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

class PatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/patch_test.XXXXXX";
        // mkdtemp fills in the X's in place, which is why tmpl is a writable array and not a
        // pointer to a literal. A fatal failure here keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(PatchTest, DefaultPatchHoldsEverythingTheUpgradeReads) {
    appliance::PatchContents recipe;
    std::string patch = dir_ + "/upd@te";
    // ASSERT stops the test on failure, because everything below reads the directory this call
    // fills.
    ASSERT_EQ(appliance::BuildPatchDirectory(recipe, patch, appliance::Appliance::UpdaterBinary()),
              "");
    for (const char *f :
         {"VERSION", "checksum.vorl", "zImage", "rd.bin", "vendor", "hda1.tgz", "packages/Base.spk",
          "indexdb.txz", "vorlhdpack_img.txz", "texts/enu/strings", "updater"})
        EXPECT_TRUE(std::filesystem::exists(patch + "/" + f)) << f;
    // These come only from recipe fields that are unset here; the next test turns three of them
    // on.
    for (const char *f : {"noflashupdate", "uboot_do_upd.sh", "updater_manutil", "RedBoot.msys"})
        EXPECT_FALSE(std::filesystem::exists(patch + "/" + f)) << f;
    EXPECT_EQ(access((patch + "/updater").c_str(), X_OK), 0);

    /* hda1.tgz is an xz tar; the extract sizes are the tar sizes in KiB */
    std::string tarSize = Sh("xz -cd '" + patch + "/hda1.tgz' | wc -c");
    // Rounds up to whole KiB: 10240 bytes give 11263 / 1024 = 10, while 10241 bytes give 11264 /
    // 1024 = 11. The size is that of the unpacked tar, not of the compressed file.
    long long kib = (std::stoll(tarSize) + 1023) / 1024;
    EXPECT_THAT(Sh("xz -cd '" + patch + "/hda1.tgz' | tar -tf -"), HasSubstr("./usr/bin/hello"));
    std::string version = test_util::ReadAll(patch + "/VERSION");
    // One unbroken string, so the keys must also stand in this order with nothing between them.
    EXPECT_THAT(
        version,
        HasSubstr(
            "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"42218\"\n"
            "productversion=\"7.1\"\nunique=\"vorlane_alpine_nx218\"\n"));
    EXPECT_THAT(version, HasSubstr("extractsize=\"" + std::to_string(kib) + "\"\n"));
    EXPECT_THAT(version, HasSubstr("packageextractsize=\"1\"\n"));
    // Only the key is checked from here on, since the value depends on the archive that was
    // packed.
    EXPECT_THAT(version, HasSubstr("indexdbextractsize=\""));
    EXPECT_THAT(version, HasSubstr("vorlhdpackimgextractsize=\""));

    /* checksum.vorl holds real cksum lines, and Cksum() agrees with the tool */
    std::string sums = test_util::ReadAll(patch + "/checksum.vorl");
    for (const char *f : {"zImage", "rd.bin", "vendor"}) {
        // The cd makes cksum print the bare file name, as the list has it. The output keeps its
        // newline, so the match also covers the end of the line.
        std::string real = Sh("cd '" + patch + "' && cksum " + f);
        EXPECT_THAT(sums, HasSubstr(real)) << f;
        auto [crc, size] = appliance::Cksum(test_util::ReadAll(patch + "/" + f));
        EXPECT_EQ(real, std::to_string(crc) + " " + std::to_string(size) + " " + f + "\n");
    }
    std::string strings = test_util::ReadAll(patch + "/texts/enu/strings");
    for (const auto &[key, text] : appliance::PatchContents::DefaultStrings())
        EXPECT_THAT(strings, HasSubstr(key + "=\"")) << key;
    // Pins the number of default strings; adding or dropping one means changing this count too.
    EXPECT_EQ(appliance::PatchContents::DefaultStrings().size(), 13u);
}

TEST_F(PatchTest, OverridesAndOptionalMembers) {
    appliance::PatchContents recipe;
    // extractsize is normally computed from hda1.tgz, so this also shows that an override wins
    // over a computed value.
    recipe.versionOverrides = {{"extractsize", "351192"}, {"buildnumber", "7321"}};
    recipe.removeVersionKeys = {"productversion"};
    // A name with a space and a known length: the list line must end in " 512 FIS directory",
    // whatever the checksum.
    recipe.images["FIS directory"] = std::string(512, '\xff');
    // Dropping an image has to remove both its file and its line in checksum.vorl.
    recipe.images.erase("vendor");
    // Replaces the whole line, so a list that does not match the file can be made on purpose.
    recipe.checksumOverrides["zImage"] = "1 2 zImage";
    recipe.languages = {"enu", "ger"};
    recipe.stringOverrides = {{"not_enough_version", "need %s"}};
    recipe.removeStrings = {"full_volume_desc"};
    recipe.ubootScript = "#!/bin/sh\nexit 3\n";
    recipe.manutil = "#!/bin/sh\necho \"$@\"\n";
    recipe.noflashupdate = true;
    recipe.diskCompatibility = {{"disk-compatibility/vorl.version", "20\n"},
                                {"disk-compatibility/vorl.db", "{}"}};
    recipe.withUpdater = false;
    std::string patch = dir_ + "/p";
    ASSERT_EQ(appliance::BuildPatchDirectory(recipe, patch, ""), "");
    std::string version = test_util::ReadAll(patch + "/VERSION");
    EXPECT_THAT(version, HasSubstr("extractsize=\"351192\"\n"));
    EXPECT_THAT(version, HasSubstr("buildnumber=\"7321\"\n"));
    EXPECT_THAT(version, Not(HasSubstr("productversion")));
    std::string sums = test_util::ReadAll(patch + "/checksum.vorl");
    EXPECT_THAT(sums, HasSubstr("1 2 zImage\n"));
    EXPECT_THAT(sums, HasSubstr(" 512 FIS directory\n"));
    EXPECT_THAT(sums, Not(HasSubstr("vendor")));
    EXPECT_FALSE(std::filesystem::exists(patch + "/vendor"));
    // Overrides and removals apply to each language, not just the first one.
    for (const char *lang : {"enu", "ger"}) {
        std::string strings = test_util::ReadAll(patch + "/texts/" + lang + "/strings");
        EXPECT_THAT(strings, HasSubstr("not_enough_version=\"need %s\"\n"));
        EXPECT_THAT(strings, Not(HasSubstr("full_volume_desc")));
    }
    // The recipe gives these scripts as plain text; the builder must also make them executable.
    EXPECT_EQ(access((patch + "/uboot_do_upd.sh").c_str(), X_OK), 0);
    EXPECT_EQ(access((patch + "/updater_manutil").c_str(), X_OK), 0);
    EXPECT_TRUE(std::filesystem::exists(patch + "/noflashupdate"));
    EXPECT_FALSE(std::filesystem::exists(patch + "/updater"));
    EXPECT_THAT(Sh("tar -tf '" + patch + "/DiskCompatibilityDB.tar'"),
                HasSubstr("disk-compatibility/vorl.version"));
}

TEST_F(PatchTest, InstallPatchPutsItOnTheVolume) {
    APPLIANCE_REQUIRE();
    appliance::Appliance box;
    box.AddVolume(1, 64 << 20);
    appliance::PatchContents recipe;
    ASSERT_TRUE(box.InstallPatch(recipe));
    auto r = box.Run({"/bin/sh", "-c", "cd /volume1/upd@te && cksum zImage && ls"});
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.setupError;
    // The first line of the output is cksum's, so the part before the newline, "crc size zImage",
    // must be found in the installed list.
    EXPECT_THAT(box.ReadFile("/volume1/upd@te/checksum.vorl"),
                HasSubstr(r.out.substr(0, r.out.find('\n'))));
    EXPECT_THAT(r.out, HasSubstr("updater"));
    EXPECT_EQ(box.ReadFile("/volume1/upd@te/updater"),
              test_util::ReadAll(appliance::Appliance::UpdaterBinary()));
    /* a second patch replaces the directory with what the first run left in it */
    ASSERT_EQ(box.Run({"/bin/sh", "-c", "mkdir /volume1/upd@te/b@ckup"}).exitStatus, 0);
    recipe.noflashupdate = true;
    ASSERT_TRUE(box.InstallPatch(recipe));
    r = box.Run({"/bin/sh", "-c", "ls /volume1/upd@te"});
    EXPECT_THAT(r.out, Not(HasSubstr("b@ckup")));
    EXPECT_THAT(r.out, HasSubstr("noflashupdate"));
}

}  // namespace
