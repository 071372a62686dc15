// Backup, installation and restore of the eMMC boot images against private
// directories: what is saved, what the partition holds afterwards, the
// checksum list, and the failures that must reach the caller.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"
#include "updater_boot_images.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own boot partition, volume and patch directory below one temporary root,
// which the destructor removes. paths holds bare pointers into the strings of this object, so a
// Box must stay where it was made, and changing one of the strings means setting its pointer
// again.
struct Box {
    std::string root, boot, base, patch;
    UPDT_BOOT_PATHS paths{};
    VORL_BOOT_IMAGE table[kBootImageCount];
    Box() {
        char tmpl[] = "/tmp/updt-bootimg-XXXXXX";
        root = mkdtemp(tmpl);
        boot = root + "/bootmnt";
        base = root + "/volume1";
        patch = root + "/volume1/upd@te";
        fs::create_directories(boot);
        fs::create_directories(patch);
        paths = UPDT_BOOT_PATHS{boot.c_str(), base.c_str(), patch.c_str()};
        // Copies the shared table, so that a test can change the present flags without affecting
        // others.
        for (int i = 0; i < kBootImageCount; ++i) table[i] = kBootImageTable[i];
    }
    ~Box() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void Write(const std::string &p, const std::string &text) {
        test_util::WriteAll(p, text);
    }
    static std::string Read(const std::string &p) { return test_util::ReadAll(p); }
    static bool Exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
    // Sets the flags in table order: zImage, rd.gz, vendor.
    void Present(bool z, bool r, bool v) {
        table[0].present = z;
        table[1].present = r;
        table[2].present = v;
    }
};

TEST(BootImages, BackupInstallRestoreCycle) {
    Box b;
    // The partition starts without a vendor file, although the table will mark it present. That
    // makes vendor the image that has nothing to save and must vanish again on restore.
    Box::Write(b.boot + "/zImage", "old kernel");
    Box::Write(b.boot + "/rd.gz", "old ramdisk");
    Box::Write(b.boot + "/checksum.vorl", "1 10 zImage\n2 11 rd.gz\n");
    Box::Write(b.patch + "/zImage", "new kernel!");
    Box::Write(b.patch + "/rd.bin", "new ramdisk!");
    Box::Write(b.patch + "/vendor", "new vendor");
    // Decoys around the real lines: another file whose name contains the
    // image's name, and a different case.
    Box::Write(b.patch + "/checksum.vorl",
               "111 5 zImage.old\n222 11 zImage\n333 9 ZIMAGE\n444 12 rd.bin\n"
               "555 10 vendor\n666 1 RedBoot.msys\n");
    // A stale backup of an earlier run must never be restored.
    fs::create_directories(b.base + "/vorlb@ckup");
    Box::Write(b.base + "/vorlb@ckup/vendor", "stale vendor");
    b.Present(true, true, true);

    // Each step uses a new UPDT_BOOT_IMAGES object, so whatever restore needs to know must come
    // from the table and from the files on disk.
    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTBackupBootImages(b.table, kBootImageCount), 0);
    EXPECT_EQ(Box::Read(b.base + "/vorlb@ckup/zImage"), "old kernel");
    EXPECT_EQ(Box::Read(b.base + "/vorlb@ckup/rd.gz"), "old ramdisk");
    // The backup has to clear the stale vendor file even though it has no new one to put there.
    EXPECT_FALSE(Box::Exists(b.base + "/vorlb@ckup/vendor"));

    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTInstallBootImages(b.table, kBootImageCount, false), 0);
    EXPECT_EQ(Box::Read(b.boot + "/zImage"), "new kernel!");
    EXPECT_EQ(Box::Read(b.boot + "/rd.gz"), "new ramdisk!");
    EXPECT_EQ(Box::Read(b.boot + "/vendor"), "new vendor");
    // The list is rebuilt, not copied. The patch calls the ramdisk rd.bin and the partition rd.gz,
    // so "444 12 rd.bin" becomes "444 12 rd.gz"; decoys and files that are not boot images are
    // left out.
    EXPECT_EQ(Box::Read(b.boot + "/checksum.vorl"), "222 11 zImage\n444 12 rd.gz\n555 10 vendor\n");
    int files = 0;
    for (const auto &e : fs::directory_iterator(b.boot)) (void)e, ++files;
    // The four are zImage, rd.gz, vendor and checksum.vorl.
    EXPECT_EQ(files, 4) << "no temporary list left in the partition";

    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTRestoreBootImages(b.table, kBootImageCount), 0);
    EXPECT_EQ(Box::Read(b.boot + "/zImage"), "old kernel");
    EXPECT_EQ(Box::Read(b.boot + "/rd.gz"), "old ramdisk");
    EXPECT_FALSE(Box::Exists(b.boot + "/vendor")) << "an image without a backup was new";
    EXPECT_EQ(Box::Read(b.boot + "/checksum.vorl"), "1 10 zImage\n2 11 rd.gz\n");
}

TEST(BootImages, AbsentImagesAreNeitherSavedNorRestored) {
    Box b;
    Box::Write(b.boot + "/zImage", "old kernel");
    Box::Write(b.boot + "/rd.gz", "old ramdisk");
    Box::Write(b.boot + "/vendor", "old vendor");
    // The vendor file exists but is marked absent, so both steps must leave it alone. In the cycle
    // test it was marked present and had no backup, and there restore deletes it.
    b.Present(true, true, false);
    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTBackupBootImages(b.table, kBootImageCount), 0);
    EXPECT_FALSE(Box::Exists(b.base + "/vorlb@ckup/vendor"));
    // Changes one image after the backup, so that a restore that did nothing would be noticed.
    Box::Write(b.boot + "/zImage", "broken");
    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTRestoreBootImages(b.table, kBootImageCount), 0);
    EXPECT_EQ(Box::Read(b.boot + "/vendor"), "old vendor");
    EXPECT_EQ(Box::Read(b.boot + "/zImage"), "old kernel");
    EXPECT_FALSE(Box::Exists(b.boot + "/checksum.vorl")) << "there was none before";
}

TEST(BootImages, FailedRequiredBackupIsReported) {
    struct Case {
        const char *name;
        bool kernelInPartition;
        bool vendorInPartition;
        // The value UPDTBackupBootImages must return: a missing kernel is an error, a missing
        // vendor image is not.
        int want;
    } cases[] = {
        {"required image cannot be saved", false, true, -1},
        {"optional image cannot be saved", true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Box for each case, so no file of one case can satisfy the next.
        Box b;
        if (c.kernelInPartition) Box::Write(b.boot + "/zImage", "k");
        Box::Write(b.boot + "/rd.gz", "r");
        if (c.vendorInPartition) Box::Write(b.boot + "/vendor", "v");
        b.Present(true, true, true);
        EXPECT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTBackupBootImages(b.table, kBootImageCount), c.want);
    }
    Box b;
    // The backup directory would have to be made below a plain file. That fails for root too, whom
    // a permission bit would not stop.
    b.base = b.root + "/no-such/volume";
    // Assigning to base may move its characters, so the pointer in paths has to be taken again.
    b.paths.base = b.base.c_str();
    Box::Write(b.root + "/no-such", "a file, so no directory can be made below it");
    b.Present(true, true, false);
    EXPECT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTBackupBootImages(b.table, kBootImageCount), -1);
}

TEST(BootImages, InstallRefusesImageWithoutItsOwnChecksumLine) {
    Box b;
    Box::Write(b.boot + "/zImage", "old kernel");
    Box::Write(b.patch + "/zImage", "new kernel");
    Box::Write(b.patch + "/rd.bin", "new ramdisk");
    // zImage has a proper line, but rd.bin appears only as part of longer names: "rd.bin.sig" has
    // it at the start and "xrd.bin" at the end. Only a match on the whole name tells them apart.
    Box::Write(b.patch + "/checksum.vorl", "1 10 zImage\n2 11 rd.bin.sig\n3 4 xrd.bin\n");
    b.Present(true, true, false);
    EXPECT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTInstallBootImages(b.table, kBootImageCount, false), -1);
    // zImage alone could have been installed; it stays old because the lines of all images are
    // checked before the first copy.
    EXPECT_EQ(Box::Read(b.boot + "/zImage"), "old kernel") << "nothing copied before the check";
    EXPECT_FALSE(Box::Exists(b.boot + "/checksum.vorl"));
}

TEST(BootImages, NamesAreNeverShellText) {
    Box b;
    // A blank, a command substitution and a semicolon: a shell would split this name and run the
    // touch.
    const std::string odd = "img $(touch pwned);x";
    // The row points into odd, which therefore has to outlive the table. Both names are the same
    // here, so the list line keeps its name when it is installed.
    VORL_BOOT_IMAGE t[] = {{odd.c_str(), odd.c_str(), 0, 1, 1}};
    Box::Write(b.boot + "/" + odd, "old");
    Box::Write(b.patch + "/" + odd, "new");
    // The name itself contains blanks, so it must be read as the whole rest of the line after the
    // two numbers.
    Box::Write(b.patch + "/checksum.vorl", "7 3 " + odd + "\n");
    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTBackupBootImages(t, 1), 0);
    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTInstallBootImages(t, 1, true), 0);
    EXPECT_EQ(Box::Read(b.boot + "/" + odd), "new");
    EXPECT_EQ(Box::Read(b.boot + "/checksum.vorl"), "7 3 " + odd + "\n");
    ASSERT_EQ(UPDT_BOOT_IMAGES{b.paths}.UPDTRestoreBootImages(t, 1), 0);
    EXPECT_EQ(Box::Read(b.boot + "/" + odd), "old");
    // The file that touch would have made must not turn up in the root directory or beside the
    // patch.
    EXPECT_FALSE(Box::Exists("/pwned"));
    EXPECT_FALSE(Box::Exists(b.patch + "/pwned"));
}

}  // namespace
