/*
 * vlibc_util.h - small C++ helpers shared by the program's sources: owners of
 * C handles, a scope guard and a terminating string copy.  No exceptions.
 */
#ifndef VLIBC_UTIL_H
#define VLIBC_UTIL_H

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

#include "vlibc.h"

namespace vlibc {

/* Owns a file descriptor; -1 means empty.  The destructor keeps errno. */
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            int saved = errno;
            (void)::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    /* Closes now and reports the result (for write paths). */
    [[nodiscard]] int close() {
        int fd = release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_ = -1;
};

/* Owns a FILE*. */
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE *f) : f_(f) {}
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;
    UniqueFile(UniqueFile &&other) noexcept : f_(other.release()) {}
    UniqueFile &operator=(UniqueFile &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFile() { reset(); }
    FILE *get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    FILE *release() { return std::exchange(f_, nullptr); }
    void reset(FILE *f = nullptr) {
        if (f_) {
            int saved = errno;
            (void)::fclose(f_);
            errno = saved;
        }
        f_ = f;
    }
    [[nodiscard]] int close() {
        FILE *f = release();
        return f ? ::fclose(f) : 0;
    }

private:
    FILE *f_ = nullptr;
};

/* Owns a DIR*. */
class UniqueDir {
public:
    explicit UniqueDir(DIR *d) : d_(d) {}
    UniqueDir(const UniqueDir &) = delete;
    UniqueDir &operator=(const UniqueDir &) = delete;
    ~UniqueDir() {
        if (d_) {
            int saved = errno;
            (void)::closedir(d_);
            errno = saved;
        }
    }
    DIR *get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }
    /* The next entry; nullptr at the end (errno 0) or at a read error
     * (errno set). */
    struct dirent *Next() {
        errno = 0;
        return ::readdir(d_);
    }

private:
    DIR *d_;
};

/* Runs an action at scope exit unless dismissed. */
template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ~ScopeGuard() {
        if (armed_) f_();
    }
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

/* Owns a string list (VLIBCSzListAlloc); empty when allocation failed.
 * Functions that may grow the list take ptr(), the others get(). */
class SzList {
public:
    explicit SzList(PVLIBC_SZLIST list = nullptr) : list_(list) {}
    SzList(const SzList &) = delete;
    SzList &operator=(const SzList &) = delete;
    SzList(SzList &&other) noexcept : list_(other.release()) {}
    SzList &operator=(SzList &&other) noexcept {
        if (this != &other) {
            VLIBCSzListFree(list_);
            list_ = other.release();
        }
        return *this;
    }
    ~SzList() { VLIBCSzListFree(list_); }
    PVLIBC_SZLIST get() const { return list_; }
    PVLIBC_SZLIST *ptr() { return &list_; }
    PVLIBC_SZLIST operator->() const { return list_; }
    explicit operator bool() const { return list_ != nullptr; }
    PVLIBC_SZLIST release() { return std::exchange(list_, nullptr); }

private:
    PVLIBC_SZLIST list_;
};

/* Frees a malloc()ed block (std::unique_ptr<T, FreeDeleter>). */
struct FreeDeleter {
    void operator()(void *p) const { ::free(p); }
};

/* Reads until count bytes or end of file, an interrupted read retried.  The
 * bytes read (fewer only at the end of the file) or -1. */
inline ssize_t ReadFull(int fd, void *buf, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd, static_cast<unsigned char *>(buf) + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

/* Writes all of data, an interrupted write retried.  False at an error (or a
 * write that made no progress). */
inline bool WriteFull(int fd, const void *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, static_cast<const unsigned char *>(data) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

/* Copies src into dst (size bytes), always terminating when size > 0.
 * Returns strlen(src), so a result >= size means the copy was cut. */
inline size_t CopyString(char *dst, size_t size, const char *src) {
    size_t len = strlen(src);
    if (size > 0) {
        size_t n = len < size ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

}  // namespace vlibc

#endif
