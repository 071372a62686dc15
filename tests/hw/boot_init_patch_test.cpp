// Inventory of the boot images: what the patch carries, sizes of images it
// leaves out, and a required image it lacks.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "vorlhw.h"

namespace {

struct Dirs {
    std::string root;
    std::string patch, boot;
    char oldCwd[4096] = "";
    Dirs() {
        char tmpl[] = "/tmp/boot-init-XXXXXX";
        root = mkdtemp(tmpl);
        patch = root + "/patch";
        boot = root + "/boot";
        std::filesystem::create_directories(patch);
        std::filesystem::create_directories(boot);
        EXPECT_NE(getcwd(oldCwd, sizeof(oldCwd)), nullptr);
        EXPECT_EQ(chdir(patch.c_str()), 0);
    }
    ~Dirs() {
        EXPECT_EQ(chdir(oldCwd), 0);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static void Write(const std::string &path, size_t bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
    }
    static uint64_t Allocated(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : ~0ull;
    }
};

TEST(BootInitPatch, PresentAndInstalledSizes) {
    Dirs d;
    Dirs::Write(d.patch + "/zImage", 100000);
    Dirs::Write(d.patch + "/rd.bin", 300000);
    Dirs::Write(d.boot + "/vendor", 20000);
    Dirs::Write(d.boot + "/rd.gz", 5);
    VORL_BOOT_IMAGE t[] = {{"zImage", "zImage", 7, 7, 1},
                           {"rd.gz", "rd.bin", 7, 7, 1},
                           {"vendor", "vendor", 7, 7, 0},
                           {"extra", "extra", 7, 7, 0}};
    ASSERT_EQ(VORLBootInitPatchAt(t, 4, d.boot.c_str()), 0);
    EXPECT_EQ(t[0].present, 1);
    EXPECT_EQ(t[0].size, Dirs::Allocated(d.patch + "/zImage"));
    EXPECT_EQ(t[1].present, 1);
    EXPECT_EQ(t[1].size, Dirs::Allocated(d.patch + "/rd.bin")) << "the patch's file counts";
    EXPECT_EQ(t[2].present, 0);
    EXPECT_EQ(t[2].size, Dirs::Allocated(d.boot + "/vendor")) << "the installed image counts";
    EXPECT_GT(t[2].size, 0u);
    EXPECT_EQ(t[3].present, 0);
    EXPECT_EQ(t[3].size, 0u) << "in neither place";
}

TEST(BootInitPatch, MissingRequiredImageStopsThere) {
    Dirs d;
    Dirs::Write(d.patch + "/zImage", 10);
    VORL_BOOT_IMAGE t[] = {
        {"zImage", "zImage", 0, 0, 1}, {"rd.gz", "rd.bin", 0, 0, 1}, {"vendor", "vendor", 9, 9, 0}};
    EXPECT_EQ(VORLBootInitPatchAt(t, 3, d.boot.c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_NOT_FOUND));
    EXPECT_EQ(t[0].present, 1);
    EXPECT_EQ(t[1].present, 0);
    EXPECT_EQ(t[2].present, 9) << "entries after the missing one are not looked at";
    EXPECT_EQ(VORLBootInitPatchAt(nullptr, 3, d.boot.c_str()), -1);
    EXPECT_EQ(VORLBootInitPatchAt(t, 0, d.boot.c_str()), -1);
}

}  // namespace
