// Pre-hooks for the two-node cluster package: the peer's copy of the message
// handler script (rows 2 and 3) and the peer disk information (row 4).
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string_view>

#include "updater_hook_pre_lib.h"
#include "vlibc.h"
#include "vlibc_util.h"
#include "vorlcluster.h"
#include "updater_hook_log.h"

namespace {

constexpr UpdtHALayout kVorlHALayout = {
    "/usr/vorl/vorlha/sbin/hactl",
    "/usr/vorl/vorlha/sbin/handle_ais.sh",
    "/usr/vorl/vorlha/etc/rsync.pass",
};
constexpr UpdtHALayout kTwinClusterLayout = {
    "/var/packages/TwinCluster/target/sbin/hactl",
    "/var/packages/TwinCluster/target/sbin/handle_ais.sh",
    "/var/packages/TwinCluster/target/etc/rsync.pass",
};

constexpr char kRsync[] = "/usr/bin/rsync";
constexpr size_t kStatusSize = 64;
constexpr size_t kPeerSize = 256;
constexpr size_t kPathSize = 1024;
constexpr char kBlanks[] = " \t\r\n";

/* The cases put into the message dispatch of handle_ais.sh; %s is the
 * layout's control tool (a path of the program's own). */
constexpr char kCasesFormat[] =
    "\t\"P_CHKREQ\")\n"
    "\t\t/volume1/upd@te/updater -p >/dev/null 2>&1\n"
    "\t\texit $?\n"
    "\t\t;;\n"
    "\t\"START   \")\n"
    "\t\t/volume1/upd@te/updater -k pre >/dev/null 2>&1 || exit $?\n"
    "\t\t/volume1/upd@te/updater >/dev/null 2>&1 &\n"
    "\t\texit 0\n"
    "\t\t;;\n"
    "\t\"UPDT_PRE\")\n"
    "\t\tn=0\n"
    "\t\twhile [ \"$n\" -lt 600 ]; do\n"
    "\t\t\t[ \"$(%s --status)\" = \"standby\" ] && exit 0\n"
    "\t\t\tn=$((n + 1))\n"
    "\t\t\tsleep 1\n"
    "\t\tdone\n"
    "\t\texit 1\n"
    "\t\t;;\n";
constexpr char kCaseMark[] = "\"P_CHKREQ\")";
constexpr size_t kCasesSize = sizeof(kCasesFormat) + kPathSize;

std::string_view Trim(std::string_view s) {
    size_t begin = s.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return {};
    size_t end = s.find_last_not_of(kBlanks);
    return s.substr(begin, end - begin + 1);
}

/* A path the program may put into the script: absolute, plain characters. */
bool IsPlainPath(const char *path) {
    if (path == nullptr || path[0] != '/' || strlen(path) >= kPathSize) return false;
    for (const char *p = path; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

/* Offset just past the dispatch line ("case ... in"), or npos. */
size_t FindDispatchEnd(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = Trim(text.substr(pos, end - pos));
        if (line.starts_with("case ") && line.ends_with(" in")) {
            return nl == std::string_view::npos ? std::string_view::npos : end;
        }
        pos = end;
    }
    return std::string_view::npos;
}

/* Writes the parts to a new file beside dst (never following a link) and
 * renames it over dst, the directory forced to disk.  0 or -1 (logged). */
int WriteReplace(const char *dst, mode_t mode, std::string_view a, std::string_view b,
                 std::string_view c) {
    std::string_view parts[] = {a, b, c};
    VLIBC_FILE_REPLACE how = {};
    how.mode = mode;
    how.ctx = parts;
    how.write = [](int fd, void *ctx) {
        for (const std::string_view &part : std::span{static_cast<std::string_view *>(ctx), 3}) {
            if (!vlibc::WriteFull(fd, part.data(), part.size())) return -1;
        }
        return 0;
    };
    if (VLIBCFileReplace(dst, &how) == 0) return 0;
    int err = how.failedErrno;
    switch (how.failedStep) {
        case VLIBC_REPLACE_NAME:
            VLOG_ERR("path too long: %s", dst);
            break;
        case VLIBC_REPLACE_CREATE:
            VLOG_ERR("Failed to create %s, errno=%d", how.temp, err);
            break;
        case VLIBC_REPLACE_RENAME:
            VLOG_ERR("Failed to rename %s to %s, errno=%d", how.temp, dst, err);
            break;
        case VLIBC_REPLACE_SYNC_DIR:
            break;
        default:
            VLOG_ERR("Failed to write %s, errno=%d", how.temp, err);
            break;
    }
    return -1;
}

/* /tmp/ha as root's own directory: made when missing; a link, a non-directory
 * or a directory that others own or may write to is taken back. */
bool PrepareTmpDir() { return VLIBCDirMakeOwn(kUpdtHATmpDir, 0755) == 0; }

int PrepareHAScript(const UpdtHALayout &layout) {
    char status[kStatusSize] = "";
    if (access(kUpdtHAInfoPath, F_OK) == 0) {
        (void)UPDTHAQueryTool(layout.controlTool, "--status", status, sizeof(status));
    }
    if (strcmp(status, "healthy") != 0) {
        VLOG_ERR("HA is not healthy(%s), skip run pre hook", status);
        return 0;
    }

    char name[kPeerSize] = "";
    char address[kPeerSize] = "";
    if (UPDTHAQueryTool(layout.controlTool, "--remote-name", name, sizeof(name)) != 0 ||
        UPDTHAQueryTool(layout.controlTool, "--remote-drbdip", address, sizeof(address)) != 0) {
        VLOG_ERR("Failed to get the peer node from %s", layout.controlTool);
        return 1;
    }
    if (!UPDTHAIsValidHostName(name) || !UPDTHAIsValidAddress(address)) {
        VLOG_ERR("peer node answer refused: not a host name and address");
        return 2;
    }

    if (!PrepareTmpDir() ||
        UPDTHAEditScript(layout.script, kUpdtHAScriptTmp, layout.controlTool) != 0) {
        return 3;
    }

    char passwordOption[kPathSize];
    char destination[kPathSize];
    const bool v6 = strchr(address, ':') != nullptr;
    int n1 =
        snprintf(passwordOption, sizeof(passwordOption), "--password-file=%s", layout.passwordFile);
    int n2 = snprintf(destination, sizeof(destination),
                      v6 ? "root@[%s]::ha/handle_ais.sh" : "root@%s::ha/handle_ais.sh", address);
    if (n1 < 0 || static_cast<size_t>(n1) >= sizeof(passwordOption) || n2 < 0 ||
        static_cast<size_t>(n2) >= sizeof(destination)) {
        return 4;
    }
    VLOG_INFO("%s --port=874 %s %s %s", kRsync, passwordOption, kUpdtHAScriptTmp, destination);
    int rc = VLIBCExecl(kRsync, PROC_FLAGS_DEFAULT, "--port=874", passwordOption, kUpdtHAScriptTmp,
                        destination, nullptr);
    if (rc != 0) {
        VLOG_ERR("Failed to rsync %s to %s(%s), ret=%d", kUpdtHAScriptTmp, name, address, rc);
        return 4;
    }
    return 0;
}

}  // namespace

int UPDTHAIsValidHostName(const char *name) {
    if (name == nullptr) return 0;
    const size_t len = strlen(name);
    if (len == 0 || len > 253) return 0;
    size_t label = 0;
    char prev = '.';
    for (size_t i = 0; i < len; ++i) {
        const char c = name[i];
        if (c == '.') {
            if (label == 0 || prev == '-') return 0;
            label = 0;
        } else {
            const bool alnum =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && !(c == '-' && label > 0)) return 0;
            if (++label > 63) return 0;
        }
        prev = c;
    }
    return prev == '.' || prev == '-' ? 0 : 1;
}

int UPDTHAIsValidAddress(const char *address) {
    if (address == nullptr) return 0;
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, address, buf) == 1 || inet_pton(AF_INET6, address, buf) == 1 ? 1 : 0;
}

int UPDTHAQueryTool(const char *tool, const char *arg, char *out, size_t size) {
    VLIBC_CHECK_ARG(tool != nullptr && arg != nullptr && out != nullptr && size > 0, -1);
    out[0] = '\0';
    FILE *stream = VLIBCProcPopen(tool, "r", arg, nullptr);
    if (stream == nullptr) return -1;
    char line[kPeerSize];
    bool first = true;
    while (VLIBCProcFgets(line, sizeof(line), stream) != nullptr) {
        if (first) {
            std::string_view value = Trim(line);
            size_t n = value.size() < size ? value.size() : size - 1;
            if (n > 0) memcpy(out, value.data(), n); /* an empty answer may have no data */
            out[n] = '\0';
            first = false;
        }
    }
    int status = VLIBCProcPclose(stream);
    return status == 0 ? 0 : -1;
}

int UPDTHAEditScript(const char *src, const char *dst, const char *controlTool) {
    VLIBC_CHECK_ARG(src != nullptr && dst != nullptr, -1);
    if (!IsPlainPath(controlTool)) {
        VLOG_ERR("control tool path refused for the script");
        return -1;
    }
    vlibc::UniqueFd in(open(src, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        VLOG_ERR("Failed to open %s, errno=%d", src, err);
        return -1;
    }
    if (static_cast<size_t>(st.st_size) > kUpdtHAScriptMax) {
        VLOG_ERR("%s is too large", src);
        return -1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr) {
        VLOG_ERR("out of memory for %s", src);
        return -1;
    }
    vlibc::ScopeGuard freeText{[text] { free(text); }};
    if (vlibc::ReadFull(in.get(), text, size) != static_cast<ssize_t>(size)) {
        VLOG_ERR("Failed to read %s", src);
        return -1;
    }
    const std::string_view script(text, size);
    const mode_t mode = st.st_mode & 0755;

    if (script.find(kCaseMark) != std::string_view::npos) {
        return WriteReplace(dst, mode, script, {}, {});
    }
    const size_t at = FindDispatchEnd(script);
    if (at == std::string_view::npos) {
        VLOG_ERR("no message dispatch in %s", src);
        return -1;
    }
    char cases[kCasesSize];
    int n = snprintf(cases, sizeof(cases), kCasesFormat, controlTool);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(cases)) return -1;
    return WriteReplace(dst, mode, script.substr(0, at),
                        std::string_view(cases, static_cast<size_t>(n)), script.substr(at));
}

const char *UPDTHAControlTool(void) {
    if (access(kTwinClusterLayout.controlTool, X_OK) == 0) return kTwinClusterLayout.controlTool;
    return kVorlHALayout.controlTool;
}

int UPDTHookPrepareHAScriptVorlHA(void) { return PrepareHAScript(kVorlHALayout); }

int UPDTHookPrepareHAScriptTwinCluster(void) { return PrepareHAScript(kTwinClusterLayout); }

int UPDTHookCopyHARemoteDiskInfo(void) {
    if (VORLHAIsRunning() != 1) return 0;
    /* Only what the cluster put in root's own /tmp/ha is copied. */
    if (!PrepareTmpDir() || VLIBCExecl("/bin/cp", PROC_FLAGS_DEFAULT, "/tmp/ha/info_hd.remote",
                                       "/var/lib/ha/info_hd.remote", nullptr) != 0) {
        VLOG_ERR("Failed to copy /tmp/ha/info_hd.remote");
    }
    return 0;
}
