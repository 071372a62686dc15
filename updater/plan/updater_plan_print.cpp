/*
 * updater_plan_print.cpp - the plan for a person (text) and for a release
 * pipeline (one JSON document), from one walk over the plan: each value is
 * named once, with its JSON key and its label in the text, and the two
 * writers only decide how it looks.
 */
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "updater_plan.h"
#include "updater_result.h"

namespace {

/* Raised when a key changes meaning or goes; new keys keep it. */
constexpr int kPlanFormatVersion = 3;

/* What the walk hands to a writer.  A null label leaves the value out of
 * the text, a null key out of the JSON; in a list item of the text an empty
 * label prints the value alone, and every value of an item goes on its one
 * line. */
class PlanWriter {
public:
    virtual ~PlanWriter() = default;
    virtual void BeginSection(const char *key, const char *title) = 0;
    virtual void EndSection() = 0;
    virtual void BeginList(const char *key, const char *title) = 0;
    virtual void EndList() = 0;
    virtual void BeginItem() = 0;
    virtual void EndItem() = 0;
    /* nullopt: absent (JSON null; left out of the text). */
    virtual void Text(const char *key, const char *label, std::optional<std::string> value) = 0;
    virtual void Number(const char *key, const char *label, std::optional<int64_t> value) = 0;
    virtual void Flag(const char *key, const char *label, bool value) = 0;
};

class TextWriter : public PlanWriter {
public:
    explicit TextWriter(FILE *out) : out_(out) {}
    void BeginSection(const char *, const char *title) override {
        fprintf(out_, "\n%*s%s\n", 2 * depth_, "", title);
        ++depth_;
    }
    void EndSection() override { --depth_; }
    void BeginList(const char *key, const char *title) override { BeginSection(key, title); }
    void EndList() override { EndSection(); }
    void BeginItem() override {
        line_.clear();
        inItem_ = true;
    }
    void EndItem() override {
        fprintf(out_, "%*s%s\n", 2 * depth_, "", line_.c_str());
        inItem_ = false;
    }
    void Text(const char *, const char *label, std::optional<std::string> value) override {
        if (label != nullptr && value && !value->empty()) Put(label, *value);
    }
    void Number(const char *, const char *label, std::optional<int64_t> value) override {
        if (label != nullptr && value) Put(label, std::to_string(*value));
    }
    void Flag(const char *, const char *label, bool value) override {
        if (label == nullptr) return;
        if (!inItem_) {
            Put(label, value ? "yes" : "no");
        } else if (value) {
            Put("", label);
        }
    }

private:
    void Put(const char *label, const std::string &value) {
        if (!inItem_) {
            fprintf(out_, "%*s%-16s %s\n", 2 * depth_, "", label, value.c_str());
            return;
        }
        if (!line_.empty()) line_ += "  ";
        if (label[0] != '\0') line_ += std::string(label) + " ";
        line_ += value;
    }

    FILE *out_;
    int depth_ = 0;
    std::string line_;
    bool inItem_ = false;
};

class JsonWriter : public PlanWriter {
public:
    JsonWriter() : stack_{json_object_new_object()} {}
    ~JsonWriter() override { json_object_put(stack_.front()); }
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    void BeginSection(const char *key, const char *) override {
        Open(key, json_object_new_object());
    }
    void EndSection() override { stack_.pop_back(); }
    void BeginList(const char *key, const char *) override { Open(key, json_object_new_array()); }
    void EndList() override { stack_.pop_back(); }
    void BeginItem() override { Open(nullptr, json_object_new_object()); }
    void EndItem() override { stack_.pop_back(); }
    void Text(const char *key, const char *, std::optional<std::string> value) override {
        Add(key, value ? json_object_new_string(value->c_str()) : nullptr);
    }
    void Number(const char *key, const char *, std::optional<int64_t> value) override {
        Add(key, value ? json_object_new_int64(*value) : nullptr);
    }
    void Flag(const char *key, const char *, bool value) override {
        Add(key, json_object_new_boolean(value));
    }
    void Print(FILE *out) const {
        fprintf(out, "%s\n",
                json_object_to_json_string_ext(
                    stack_.front(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
    }

private:
    void Add(const char *key, json_object *value) {
        json_object *top = stack_.back();
        if (key == nullptr && !json_object_is_type(top, json_type_array)) {
            json_object_put(value); /* the text's own */
            return;
        }
        if (json_object_is_type(top, json_type_array)) {
            json_object_array_add(top, value);
        } else {
            json_object_object_add(top, key, value);
        }
    }
    void Open(const char *key, json_object *o) {
        Add(key, o);
        stack_.push_back(o);
    }
    std::vector<json_object *> stack_;
};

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

/* "result 19 (prepare: ...)" */
std::string CodeText(int code) {
    const UPDT_RESULT_CODE *row = UPDTResultCode(code);
    std::string text = "result " + std::to_string(code);
    if (row != nullptr) text += std::string(" (") + row->name + ": " + row->meaning + ")";
    return text;
}

/* What to change in the patch (or on the appliance) for a refusal, where
 * the plan knows it. */
std::optional<std::string> WhatToChange(const UPDT_PLAN_STEP &step) {
    struct Hint {
        const char *step;
        int result; /* 0: any */
        const char *change;
    };
    static const Hint kHints[] = {
        {"patch-program", 0,
         "put the updater built for the target machine in the patch (and its libraries on the "
         "target)"},
        {"run-lock", 0, "wait until the run under way is over"},
        {"patch-dir", 0, "give the path of the unpacked patch directory"},
        {"small-update-identity", 0, "build the small update for this model's unique"},
        {"analysis", kResultSysRecord,
         "give the installed system's VERSION (--system-version on a build host)"},
        {"analysis", kResultSysUnique,
         "give the installed system's vorlinfo.conf (--system-info on a build host)"},
        {"analysis", kResultPatchRecord, "give the patch a complete VERSION record"},
        {"analysis", kResultPatchUnique, "give the patch's VERSION its unique"},
        {"analysis", kResultNotNewer, "build the patch with a build number above the system's"},
        {"analysis", kResultUniqueDiffers, "build the patch for this model's unique"},
        {"analysis", kResultIntermediateRelease, "install the release the message names first"},
        {"analysis", kResultNoSpace, "make the payload smaller or free the system partition"},
        {"flash-map", 0, "plan against the board's own flash (or the right --fis-offset)"},
        {"staging-target", 0, "give -v a mounted volume that can take the payload"},
        {"kept-backup", 0, "recover the flash from b@ckup by hand, then remove it"},
        {"flash-plan", 0, "make the images small enough to fit the flash"},
        {"image-checksums", 0, "write checksum.vorl from the images the patch holds"},
        {"write-check", 0,
         "give every partition that must be rewritten an image that fits, none empty"},
        {"backup", 0, "free room for b@ckup on the patch directory's file system"},
        {"payload", 0, "put hda1.tgz in the patch, or free room on the volume"},
    };
    if (!step.change.empty()) return step.change;
    for (const Hint &h : kHints) {
        if (step.name == h.step && (h.result == 0 || h.result == step.result)) return h.change;
    }
    return std::nullopt;
}

/* One line saying what the upgrade would end with. */
std::string Verdict(const UPDT_PLAN &plan) {
    const UPDT_PLAN_STEP *f = Failed(plan);
    std::string v;
    if (f == nullptr) {
        v = "the upgrade would go ahead (result 0)";
    } else {
        v = "the upgrade would end with " + CodeText(plan.result) + " in phase " +
            std::string(1, f->phase) + " at " + f->name;
        v += f->beforeErase ? ", before the first erase" : ", after the flash was written";
    }
    /* The upgrade service asks the eligibility check first and starts the
     * upgrade only on its 0. */
    if (plan.EligibilityRefuses()) {
        const std::string answer = "updater -p answers " + std::to_string(plan.eligibility.result);
        const char *canContinue = plan.eligibility.Get("can_continue");
        std::string before;
        if (plan.EligibilityWarnsOnly()) {
            before = answer +
                     " with warnings (can_continue yes): the upgrade starts only if the "
                     "user goes on past them; then ";
        } else {
            before = answer +
                     (canContinue == nullptr ? std::string(" without a reason file")
                                             : std::string(" with can_continue ") + canContinue) +
                     ": the upgrade service does not start the upgrade; past it, ";
        }
        v = before + v;
    }
    if (plan.EligibilityDependsOnRefresh()) {
        v += "; the drive findings are the installed drive database's, which updater -p would "
             "first refresh from the patch's DiskCompatibilityDB.tar (not done here): its "
             "answer may differ";
    }
    return v;
}

/* Why the service would stop at the eligibility check: its reason. */
std::optional<std::string> EligibilityReason(const UPDT_PLAN &plan) {
    if (!plan.EligibilityRefuses()) return std::nullopt;
    const char *reason = plan.eligibility.Get("reason");
    if (reason != nullptr && reason[0] != '\0') return std::string(reason);
    if (!plan.eligibility.replacesReasonFile) {
        return std::string(
            "the check ends before it writes /tmp/customized_reason (see the "
            "patch's texts/<language>/strings and the system's records)");
    }
    return std::string("the check gives no reason");
}

std::optional<int64_t> Present(bool present, int64_t value) {
    return present ? std::optional<int64_t>(value) : std::nullopt;
}

void WalkVersionGate(const UPDT_PLAN &plan, PlanWriter &w) {
    const UPDT_ANALYSIS &a = plan.analysis;
    w.BeginSection("version_gate", "version gate");
    w.Flag("applied", "applied", plan.analysisRun);
    w.Flag("passed", "passes", a.gatePassed);
    w.Number("error", "refuses with", Present(a.gateError != 0, a.gateError));
    w.Text("meaning", "meaning",
           a.gateError != 0 ? std::optional<std::string>(CodeText(a.gateError)) : std::nullopt);
    w.Text("message", "message", std::string(a.gate.message));
    w.Text("log_line", "log line", std::string(a.gate.logLine));
    w.Number("analysis_status", "analysis status", Present(plan.analysisRun, a.status));
    w.Text("analysis_meaning", "analysis means",
           plan.analysisRun && a.status != 0 ? std::optional<std::string>(CodeText(a.status))
                                             : std::nullopt);
    w.Text("extramsg", "extramsg", std::string(a.message));
    w.Number("patch_build", "patch build", Present(a.patchRead, a.patch.buildNumber));
    w.Text("patch_version", "patch version",
           a.patchRead ? std::optional<std::string>(a.patch.productVersion) : std::nullopt);
    w.Text("patch_unique", "patch unique",
           a.patchRead ? std::optional<std::string>(a.patch.unique) : std::nullopt);
    w.Number("system_build", "system build", Present(a.systemRead, a.system.buildNumber));
    w.Text("system_version", "system version",
           a.systemRead ? std::optional<std::string>(a.system.productVersion) : std::nullopt);
    w.Text("system_unique", "system unique",
           a.systemRead ? std::optional<std::string>(a.system.unique) : std::nullopt);
    w.EndSection();
}

void WalkEligibility(const UPDT_PLAN &plan, PlanWriter &w) {
    const UPDT_ELIGIBILITY_ANSWER &answer = plan.eligibility;
    w.BeginSection("eligibility", "eligibility (updater -p)");
    w.Flag("checked", "checked", plan.eligibilityChecked);
    w.Number("result", "answer", Present(plan.eligibilityChecked, answer.result));
    w.Flag("replaces_reason_file", "writes its reason file", answer.replacesReasonFile);
    w.BeginSection("reason_file", "/tmp/customized_reason");
    for (const UPDT_ELIGIBILITY_KEY &k : answer.keys) {
        w.Text(k.key.c_str(), k.key.c_str(), k.value);
    }
    w.EndSection();
    w.Flag("database_not_refreshed", "drives asked against the installed database",
           answer.databaseNotRefreshed);
    w.EndSection();
}

void WalkHooks(const UPDT_PLAN &plan, PlanWriter &w) {
    w.BeginSection("hooks", "hooks (updater -k pre, -k post)");
    w.Number("build", "system build", static_cast<int64_t>(plan.hookBuild));
    w.BeginList("rows", "rows");
    for (const UPDT_PLAN_HOOK &h : plan.hooks) {
        w.BeginItem();
        w.Text("type", "", std::string(h.type));
        w.Number("row", "row", h.row);
        w.Text("action", "", h.action);
        w.Number("version", "version", static_cast<int64_t>(h.version));
        w.Text("kind", "", std::string(h.hard ? "hard" : "soft"));
        w.Flag("runs", nullptr, h.runs);
        w.Text(nullptr, "", std::string(h.runs ? "runs" : "left out: the system's build is newer"));
        w.EndItem();
    }
    w.EndList();
    w.EndSection();
}

void WalkChecksums(const UPDT_PLAN &plan, PlanWriter &w) {
    w.BeginList("checksums", "checksum.vorl");
    for (const UPDT_PLAN_CKSUM &c : plan.checksums) {
        w.BeginItem();
        w.Text("file", "", c.file);
        w.Flag("present", nullptr, c.present);
        w.Text("verdict", "", std::string(CksumName(c)));
        w.Flag("listed", nullptr, c.state.listed);
        w.Number("listed_crc", "listed crc", Present(c.state.listed, c.state.listedCrc));
        w.Number("listed_bytes", "bytes", Present(c.state.listed, c.state.listedBytes));
        w.Number("crc", "found crc", Present(c.state.summed, c.state.crc));
        w.Number("bytes", "bytes", Present(c.state.summed, c.state.bytes));
        w.EndItem();
    }
    w.EndList();
}

void WalkFlash(const UPDT_PLAN &plan, PlanWriter &w) {
    w.BeginSection("flash", "flash");
    w.Flag("skipped", "skipped (noflashupdate)", plan.flashSkipped);
    w.Flag("planned", "planned", plan.flashPlanned);
    const bool p = plan.flashPlanned;
    w.Number("erase_block", "erase block", Present(p, plan.eraseBlock));
    w.Number("flash_size", "flash bytes", Present(p, plan.flashSize));
    w.Flag("resize", "partitions resized", plan.resizeNeeded);
    w.Flag("kept_backup", "b@ckup kept", plan.keptBackup);
    if (p) {
        w.BeginList("partitions", "partitions");
        for (const UPDT_PLAN_PART &part : plan.parts) {
            w.BeginItem();
            w.Text("partition", "", PartName(part.rec.partName));
            w.Text("file", "", std::string(part.rec.fileName));
            w.Flag("image_present", nullptr, part.imagePresent);
            w.Flag("write", "write", part.rec.fNeedUpdate != 0);
            w.Number("start", "start", part.oldStart);
            w.Number("size", "size", part.oldSize);
            w.Number("data_length", nullptr, part.oldDataLength);
            w.Number("new_start", "new start", part.rec.start);
            w.Number("new_size", "new size", part.rec.size);
            w.Number("new_data_length", "data", static_cast<int64_t>(part.rec.datalen));
            w.Flag("moved", "moved", part.moved);
            w.Flag("resized", "resized", part.resized);
            w.Number("balance", nullptr, part.rec.balance);
            w.Number("adjust", nullptr, part.rec.adjust);
            w.Number("blocks_erased", "erase", static_cast<int64_t>(part.blocksErased));
            w.Number("blocks_written", "blocks", static_cast<int64_t>(part.blocksWritten));
            w.EndItem();
        }
        w.EndList();
        w.BeginList("fis_directory", "FIS directory");
        for (const VORL_FIS_ENTRY &e : plan.entries) {
            w.BeginItem();
            w.Text("name", "", PartName(e.name));
            w.Number("flash_base", "base", e.flash_base);
            w.Number("size", "size", e.size);
            w.Number("data_length", "data", e.data_length);
            w.EndItem();
        }
        w.EndList();
    }
    w.Number("partitions_written", "written", Present(p, plan.partitionsWritten));
    w.Number("partitions_moved", "moved", Present(p, plan.partitionsMoved));
    w.Number("partitions_resized", "resized", Present(p, plan.partitionsResized));
    w.Number("blocks_erased", "blocks erased", Present(p, static_cast<int64_t>(plan.blocksErased)));
    w.Number("blocks_written", "blocks written",
             Present(p, static_cast<int64_t>(plan.blocksWritten)));
    w.Number("bytes_written", "bytes written", Present(p, static_cast<int64_t>(plan.bytesWritten)));
    w.Number("bytes_backed_up", "bytes backed up",
             Present(p, static_cast<int64_t>(plan.bytesBackedUp)));
    w.Flag("uboot_script", "uboot_do_upd.sh runs", plan.ubootScript);
    w.Flag("emmc_boot", "eMMC boot partition", plan.facts.emmcBoot);
    w.Flag("manutil", "updater_manutil runs", plan.manutil);
    w.EndSection();
}

void WalkStaging(const UPDT_PLAN &plan, PlanWriter &w) {
    w.BeginSection("staging", "staging");
    w.Flag("runs", "runs", plan.stagingRuns);
    w.Text("volume", "volume", plan.volume);
    w.Flag("volume_checked", "volume checked", plan.volumeChecked);
    w.Flag("volume_found", "volume found", plan.volumeFound);
    w.Number("bytes_needed", "bytes needed", Present(plan.stagingRuns, plan.stagingRoom));
    w.Number("bytes_free", "bytes free",
             Present(plan.volumeFound, static_cast<int64_t>(plan.volumeFree)));
    w.BeginList("names", "names");
    for (const UPDT_PLAN_STAGE_NAME &s : plan.staging) {
        w.BeginItem();
        w.Text("source", "", std::string(s.name.source));
        w.Text("target", "->", std::string(s.name.target));
        w.Flag("required", "required", s.name.required);
        w.Flag("present", "present", s.present);
        w.Flag("extracted", "extracted", s.name.extracted);
        w.Number("bytes", "bytes", Present(s.bytes >= 0, s.bytes));
        w.EndItem();
    }
    w.EndList();
    w.EndSection();
}

void WalkSteps(const UPDT_PLAN &plan, PlanWriter &w) {
    const UPDT_PLAN_STEP *f = Failed(plan);
    bool reached = true;
    w.BeginList("steps", "steps");
    for (const UPDT_PLAN_STEP &s : plan.steps) {
        w.BeginItem();
        w.Text("phase", "", std::string(1, s.phase));
        char name[32];
        (void)snprintf(name, sizeof(name), "%-14s", s.name.c_str());
        w.Text("step", nullptr, s.name);
        w.Text(nullptr, "", std::string(name));
        w.Text("state", "", std::string(StateName(s.state)));
        /* Only the step that fails carries its result. */
        const bool fails = s.state == UPDT_PLAN_STEP::Fail;
        w.Number("result", "result", Present(fails, s.result));
        w.Flag("before_erase", nullptr, s.beforeErase);
        w.Text("detail", "", s.detail);
        w.Flag("reached", nullptr, reached);
        if (!reached) w.Text("note", "", std::string("(not reached)"));
        w.EndItem();
        if (&s == f) reached = false;
    }
    w.EndList();
}

/* The answer, and when the upgrade would stop why, with the result's name
 * and meaning and what to change. */
void WalkVerdict(const UPDT_PLAN &plan, PlanWriter &w) {
    const UPDT_PLAN_STEP *f = Failed(plan);
    w.BeginSection("refusal", "verdict");
    w.Text("verdict", "verdict", Verdict(plan));
    w.Text("step", nullptr, f ? std::optional<std::string>(f->name) : std::nullopt);
    const UPDT_RESULT_CODE *row = f ? UPDTResultCode(plan.result) : nullptr;
    w.Text("result_name", nullptr, row ? std::optional<std::string>(row->name) : std::nullopt);
    w.Text("result_meaning", nullptr,
           row ? std::optional<std::string>(row->meaning) : std::nullopt);
    w.Text("reason", "reason", f ? std::optional<std::string>(f->detail) : std::nullopt);
    w.Text("what_to_change", "what to change", f ? WhatToChange(*f) : std::nullopt);
    w.Flag("eligibility_refuses", nullptr, plan.EligibilityRefuses());
    w.Flag("eligibility_warns_only", nullptr, plan.EligibilityWarnsOnly());
    w.Text("eligibility_reason", "updater -p says", EligibilityReason(plan));
    w.Flag("depends_on_database_refresh", nullptr, plan.EligibilityDependsOnRefresh());
    w.Number("exit_status", "exit status", plan.ExitStatus());
    w.EndSection();
}

void WalkPlan(const UPDT_PLAN &plan, PlanWriter &w) {
    const UPDT_PLAN_STEP *f = Failed(plan);
    w.Number("format_version", nullptr, kPlanFormatVersion);
    w.Text("patch_dir", "patch directory", plan.patchDir);
    w.Text("flash_source", "flash source", std::string(plan.liveFlash ? "live" : "image"));
    w.Number("result", nullptr, plan.result);
    w.Number("exit_status", nullptr, plan.ExitStatus());
    w.Flag("goes_ahead", nullptr, plan.ExitStatus() == 0);
    w.Text("refused_at", nullptr, f ? std::optional<std::string>(f->name) : std::nullopt);
    w.Flag("refused_before_erase", nullptr, f != nullptr && f->beforeErase);
    w.Text("verdict", nullptr, Verdict(plan));
    WalkVersionGate(plan, w);
    WalkEligibility(plan, w);
    WalkHooks(plan, w);
    WalkChecksums(plan, w);
    WalkFlash(plan, w);
    WalkStaging(plan, w);
    WalkSteps(plan, w);
    WalkVerdict(plan, w);
}

}  // namespace

void UPDTPrintPlan(FILE *out, const UPDT_PLAN &plan) {
    TextWriter w(out);
    WalkPlan(plan, w);
}

void UPDTPrintPlanJson(FILE *out, const UPDT_PLAN &plan) {
    JsonWriter w;
    WalkPlan(plan, w);
    w.Print(out);
}
