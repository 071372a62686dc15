/*
 * Plants files in a scratch directory, runs the clean-up meant for a killed replace, and compares
 * the directory listing with the one expected. The same infix and hidden settings build the prefix
 * of the planted directory and link and go into the call, so a case stands for one way of naming
 * temporaries. The return value must equal the number of names removed, and -1 marks an error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

using coretest::Names;

/* Only the names a killed VLIBCFileReplace of the same target and settings
 * leaves go; the target, other names, a directory or a link of such a name
 * stay. */
TEST(FileRemoveReplaceLeftovers, RemovesOnlyTheTemporariesOfThatTarget) {
    struct Case {
        const char *infix;
        int hidden;
        std::set<std::string> gone;
    } cases[] = {
        {nullptr, 1, {".list.a1B2c3", ".list.zzzzzz"}},
        {nullptr, 0, {"list.a1B2c3"}},
        {".migrating.", 0, {"list.migrating.Q9w8E7"}},
    };
    // The part after the prefix must be six characters long: .list.short has five and
    // .list.seven77 has seven, so both stay.
    const std::set<std::string> planted = {
        "list",        ".list.a1B2c3",          ".list.zzzzzz", ".list.short",  ".list.seven77",
        "list.a1B2c3", "list.migrating.Q9w8E7", "other.a1B2c3", ".other.a1B2c3"};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.infix ? c.infix : ".") + (c.hidden ? " hidden" : ""));
        coretest::TempDir dir;
        for (const std::string &name : planted) coretest::WriteAll(dir / name, "x");
        const std::string prefix =
            std::string(c.hidden ? "." : "") + "list" + (c.infix ? c.infix : ".");
        // dir123 and link12 also end in six characters, so nothing but the kind of the entry keeps
        // them.
        ASSERT_EQ(mkdir((dir / (prefix + "dir123")).c_str(), 0755), 0);
        ASSERT_EQ(symlink("list", (dir / (prefix + "link12")).c_str()), 0);
        // Taken after the directory and the link exist, so both belong to what must stay.
        std::set<std::string> left = Names(dir.path());
        for (const std::string &name : c.gone) left.erase(name);

        VLIBC_FILE_REPLACE how = {};
        how.infix = c.infix;
        how.hidden = c.hidden;
        const std::string path = dir / "list";
        EXPECT_EQ(VLIBCFileRemoveReplaceLeftovers(path.c_str(), &how),
                  static_cast<int>(c.gone.size()));
        EXPECT_EQ(Names(dir.path()), left);
        EXPECT_EQ(coretest::ReadAll(path), "x");
    }
}

TEST(FileRemoveReplaceLeftovers, UnreadableDirectoryIsAnError) {
    coretest::TempDir dir;
    VLIBC_FILE_REPLACE how = {};
    EXPECT_EQ(VLIBCFileRemoveReplaceLeftovers((dir / "nodir/list").c_str(), &how), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(VLIBCFileRemoveReplaceLeftovers(nullptr, &how), -1);
}

}  // namespace
