/* A patch made by the mkpatch tool from files, as a release build makes
 * one, upgrades the simulated appliance, and its recovery copy passes
 * "updater -a". */
#include <gmock/gmock.h>

#include "test_util.h"
#include "upgrade_e2e.h"

namespace {

using ::testing::HasSubstr;
using upgrade_e2e::Upgrade;

struct Model {
    const char *name;
    bool emmc;
};

void PrintTo(const Model &m, std::ostream *os) { *os << m.name; }

class MkpatchUpgrade : public Upgrade, public ::testing::WithParamInterface<Model> {};

TEST_P(MkpatchUpgrade, ToolMadePatchUpgradesAndPassesTheRecoveryCheck) {
    if (GetParam().emmc) Emmc();
    ASSERT_NO_FATAL_FAILURE(Boot());

    /* The release's files on the build host. */
    test_util::TempDir in;
    patch_ = appliance::PatchContents{};
    for (const auto &[name, bytes] : patch_.images) in.Write("images/" + name, bytes);
    in.Write("rootfs/etc.defaults/VERSION", "majorversion=\"7\"\nminorversion=\"1\"\n");
    in.Write("rootfs/usr/bin/hello", "#!/bin/sh\necho new system\n");
    in.Write("packages/Base.spk", "base package");
    in.Write("indexdb/appindex", "index of the new system\n");
    in.Write("hdpack/pack.img", appliance::NewImage("pack", 8192));
    std::string strings;
    for (const auto &[key, text] : appliance::PatchContents::DefaultStrings())
        strings += key + "=\"" + text + "\"\n";
    in.Write("strings", strings);

    const std::string hostDir = box_.PatchHostDir(upgrade_e2e::kPatchDir);
    std::string line =
        std::string(MKPATCH_BINARY) +
        " --major 7 --minor 1 --build 42218 --buildphase 0 --productversion 7.1"
        " --unique vorlane_alpine_nx218 --xz-level 1"
        " --image zImage=images/zImage --image rd.gz=images/rd.bin --image vendor=images/vendor"
        " --hda1-dir rootfs --packages packages --indexdb-dir indexdb --vorlhdpack-dir hdpack"
        " --strings enu=strings --machine " +
        test_util::NativeMachine() + " --updater '" + appliance::Appliance::UpdaterBinary() +
        "' '" + hostDir + "' 2>&1";
    std::string out;
    FILE *p = popen(("cd '" + in.path() + "' && " + line).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;

    appliance::RunOptions opts;
    opts.recordProgress = true;
    opts.timeoutSeconds = 120;
    auto r = box_.Run({upgrade_e2e::kUpdater}, opts);
    history_ = box_.ProgressHistory();
    for (const auto &l : box_.Syslog()) syslog_.push_back(l.text);
    ASSERT_EQ(r.exitStatus, 0) << r.setupError << r.err << Dump();
    EXPECT_EQ(Last(), "R:0") << Dump();
    ExpectFlash(true);
    ExpectStaged(true);
    if (GetParam().emmc) {
        for (const auto &[boot, file] : std::vector<std::pair<std::string, std::string>>{
                 {"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}}) {
            EXPECT_TRUE(box_.ReadFile("/dev/sda4:/" + boot) == patch_.images.at(file)) << boot;
        }
    }

    /* The recovery copy on the root partition, checked by the program. */
    auto check = box_.Run({"/bin/sh", "-c",
                           "mkdir -p /mnt/root && mount /dev/md0 /mnt/root && " +
                               std::string(upgrade_e2e::kUpdater) +
                               " -a /mnt/root; rc=$?; umount /mnt/root; exit $rc"});
    EXPECT_EQ(check.exitStatus, 0) << check.setupError << check.err;
    EXPECT_THAT(box_.ReadFile("/dev/md0:/.vorl/patch/checksum.vorl"), HasSubstr(" rd.bin\n"));
}

INSTANTIATE_TEST_SUITE_P(Models, MkpatchUpgrade,
                         ::testing::Values(Model{"Nor", false}, Model{"Emmc", true}),
                         [](const ::testing::TestParamInfo<Model> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
