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
constexpr size_t kPathSize = 4096;

[[nodiscard]] bool WriteLine(FILE *out, const char *format, const char *key, const char *value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return fprintf(out, format, key, value) >= 0;
#pragma GCC diagnostic pop
}

/* The permission bits a plain create would give: 0666 less the umask, read
 * from /proc so that the process-wide umask is never changed. */
mode_t CreationMode() {
    mode_t mask = 022;
    vlibc::UniqueFile status{VLIBCFileOpenText("/proc/self/status", VLIBC_TEXT_FILE_MAX)};
    if (status) {
        char line[128];
        while (fgets(line, sizeof(line), status.get()) != nullptr) {
            unsigned int value;
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value) & 0777;
                break;
            }
        }
    }
    return 0666 & ~mask;
}

/* The temporary file "<target>.XXXXXX" beside the target.  Its name is
 * removed on destruction unless Commit renamed it over the target. */
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        file_.reset();
        if (named_) (void)unlink(name_);
    }

    [[nodiscard]] int Create(const char *target) {
        int n = snprintf(name_, sizeof(name_), "%s.XXXXXX", target);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(name_)) {
            VLOG_ERR("path too long: %s", target);
            VLIBC_SET_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        int fd = mkostemp(name_, O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            VLOG_ERR("mkstemp(%s) failed, errno = %d, %s", name_, e, strerror(e));
            VLIBC_SET_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        named_ = true;
        file_.reset(fdopen(fd, "w"));
        if (!file_) {
            int e = errno;
            (void)close(fd);
            VLOG_ERR("fdopen(%s) failed, errno = %d, %s", name_, e, strerror(e));
            VLIBC_SET_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        return 0;
    }

    FILE *get() const { return file_.get(); }

    /* Forces the content to disk, gives the file its final owner (when
     * setOwner) and permission bits, renames it over target and forces the
     * directory to disk. */
    [[nodiscard]] int Commit(const char *target, bool setOwner, uid_t uid, gid_t gid, mode_t mode) {
        int fd = fileno(file_.get());
        if (fflush(file_.get()) != 0 || fsync(fd) != 0) {
            int e = errno;
            VLOG_ERR("fail to flush %s, errno = %d, %s", name_, e, strerror(e));
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        if (setOwner && fchown(fd, uid, gid) != 0) {
            int e = errno;
            VLOG_ERR("fchown(%s, %d, %d) failed, errno = %d, %s", name_, static_cast<int>(uid),
                     static_cast<int>(gid), e, strerror(e));
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        if (fchmod(fd, mode & 07777) != 0) {
            int e = errno;
            VLOG_ERR("fchmod(%s, %o) failed, errno = %d, %s", name_,
                     static_cast<unsigned>(mode & 07777), e, strerror(e));
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        if (file_.close() != 0) {
            int e = errno;
            VLOG_ERR("fail to close %s, errno = %d, %s", name_, e, strerror(e));
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        if (rename(name_, target) != 0) {
            int e = errno;
            VLOG_ERR("rename(%s, %s) failed, errno = %d, %s", name_, target, e, strerror(e));
            VLIBC_SET_ERR(ERR_RENAME_FAILED);
            return -1;
        }
        named_ = false;
        return VLIBCFileSyncDir(target) == 0 ? 0 : -1;
    }

private:
    char name_[kPathSize] = "";
    bool named_ = false;
    vlibc::UniqueFile file_;
};

/* The file does not exist: it gets the single line, through a temporary
 * file as well, so that a crash cannot leave a partial file behind. */
int CreateWithLine(const char *path, const char *key, const char *value, const char *format) {
    TempFile temp;
    if (temp.Create(path) != 0) return -1;
    if (!WriteLine(temp.get(), format, key, value)) {
        VLIBC_SET_ERR(ERR_WRITE_FAILED);
        return -1;
    }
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
        if (e == ENOENT) return CreateWithLine(path, key, value, format);
        VLOG_ERR("fail to open %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    struct stat st;
    if (fstat(inFd.get(), &st) != 0) {
        int e = errno;
        VLOG_ERR("fstat(%s) failed, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_STAT_FAILED);
        return -1;
    }
    vlibc::UniqueFile in{fdopen(inFd.get(), "r")};
    if (!in) {
        int e = errno;
        VLOG_ERR("fail to open %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    (void)inFd.release();  // the stream owns it now

    TempFile temp;
    if (temp.Create(path) != 0) return -1;
    FILE *out = temp.get();

    KvLineReader reader{in.get()};
    const std::string_view wanted{key};
    std::string_view line;
    bool replaced = false;
    bool endsWithNewline = true;
    while (reader.Next(&line)) {
        endsWithNewline = line.back() == '\n';
        std::string_view keyText, oldValue;
        if (!KvLineMatch(line, wanted, &keyText, &oldValue)) {
            if (fwrite(line.data(), 1, line.size(), out) != line.size()) {
                VLIBC_SET_ERR(ERR_WRITE_FAILED);
                return -1;
            }
            continue;
        }
        if (replaced) continue; /* later duplicates are dropped */
        replaced = true;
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
    if (reader.failed()) {
        int e = errno;
        VLOG_ERR("fail to read %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (!replaced) {
        if ((!endsWithNewline && fputc('\n', out) == EOF) || !WriteLine(out, format, key, value)) {
            VLIBC_SET_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (temp.Commit(path, true, st.st_uid, st.st_gid, st.st_mode) != 0) return -1;
    return 1;
}
