/*
 * updater_plan_print.cpp - the plan for a person (text) and for a release
 * pipeline (one JSON document).
 */
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "updater_plan.h"

namespace {

const char *StateName(UPDT_PLAN_STEP::State s) {
    switch (s) {
        case UPDT_PLAN_STEP::Pass:
            return "pass";
        case UPDT_PLAN_STEP::Fail:
            return "fail";
        case UPDT_PLAN_STEP::Skipped:
            return "skipped";
        case UPDT_PLAN_STEP::NotChecked:
            return "not checked";
    }
    return "?";
}

const char *CksumName(const UPDT_PLAN_CKSUM &c) {
    if (!c.present) return "not in the patch";
    if (c.verdict == 0) return "matches";
    if (c.verdict == 1) return "not listed";
    if (!c.state.listed) return "list unreadable";
    return "DIFFERS";
}

std::string PartName(const char *name) {
    return std::string(name, strnlen(name, VORL_MTD_NAME_SIZE));
}

const UPDT_PLAN_STEP *Failed(const UPDT_PLAN &plan) {
    return plan.failedStep < 0 ? nullptr : &plan.steps[static_cast<size_t>(plan.failedStep)];
}

/* One line saying what the upgrade would end with. */
std::string Verdict(const UPDT_PLAN &plan) {
    const UPDT_PLAN_STEP *f = Failed(plan);
    if (f == nullptr) return "the upgrade would go ahead (result 0)";
    std::string v = "the upgrade would end with result " + std::to_string(plan.result) +
                    " in phase " + std::string(1, f->phase) + " at " + f->name;
    v += f->beforeErase ? ", before the first erase" : ", after the flash was written";
    return v;
}

/* The verdict, with the eligibility check's answer when it is not 0: the
 * upgrade service asks it before it starts the upgrade. */
std::string FullVerdict(const UPDT_PLAN &plan) {
    std::string v = Verdict(plan);
    if (!plan.eligibilityChecked || plan.eligibility.result == 0) return v;
    const char *canContinue = plan.eligibility.Get("can_continue");
    v += "; updater -p answers " + std::to_string(plan.eligibility.result);
    if (canContinue == nullptr) {
        v += " without a reason file";
    } else {
        v += std::string(" with can_continue ") + canContinue;
    }
    return v;
}

}  // namespace

void UPDTPrintPlan(FILE *out, const UPDT_PLAN &plan) {
    fprintf(out, "patch directory  %s\n", plan.patchDir.c_str());
    const UPDT_ANALYSIS &a = plan.analysis;
    if (a.patchRead) {
        fprintf(out, "patch            %d.%d, build %d, %s\n", a.patch.major, a.patch.minor,
                a.patch.buildNumber, a.patch.unique);
    }
    if (a.systemRead) {
        fprintf(out, "system           %d.%d, build %d, %s\n", a.system.major, a.system.minor,
                a.system.buildNumber, a.system.unique);
    }
    if (plan.analysisRun) {
        if (a.gatePassed) {
            fprintf(out, "version gate     passes: %s\n", a.gate.logLine);
        } else if (a.gateError != 0) {
            fprintf(out, "version gate     refuses, error %d%s%s\n", a.gateError,
                    a.gate.message[0] ? ": " : "", a.gate.message);
        } else {
            fprintf(out, "version gate     not reached (analysis status %d)\n", a.status);
        }
        if (a.message[0] != '\0') fprintf(out, "message          %s\n", a.message);
    } else {
        fprintf(out, "version gate     not applied (%s update)\n",
                plan.smallUpdate ? "small" : "group");
    }

    fprintf(out, "\neligibility (updater -p)\n");
    if (!plan.eligibilityChecked) {
        fprintf(out, "  not checked: it asks the running appliance\n");
    } else {
        const UPDT_ELIGIBILITY_ANSWER &e = plan.eligibility;
        fprintf(
            out, "  answer %d: %s\n", e.result,
            e.result == 0 ? "the upgrade may start" : "the upgrade may not start without remark");
        for (const UPDT_ELIGIBILITY_KEY &k : e.keys) {
            fprintf(out, "  %-14s %s\n", k.key.c_str(), k.value.c_str());
        }
        if (!e.replacesReasonFile) fprintf(out, "  /tmp/customized_reason is left as it is\n");
        if (e.databaseNotRefreshed) {
            fprintf(out,
                    "  the drives are asked against the installed drive database; updater -p "
                    "first refreshes it from the patch's DiskCompatibilityDB.tar\n");
        }
    }

    fprintf(out, "\nchecksum.vorl\n");
    for (const UPDT_PLAN_CKSUM &c : plan.checksums) {
        fprintf(out, "  %-14s %s", c.file.c_str(), CksumName(c));
        if (c.state.listed)
            fprintf(out, "  listed %llu %llu", c.state.listedCrc, c.state.listedBytes);
        if (c.state.summed) fprintf(out, "  found %llu %llu", c.state.crc, c.state.bytes);
        fprintf(out, "\n");
    }

    fprintf(out, "\nflash\n");
    if (plan.flashSkipped) {
        fprintf(out, "  skipped: the patch holds noflashupdate\n");
    } else if (!plan.flashPlanned) {
        fprintf(out, "  no plan (see the steps below)\n");
    } else {
        fprintf(out, "  FIS directory %s, erase block 0x%X, flash 0x%X bytes%s\n",
                plan.liveFlash ? plan.fisDevice.c_str() : "of the image", plan.eraseBlock,
                plan.flashSize, plan.resizeNeeded ? ", partitions resized" : "");
        fprintf(out, "  %-14s %-14s %-5s %-10s %-10s %-10s %-10s %-10s %6s %6s\n", "partition",
                "file", "write", "start", "size", "new start", "new size", "data", "erase",
                "blocks");
        for (const UPDT_PLAN_PART &p : plan.parts) {
            fprintf(
                out, "  %-14s %-14s %-5s 0x%08X 0x%08X 0x%08X 0x%08X 0x%08llX %6llu %6llu%s%s\n",
                p.rec.partName, p.rec.fileName, p.rec.fNeedUpdate ? "yes" : "no", p.oldStart,
                p.oldSize, p.rec.start, p.rec.size, static_cast<unsigned long long>(p.rec.datalen),
                static_cast<unsigned long long>(p.blocksErased),
                static_cast<unsigned long long>(p.blocksWritten), p.moved ? " moved" : "",
                p.resized ? " resized" : "");
        }
        fprintf(out,
                "  %d written, %d moved, %d resized; %llu blocks erased, %llu blocks written, %llu "
                "bytes written, %llu bytes backed up\n",
                plan.partitionsWritten, plan.partitionsMoved, plan.partitionsResized,
                static_cast<unsigned long long>(plan.blocksErased),
                static_cast<unsigned long long>(plan.blocksWritten),
                static_cast<unsigned long long>(plan.bytesWritten),
                static_cast<unsigned long long>(plan.bytesBackedUp));
        if (plan.keptBackup) fprintf(out, "  b@ckup of an interrupted flash write is kept\n");
        if (plan.ubootScript) fprintf(out, "  uboot_do_upd.sh runs first\n");
        if (plan.emmcBoot) fprintf(out, "  eMMC boot partition images are installed first\n");
    }
    if (plan.manutil) fprintf(out, "  updater_manutil runs after the analysis\n");

    fprintf(out, "\nstaging\n");
    if (!plan.stagingRuns) {
        fprintf(out, "  nothing is staged (%s update)\n", plan.smallUpdate ? "small" : "group");
    } else {
        if (!plan.volumeChecked) {
            fprintf(out, "  on the appliance's %s: %lld bytes needed if copied\n",
                    plan.volume.c_str(), static_cast<long long>(plan.stagingRoom));
        } else {
            fprintf(out, "  on %s: %lld bytes needed, %llu bytes free%s\n", plan.volume.c_str(),
                    static_cast<long long>(plan.stagingRoom),
                    static_cast<unsigned long long>(plan.volumeFree),
                    plan.volumeFound ? "" : " (no such directory)");
        }
        for (const UPDT_PLAN_STAGE &s : plan.staging) {
            if (!s.present) {
                fprintf(out, "  %-20s -> %-30s %s\n", s.source.c_str(), s.target.c_str(),
                        s.required ? "MISSING" : "not in the patch");
                continue;
            }
            fprintf(out, "  %-20s -> %-30s %s, %lld bytes\n", s.source.c_str(), s.target.c_str(),
                    s.extracted ? "extracted" : (s.sameFileSystem ? "renamed" : "copied"),
                    static_cast<long long>(s.bytes));
        }
    }

    fprintf(out, "\nsteps\n");
    const UPDT_PLAN_STEP *f = Failed(plan);
    bool reached = true;
    for (const UPDT_PLAN_STEP &s : plan.steps) {
        fprintf(out, "  %c %-15s %-11s%s%s%s\n", s.phase, s.name.c_str(), StateName(s.state),
                s.detail.empty() ? "" : "  ", s.detail.c_str(), reached ? "" : "  (not reached)");
        if (&s == f) reached = false;
    }
    fprintf(out, "\nverdict          %s\n", FullVerdict(plan).c_str());
}

void UPDTPrintPlanJson(FILE *out, const UPDT_PLAN &plan) {
    json_object *root = json_object_new_object();
    auto str = [](const std::string &s) { return json_object_new_string(s.c_str()); };
    auto u64 = [](uint64_t v) { return json_object_new_int64(static_cast<int64_t>(v)); };
    json_object_object_add(root, "patch_dir", str(plan.patchDir));
    json_object_object_add(root, "flash_source",
                           json_object_new_string(plan.liveFlash ? "live" : "image"));
    json_object_object_add(root, "result", json_object_new_int(plan.result));
    json_object_object_add(root, "goes_ahead", json_object_new_boolean(plan.result == 0));
    const UPDT_PLAN_STEP *f = Failed(plan);
    json_object_object_add(root, "refused_at", f ? str(f->name) : nullptr);
    json_object_object_add(root, "refused_before_erase",
                           json_object_new_boolean(f != nullptr && f->beforeErase));
    json_object_object_add(root, "verdict", str(FullVerdict(plan)));

    const UPDT_ANALYSIS &a = plan.analysis;
    json_object *gate = json_object_new_object();
    json_object_object_add(gate, "applied", json_object_new_boolean(plan.analysisRun));
    json_object_object_add(gate, "passed", json_object_new_boolean(a.gatePassed));
    json_object_object_add(gate, "error", json_object_new_int(a.gateError));
    json_object_object_add(gate, "message", json_object_new_string(a.gate.message));
    json_object_object_add(gate, "log_line", json_object_new_string(a.gate.logLine));
    json_object_object_add(gate, "analysis_status", json_object_new_int(a.status));
    json_object_object_add(gate, "extramsg", json_object_new_string(a.message));
    if (a.patchRead) {
        json_object_object_add(gate, "patch_build", json_object_new_int(a.patch.buildNumber));
        json_object_object_add(gate, "patch_version",
                               json_object_new_string(a.patch.productVersion));
    }
    if (a.systemRead) {
        json_object_object_add(gate, "system_build", json_object_new_int(a.system.buildNumber));
        json_object_object_add(gate, "system_version",
                               json_object_new_string(a.system.productVersion));
    }
    json_object_object_add(root, "version_gate", gate);

    json_object *elig = json_object_new_object();
    json_object_object_add(elig, "checked", json_object_new_boolean(plan.eligibilityChecked));
    const UPDT_ELIGIBILITY_ANSWER &answer = plan.eligibility;
    json_object_object_add(elig, "result",
                           plan.eligibilityChecked ? json_object_new_int(answer.result) : nullptr);
    json_object_object_add(elig, "replaces_reason_file",
                           json_object_new_boolean(answer.replacesReasonFile));
    json_object *keys = json_object_new_object();
    for (const UPDT_ELIGIBILITY_KEY &k : answer.keys)
        json_object_object_add(keys, k.key.c_str(), str(k.value));
    json_object_object_add(elig, "reason_file", keys);
    json_object_object_add(elig, "database_not_refreshed",
                           json_object_new_boolean(answer.databaseNotRefreshed));
    json_object_object_add(root, "eligibility", elig);

    json_object *sums = json_object_new_array();
    for (const UPDT_PLAN_CKSUM &c : plan.checksums) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "file", str(c.file));
        json_object_object_add(o, "present", json_object_new_boolean(c.present));
        json_object_object_add(o, "verdict", json_object_new_string(CksumName(c)));
        json_object_object_add(o, "listed", json_object_new_boolean(c.state.listed));
        if (c.state.listed) {
            json_object_object_add(o, "listed_crc", u64(c.state.listedCrc));
            json_object_object_add(o, "listed_bytes", u64(c.state.listedBytes));
        }
        if (c.state.summed) {
            json_object_object_add(o, "crc", u64(c.state.crc));
            json_object_object_add(o, "bytes", u64(c.state.bytes));
        }
        json_object_array_add(sums, o);
    }
    json_object_object_add(root, "checksums", sums);

    json_object *flash = json_object_new_object();
    json_object_object_add(flash, "skipped", json_object_new_boolean(plan.flashSkipped));
    json_object_object_add(flash, "planned", json_object_new_boolean(plan.flashPlanned));
    if (plan.flashPlanned) {
        json_object_object_add(flash, "erase_block", u64(plan.eraseBlock));
        json_object_object_add(flash, "flash_size", u64(plan.flashSize));
        json_object_object_add(flash, "resize", json_object_new_boolean(plan.resizeNeeded));
        json_object_object_add(flash, "kept_backup", json_object_new_boolean(plan.keptBackup));
        json_object *parts = json_object_new_array();
        for (const UPDT_PLAN_PART &p : plan.parts) {
            json_object *o = json_object_new_object();
            json_object_object_add(o, "partition", json_object_new_string(p.rec.partName));
            json_object_object_add(o, "file", json_object_new_string(p.rec.fileName));
            json_object_object_add(o, "image_present", json_object_new_boolean(p.imagePresent));
            json_object_object_add(o, "write", json_object_new_boolean(p.rec.fNeedUpdate != 0));
            json_object_object_add(o, "start", u64(p.oldStart));
            json_object_object_add(o, "size", u64(p.oldSize));
            json_object_object_add(o, "data_length", u64(p.oldDataLength));
            json_object_object_add(o, "new_start", u64(p.rec.start));
            json_object_object_add(o, "new_size", u64(p.rec.size));
            json_object_object_add(o, "new_data_length", u64(p.rec.datalen));
            json_object_object_add(o, "moved", json_object_new_boolean(p.moved));
            json_object_object_add(o, "resized", json_object_new_boolean(p.resized));
            json_object_object_add(o, "balance", json_object_new_int(p.rec.balance));
            json_object_object_add(o, "adjust", json_object_new_int(p.rec.adjust));
            json_object_object_add(o, "blocks_erased", u64(p.blocksErased));
            json_object_object_add(o, "blocks_written", u64(p.blocksWritten));
            json_object_array_add(parts, o);
        }
        json_object_object_add(flash, "partitions", parts);
        json_object *fis = json_object_new_array();
        for (const VORL_FIS_ENTRY &e : plan.fis) {
            json_object *o = json_object_new_object();
            json_object_object_add(o, "name", str(PartName(e.name)));
            json_object_object_add(o, "flash_base", u64(e.flash_base));
            json_object_object_add(o, "size", u64(e.size));
            json_object_object_add(o, "data_length", u64(e.data_length));
            json_object_array_add(fis, o);
        }
        json_object_object_add(flash, "fis_directory", fis);
        json_object_object_add(flash, "partitions_written",
                               json_object_new_int(plan.partitionsWritten));
        json_object_object_add(flash, "partitions_moved",
                               json_object_new_int(plan.partitionsMoved));
        json_object_object_add(flash, "partitions_resized",
                               json_object_new_int(plan.partitionsResized));
        json_object_object_add(flash, "blocks_erased", u64(plan.blocksErased));
        json_object_object_add(flash, "blocks_written", u64(plan.blocksWritten));
        json_object_object_add(flash, "bytes_written", u64(plan.bytesWritten));
        json_object_object_add(flash, "bytes_backed_up", u64(plan.bytesBackedUp));
    }
    json_object_object_add(flash, "uboot_script", json_object_new_boolean(plan.ubootScript));
    json_object_object_add(flash, "emmc_boot", json_object_new_boolean(plan.emmcBoot));
    json_object_object_add(root, "flash", flash);

    json_object *staging = json_object_new_object();
    json_object_object_add(staging, "runs", json_object_new_boolean(plan.stagingRuns));
    json_object_object_add(staging, "volume", str(plan.volume));
    json_object_object_add(staging, "volume_checked", json_object_new_boolean(plan.volumeChecked));
    json_object_object_add(staging, "volume_found", json_object_new_boolean(plan.volumeFound));
    json_object_object_add(staging, "bytes_needed", json_object_new_int64(plan.stagingRoom));
    json_object_object_add(staging, "bytes_free", u64(plan.volumeFree));
    json_object *names = json_object_new_array();
    for (const UPDT_PLAN_STAGE &s : plan.staging) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "source", str(s.source));
        json_object_object_add(o, "target", str(s.target));
        json_object_object_add(o, "required", json_object_new_boolean(s.required));
        json_object_object_add(o, "present", json_object_new_boolean(s.present));
        json_object_object_add(o, "extracted", json_object_new_boolean(s.extracted));
        json_object_object_add(o, "bytes", json_object_new_int64(s.bytes));
        json_object_array_add(names, o);
    }
    json_object_object_add(staging, "names", names);
    json_object_object_add(root, "staging", staging);

    json_object *steps = json_object_new_array();
    for (const UPDT_PLAN_STEP &s : plan.steps) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "step", str(s.name));
        json_object_object_add(o, "phase", str(std::string(1, s.phase)));
        json_object_object_add(o, "state", json_object_new_string(StateName(s.state)));
        json_object_object_add(o, "result", json_object_new_int(s.result));
        json_object_object_add(o, "before_erase", json_object_new_boolean(s.beforeErase));
        json_object_object_add(o, "detail", str(s.detail));
        json_object_array_add(steps, o);
    }
    json_object_object_add(root, "steps", steps);

    fprintf(out, "%s\n",
            json_object_to_json_string_ext(
                root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(root);
}
