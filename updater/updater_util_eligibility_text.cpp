// String-table texts, their safe expansion and the reason file.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "updater_util_eligibility_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace updt {

void ReadText(const EligibilityContext &ctx, const char *key, char *text, size_t size) {
    text[0] = '\0';
    /* Ask for the length first, so that a long text is cut, not lost. */
    int needed = VLIBCFileGetKeyValue(ctx.stringsPath, key, nullptr, 0, 0);
    if (needed <= 0) {
        VLOG_ERR("Failed to find key " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    char *value = static_cast<char *>(malloc(static_cast<size_t>(needed)));
    if (value == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        VLOG_ERR("Failed to find key " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    if (VLIBCFileGetKeyValue(ctx.stringsPath, key, value, static_cast<size_t>(needed), 0) <= 0) {
        VLOG_ERR("Failed to find key " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    } else {
        (void)vlibc::CopyString(text, size, value);
    }
    free(value);
}

void FormatText(char *out, size_t size, const char *format, const char *const *args, int maxArgs) {
    if (size == 0) return;
    size_t len = 0;
    int used = 0;
    auto put = [&](const char *s, size_t n) {
        size_t room = size - 1 - len;
        if (n > room) n = room;
        memcpy(out + len, s, n);
        len += n;
    };
    for (const char *p = format; *p != '\0' && len < size - 1;) {
        if (p[0] == '%' && p[1] == '%') {
            put("%", 1);
            p += 2;
        } else if (p[0] == '%' && p[1] == 's' && used < maxArgs) {
            const char *arg = args[used++];
            put(arg, strlen(arg));
            p += 2;
        } else {
            put(p, 1);
            ++p;
        }
    }
    out[len] = '\0';
}

void ReadTextLine(const EligibilityContext &ctx, const char *key, size_t textSize, char *out,
                  size_t size) {
    char text[kLongTextSize];
    ReadText(ctx, key, text, textSize < sizeof(text) ? textSize : sizeof(text));
    CutPrintf(out, size, "%s<br>", text);
}

void CutPrintf(char *out, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out, size, format, ap);
    va_end(ap);
    if (n < 0 && size > 0) out[0] = '\0';
}

void WriteReasonKey(const EligibilityContext &ctx, const char *key, const char *value) {
    ctx.answer->Set(key, value, true);
}

void WriteRefusal(const EligibilityContext &ctx, const char *reason) {
    ctx.answer->Set(kKeyCanContinue, "no", false);
    WriteReasonKey(ctx, kKeyReason, reason);
}

void WriteReasonFile(const UPDT_ELIGIBILITY_ANSWER &answer) {
    /* Whatever is at the name goes: a link or FIFO as well, and an empty
     * directory. */
    if (unlink(kReasonFile) != 0 && errno != ENOENT &&
        !(errno == EISDIR && rmdir(kReasonFile) == 0)) {
        int e = errno;
        VLOG_ERR("Failed to remove %s, errno = %d, %s", kReasonFile, e, strerror(e));
    }
    if (answer.keys.empty()) return;
    std::string text;
    bool logFailure = false;
    for (const UPDT_ELIGIBILITY_KEY &k : answer.keys) {
        text += k.key + "=" + k.value + "\n";
        logFailure = logFailure || k.logFailure;
    }
    /* The whole answer in one durable rewrite, through a temporary file
     * renamed over the name.  First the name must hold root's own file
     * (anybody may have put a link, a FIFO or a file of theirs there since
     * it was removed): its owner and permission bits are the ones the new
     * file gets. */
    struct stat st;
    vlibc::UniqueFd own{VLIBCFileOpenOwn(kReasonFile, kReasonFileMode, 0)};
    bool written = own && fstat(own.get(), &st) == 0;
    own.reset();
    if (written) {
        VLIBC_FILE_REPLACE how = {};
        how.mode = st.st_mode;
        how.setOwner = 1;
        how.uid = st.st_uid;
        how.gid = st.st_gid;
        how.data = text.data();
        how.len = text.size();
        written = VLIBCFileReplace(kReasonFile, &how) == 0;
    }
    if (!written && logFailure) VLOG_ERR("Failed to set key value " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
}

}  // namespace updt

void UPDT_ELIGIBILITY_ANSWER::Set(const char *key, const char *value, bool logFailure) {
    for (UPDT_ELIGIBILITY_KEY &k : keys) {
        if (k.key == key) {
            k.value = value;
            k.logFailure = logFailure;
            return;
        }
    }
    keys.push_back({key, value, logFailure});
}

const char *UPDT_ELIGIBILITY_ANSWER::Get(const char *key) const {
    for (const UPDT_ELIGIBILITY_KEY &k : keys) {
        if (k.key == key) return k.value.c_str();
    }
    return nullptr;
}

namespace updt {}  // namespace updt
