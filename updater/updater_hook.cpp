// The upgrade hook tables and their runner (updater -k pre / -k post).
#include "updater_hook.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include "updater_hook_pre_lib.h"
#include "updater_modes.h"
#include "updater_system_facts.h"
#include "vlibc.h"
#include "vlibc_log.h"

static_assert(sizeof(UpdtHookAction) == 8, "a hook entry is three 64-bit words");
static_assert(sizeof(UpdtHookEntry) == 24, "a hook entry is three 64-bit words");
static_assert(offsetof(UpdtHookEntry, version) == 0);
static_assert(offsetof(UpdtHookEntry, action) == 8);
static_assert(offsetof(UpdtHookEntry, kind) == 16);

namespace {

int HookNoop(void) { return 0; }

/* Each table is written once, as a list of rows; the entries the runner
 * walks and the actions' names a read-only look at the tables gives
 * (updater-plan) are both made from it, so no row goes without its name. */
#define UPDT_PRE_HOOK_ROWS(ROW)                               \
    ROW(0, HookNoop, kUpdtHookHard)                           \
    ROW(0, UPDTHookPrepareHAScriptVorlHA, kUpdtHookHard)      \
    ROW(0, UPDTHookPrepareHAScriptTwinCluster, kUpdtHookHard) \
    ROW(0, UPDTHookCopyHARemoteDiskInfo, kUpdtHookHard)       \
    ROW(23722, UPDTUpdateVorlPKIVaultKey, kUpdtHookSoft)      \
    ROW(25000, UPDTHookSyncKPTISetting, kUpdtHookHard)
#define UPDT_POST_HOOK_ROWS(ROW) ROW(0, HookNoop, kUpdtHookHard)

#define UPDT_HOOK_ENTRY(version, action, kind) {version, action, kind},
#define UPDT_HOOK_NAME(version, action, kind) #action,

constexpr UpdtHookEntry kPreHooks[] = {UPDT_PRE_HOOK_ROWS(UPDT_HOOK_ENTRY){0, nullptr, 0}};
constexpr UpdtHookEntry kPostHooks[] = {UPDT_POST_HOOK_ROWS(UPDT_HOOK_ENTRY){0, nullptr, 0}};
constexpr const char *kPreHookNames[] = {UPDT_PRE_HOOK_ROWS(UPDT_HOOK_NAME)};
constexpr const char *kPostHookNames[] = {UPDT_POST_HOOK_ROWS(UPDT_HOOK_NAME)};

#undef UPDT_HOOK_NAME
#undef UPDT_HOOK_ENTRY
#undef UPDT_POST_HOOK_ROWS
#undef UPDT_PRE_HOOK_ROWS

const UpdtHookEntry *Table(int type) { return type == kUpdtHookTypePre ? kPreHooks : kPostHooks; }

const char *const *Names(int type) {
    return type == kUpdtHookTypePre ? kPreHookNames : kPostHookNames;
}

/* While it is in place, an ignored SIGCHLD (or one marked SA_NOCLDWAIT) is
 * the default one, so that a child's status can be collected. */
class ChildWaitable {
public:
    ChildWaitable() {
        if (sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        if (saved_.sa_handler != SIG_IGN && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction waitable = saved_;
        if (waitable.sa_handler == SIG_IGN) waitable.sa_handler = SIG_DFL;
        waitable.sa_flags &= ~SA_NOCLDWAIT;
        changed_ = sigaction(SIGCHLD, &waitable, nullptr) == 0;
    }
    ChildWaitable(const ChildWaitable &) = delete;
    ChildWaitable &operator=(const ChildWaitable &) = delete;
    ~ChildWaitable() {
        if (changed_) (void)sigaction(SIGCHLD, &saved_, nullptr);
    }

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

}  // namespace

uint32_t UPDTHookBuildNumber(const UPDT_SYSTEM_FACTS &facts) {
    if (!UPDTFactReadTell(facts.hookBuildRead)) {
        VLOG_ERR("Failed to get buildnum from %s", facts.systemVersion.c_str());
    }
    uint64_t build = 0;
    for (const char *p = facts.hookBuildNumber; *p >= '0' && *p <= '9'; ++p) {
        build = build * 10 + static_cast<uint64_t>(*p - '0');
        if (build > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(build);
}

bool UPDTHookApplies(const UpdtHookEntry *entry, uint32_t build) {
    const uint32_t version = static_cast<uint32_t>(entry->version);
    return version == 0 || version >= build;
}

int UPDTHookRows(int type, uint32_t build, UpdtHookRowView *out, int max) {
    int n = 0;
    for (const UpdtHookEntry *e = Table(type); e->action != nullptr && n < max; ++e, ++n) {
        out[n] = UpdtHookRowView{n + 1, Names(type)[n], static_cast<uint32_t>(e->version), e->kind,
                                 UPDTHookApplies(e, build)};
    }
    return n;
}

int UPDTHookRunInChild(UpdtHookAction action) {
    ChildWaitable waitable;
    int pid = VLIBCProcFork(0);
    if (pid < 0) {
        VLOG_ERR("fork failed");
        return -1;
    }
    if (pid == 0) {
        int rc = action();
        (void)fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return 0;
    if (WIFSIGNALED(status)) {
        VLOG_ERR("hook action killed by signal %d", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int UPDTHookRunEntry(const UpdtHookEntry *entry, uint32_t build) {
    if (entry == nullptr || entry->action == nullptr) {
        VLOG_ERR("bad parameter");
        return -1;
    }
    const uint32_t version = static_cast<uint32_t>(entry->version);
    if (!UPDTHookApplies(entry, build)) return 0;
    VLOG_ERR("execute hook action for version: %d", static_cast<int>(version));
    int rc = UPDTHookRunInChild(entry->action);
    if (rc != 0) VLOG_ERR("failed to execute action: %d", static_cast<int>(version));
    return rc;
}

int UPDTHookRunTable(const UpdtHookEntry *table, int type, uint32_t build) {
    for (const UpdtHookEntry *entry = table; entry->action != nullptr; ++entry) {
        int rc = UPDTHookRunEntry(entry, build);
        if (rc == 0) continue;
        if (type != kUpdtHookTypePre) {
            VLOG_ERR("post-hook of version %d failed, err=%d",
                     static_cast<int>(static_cast<uint32_t>(entry->version)), rc);
        } else if (entry->kind == kUpdtHookHard) {
            VLOG_ERR("upgrade flow is interruptted by hard type pre-hook, err=%d", rc);
            return rc;
        }
    }
    return 0;
}

int UPDTHookRun(const UPDT_SYSTEM_FACTS &facts, int type) {
    const uint32_t build = UPDTHookBuildNumber(facts);
    return UPDTHookRunTable(Table(type), type, build);
}
