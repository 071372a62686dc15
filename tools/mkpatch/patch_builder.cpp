/*
 * patch_builder.cpp - the patch directory writer behind mkpatch and the
 * simulated appliance's patches.
 *
 * Archives are made with the real tar and xz, and checksum.vorl with the
 * real cksum, so that the patch holds exactly what the updater's own
 * verification (cksum_check_dir, the eMMC installation, the recovery copy)
 * computes for the same files.
 */
#include "patch_builder.h"

#include "build_note.h"
#include "vorlcksum.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace mkpatch {

namespace {

namespace fs = std::filesystem;

constexpr char kTar[] = "/bin/tar";
constexpr char kXz[] = "/usr/bin/xz";
constexpr char kCksum[] = "/usr/bin/cksum";
constexpr char kCp[] = "/bin/cp";
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;
constexpr size_t kChunk = 65536;

using Sink = std::function<void(const char *, size_t)>;

std::string Errno(const std::string &what) { return what + ": " + strerror(errno); }

/* Runs argv (argv[0] an absolute path), stdin from /dev/null, standard
 * output to sink, standard error collected.  The exit status, or -1 when
 * it could not be started or died of a signal. */
int RunStreaming(const std::vector<std::string> &argv, const Sink &sink, std::string *errors) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) < 0) return -1;
    if (pipe2(err, O_CLOEXEC) < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    static char buffer[kChunk];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (pollfd &p : fds) {
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t n = read(p.fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            if (p.fd == out[0]) {
                if (sink) sink(buffer, static_cast<size_t>(n));
            } else if (errors != nullptr) {
                errors->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd &p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Runs argv; "" when it exited with 0, else what it said. */
std::string RunChecked(const std::vector<std::string> &argv) {
    std::string errors;
    int rc = RunStreaming(argv, nullptr, &errors);
    if (rc == 0) return "";
    std::string line;
    for (const auto &a : argv) line += (line.empty() ? "" : " ") + a;
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    return line + (rc < 0 ? " could not be run" : " exited with " + std::to_string(rc)) +
           (errors.empty() ? "" : ": " + errors);
}

int64_t KiB(uint64_t bytes) { return static_cast<int64_t>((bytes + 1023) / 1024); }

std::string WriteBytes(const std::string &path, const std::string &bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return Errno("cannot create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string e = Errno("cannot write " + path);
            close(fd);
            return e;
        }
        done += static_cast<size_t>(n);
    }
    /* The mode asked for, whatever the umask took away. */
    if (fchmod(fd, mode) != 0) {
        std::string e = Errno("cannot set the mode of " + path);
        close(fd);
        return e;
    }
    if (close(fd) != 0) return Errno("cannot write " + path);
    return "";
}

std::string CopyHostFile(const std::string &from, const std::string &to, mode_t *mode) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Errno("cannot read " + from);
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return "cannot read " + from + ": not a regular file";
    }
    *mode = st.st_mode & 07777;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, *mode);
    if (out < 0) {
        std::string e = Errno("cannot create " + to);
        close(in);
        return e;
    }
    static char buffer[kChunk];
    std::string error;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Errno("cannot read " + from);
            break;
        }
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
        if (done < n) {
            error = Errno("cannot write " + to);
            break;
        }
    }
    close(in);
    if (fchmod(out, *mode) != 0 && error.empty()) error = Errno("cannot set the mode of " + to);
    if (close(out) != 0 && error.empty()) error = Errno("cannot write " + to);
    return error;
}

/* A relative path that stays inside the directory it is joined to. */
bool InsideRelative(const std::string &rel) {
    if (rel.empty() || rel[0] == '/') return false;
    for (const auto &part : fs::path(rel)) {
        if (part == "..") return false;
    }
    return true;
}

std::string MakeDirs(const std::string &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot create " + dir + ": " + ec.message();
    return "";
}

/* Writes source at path; forceMode (when not 0) is the mode it gets. */
std::string WriteSource(const std::string &path, const Source &source, mode_t forceMode = 0) {
    if (std::string e = MakeDirs(fs::path(path).parent_path().string()); !e.empty()) return e;
    if (!source.path.empty()) {
        mode_t mode = 0;
        std::string e = CopyHostFile(source.path, path, &mode);
        if (e.empty() && forceMode != 0 && chmod(path.c_str(), forceMode | (mode & 0777)) != 0) {
            e = Errno("cannot set the mode of " + path);
        }
        return e;
    }
    mode_t mode = forceMode != 0                     ? forceMode
                  : source.bytes.rfind("#!", 0) == 0 ? kProgramMode
                                                     : kFileMode;
    return WriteBytes(path, source.bytes, mode);
}

/* updater.version: the build the patch's program says it is, for people and
 * release tools (the program itself does not read it).  A program without
 * the note gets no file. */
std::string RecordUpdaterVersion(const std::string &dir) {
    const std::string program = dir + "/updater";
    FILE *in = fopen(program.c_str(), "rbe");
    if (in == nullptr) return Errno("cannot read " + program);
    std::string bytes;
    char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) bytes.append(chunk, n);
    bool failed = ferror(in) != 0;
    fclose(in);
    if (failed) return "cannot read " + program;
    std::string version = ProgramBuildVersion(bytes);
    if (version.empty()) return "";
    return WriteBytes(dir + "/" + kUpdaterVersionFile, version + "\n", kFileMode);
}

std::string WriteTree(const std::string &dir, const Tree &files) {
    if (std::string e = MakeDirs(dir); !e.empty()) return e;
    for (const auto &[rel, bytes] : files) {
        if (!InsideRelative(rel)) return "refuse the path [" + rel + "]: it leaves " + dir;
        if (std::string e = WriteSource(dir + "/" + rel, Source::Bytes(bytes)); !e.empty())
            return e;
    }
    return "";
}

/* Bytes of the regular files under dir. */
uint64_t TreeBytes(const std::string &dir) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->is_regular_file(statError) && !it->is_symlink(statError)) {
            uintmax_t size = it->file_size(statError);
            if (!statError) total += size;
        }
    }
    return total;
}

/* Bytes that "xz -cd file" gives, streamed and counted. */
std::string XzBytes(const std::string &file, uint64_t *bytes) {
    uint64_t count = 0;
    std::string errors;
    int rc = RunStreaming(
        {kXz, "-cd", "--", file}, [&count](const char *, size_t n) { count += n; }, &errors);
    if (rc != 0) {
        while (!errors.empty() && errors.back() == '\n') errors.pop_back();
        return file + " is not an xz archive (" + kXz + " -cd: " + errors + ")";
    }
    *bytes = count;
    return "";
}

/* A tar of the directory src at tarPath, entries in name order with
 * numeric owners (root's with rootOwner). */
std::string TarDirectory(const std::string &src, const std::string &tarPath, bool rootOwner) {
    std::vector<std::string> argv = {kTar, "--sort=name", "--numeric-owner"};
    if (rootOwner) {
        argv.push_back("--owner=0");
        argv.push_back("--group=0");
    }
    for (const char *a : {"-C", src.c_str(), "-cf", tarPath.c_str(), "."}) argv.push_back(a);
    return RunChecked(argv);
}

/* The tar of archive at tarPath: its directory or its files (staged beside
 * the tar and removed again). */
std::string MakeTar(const Archive &archive, const std::string &tarPath, bool rootOwner) {
    if (archive.kind == Archive::Kind::kDirectory)
        return TarDirectory(archive.path, tarPath, rootOwner);
    std::string stage = tarPath + ".stage";
    std::error_code ec;
    fs::remove_all(stage, ec);
    std::string e = WriteTree(stage, archive.files);
    if (e.empty()) e = TarDirectory(stage, tarPath, rootOwner);
    fs::remove_all(stage, ec);
    return e;
}

/* An xz tar at path from archive; *tarBytes gets its uncompressed size. */
std::string MakeTarXz(const Archive &archive, const std::string &path, int level, bool rootOwner,
                      uint64_t *tarBytes) {
    *tarBytes = 0;
    switch (archive.kind) {
        case Archive::Kind::kNone:
            return "";
        case Archive::Kind::kFile: {
            mode_t mode = 0;
            std::string e = CopyHostFile(archive.path, path, &mode);
            return e.empty() ? XzBytes(path, tarBytes) : e;
        }
        case Archive::Kind::kDirectory:
        case Archive::Kind::kFiles:
            break;
    }
    std::string tar = path + ".tar";
    std::string e = MakeTar(archive, tar, rootOwner);
    if (e.empty()) {
        struct stat st;
        if (stat(tar.c_str(), &st) == 0) *tarBytes = static_cast<uint64_t>(st.st_size);
        std::string levelArg = "-";
        levelArg += std::to_string(level);
        e = RunChecked({kXz, levelArg, "-T1", "-f", "--", tar});
    }
    if (e.empty() && rename((tar + ".xz").c_str(), path.c_str()) != 0)
        e = Errno("cannot rename " + tar + ".xz");
    if (!e.empty()) {
        (void)unlink(tar.c_str());
        (void)unlink((tar + ".xz").c_str());
    }
    return e;
}

std::string MakePlainTar(const Archive &archive, const std::string &path, bool rootOwner) {
    switch (archive.kind) {
        case Archive::Kind::kNone:
            return "";
        case Archive::Kind::kFile: {
            mode_t mode = 0;
            return CopyHostFile(archive.path, path, &mode);
        }
        case Archive::Kind::kDirectory:
        case Archive::Kind::kFiles:
            break;
    }
    return MakeTar(archive, path, rootOwner);
}

/* packages/: a copy of a directory, or files. */
std::string MakePackages(const Archive &packages, const std::string &dir, int64_t *kib) {
    *kib = 0;
    switch (packages.kind) {
        case Archive::Kind::kNone:
            return "";
        case Archive::Kind::kFile:
            return "packages must be a directory, not the file " + packages.path;
        case Archive::Kind::kDirectory:
            if (std::string e = MakeDirs(dir); !e.empty()) return e;
            if (std::string e = RunChecked({kCp, "-a", "--", packages.path + "/.", dir});
                !e.empty())
                return e;
            break;
        case Archive::Kind::kFiles:
            if (std::string e = WriteTree(dir, packages.files); !e.empty()) return e;
            break;
    }
    *kib = KiB(TreeBytes(dir));
    return "";
}

bool SafeComponent(const std::string &name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string ChecksumList(const Recipe &recipe, const std::string &dir) {
    std::vector<std::string> names = recipe.checksumNames;
    if (names.empty()) {
        for (const ImageRow &row : kImages) {
            if (recipe.images.count(row.file) != 0) names.push_back(row.file);
        }
        for (const auto &[name, source] : recipe.images) {
            if (FindImage(name) == nullptr) names.push_back(name);
        }
    }
    std::string list;
    for (const auto &name : names) {
        std::string line;
        if (std::string e = ChecksumLine(dir, name, &line); !e.empty()) return e;
        list += line + "\n";
    }
    return WriteBytes(dir + "/checksum.vorl", list, kFileMode);
}

bool IsNumber(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

const std::string *Value(const KeyValues &kv, std::string_view key) {
    for (const auto &[k, v] : kv) {
        if (k == key) return &v;
    }
    return nullptr;
}

}  // namespace

const ImageRow *FindImage(std::string_view name) {
    for (const ImageRow &row : kImages) {
        if (name == row.file || name == row.partition) return &row;
    }
    return nullptr;
}

int64_t PayloadSizes::Of(std::string_view key) const {
    if (key == kExtractSizeKeys[0]) return extract;
    if (key == kExtractSizeKeys[1]) return packages;
    if (key == kExtractSizeKeys[2]) return indexdb;
    if (key == kExtractSizeKeys[3]) return vorlhdpackImg;
    return 0;
}

std::string VersionText(const KeyValues &version) {
    std::string text;
    for (const auto &[k, v] : version) text += k + "=\"" + v + "\"\n";
    return text;
}

std::vector<std::string> CheckVersion(const KeyValues &version) {
    std::vector<std::string> problems;
    for (const auto &[k, v] : version) {
        if (k.empty() || k.find_first_of("=\n\"") != std::string::npos ||
            v.find_first_of("\n\"") != std::string::npos)
            problems.push_back("the key [" + k +
                               "] or its value cannot be written as key=\"value\"");
    }
    /* The updater reads these; each missing one refuses the patch. */
    static constexpr const char *kRequired[] = {"unique", "majorversion", "minorversion",
                                                "buildphase", "buildnumber"};
    for (const char *key : kRequired) {
        const std::string *v = Value(version, key);
        if (v == nullptr || v->empty()) problems.push_back(std::string(key) + " is missing");
    }
    for (const char *key : {"majorversion", "minorversion", "buildnumber", "buildphase"}) {
        const std::string *v = Value(version, key);
        if (v != nullptr && !v->empty() && !IsNumber(*v))
            problems.push_back(std::string(key) + " is not a decimal number: " + *v);
    }
    for (const char *key : kExtractSizeKeys) {
        const std::string *v = Value(version, key);
        if (v != nullptr && !IsNumber(*v))
            problems.push_back(std::string(key) + " is not a decimal number: " + *v);
    }
    const std::string *major = Value(version, "majorversion");
    const std::string *minor = Value(version, "minorversion");
    const std::string *build = Value(version, "buildnumber");
    if (major != nullptr && minor != nullptr && IsNumber(*major) && IsNumber(*minor) &&
        major->size() < 5 && minor->size() < 5) {
        long combined = atol(major->c_str()) * 100 + atol(minor->c_str()) % 100;
        if (combined < 100)
            problems.push_back("the combined version " + std::to_string(combined) +
                               " is below 100");
        if (atol(major->c_str()) < 2)
            problems.push_back("majorversion below 2 is refused by the version gate");
    }
    /* The updater keeps 4 digits of a version number and 8 of the build. */
    if (major != nullptr && major->size() > 4)
        problems.push_back("majorversion has more than 4 digits");
    if (minor != nullptr && minor->size() > 4)
        problems.push_back("minorversion has more than 4 digits");
    if (build != nullptr && build->size() > 8)
        problems.push_back("buildnumber has more than 8 digits");
    if (build != nullptr && IsNumber(*build) && atol(build->c_str()) == 0)
        problems.push_back("buildnumber is 0");
    const std::string *unique = Value(version, "unique");
    if (unique != nullptr && unique->size() > 128)
        problems.push_back("unique is longer than 128 characters");
    return problems;
}

std::string ChecksumLine(const std::string &dir, const std::string &name, std::string *line) {
    if (!SafeComponent(name))
        return "refuse to list [" + name + "]: not a file directly in the patch directory";
    /* A relative directory gets "./" so that cksum never takes it for an option. */
    std::string path = (dir.empty() || dir[0] != '/' ? "./" : "") + dir + "/" + name;
    VORL_CKSUM_SUM sum;
    if (cksum_sum_file(path.c_str(), &sum) != 0) {
        if (!sum.started) return std::string(kCksum) + " " + name + " failed: " + strerror(errno);
        return std::string(kCksum) + " " + name + " failed: " + sum.output;
    }
    const VORL_CKSUM_LINE entry = {sum.crc, sum.bytes, name.c_str()};
    std::string text(name.size() + 48, '\0');
    int n = cksum_line_format(&entry, text.data(), text.size());
    if (n < 0) return "no checksum line for " + name;
    *line = text.substr(0, static_cast<size_t>(n));
    return "";
}

std::string Build(const Recipe &recipe, const std::string &dir, PayloadSizes *sizesOut) {
    if (std::string e = MakeDirs(dir); !e.empty()) return e;

    for (const auto &[name, source] : recipe.images) {
        if (!SafeComponent(name)) return "refuse the image name [" + name + "]";
        if (std::string e = WriteSource(dir + "/" + name, source); !e.empty()) return e;
    }

    PayloadSizes sizes;
    uint64_t tarBytes = 0;
    if (std::string e =
            MakeTarXz(recipe.hda1, dir + "/hda1.tgz", recipe.xzLevel, recipe.rootOwner, &tarBytes);
        !e.empty())
        return e;
    sizes.extract = KiB(tarBytes);
    if (std::string e = MakePackages(recipe.packages, dir + "/packages", &sizes.packages);
        !e.empty())
        return e;
    if (std::string e = MakeTarXz(recipe.indexdb, dir + "/indexdb.txz", recipe.xzLevel,
                                  recipe.rootOwner, &tarBytes);
        !e.empty())
        return e;
    sizes.indexdb = KiB(tarBytes);
    if (std::string e = MakeTarXz(recipe.vorlhdpackImg, dir + "/vorlhdpack_img.txz", recipe.xzLevel,
                                  recipe.rootOwner, &tarBytes);
        !e.empty())
        return e;
    sizes.vorlhdpackImg = KiB(tarBytes);
    if (sizesOut != nullptr) *sizesOut = sizes;

    if (recipe.writeVersion) {
        KeyValues version = recipe.version;
        if (recipe.fillExtractSizes) {
            for (const char *key : kExtractSizeKeys) {
                if (Value(version, key) == nullptr)
                    version.push_back({key, std::to_string(sizes.Of(key))});
            }
        }
        if (std::string e = WriteBytes(dir + "/VERSION", VersionText(version), kFileMode);
            !e.empty())
            return e;
    }

    if (recipe.writeChecksums) {
        if (std::string e = ChecksumList(recipe, dir); !e.empty()) return e;
    }

    for (const auto &[language, table] : recipe.strings) {
        if (!SafeComponent(language) || language[0] == '.')
            return "refuse the language code [" + language + "]";
        if (std::string e = WriteSource(dir + "/texts/" + language + "/strings", table); !e.empty())
            return e;
    }

    if (recipe.ubootScript) {
        if (std::string e = WriteSource(dir + "/uboot_do_upd.sh", *recipe.ubootScript); !e.empty())
            return e;
    }
    if (recipe.manutil) {
        if (std::string e = WriteSource(dir + "/updater_manutil", *recipe.manutil, kProgramMode);
            !e.empty())
            return e;
    }
    if (recipe.noflashupdate) {
        if (std::string e = WriteBytes(dir + "/noflashupdate", "", kFileMode); !e.empty()) return e;
    }
    if (recipe.sasFwTool) {
        if (std::string e =
                WriteSource(dir + "/sas_fw_upgrade_tool", *recipe.sasFwTool, kProgramMode);
            !e.empty())
            return e;
    }
    if (std::string e = MakePlainTar(recipe.diskCompatibility, dir + "/DiskCompatibilityDB.tar",
                                     recipe.rootOwner);
        !e.empty())
        return e;
    for (const auto &[rel, source] : recipe.extraFiles) {
        if (!InsideRelative(rel)) return "refuse the path [" + rel + "]: it leaves " + dir;
        if (std::string e = WriteSource(dir + "/" + rel, source); !e.empty()) return e;
    }
    if (recipe.updater) {
        if (std::string e = WriteSource(dir + "/updater", *recipe.updater, kProgramMode);
            !e.empty())
            return e;
        if (std::string e = RecordUpdaterVersion(dir); !e.empty()) return e;
    }
    return "";
}

/* A link is judged by its own text, as whoever unpacks the patch will
 * meet it: the directory that holds it, then each component of the target,
 * ".." climbing one level.  A link through another link inside the tree is
 * judged at that other link. */
std::vector<std::string> LinksLeavingTree(const std::string &root) {
    std::vector<std::string> found;
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) return {"cannot walk " + root + ": " + ec.message()};
    for (; it != end; it.increment(ec)) {
        if (ec) return {"cannot walk " + root + ": " + ec.message()};
        if (!it->is_symlink(ec)) continue;
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) return {"cannot read the link " + it->path().string() + ": " + ec.message()};
        bool leaves = target.is_absolute();
        /* Depth of the link's own directory below root. */
        long depth = static_cast<long>(it.depth());
        for (const fs::path &part : target) {
            if (leaves) break;
            if (part == "..") {
                leaves = --depth < 0;
            } else if (part != "." && !part.empty()) {
                ++depth;
            }
        }
        if (leaves) found.push_back(it->path().string() + " -> " + target.string());
    }
    return found;
}

}  // namespace mkpatch
