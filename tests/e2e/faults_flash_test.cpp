/* Every flash fault the simulator offers, at every partition the upgrade
 * writes (the boot loader, zImage, rd.gz, vendor and the FIS directory),
 * once (the attempt is retried) and for good (result 20 and a rollback),
 * and the eMMC boot partition that fails to mount or to verify. */
#include "faults_e2e.h"

namespace {

using faults_e2e::Case;
using faults_e2e::FaultRig;
using enum faults_e2e::Flash;

using Args = std::vector<std::string>;
using Patch = appliance::PatchContents;

void WithBootLoader(Patch &p) {
    p.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
}

#define FAULT(text)                     \
    [](FaultRig &r, Patch &p, Args &) { \
        WithBootLoader(p);              \
        r.flashFault_ = text;           \
    }

/* An attempt erases a partition in several ranges, each a request of its
 * own: RedBoot and zImage take 4, rd.gz 12, vendor 1; "for good" spends
 * three attempts. */
const Case kCases[] = {
    {"erase of RedBoot fails once", FAULT("fail-erase mtd0 1"), "R:0", New, false,
     "Try to Erase MTD Partition(/dev/mtd0), [1/3]"},
    {"erase of RedBoot fails for good", FAULT("fail-erase mtd0 12"), "P:-20", Before, false,
     "Try to Update [RedBoot] 3 counts failed ..."},
    {"write of RedBoot fails for good", FAULT("fail-write mtd0 0 3"), "P:-20", Before, false,
     "Try to Update [RedBoot] 3 counts failed ..."},
    {"erase of zImage fails once", FAULT("fail-erase mtd1 1"), "R:0", New, false,
     "Try to Erase MTD Partition(/dev/mtd1), [1/3]"},
    {"erase of zImage fails for good", FAULT("fail-erase mtd1 12"), "P:-20", Before, false,
     "Try to Update [zImage] 3 counts failed ..."},
    {"write of zImage fails once past 1 MiB", FAULT("fail-write mtd1 1048576 1"), "R:0", New, false,
     "Try to Write MTD Partition(/dev/mtd1), [1/3]"},
    {"write of zImage fails for good past 1 MiB", FAULT("fail-write mtd1 1048576 3"), "P:-20",
     Before, false, "Try to Update [zImage] 3 counts failed ..."},
    {"erase of rd.gz fails for good", FAULT("fail-erase mtd2 36"), "P:-20", Before, false,
     "Try to Update [rd.gz] 3 counts failed ..."},
    {"write of rd.gz fails once", FAULT("fail-write mtd2 0 1"), "R:0", New, false,
     "Try to Write MTD Partition(/dev/mtd2), [1/3]"},
    {"erase of vendor fails for good", FAULT("fail-erase mtd3 3"), "P:-20", Before, false,
     "Try to Update [vendor] 3 counts failed ..."},
    {"write of vendor fails for good", FAULT("fail-write mtd3 0 3"), "P:-20", Before, false,
     "Try to Update [vendor] 3 counts failed ..."},
    {"write of vendor fails once", FAULT("fail-write mtd3 0 1"), "R:0", New, false,
     "Try to Write MTD Partition(/dev/mtd3), [1/3]"},
    /* A read that returns a wrong bit while the partition is saved: the
     * flash is read once, so the copy holds it; a run that succeeds never
     * uses the copy. */
    {"read of rd.gz wrong while it is saved", FAULT("flip-read mtd2 1"), "R:0", New, false,
     "==== Finish flash update ===="},
    {"partition size request of zImage fails", FAULT("fail-board mtd1 1"), "P:-20", Before, false,
     "VORLMTDModifyPartitionSize() fail"},
    {"partition size request of vendor fails", FAULT("fail-board mtd3 1"), "P:-20", Before, false,
     "VORLMTDModifyPartitionSize() fail"},
    {"FIS entry of RedBoot cannot be written", FAULT("fail-board mtd5 1"), "P:-20", Before, false,
     "VORLMTDModifyFISEntry() fail"},
    /* The rollback needs the FIS directory too: with it failing for good
     * the old partitions stay in b@ckup. */
    {"FIS directory fails for good", FAULT("fail-board mtd5 100"), "P:-20", Unrestored, true,
     "UPDTRollBack() fail"},

    /* The restore of vendor does not land (its first bytes come out
     * cleared): the read-back finds it, the rollback fails and b@ckup
     * stays. */
    {"restore of vendor does not land",
     [](FaultRig &r, Patch &p, Args &) {
         WithBootLoader(p);
         r.flashFault_ = "fail-write mtd3 0 3";
         r.KeepReal("/bin/dd");
         r.StubTool("/bin/dd", 0,
                    "/bin/dd.real \"$@\" || exit $?\n"
                    "case \"$1\" in if=*/b@ckup/mtd_vendor)"
                    " /bin/dd.real if=/dev/zero of=/dev/mtd3 bs=16 count=1 conv=notrunc "
                    "2>/dev/null;; esac\n"
                    "exit 0");
     },
     "P:-20", Unrestored, true,
     "UPDTRollBack: restore of [vendor] fail, it differs from its backup"},

    /* eMMC-boot model: the boot partition first. */
    {"boot partition does not mount",
     [](FaultRig &r, Patch &, Args &) {
         r.Emmc();
         r.KeepReal("/bin/mount");
         r.StubTool("/bin/mount", 0,
                    "case \"$1\" in /dev/sda4) exit 32;; esac\nexec /bin/mount.real \"$@\"");
     },
     "P:-19", Before, false, "Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]"},
    {"boot images do not verify",
     [](FaultRig &r, Patch &, Args &) {
         r.Emmc();
         /* Wrong sums for the installed images only (the backup's copies
          * are summed too). */
         r.KeepReal("/usr/bin/cksum");
         r.StubTool("/usr/bin/cksum", 0,
                    "case \"$*\" in */tmp/bootmnt/*) echo '1 1 x'; exit 0;; esac\n"
                    "exec /usr/bin/cksum.real \"$@\"");
     },
     "P:-21", Before, false, "failed to verify images"},
    {"eMMC model: flash write fails for good after the boot partition",
     [](FaultRig &r, Patch &, Args &) {
         r.Emmc();
         r.flashFault_ = "fail-write mtd2 0 3";
     },
     "P:-20", Before, false, "fail to patch new binaries!!"},
    {"eMMC model: payload fails after flash and boot partition",
     [](FaultRig &r, Patch &, Args &) {
         r.Emmc();
         r.StubTool("/bin/mv", 1);
     },
     "C:-26", Before, false, "Fail to move/extract hda1 and packages!!"},
};

class FlashFaults : public faults_e2e::Faults {};

TEST_P(FlashFaults, EndInTheirResultWithNothingLeft) {
    APPLIANCE_REQUIRE_FLASH();
    faults_e2e::RunCase(*this, GetParam());
}

FAULTS_INSTANTIATE(FlashFaults, kCases);

}  // namespace
