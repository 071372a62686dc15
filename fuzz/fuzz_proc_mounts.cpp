/*
 * /proc/mounts lines through the mount path enumeration, with and without a
 * prefix and read-write/read-only filter.
 *
 * Input: prefix \x01 filter byte \x01 mounts file.
 */
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "volume_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 3);
    const std::string path = fuzz::ScratchDir() + "/mounts";
    fuzz::WriteFile(path, parts[2]);
    std::string prefix = fuzz::CString(parts[0]);
    unsigned flags = parts[1].empty() ? 0 : static_cast<unsigned char>(parts[1][0]) & 0x3;

    PVLIBC_SZLIST all = VLIBCSzListAlloc(0);
    PVLIBC_SZLIST some = VLIBCSzListAlloc(0);
    FUZZ_CHECK(all != nullptr && some != nullptr);
    int nAll = vlibc::FsPathEnumIn(path.c_str(), &all, nullptr);
    FS_PATH_FILTER filter = {};
    filter.szPrefix = prefix.c_str();
    filter.flags = flags;
    int nSome = vlibc::FsPathEnumIn(path.c_str(), &some, &filter);
    FUZZ_CHECK(nAll >= 0 && nSome >= 0 && nSome <= nAll);
    /* The filtered list is a subsequence of the full one, each entry with
     * the prefix. */
    int j = 0;
    for (int i = 0; i < nSome; ++i) {
        const char *e = VLIBCSzListGet(some, i);
        FUZZ_CHECK(strncmp(e, prefix.c_str(), prefix.size()) == 0);
        while (j < nAll && strcmp(VLIBCSzListGet(all, j), e) != 0) ++j;
        FUZZ_CHECK(j < nAll);
        ++j;
    }
    VLIBCSzListFree(all);
    VLIBCSzListFree(some);
    return 0;
}
