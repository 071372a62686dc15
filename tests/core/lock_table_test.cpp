/*
 * Exercises the process-wide table that maps lock paths to descriptors: adding, finding,
 * forgetting, closing and the size limits. The table outlives a single test, so each test leaves
 * it with no entries of its own to find.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "lock_table_internal.h"
#include "vlibc.h"

namespace {

using namespace vlibc::internal;

// F_GETFD only reads the descriptor flags, and fails when the number is not open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(LockTable, ForgetDropsOwnershipAndCloseAllStillClosesTheDescriptors) {
    int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int c = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(LockTableAdd("/x/lock_a", a, VLIBC_LOCK_SHARED), nullptr);
    ASSERT_NE(LockTableAdd("/x/lock_b", b, VLIBC_LOCK_EXCLUSIVE), nullptr);
    LockEntry *found = LockTableFind("/x/lock_b");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fd, b);
    EXPECT_EQ(found->count, 1);
    EXPECT_EQ(LockTableFind("/x/lock_c"), nullptr);

    LockTableForget();
    EXPECT_EQ(LockTableFind("/x/lock_a"), nullptr);
    EXPECT_EQ(LockTableFind("/x/lock_b"), nullptr);
    EXPECT_TRUE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));

    // An entry added after the forget must be closed together with the forgotten descriptors, so
    // CloseAll has to cover both kinds.
    ASSERT_NE(LockTableAdd("/x/lock_c", c, VLIBC_LOCK_SHARED), nullptr);
    LockTableCloseAll();
    EXPECT_FALSE(IsOpen(a));
    EXPECT_FALSE(IsOpen(b));
    EXPECT_FALSE(IsOpen(c));
    EXPECT_EQ(LockTableFind("/x/lock_c"), nullptr);
}

TEST(LockTable, RefusesLongPathsAndAFullTable) {
    // A path of kLockPathSize characters needs one more byte for its terminator. It is tried
    // before the table is filled, so a lack of room cannot be the cause of the refusal.
    std::string longPath(kLockPathSize, 'p');
    EXPECT_EQ(LockTableAdd(longPath.c_str(), 100, VLIBC_LOCK_SHARED), nullptr);
    for (int i = 0; i < kLockTableSize; ++i) {
        ASSERT_NE(LockTableAdd(("/x/" + std::to_string(i)).c_str(), -1, VLIBC_LOCK_SHARED), nullptr)
            << i;
    }
    EXPECT_EQ(LockTableAdd("/x/one-more", -1, VLIBC_LOCK_SHARED), nullptr);
    // Emptying the table again leaves room for later tests in the same process.
    for (int i = 0; i < kLockTableSize; ++i)
        LockTableRemove(LockTableFind(("/x/" + std::to_string(i)).c_str()));
    EXPECT_EQ(LockTableFind("/x/0"), nullptr);
}

}  // namespace
