/* Every tool the full upgrade starts, made to fail, to hang for a moment or
 * to be missing; the boot partition that does not mount; the volume that
 * fills up while the payload is staged.  Each row is one real run. */
#include "faults_e2e.h"

namespace {

using faults_e2e::Case;
using faults_e2e::FaultRig;
using enum faults_e2e::Flash;

using Args = std::vector<std::string>;
using Patch = appliance::PatchContents;

/* A boot loader image that differs from the flash: cp to /tmp/imgbuff.tmp
 * and cksum take part in the plan. */
void WithBootLoader(Patch &p) {
    p.images["RedBoot.msys"] = appliance::NewImage("RedBoot", 0x30000);
}

const Case kCases[] = {
    /* Analysis. */
    {"sfdisk fails", [](FaultRig &r, Patch &, Args &) { r.box_.Stub("/sbin/sfdisk", "", 1); },
     "A:-16", Before, false, "RCPartitionConfigs(/dev/sda1) failed"},
    {"sfdisk missing", [](FaultRig &r, Patch &, Args &) { r.box_.RemoveFile("/sbin/sfdisk"); },
     "A:-16", Before, false, "RCPartitionConfigs(/dev/sda1) failed"},
    {"updater_manutil fails",
     [](FaultRig &, Patch &p, Args &) { p.manutil = "#!/bin/sh\nexit 7\n"; }, "R:0", New, false,
     "Fail to execute /volume1/upd@te/updater_manutil"},
    {"updater_manutil hangs a moment",
     [](FaultRig &, Patch &p, Args &) { p.manutil = "#!/bin/sh\nsleep 0.3\n"; }, "R:0", New, false,
     "updater_manutil exist, execute"},
    {"updater_manutil cannot be run",
     [](FaultRig &, Patch &p, Args &) { p.extraFiles["updater_manutil"] = "not a program"; }, "R:0",
     New, false, "Fail to execute /volume1/upd@te/updater_manutil"},

    /* Flash phase. */
    {"uboot_do_upd.sh hangs a moment",
     [](FaultRig &, Patch &p, Args &) { p.ubootScript = "#!/bin/sh\nsleep 0.3\nexit 1\n"; }, "R:0",
     New, false, ""},
    /* rm fails everywhere: only mkdir decides the backup directory, and
     * b@ckup outlives the run that could not remove it. */
    {"rm fails", [](FaultRig &r, Patch &, Args &) { r.StubTool("/bin/rm", 1); }, "R:0", New, true,
     "fail to remove /volume1/upd@te/b@ckup"},
    {"mkdir of b@ckup fails", [](FaultRig &r, Patch &, Args &) { r.StubTool("/bin/mkdir", 1); },
     "P:-15", Before, false, "fail to backup old patch info "},
    {"mkdir missing", [](FaultRig &r, Patch &, Args &) { r.RemoveTool("/bin/mkdir"); }, "P:-15",
     Before, false, "fail to backup old patch info "},
    {"dd of the backup fails", [](FaultRig &r, Patch &, Args &) { r.StubTool("/bin/dd", 1); },
     "P:-15", Before, true, "fail to backup old patch info "},
    {"dd missing", [](FaultRig &r, Patch &, Args &) { r.RemoveTool("/bin/dd"); }, "P:-15", Before,
     true, "fail to backup old patch info "},
    {"dd hangs a moment", [](FaultRig &r, Patch &, Args &) { r.Hang("/bin/dd"); }, "R:0", New,
     false, ""},
    {"dd of the rollback fails",
     [](FaultRig &r, Patch &, Args &) {
         r.flashFault_ = "fail-write mtd2 0 3";
         r.KeepReal("/bin/dd");
         r.StubTool("/bin/dd", 0,
                    "case \"$*\" in *bs=131072*) exit 1;; esac\nexec /bin/dd.real \"$@\"");
     },
     "P:-20", Unrestored, true, "UPDTRollBack() fail"},
    {"cp of the boot loader to /tmp fails",
     [](FaultRig &r, Patch &p, Args &) {
         WithBootLoader(p);
         r.KeepReal("/bin/cp");
         r.StubTool("/bin/cp", 0,
                    "case \"$*\" in *imgbuff*) exit 1;; esac\nexec /bin/cp.real \"$@\"");
     },
     "R:0", New, false, "fail to copy Image"},
    /* Without checksums the images cannot be held against the patch's
     * checksum list: nothing is flashed. */
    {"cksum fails",
     [](FaultRig &r, Patch &p, Args &) {
         WithBootLoader(p);
         r.StubTool("/usr/bin/cksum", 1);
     },
     "P:-19", Before, false, "does not pass the checksum list"},
    {"cksum missing",
     [](FaultRig &r, Patch &p, Args &) {
         WithBootLoader(p);
         r.RemoveTool("/usr/bin/cksum");
     },
     "P:-19", Before, false, "does not pass the checksum list"},
    {"cksum hangs a moment",
     [](FaultRig &r, Patch &p, Args &) {
         WithBootLoader(p);
         r.Hang("/usr/bin/cksum");
     },
     "R:0", New, false, ""},

    /* Payload phase. */
    {"mount of the root partition fails",
     [](FaultRig &r, Patch &, Args &) { r.StubTool("/bin/mount", 32); }, "R:0", New, false,
     "fail to mount root partition at /tmpRoot"},
    {"mount missing on a dual-head model",
     [](FaultRig &r, Patch &, Args &) {
         r.sys_.extraInfo.push_back({"support_dual_head", "yes"});
         r.RemoveTool("/bin/mount");
     },
     "C:-61", Before, false, "Failed to backup image"},
    {"mount hangs a moment", [](FaultRig &r, Patch &, Args &) { r.Hang("/bin/mount"); }, "R:0", New,
     false, "successfully backup image for System Migration"},
    {"cp of the recovery copy fails on a dual-head model",
     [](FaultRig &r, Patch &, Args &) {
         r.sys_.extraInfo.push_back({"support_dual_head", "yes"});
         r.StubTool("/bin/cp", 1);
     },
     "C:-61", Before, false, "fail to backup image files."},
    {"cp hangs a moment", [](FaultRig &r, Patch &, Args &) { r.Hang("/bin/cp"); }, "R:0", New,
     false, "successfully backup image for System Migration"},
    {"mv of the payload fails", [](FaultRig &r, Patch &, Args &) { r.StubTool("/bin/mv", 1); },
     "C:-26", Before, false, "Fail to move/extract hda1 and packages!!"},
    {"mv of the packages fails",
     [](FaultRig &r, Patch &, Args &) {
         r.KeepReal("/bin/mv");
         r.StubTool("/bin/mv", 0,
                    "case \"$*\" in *packages*) exit 1;; esac\nexec /bin/mv.real \"$@\"");
     },
     "C:-26", Before, false, "Fail to move/extract hda1 and packages!!"},
    {"mv missing", [](FaultRig &r, Patch &, Args &) { r.RemoveTool("/bin/mv"); }, "C:-26", Before,
     false, "Fail to move/extract hda1 and packages!!"},
    {"mv hangs a moment", [](FaultRig &r, Patch &, Args &) { r.Hang("/bin/mv"); }, "R:0", New,
     false, ""},
    {"xz fails",
     [](FaultRig &r, Patch &, Args &a) {
         a = {"-x"};
         r.StubTool("/usr/bin/xz", 1);
     },
     "C:-26", Before, false, "Fail to move/extract hda1 and packages!!"},
    {"xz missing",
     [](FaultRig &r, Patch &, Args &a) {
         a = {"-x"};
         r.RemoveTool("/usr/bin/xz");
     },
     "C:-26", Before, false, "Fail to move/extract hda1 and packages!!"},
    {"xz hangs a moment",
     [](FaultRig &r, Patch &, Args &a) {
         a = {"-x"};
         r.Hang("/usr/bin/xz");
     },
     "R:0", New, false, ""},
    {"umount fails", [](FaultRig &r, Patch &, Args &) { r.StubTool("/bin/umount", 1); }, "R:0", New,
     false, "", "/tmpRoot"},
    {"volume fills up while the payload is staged",
     [](FaultRig &r, Patch &p, Args &a) {
         a = {"-x"};
         /* Room for the flash backup (8 MiB), not for the extracted
          * system archive. */
         p.hda1Files["usr/lib/big"] = appliance::NewImage("big", 4 << 20);
         r.FillVolume(9ull << 20);
     },
     "C:-26", Before, false, "Fail to move/extract hda1 and packages!!"},
    {"volume fills up while the flash is saved",
     [](FaultRig &r, Patch &, Args &) { r.FillVolume(4ull << 20); }, "P:-15", Before, true,
     "fail to backup old patch info "},
    /* /tmp full from the start. */
    {"/tmp full: the boot loader cannot be compared, so it is written",
     [](FaultRig &r, Patch &p, Args &) {
         WithBootLoader(p);
         r.FillTmp();
     },
     "R:0", New, false, "fail to copy Image"},
    {"/tmp full: the message cannot be written",
     [](FaultRig &r, Patch &p, Args &) {
         r.Sfdisk(2048, 530082, 1333332);
         p.extractsize = 351192;
         r.FillTmp();
     },
     "A:-16", Before, false, "Failed to VLIBCFileSetKeyValue"},
    {"/tmp full: no database dump script",
     [](FaultRig &r, Patch &, Args &a) {
         a = {"-g"};
         r.sys_.build = 5000;
         r.FillTmp();
     },
     "R:0", New, false, "failed to create script for upgrading PostgreSQL"},
    {"pg_dumpall fails on an old system",
     [](FaultRig &r, Patch &, Args &a) {
         a = {"-g"};
         r.sys_.build = 5000;
         r.StubTool("/usr/bin/pg_dumpall", 1);
     },
     "R:0", New, false, ""},
};

class ToolFaults : public faults_e2e::Faults {};

TEST_P(ToolFaults, EndInTheirResultWithNothingLeft) {
    APPLIANCE_REQUIRE_FLASH();
    faults_e2e::RunCase(*this, GetParam());
}

FAULTS_INSTANTIATE(ToolFaults, kCases);

}  // namespace
