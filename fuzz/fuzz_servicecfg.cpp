/*
 * Service configuration layers: the merged object, string values, the run
 * state, the package test and the stop reasons (read, rewritten, read back)
 * over base, override and run-time files taken from the input.
 *
 * Input: base \x01 override \x01 run time \x01 layer mask \x01 stop reasons
 * (one per line).  Layer mask bit 1/2: the override/run-time file exists.
 */
#include <json-c/json.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "servicecfg_info_internal.h"

namespace {

// Lays out up to three layer files for one service in the scratch directory and asks the
// ServiceCfg...In functions about them, passing the directories in. The merged object is fetched
// first and serves as the yardstick: the run state, enabled flag, package test and "type" value
// are recomputed from it and compared. The second half stores a list of stop reasons in the
// override layer and reads it back. The scratch directory is shared by all inputs of the process,
// so every run has to rewrite or remove each layer file before its first query.
constexpr char kService[] = "svc";

/* The run state the merged object gives, by the documented rules. */
int ExpectedRunState(json_object *root) {
    // Both pointers are borrowed from root by json-c, so nothing is released here and they must
    // not outlive it.
    json_object *a = nullptr, *p = nullptr;
    if (!json_object_object_get_ex(root, "auto_start", &a) ||
        !json_object_is_type(a, json_type_string)) {
        return -1;
    }
    // Only the first five characters count: "pause-later" is cut to "pause" and matches, while
    // "yesterday" becomes "yeste" and gives -1.
    std::string autoStart = std::string(json_object_get_string(a)).substr(0, 5);
    std::string pause;
    if (json_object_object_get_ex(root, "pause", &p)) {
        // A pause member that is not a string spoils the whole state, even when auto_start is
        // "no". An absent one leaves the empty string, which means not paused.
        if (!json_object_is_type(p, json_type_string)) return -1;
        pause = std::string(json_object_get_string(p)).substr(0, 5);
    }
    autoStart = autoStart.c_str();
    pause = pause.c_str();
    if (autoStart == "yes")
        return pause == "yes" ? SERVICE_RUNSTATE_PAUSED : SERVICE_RUNSTATE_ENABLED;
    if (autoStart == "no") return SERVICE_RUNSTATE_DISABLED;
    if (autoStart == "pause") return SERVICE_RUNSTATE_PAUSED;
    return -1;
}

/* The override file's members other than the stop reasons, as JSON text. */
std::string OtherMembers(const std::string &path) {
    json_object *obj = json_object_from_file(path.c_str());
    if (obj == nullptr) return "<none>";
    std::string out;
    if (json_object_is_type(obj, json_type_object)) {
        json_object_object_foreach(obj, key, val) {
            if (strcmp(key, SERVICECFG_KEY_STOP_REASONS) == 0) continue;
            // The text follows json-c's member order, so comparing two results also notices
            // members that changed places.
            out += std::string(key) + "=" + json_object_to_json_string(val) + ";";
        }
    }
    json_object_put(obj);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 5);
    const std::string root = fuzz::ScratchDir();
    const std::string dirs[3] = {root + "/base", root + "/override", root + "/run"};
    // An empty mask part means 7, so both optional layers exist. A byte of 2 keeps only the
    // override file, 4 only the run-time file; the base file is written whatever bit 0 says.
    unsigned mask = parts[3].empty() ? 7 : static_cast<unsigned char>(parts[3][0]);
    for (int i = 0; i < 3; ++i) {
        (void)mkdir(dirs[i].c_str(), 0700);
        std::string file = dirs[i] + "/" + kService + ".cfg";
        if (i == 0 || (mask & (1u << i)) != 0) {
            fuzz::WriteFile(file, parts[static_cast<size_t>(i)]);
        } else {
            (void)unlink(file.c_str());
        }
    }
    // cfg holds bare pointers into the strings of dirs, which must stay alive and unchanged while
    // cfg is in use.
    const vlibc::ServiceCfgDirs cfg = {{dirs[0].c_str(), dirs[1].c_str(), dirs[2].c_str()}};

    json_object *merged = vlibc::ServiceCfgRootObjectGetIn(cfg, kService);
    int state = vlibc::ServiceCfgRunkeyGetIn(cfg, kService);
    int enabled = vlibc::ServiceIsEnabledIn(cfg, kService);
    int package = vlibc::ServiceIsPackageIn(cfg, kService);
    // Room for three characters and the NUL, so that a longer type such as "package" exercises the
    // cut.
    char value[4];
    int got = vlibc::ServiceCfgStringValueGetIn(cfg, kService, "type", value, sizeof(value));
    if (merged == nullptr) {
        FUZZ_CHECK(state == -1 && enabled == 0 && package == 0 && got == -1);
    } else {
        FUZZ_CHECK(json_object_is_type(merged, json_type_object));
        FUZZ_CHECK(state == ExpectedRunState(merged));
        FUZZ_CHECK(enabled ==
                   (state == SERVICE_RUNSTATE_ENABLED || state == SERVICE_RUNSTATE_PAUSED ? 1 : 0));
        json_object *type = nullptr;
        bool hasType = json_object_object_get_ex(merged, "type", &type);
        // A JSON null counts as present but not as a string, so it is expected to give
        // SERVICECFG_VALUE_NOT_STRING, not SERVICECFG_VALUE_ABSENT.
        bool isString = hasType && json_object_is_type(type, json_type_string);
        FUZZ_CHECK(package ==
                   (isString && strcmp(json_object_get_string(type), "package") == 0 ? 1 : 0));
        FUZZ_CHECK(got == (!hasType   ? SERVICECFG_VALUE_ABSENT
                           : isString ? SERVICECFG_VALUE_COPIED
                                      : SERVICECFG_VALUE_NOT_STRING));
        if (got == SERVICECFG_VALUE_COPIED) {
            FUZZ_CHECK(strlen(value) < sizeof(value));
            // Only a prefix is required, because a cut value is still reported as copied.
            FUZZ_CHECK(strncmp(value, json_object_get_string(type), strlen(value)) == 0);
        }
        json_object_put(merged);
    }

    /* Stop reasons: what is stored is read back, other members are kept. */
    SERVICECFG_CONFIG_INFO info = {};
    int read = vlibc::ServiceCfgConfigInfoGetIn(cfg, kService, &info);
    // info starts zeroed, so a failed read must leave the pointer null and a successful one must
    // supply a list, even an empty one.
    FUZZ_CHECK((read == 0) == (info.pStopReasons != nullptr));
    VORLServiceCfgConfigInfoFree(&info);

    std::string overridePath = dirs[1] + "/" + kService + ".cfg";
    std::string othersBefore = OtherMembers(overridePath);
    std::vector<std::string> reasons;
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    FUZZ_CHECK(list != nullptr);
    std::string_view rest = parts[4];
    // "a\n\nb" gives "a", "" and "b", whereas a final newline adds no reason: "a\n" gives just
    // "a". At most 16 lines are taken.
    while (!rest.empty() && reasons.size() < 16) {
        size_t nl = rest.find('\n');
        reasons.push_back(fuzz::CString(rest.substr(0, nl)));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        FUZZ_CHECK(VLIBCSzListPush(&list, reasons.back().c_str()) >= 0);
    }
    SERVICECFG_CONFIG_INFO wanted = {list};
    int stored = vlibc::ServiceCfgConfigInfoSetIn(cfg, kService, &wanted);
    if (stored == 0) {
        // A file that was missing or unreadable as JSON before the store had no members to keep,
        // so its new content is not compared.
        FUZZ_CHECK(OtherMembers(overridePath) == othersBefore || othersBefore == "<none>");
        SERVICECFG_CONFIG_INFO back = {};
        FUZZ_CHECK(vlibc::ServiceCfgConfigInfoGetIn(cfg, kService, &back) == 0);
        FUZZ_CHECK(back.pStopReasons->count == static_cast<int>(reasons.size()));
        for (size_t i = 0; i < reasons.size(); ++i) {
            FUZZ_CHECK(reasons[i] == VLIBCSzListGet(back.pStopReasons, static_cast<int>(i)));
        }
        VORLServiceCfgConfigInfoFree(&back);
    }
    VLIBCSzListFree(list);
    return 0;
}
