/*
 * Sets one key in a text file by building the whole new content in memory and replacing the file
 * in one step. VLIBCFileSetKeyValue copies the lines through a KvLineReader into a Content,
 * swapping the matching line, and Content::Commit hands the result to VLIBCFileReplace. A missing
 * file takes the shorter path through CreateWithLine. Until Commit, a failure simply drops the
 * memory and leaves the file untouched. Nothing here takes a lock, so two writers at once can lose
 * one of the changes unless the callers exclude each other.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_line_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr const char *kDefaultFormat = "%s=%s\n";

// format comes from the caller and must take two strings, the key first; as it is no literal, the
// compiler cannot check it and the warning is turned off here.
[[nodiscard]] bool WriteLine(FILE *out, const char *format, const char *key, const char *value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return fprintf(out, format, key, value) >= 0;
#pragma GCC diagnostic pop
}

/* The permission bits a plain create would give: 0666 less the umask, read
 * from /proc so that the process-wide umask is never changed. */
mode_t CreationMode() {
    // This value stands when the status file cannot be opened or has no Umask line.
    mode_t mask = 022;
    vlibc::UniqueFile status{VLIBCFileOpenText("/proc/self/status", VLIBC_TEXT_FILE_MAX)};
    if (status) {
        char line[128];
        while (fgets(line, sizeof(line), status.get()) != nullptr) {
            unsigned int value;
            // The blank in the format also matches the tab in the file: "Umask:\t0022" gives mask
            // 022 and so a mode of 0644.
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value) & 0777;
                break;
            }
        }
    }
    return 0666 & ~mask;
}

/* The new content, gathered in memory and then handed to VLIBCFileReplace
 * whole. */
class Content {
public:
    // open_memstream keeps the addresses of data_ and size_ and updates them on flush and close,
    // so the object must not be copied or moved.
    Content() : file_{open_memstream(&data_, &size_)} {}
    Content(const Content &) = delete;
    Content &operator=(const Content &) = delete;
    ~Content() {
        // The stream is closed first because closing still writes to the buffer; only then may the
        // buffer be freed.
        file_.reset();
        free(data_);
    }
    FILE *get() const { return file_.get(); }
    explicit operator bool() const { return static_cast<bool>(file_); }

    /* The file beside target gets the content with the given owner (when
     * setOwner) and permission bits, and is renamed over target. */
    [[nodiscard]] int Commit(const char *target, bool setOwner, uid_t uid, gid_t gid, mode_t mode) {
        // Closing makes data_ and size_ final, so it must come before they are read below. It also
        // ends the stream, so Commit can be called only once.
        if (file_.close() != 0) {
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // The zeroed struct selects the default infix, a name that is not hidden, and data instead
        // of a write callback.
        VLIBC_FILE_REPLACE how = {};
        how.mode = mode;
        how.setOwner = setOwner ? 1 : 0;
        how.uid = uid;
        how.gid = gid;
        how.data = data_;
        how.len = size_;
        if (VLIBCFileReplace(target, &how) == 0) return 0;
        LogFailure(target, how, uid, gid, mode);
        return -1;
    }

private:
    static void LogFailure(const char *target, const VLIBC_FILE_REPLACE &how, uid_t uid, gid_t gid,
                           mode_t mode) {
        // The errno saved at the failed step is used, since the cleanup after it may have changed
        // the live one.
        int e = how.failedErrno;
        /* The error state names the operation the caller asked for. */
        if (how.failedStep != VLIBC_REPLACE_SYNC_DIR) VLIBC_SET_ERR(VLIBCErrGet());
        switch (how.failedStep) {
            case VLIBC_REPLACE_NAME:
                VLOG_ERR("path too long: %s", target);
                // The replace reported ERR_BUFFER_TOO_SMALL for this step; callers of this
                // function get ERR_OPEN_FAILED instead.
                VLIBC_SET_ERR(ERR_OPEN_FAILED);
                break;
            case VLIBC_REPLACE_CREATE:
                VLOG_ERR("mkstemp(%s) failed, errno = %d, %s", how.temp, e, strerror(e));
                break;
            case VLIBC_REPLACE_OWNER:
                VLOG_ERR("fchown(%s, %d, %d) failed, errno = %d, %s", how.temp,
                         static_cast<int>(uid), static_cast<int>(gid), e, strerror(e));
                break;
            case VLIBC_REPLACE_MODE:
                VLOG_ERR("fchmod(%s, %o) failed, errno = %d, %s", how.temp,
                         static_cast<unsigned>(mode & 07777), e, strerror(e));
                break;
            case VLIBC_REPLACE_FLUSH:
                VLOG_ERR("fail to flush %s, errno = %d, %s", how.temp, e, strerror(e));
                break;
            case VLIBC_REPLACE_CLOSE:
                VLOG_ERR("fail to close %s, errno = %d, %s", how.temp, e, strerror(e));
                break;
            case VLIBC_REPLACE_RENAME:
                VLOG_ERR("rename(%s, %s) failed, errno = %d, %s", how.temp, target, e, strerror(e));
                break;
            default: /* the content write has no message; the directory sync logs itself */
                break;
        }
    }

    // The order of these members matters: file_ is initialised last, after data_ and size_ have
    // their defaults, so those cannot overwrite what open_memstream stores.
    char *data_ = nullptr;
    size_t size_ = 0;
    vlibc::UniqueFile file_;
};

/* The file does not exist: it gets the single line, through a temporary
 * file as well, so that a crash cannot leave a partial file behind. */
int CreateWithLine(const char *path, const char *key, const char *value, const char *format) {
    Content temp;
    if (!temp) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!WriteLine(temp.get(), format, key, value)) {
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // No owner is set, so the file belongs to the process. The mode must already have the umask
    // taken out, because the replace applies it with fchmod, which ignores the umask.
    if (temp.Commit(path, false, 0, 0, CreationMode()) != 0) return -1;
    return 1;
}

}  // namespace

extern "C" int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value,
                                    const char *format) {
    using namespace vlibc::internal;
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    VLIBC_CHECK_ARG(((void *)0) != key, -1);
    VLIBC_CHECK_ARG(((void *)0) != value, -1);
    if (format == nullptr) format = kDefaultFormat;

    /* Only a regular file is read (a FIFO is never waited for). */
    vlibc::UniqueFd inFd{VLIBCFileOpenRegular(path, VLIBC_TEXT_FILE_MAX)};
    if (!inFd) {
        int e = errno;
        // Only a missing file leads to creation; any other refusal, such as a directory or a file
        // over the limit, is an error.
        if (e == ENOENT) return CreateWithLine(path, key, value, format);
        VLOG_ERR("fail to open %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    struct stat st;
    // Owner and mode come from the descriptor being read, so they belong to the same file as the
    // content.
    if (fstat(inFd.get(), &st) != 0) {
        int e = errno;
        VLOG_ERR("fstat(%s) failed, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_STAT_FAILED);
        return -1;
    }
    // inFd keeps ownership until the stream exists, so a failed fdopen does not leak the
    // descriptor, and the release after it prevents a double close.
    vlibc::UniqueFile in{fdopen(inFd.get(), "r")};
    if (!in) {
        int e = errno;
        VLOG_ERR("fail to open %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    (void)inFd.release();  // the stream owns it now

    Content temp;
    if (!temp) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    FILE *out = temp.get();

    KvLineReader reader{in.get()};
    const std::string_view wanted{key};
    std::string_view line;
    bool replaced = false;
    // Starting with true means an empty file gets no blank line before the appended key.
    bool endsWithNewline = true;
    while (reader.Next(&line)) {
        endsWithNewline = line.back() == '\n';
        std::string_view keyText, oldValue;
        // Lines that do not match are copied byte for byte, so comments and spacing survive.
        if (!KvLineMatch(line, wanted, &keyText, &oldValue)) {
            if (fwrite(line.data(), 1, line.size(), out) != line.size()) {
                VLIBC_SET_ERR(ERR_WRITE_FAILED);
                return -1;
            }
            continue;
        }
        if (replaced) continue; /* later duplicates are dropped */
        // Setting a to 9 in "a=1\nb=2\na=3\n" gives "a=9\nb=2\n": the first match keeps its place
        // and the last line goes.
        replaced = true;
        // keyText is a view without a terminator, and %s needs one, hence the copy.
        char *lineKey = strndup(keyText.data(), keyText.size());
        if (lineKey == nullptr) {
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        bool written = WriteLine(out, format, lineKey, value);
        free(lineKey);
        if (!written) {
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    // Next returns false at the end and on an error alike. Without this test, a read that broke
    // off would commit a shortened file.
    if (reader.failed()) {
        int e = errno;
        VLOG_ERR("fail to read %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (!replaced) {
        // A last line without a newline is ended first: adding b=2 to "a=1" gives "a=1\nb=2\n" and
        // not "a=1b=2".
        if ((!endsWithNewline && fputc('\n', out) == EOF) || !WriteLine(out, format, key, value)) {
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    // st_mode still holds the file type bits; VLIBCFileReplace masks them off.
    if (temp.Commit(path, true, st.st_uid, st.st_gid, st.st_mode) != 0) return -1;
    return 1;
}
