/*
 * Checks that VLIBCFileOpenOwn hands out a descriptor on a regular, singly linked file of the
 * caller, whatever lay at the path before. Table rows plant something at the path, and one shared
 * loop opens it and compares the descriptor with what the path then names. An own file keeps its
 * content unless a fresh one is asked for; the other successful rows must end as an empty file.
 * Files named victim show whether something was written or truncated through a link.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

// Must differ from the user running the tests; giving files away with chown takes root rights.
constexpr uid_t kOtherUser = 1000;

struct Case {
    const char *name;
    std::function<void(const std::string &path, const std::string &dir)> plant;
    int flags;
    int ret;             /* 0: a descriptor */
    // Compared after the descriptor is closed. The nullptr row expects a failure, and the loop
    // moves on before it would read the content.
    const char *content; /* what the file holds afterwards (nullptr: no file) */
};

void Own(const std::string &p, const std::string &) { coretest::WriteAll(p, "old record"); }

TEST(FileOpenOwn, UsesOwnFileReplacesEverythingElse) {
    const Case cases[] = {
        {"missing", [](const std::string &, const std::string &) {}, 0, 0, ""},
        {"own file", Own, 0, 0, "old record"},
        {"own file, fresh", Own, VLIBC_OWN_FRESH, 0, ""},
        {"hard link",
         [](const std::string &p, const std::string &d) {
             coretest::WriteAll(d + "/victim", "victim");
             // Type and owner are right here, but the link count is 2, so writing would change
             // victim too. A new file with one link is expected instead.
             ASSERT_EQ(link((d + "/victim").c_str(), p.c_str()), 0);
         },
         0, 0, ""},
        {"other user's file",
         [](const std::string &p, const std::string &) {
             coretest::WriteAll(p, "planted");
             ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
         },
         0, 0, ""},
        {"symbolic link",
         [](const std::string &p, const std::string &d) {
             coretest::WriteAll(d + "/victim", "victim");
             // The relative target is looked up in the link's own directory, so it reaches the
             // planted victim.
             ASSERT_EQ(symlink("victim", p.c_str()), 0);
         },
         0, 0, ""},
        {"dangling link",
         [](const std::string &p, const std::string &) {
             // A plain creating open would follow the link and make the file nowhere; the lstat
             // below demands a regular file at the path itself.
             ASSERT_EQ(symlink("nowhere", p.c_str()), 0);
         },
         0, 0, ""},
        {"fifo",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
         0, 0, ""},
        {"socket",
         [](const std::string &p, const std::string &) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(s, 0);
             struct sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             // sun_path is a small fixed array, and the copy below includes the closing NUL.
             ASSERT_LT(p.size(), sizeof(a.sun_path));
             memcpy(a.sun_path, p.c_str(), p.size() + 1);
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
             // Closing the socket does not remove the name that bind created, so a socket file
             // stays at the path.
             close(s);
         },
         0, 0, ""},
        {"empty directory",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }, 0,
         0, ""},
        {"directory with a file",
         [](const std::string &p, const std::string &) {
             // An empty directory gives way to a file, but one that holds something makes the call
             // fail.
             ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
             coretest::WriteAll(p + "/inside", "x");
         },
         0, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::TempDir dir;
        std::string path = dir / "status";
        // A fatal assertion inside plant leaves only the lambda; this wrapper ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(c.plant(path, dir / ""));
        VLIBCErrSet(0, "", 0);
        int fd = VLIBCFileOpenOwn(path.c_str(), 0640, c.flags);
        if (c.ret < 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
            continue;
        }
        ASSERT_GE(fd, 0);
        int fl = fcntl(fd, F_GETFL);
        EXPECT_EQ(fl & O_NONBLOCK, 0) << "left non-blocking";
        EXPECT_EQ(fl & O_ACCMODE, O_RDWR);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        struct stat at;
        // lstat does not follow links, so a link left at the path would fail the checks below even
        // if it led to the opened file.
        ASSERT_EQ(lstat(path.c_str(), &at), 0);
        EXPECT_TRUE(S_ISREG(at.st_mode));
        EXPECT_EQ(at.st_ino, st.st_ino) << "the descriptor is not the file at the path";
        EXPECT_EQ(at.st_uid, geteuid());
        EXPECT_EQ(at.st_nlink, 1u);
        EXPECT_EQ(coretest::ReadAll(path), c.content);
        if (access((dir / "victim").c_str(), F_OK) == 0) {
            EXPECT_EQ(coretest::ReadAll(dir / "victim"), "victim");
        }
    }
}

TEST(FileOpenOwn, NewFileGetsTheModeLessTheUmask) {
    coretest::TempDir dir;
    std::string path = dir / "new";
    // Fixes the result whatever the environment: 0666 less 022 is 0644. It is restored before the
    // first assertion, which could leave the test early.
    mode_t old = umask(022);
    int fd = VLIBCFileOpenOwn(path.c_str(), 0666, 0);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(VLIBCFileOpenOwn(nullptr, 0644, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

}  // namespace
