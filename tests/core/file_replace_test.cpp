/*
 * Replaces a file through VLIBCFileReplace and checks the content, the owner and mode, the
 * temporary's name and the report of a failed step. Content comes either from a buffer or from a
 * callback that gets the open descriptor and a context pointer. The settings struct is also the
 * result: after the call the tests read failedStep, failedErrno and temp from it. Listings of the
 * directory show that no temporary outlives a call.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

using coretest::Names;

/* The content writer sees the new file with its final owner and mode. */
struct Seen {
    mode_t mode = 0;
    uid_t uid = 0;
};

// Looks at the descriptor before writing to it, so what lands in Seen is the state at the first
// byte and not the state after the rename. Returns 0 on success and -1 on a failed or short write.
int WriteAndLook(int fd, void *ctx) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    // 07777 drops the file type bits and keeps permissions with set-id and sticky bits.
    static_cast<Seen *>(ctx)->mode = st.st_mode & 07777;
    static_cast<Seen *>(ctx)->uid = st.st_uid;
    return write(fd, "written\n", 8) == 8 ? 0 : -1;
}

// Sets errno itself, because the replace must hand on the writer's errno as failedErrno.
int FailingWriter(int, void *) {
    errno = ENOSPC;
    return -1;
}

TEST(FileReplace, WritesDataOrWriterOutputWithOwnerAndModeFirst) {
    coretest::TempDir dir;
    std::string path = dir / "list";
    coretest::WriteAll(path, "old\n");

    VLIBC_FILE_REPLACE data = {};
    data.mode = 0640;
    data.data = "new\n";
    data.len = 4;
    ASSERT_EQ(VLIBCFileReplace(path.c_str(), &data), 0);
    EXPECT_EQ(coretest::ReadAll(path), "new\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(data.failedStep, 0);

    Seen seen;
    VLIBC_FILE_REPLACE writer = {};
    writer.mode = 0600;
    writer.setOwner = 1;
    // Giving a file to another user needs privilege, so this part passes only as root or with an
    // equal capability.
    writer.uid = 1234;
    writer.gid = 0;
    writer.write = WriteAndLook;
    writer.ctx = &seen;
    ASSERT_EQ(VLIBCFileReplace(path.c_str(), &writer), 0);
    EXPECT_EQ(coretest::ReadAll(path), "written\n");
    EXPECT_EQ(seen.mode, 0600u) << "mode set before the first byte";
    EXPECT_EQ(seen.uid, 1234u) << "owner set before the first byte";
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"list"});
}

TEST(FileReplace, TemporaryNameLivesBesideTheTarget) {
    struct Case {
        const char *infix;
        int hidden;
        const char *prefix;
    } cases[] = {
        {nullptr, 0, "list."},
        {nullptr, 1, ".list."},
        {".migrating.", 0, "list.migrating."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        coretest::TempDir dir;
        std::string path = dir / "list";
        VLIBC_FILE_REPLACE how = {};
        how.infix = c.infix;
        how.hidden = c.hidden;
        how.mode = 0644;
        // Neither data nor a writer is set, so the new file is empty, as the last check of the
        // loop expects.
        ASSERT_EQ(VLIBCFileReplace(path.c_str(), &how), 0);
        std::string temp = how.temp;
        std::string expected = dir / c.prefix;
        // temp keeps the full path after success. It is the prefix plus six characters, so
        // ".list." gives a name of 12.
        ASSERT_EQ(temp.size(), expected.size() + 6) << temp;
        EXPECT_EQ(temp.substr(0, expected.size()), expected);
        EXPECT_EQ(coretest::ReadAll(path), "");
    }
}

TEST(FileReplace, FailureNamesTheStepAndLeavesTheTargetAndNoTemporary) {
    coretest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    coretest::WriteAll(dir / "adir/keep", "x");
    coretest::WriteAll(dir / "list", "old\n");
    // Each row stops at a different step. The long name alone has VLIBC_REPLACE_TEMP_SIZE
    // characters, so with the directory before it the temporary's path cannot fit.
    struct Case {
        const char *what;
        std::string path;
        bool failWrite;
        int step;
        int err;
        uint32_t code;
    } cases[] = {
        {"directory missing", dir / "nodir/list", false, VLIBC_REPLACE_CREATE, ENOENT,
         ERR_OPEN_FAILED},
        {"name too long", dir / std::string(VLIBC_REPLACE_TEMP_SIZE, 'n'), false,
         VLIBC_REPLACE_NAME, ENAMETOOLONG, ERR_BUFFER_TOO_SMALL},
        {"content writer fails", dir / "list", true, VLIBC_REPLACE_WRITE, ENOSPC, ERR_WRITE_FAILED},
        {"target is a non-empty directory", dir / "adir", false, VLIBC_REPLACE_RENAME, EISDIR,
         ERR_RENAME_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VLIBC_FILE_REPLACE how = {};
        how.mode = 0644;
        how.data = "new\n";
        how.len = 4;
        // data stays set as well; the expected ENOSPC shows that the writer takes precedence over
        // it.
        if (c.failWrite) how.write = FailingWriter;
        EXPECT_EQ(VLIBCFileReplace(c.path.c_str(), &how), -1);
        EXPECT_EQ(how.failedStep, c.step);
        EXPECT_EQ(how.failedErrno, c.err);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        // One listing serves all rows, since a failed replace may change neither the target nor
        // its neighbours.
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"adir", "list"}));
        EXPECT_EQ(Names(dir / "adir"), std::set<std::string>{"keep"});
        EXPECT_EQ(coretest::ReadAll(dir / "list"), "old\n");
    }
}

}  // namespace
