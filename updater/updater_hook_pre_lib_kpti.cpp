// Pre-hook: gives the cluster peer this node's page-table-isolation (KPTI)
// setting (row 6).
#include <fcntl.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "updater_hook_pre_lib.h"
#include "updater_platform.h"
#include "vlibc.h"
#include "vlibc_util.h"
#include "vorlcluster.h"
#include "updater_hook_log.h"

namespace {

constexpr char kWebApi[] = "/usr/vorl/bin/vorlwebapi";
constexpr char kCrmNode[] = "/usr/bin/crm_node";
constexpr char kSettingKey[] = "enable_spectre_meltdown_mitigation";
constexpr size_t kReplyMax = 64 * 1024;
constexpr size_t kPeerSize = 256;
constexpr size_t kRequestSize = 512;
constexpr size_t kPathSize = 64;
constexpr size_t kShownSize = 256;
constexpr size_t kAnswerMax = 4096;

/* Owns a json-c object reference. */
struct JsonPut {
    void operator()(json_object *o) const { (void)json_object_put(o); }
};
using UniqueJson = std::unique_ptr<json_object, JsonPut>;

/* Parses a web-API answer; NULL when it is not a JSON object. */
UniqueJson ParseReply(const char *text, size_t len) {
    json_tokener *tok = json_tokener_new();
    if (tok == nullptr) return nullptr;
    json_object *obj = json_tokener_parse_ex(tok, text, static_cast<int>(len));
    const bool complete = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    UniqueJson owned(obj);
    if (!complete || !json_object_is_type(obj, json_type_object)) return nullptr;
    return owned;
}

bool IsSuccess(json_object *reply) {
    json_object *success = nullptr;
    return json_object_object_get_ex(reply, "success", &success) &&
           json_object_is_type(success, json_type_boolean) && json_object_get_boolean(success);
}

/* Reads the local setting; 1 on, 0 off, -1 when the reply cannot be read. */
int ReadLocalSetting() {
    FILE *stream = VLIBCProcPopen(kWebApi, "r", "--exec", "api=VORL.Core.Hardware.SpectreMeltdown",
                                  "method=get", "version=1", nullptr);
    if (stream == nullptr) return -1;
    char *text = static_cast<char *>(malloc(kReplyMax));
    size_t len = 0;
    if (text != nullptr) {
        size_t n;
        while (len < kReplyMax && (n = fread(text + len, 1, kReplyMax - len, stream)) > 0) len += n;
    }
    const int status = VLIBCProcPclose(stream);
    vlibc::ScopeGuard freeText{[text] { free(text); }};
    if (text == nullptr || status != 0 || len >= kReplyMax) return -1;

    UniqueJson reply = ParseReply(text, len);
    json_object *data = nullptr;
    json_object *value = nullptr;
    if (!reply || !IsSuccess(reply.get()) ||
        !json_object_object_get_ex(reply.get(), "data", &data) ||
        !json_object_object_get_ex(data, kSettingKey, &value) ||
        !json_object_is_type(value, json_type_boolean)) {
        return -1;
    }
    return json_object_get_boolean(value) ? 1 : 0;
}

/* Reads the peer's answer file; -1 when there is none. */
ssize_t TakeAnswer(const char *path, char *buf, size_t size) {
    vlibc::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return -1;
    size_t len = 0;
    while (len < size) {
        ssize_t n = read(fd.get(), buf + len, size - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

/* The answer as it may be shown in a log line: one line, printable, cut. */
void ShowAnswer(const char *text, size_t len, char *out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < len && n + 1 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ';
    }
    out[n] = '\0';
}

}  // namespace

int UPDTHookSyncKPTISetting(void) {
    if (!UPDTPlatformYes("support_spectre_meltdown_mitigation")) {
        return 0;
    }
    const int enabled = ReadLocalSetting();
    if (enabled < 0) {
        VLOG_ERR("Failed to check KPTI resposne");
        return 1;
    }
    if (VORLHAIsRunning() != 1) return 0;

    char peer[kPeerSize] = "";
    if (UPDTHAQueryTool(UPDTHAControlTool(), "--remote-name", peer, sizeof(peer)) != 0 ||
        !UPDTHAIsValidHostName(peer)) {
        VLOG_ERR("WebAPI failure: %s", "no valid peer node name");
        return 2;
    }

    const int id = static_cast<int>(getpid());
    char request[kRequestSize];
    char answerPath[kPathSize];
    int n1 = snprintf(request, sizeof(request),
                      "API_REQ %8d--exec api=VORL.Core.Hardware.SpectreMeltdown method=set "
                      "version=1 enable_spectre_meltdown_mitigation=%s",
                      id, enabled ? "true" : "false");
    int n2 = snprintf(answerPath, sizeof(answerPath), "/tmp/ha/ha.webapi.return.%d", id);
    if (n1 < 0 || static_cast<size_t>(n1) >= sizeof(request) || n2 < 0 ||
        static_cast<size_t>(n2) >= sizeof(answerPath)) {
        return 3;
    }
    (void)unlink(answerPath);
    vlibc::ScopeGuard removeAnswer{[&answerPath] { (void)unlink(answerPath); }};

    int rc = VLIBCExecl(kCrmNode, PROC_FLAGS_DEFAULT, "--node", peer, "--mesg", request, nullptr);
    if (rc != 0) {
        char shown[sizeof(kCrmNode) + kPeerSize + 64];
        int n = snprintf(shown, sizeof(shown), "%s --mesg to %s returned %d", kCrmNode, peer, rc);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(shown)) shown[0] = '\0';
        VLOG_ERR("WebAPI failure: %s", shown);
        return 3;
    }

    char answer[kAnswerMax];
    ssize_t len = TakeAnswer(answerPath, answer, sizeof(answer));
    if (len < 0) {
        VLOG_ERR("WebAPI failure: %s", "no answer from the peer");
        return 4;
    }
    UniqueJson reply = ParseReply(answer, static_cast<size_t>(len));
    if (!reply || !IsSuccess(reply.get())) {
        char shown[kShownSize];
        ShowAnswer(answer, static_cast<size_t>(len), shown, sizeof(shown));
        VLOG_ERR("WebAPI failure: %s", shown);
        return 4;
    }
    return 0;
}
