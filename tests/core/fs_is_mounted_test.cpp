/*
 * Takes a mount that exists from /proc/mounts and asks VLIBCFsIsMounted about it, then changes the
 * source or the mount point by a suffix. Both must match the same entry for the answer 1.
 */
#include <gtest/gtest.h>

#include <mntent.h>
#include <stdio.h>

#include <string>

#include "vlibc.h"
#include "vlibc_service.h"

namespace {

/* The first entry of /proc/mounts: a mount that exists now. */
bool FirstMount(std::string *device, std::string *dir) {
    FILE *f = setmntent("/proc/mounts", "r");
    if (f == nullptr) return false;
    struct mntent *e = getmntent(f);
    bool found = e != nullptr;
    if (found) {
        *device = e->mnt_fsname;
        *dir = e->mnt_dir;
    }
    // The strings belong to the mount reader and getmntent reuses its storage, so they are copied
    // before the file is closed.
    endmntent(f);
    return found;
}

TEST(FsIsMounted, MatchesSourceAndMountPointTogether) {
    std::string device, dir;
    ASSERT_TRUE(FirstMount(&device, &dir));
    struct Case {
        const char *what;
        std::string device;
        std::string dir;
        int expected;
    } cases[] = {
        {"the entry itself", device, dir, 1},
        {"another source at the point", device + "-not", dir, 0},
        {"the source at another point", device, dir + "/not-a-mount-point", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VLIBCFsIsMounted(c.device.c_str(), c.dir.c_str()), c.expected);
    }
    // A null argument gives 0, the same as not mounted; the error code alone tells them apart.
    EXPECT_EQ(VLIBCFsIsMounted(nullptr, dir.c_str()), 0);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

}  // namespace
