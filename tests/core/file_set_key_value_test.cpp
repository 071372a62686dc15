/*
 * Sets one key in a key=value file through VLIBCFileSetKeyValue and checks that the target is
 * replaced as a whole or left alone. The first tests compare text, owner and mode. The later ones
 * make the rewrite fail, kill it at random moments, or copy the disk image right after it returns.
 * Those run the rewrite in a forked child, so that limits, signals and mounts do not touch the
 * test process; results come back through pipes or files in a scratch directory.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

using coretest::Names;

// Sets b to 3 in each row. The first line whose key is b takes the new value and later ones
// vanish; without such a line the pair goes to the end. A null format gives plain key=value.
TEST(FileSetKeyValue, RewriteTable) {
    // At over 10000 characters this line is longer than usual line buffers, so a rewrite that
    // reads in pieces must neither cut it nor take a later piece for a new line.
    const std::string longComment = "# " + std::string(10000, 'c') + "\n";
    struct Case {
        const char *what;
        bool exists;
        std::string before;
        const char *format;
        std::string after;
    } cases[] = {
        {"replace in place", true, "a=1\nb=2\nc=3\n", nullptr, "a=1\nb=3\nc=3\n"},
        {"key text kept as it stood", true, "  b  = 2\n", nullptr, "  b  =3\n"},
        {"comment copied, not matched", true, "#b=x\n;b=y\nb=2\n", nullptr, "#b=x\n;b=y\nb=3\n"},
        {"later duplicates dropped", true, "b=1\na=0\nb=2\nb=4\n", nullptr, "b=3\na=0\n"},
        {"append after last line without newline", true, "a=1", nullptr, "a=1\nb=3\n"},
        {"append", true, "a=1\n", nullptr, "a=1\nb=3\n"},
        {"empty file", true, "", nullptr, "b=3\n"},
        {"matched last line without newline", true, "a=1\nb=2", nullptr, "a=1\nb=3\n"},
        {"quoted format", true, "b=\"2\"\n", "%s=\"%s\"\n", "b=\"3\"\n"},
        {"sections ignored", true, "[s]\nb=2\n[t]\nb=5\n", nullptr, "[s]\nb=3\n[t]\n"},
        {"long lines copied whole", true, longComment + "b=2\n" + longComment, nullptr,
         longComment + "b=3\n" + longComment},
        {"other lines byte for byte", true, "x = \"q\" \r\nnoeq\n\n", nullptr,
         "x = \"q\" \r\nnoeq\n\nb=3\n"},
        {"missing file", false, "", nullptr, "b=3\n"},
        {"missing file, quoted", false, "", "%s=\"%s\"\n", "b=\"3\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        coretest::TempDir dir;
        std::string path = dir / "conf";
        if (c.exists) coretest::WriteAll(path, c.before);
        // The call returns 1 for a rewrite and for a newly created file alike.
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "b", "3", c.format), 1);
        EXPECT_EQ(coretest::ReadAll(path), c.after);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"conf"}) << "no temporary file left";
    }
}

TEST(FileSetKeyValue, KeepsOwnerGroupAndMode) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    } cases[] = {{1234, 5678, 0640}, {0, 0, 0604}, {4321, 0, 0400}};
    // Each round writes over the file the round before left to another owner, and chown hands it
    // on again, so the test needs root.
    for (const auto &c : cases) {
        // The trace prints the mode in decimal: 0640 shows as 416.
        SCOPED_TRACE(c.mode);
        coretest::WriteAll(path, "b=1\n");
        ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "b", "2", nullptr), 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(coretest::ReadAll(path), "b=2\n");
    }
}

// A new file gets 0666 less the umask, as with a plain creating open: 0666 without 022 is 0644,
// without 027 it is 0640.
TEST(FileSetKeyValue, NewFileGetsTheUsualCreationMode) {
    coretest::TempDir dir;
    struct Case {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {027, 0640}, {0, 0666}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.umask);
        // to_string writes decimal, so the names are new18, new23 and new0. They differ, so no
        // case finds a file that is already there.
        std::string path = dir / ("new" + std::to_string(c.umask));
        mode_t old = umask(c.umask);
        int ret = VLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr);
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        umask(old);
        ASSERT_EQ(ret, 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST(FileSetKeyValue, FailuresLeaveTheTargetAndNoTemporaryFile) {
    coretest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    struct Case {
        const char *what;
        const char *path;
        const char *key;
        const char *value;
        uint32_t code;
    } cases[] = {
        {"target is a directory", "adir", "k", "v", ERR_OPEN_FAILED},
        {"directory missing", "nodir/conf", "k", "v", ERR_OPEN_FAILED},
        {"null path", nullptr, "k", "v", ERR_BAD_PARAMETERS},
        {"null key", "conf", nullptr, "v", ERR_BAD_PARAMETERS},
        {"null value", "conf", "k", nullptr, ERR_BAD_PARAMETERS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.path ? dir / c.path : "";
        // Clears the error first, so a code left by the row before cannot pass for this one.
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileSetKeyValue(c.path ? path.c_str() : nullptr, c.key, c.value, nullptr),
                  -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_STREQ(VLIBCErrGetFile(), "file_set_key_value.cpp");
        // The rows with a null key or value name conf, so this also shows that refused arguments
        // create no file.
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"adir"});
        EXPECT_TRUE(Names(dir / "adir").empty());
    }
}

/* Runs one rewrite in a child under a resource limit that makes a step fail;
 * returns the child's error code (or ~0u when it unexpectedly succeeded). */
uint32_t RewriteUnderLimit(const std::string &path, int resource, rlim_t limit) {
    // Carries the error code from child to parent, since the child's memory is a copy.
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Going past the file size limit raises SIGXFSZ, which kills by default. Ignored, it lets
        // write fail with EFBIG, and the library can report the error.
        signal(SIGXFSZ, SIG_IGN);
        if (resource == RLIMIT_NOFILE) {
            /* Room for the target's descriptor only. */
            int probe = dup(0);
            close(probe);
            limit = static_cast<rlim_t>(probe) + 1;
        }
        // Soft and hard limit both drop and cannot be raised again without privilege; they end
        // with the child.
        struct rlimit rl = {limit, limit};
        setrlimit(resource, &rl);
        uint32_t code = ~0u;
        if (VLIBCFileSetKeyValue(path.c_str(), "b", "new", nullptr) == -1) code = VLIBCErrGet();
        (void)!write(fds[1], &code, sizeof(code));
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(0);
    }
    // With the parent's write end closed, read sees end of file instead of blocking if the child
    // dies without an answer; the code is then 0 and matches no row.
    close(fds[1]);
    uint32_t code = 0;
    if (read(fds[0], &code, sizeof(code)) != sizeof(code)) code = 0;
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return code;
}

TEST(FileSetKeyValue, FailedWriteOrTemporaryFileKeepsOriginalWhole) {
    // The text is 1800 bytes long, far above the limit of 100, and b stands last, so the write
    // breaks off while earlier lines are still being copied.
    std::string original = "a=1\n";
    for (int i = 0; i < 100; ++i) original += "line" + std::to_string(i) + "=some value\n";
    original += "b=old\n";
    struct Case {
        const char *what;
        int resource;
        rlim_t limit;
        uint32_t code;
    } cases[] = {
        {"file size limit hit while writing", RLIMIT_FSIZE, 100, ERR_WRITE_FAILED},
        {"no descriptor for the temporary file", RLIMIT_NOFILE, 0, ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        coretest::TempDir dir;
        std::string path = dir / "conf";
        coretest::WriteAll(path, original);
        EXPECT_EQ(RewriteUnderLimit(path, c.resource, c.limit), c.code);
        EXPECT_EQ(coretest::ReadAll(path), original);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"conf"});
    }
}

/* A writer killed at any moment leaves the old or the new file, whole.  A
 * temporary "conf.XXXXXX" may stay behind after a SIGKILL: nothing can
 * remove it then. */
TEST(FileSetKeyValue, KilledWriterLeavesOldOrNewFile) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    // Padding on both sides makes a rewrite long enough to be hit in the middle, and a cut in
    // either half shows in the comparison.
    std::string head, tail;
    for (int i = 0; i < 400; ++i)
        head += "pad" + std::to_string(i) + "=\"" + std::string(40, 'p') + "\"\n";
    for (int i = 0; i < 400; ++i) tail += "# trailing comment " + std::to_string(i) + "\n";
    // Both values have 300 characters, so both files are 29285 bytes long and a mix of them shows
    // by content, not by size.
    const std::string valueA(300, 'A');
    const std::string valueB(300, 'B');
    const std::string fileA = head + "key=" + valueA + "\n" + tail;
    const std::string fileB = head + "key=" + valueB + "\n" + tail;
    coretest::WriteAll(path, fileA);

    // The fixed seed repeats the same delays in each run, though the moment the signal lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    int sawB = 0;
    for (int round = 0; round < 60; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // Runs until killed. The first rewrite of a round sets valueB, so an early kill tends
            // to leave fileB.
            for (unsigned n = 0;; ++n) {
                const std::string &v = (n % 2 == 0) ? valueB : valueA;
                // An ordinary exit, which the parent tells from its own SIGKILL by WIFSIGNALED.
                if (VLIBCFileSetKeyValue(path.c_str(), "key", v.c_str(), nullptr) != 1) _exit(1);
                (void)!write(fds[1], "x", 1);
            }
        }
        // Needed so that the read below returns 0, and does not hang, when the writer exits before
        // its first byte.
        close(fds[1]);
        char byte;
        /* Kill once the writer is inside its loop, at a random moment of a rewrite. */
        ASSERT_EQ(read(fds[0], &byte, 1), 1);
        usleep(std::uniform_int_distribution<unsigned>(0, 1500)(rng));
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";

        std::string now = coretest::ReadAll(path);
        ASSERT_TRUE(now == fileA || now == fileB)
            << "round " << round << ": torn file of " << now.size() << " bytes";
        sawB += now == fileB;
        char value[400];
        // The value has 300 characters and the call returns 301, one more than its length.
        ASSERT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", value, sizeof(value), 0), 301);
        for (const auto &name : Names(dir.path())) {
            if (name == "conf") continue;
            // rfind with position 0 tests for a prefix without searching further into the name.
            ASSERT_EQ(name.rfind("conf.", 0), 0u) << name;
            ASSERT_EQ(name.size(), strlen("conf.XXXXXX")) << name;
            (void)unlink((dir / name).c_str());
        }
    }
    EXPECT_GT(sawB, 0); /* the file seen right after the writer's first rewrite */
}

/* ---- power cut ------------------------------------------------------------
 * A journaled ext4 file system on a loop device, mounted with a commit
 * interval far longer than the test, so that only what a writer forced to
 * disk reaches the image.  Right after the write returns, the image is
 * copied: the copy is what a power cut at that instant would leave, and
 * mounting it replays the journal as the next boot would. */

constexpr char kMkfs[] = "/sbin/mkfs.ext4";
// 32 shifted left by 20 bits is 33554432 bytes, or 32 MiB.
constexpr uint64_t kImageBytes = 32ull << 20;

// Reads the whole image into memory at once. A size other than kImageBytes means the read came up
// short, and such a copy would say nothing about the disk.
bool CopyFile(const std::string &from, const std::string &to) {
    std::string data = coretest::ReadAll(from);
    if (data.size() != kImageBytes) return false;
    coretest::WriteAll(to, data);
    return true;
}

// Puts path in front as argv[0] and ends the array with a null pointer, as the exec calls require.
// The casts are there because argv takes pointers to non-const char. True means the result was 0.
bool Run(const char *path, std::initializer_list<const char *> args) {
    std::vector<char *> argv{const_cast<char *>(path)};
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return VLIBCExecv(path, argv.data(), 1) == 0;
}

/* In a private mount namespace of a child: a file system holding conf with
 * oldText (forced to disk), write(mountDir) run on it, the image copied at
 * once; the copy's conf (or "<none>") and the names beside it go to
 * <work>/seen.  Returns "" or what failed. */
std::string AfterPowerCut(const coretest::TempDir &work, const char *oldText,
                          const std::function<bool(const std::string &)> &write) {
    const std::string image = work / "fs.img";
    const std::string copy = work / "cut.img";
    const std::string mnt = work / "mnt";
    const std::string cutMnt = work / "cut";
    pid_t pid = fork();
    if (pid < 0) return "fork";
    if (pid == 0) {
        // Ends the child, so the steps after a failed check never run. The reason goes to a file
        // that the parent reads.
        auto fail = [&](const char *what) {
            coretest::WriteAll(work / "error", what);
            _exit(1);
        };
        // A new namespace alone may still share mount events with the old one. Marking everything
        // private, down from the root, keeps the loop mounts out of the rest of the system, and
        // mounts left behind go away with the child.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("namespace");
        int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // ftruncate sets the size without writing the blocks, so the image starts sparse.
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0) fail("image");
        close(fd);
        if (!Run(kMkfs, {"-q", "-F", "-b", "4096", image.c_str()})) fail("mkfs");
        if (mkdir(mnt.c_str(), 0755) != 0 || mkdir(cutMnt.c_str(), 0755) != 0) fail("mkdir");
        // commit=600 puts the periodic journal commit ten minutes away, so it cannot save a change
        // that the writer did not force out.
        if (!Run("/bin/mount", {"-t", "ext4", "-o", "loop,commit=600", image.c_str(), mnt.c_str()}))
            fail("mount");
        if (oldText != nullptr) {
            coretest::WriteAll(mnt + "/conf", oldText);
            int dir = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Puts the old text on disk before the write under test; otherwise a lost rename could
            // not be told from a lost starting state.
            if (dir < 0 || syncfs(dir) != 0) fail("syncfs");
            close(dir);
        }
        // The order matters: the copy comes before the unmount, because unmounting flushes
        // everything and would hide a missing sync. Both results are checked after the unmount.
        bool wrote = write(mnt);
        bool copied = CopyFile(image, copy);
        (void)Run("/bin/umount", {mnt.c_str()});
        if (!wrote) fail("write");
        if (!copied) fail("copy");
        if (!Run("/bin/mount", {"-t", "ext4", "-o", "loop", copy.c_str(), cutMnt.c_str()}))
            fail("mount copy");
        // Tells a missing conf from an empty one, which would give an empty string.
        std::string seen = access((cutMnt + "/conf").c_str(), F_OK) == 0
                               ? coretest::ReadAll(cutMnt + "/conf")
                               : std::string("<none>");
        // mkfs makes lost+found itself. Any other name is added on its own line after a plus sign,
        // so a leftover temporary changes the compared text.
        for (const auto &name : Names(cutMnt)) {
            if (name != "conf" && name != "lost+found") seen += "\n+" + name;
        }
        (void)Run("/bin/umount", {cutMnt.c_str()});
        coretest::WriteAll(work / "seen", seen);
        _exit(0);
    }
    int status = 0;
    // Starts the wait again when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return work.Exists("error") ? coretest::ReadAll(work / "error") : std::string("child died");
    }
    return "";
}

// Puts the first missing requirement into why and returns whether why is empty, so the caller must
// pass an empty string.
bool CanCutPower(std::string *why) {
    if (geteuid() != 0)
        *why = "needs root";
    else if (access("/dev/loop-control", W_OK) != 0)
        *why = "needs /dev/loop-control";
    else if (access(kMkfs, X_OK) != 0)
        *why = "needs mkfs.ext4";
    return why->empty();
}

TEST(FileSetKeyValue, RewriteSurvivesAPowerCutRightAfterSuccess) {
    std::string why;
    if (!CanCutPower(&why)) GTEST_SKIP() << why;
    struct Case {
        const char *name;
        const char *oldText; /* nullptr: no file before */
        bool libraryWriter;  /* false: a rename without the directory sync */
        const char *want;
    };
    const Case cases[] = {
        {"rewrite", "a=\"1\"\nkey=\"old\"\n", true, "a=\"1\"\nkey=\"new\"\n"},
        {"create", nullptr, true, "key=\"new\"\n"},
        /* The simulation itself: a rename nobody forced to disk is lost,
         * the temporary file that was forced stays. */
        {"unsynced rename", "key=\"old\"\n", false, "key=\"old\"\n\n+conf.new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir work;
        // Returns true once the writer reports success, which is the instant the power cut is
        // taken to happen.
        auto write = [&](const std::string &mnt) {
            std::string path = mnt + "/conf";
            if (c.libraryWriter) {
                return VLIBCFileSetKeyValue(path.c_str(), "key", "new", "%s=\"%s\"\n") == 1;
            }
            std::string tmp = mnt + "/conf.new";
            coretest::WriteAll(tmp, "key=\"new\"\n");
            int fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
            // fsync comes before the rename, so the content and the name conf.new are on disk
            // while the rename is only in memory. The copy then shows the old conf, whose own
            // newline and the separator make the blank line in the expected text.
            bool ok = fd >= 0 && fsync(fd) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
            if (fd >= 0) close(fd);
            return ok;
        };
        // An empty string means the whole simulation ran; the comparison below has no meaning
        // otherwise.
        ASSERT_EQ(AfterPowerCut(work, c.oldText, write), "");
        EXPECT_EQ(coretest::ReadAll(work / "seen"), c.want);
    }
}

}  // namespace
