/*
 * The drive compatibility database lookup: a database from the input, the
 * drive's model and firmware from the input, looked up for a build tag from
 * the input, in a private file-system root.
 *
 * Input: model \x01 firmware \x01 build tag bytes \x01 database text.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <string>

#include "disk/disk_internal.h"
#include "fuzz_support.h"

namespace {

void MakeDirs(const std::string &root, const char *rel) {
    std::string path = root;
    std::string rest = rel;
    size_t p = 0;
    while ((p = rest.find('/', p + 1)) != std::string::npos)
        (void)mkdir((path + rest.substr(0, p)).c_str(), 0700);
    (void)mkdir((path + rest).c_str(), 0700);
}

const std::string &Root() {
    static const std::string root = [] {
        std::string r = fuzz::ScratchDir() + "/root";
        (void)mkdir(r.c_str(), 0700);
        MakeDirs(r, "/etc.defaults");
        MakeDirs(r, "/run/vorlstorage/disks/sata1");
        MakeDirs(r, "/sys/block/sata1/device");
        MakeDirs(r, "/var/lib/disk-compatibility");
        fuzz::WriteFile(r + "/etc.defaults/vorlinfo.conf",
                        "upnpmodelname=\"NS920+\"\nsupport_disk_compatibility=\"yes\"\n");
        fuzz::WriteFile(r + "/run/vorlstorage/disks/sata1/type", "sata\n");
        fuzz::WriteFile(r + "/run/vorlstorage/disks/sata1/serial", "SN0001\n");
        return r;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = fuzz::Split(data, size, 4);
    const std::string &root = Root();
    fuzz::WriteFile(root + "/sys/block/sata1/device/model", parts[0]);
    fuzz::WriteFile(root + "/sys/block/sata1/device/rev", parts[1]);
    fuzz::WriteFile(root + "/var/lib/disk-compatibility/ns920+_host_v7.db", parts[3]);
    FuzzedDataProvider tag(reinterpret_cast<const uint8_t *>(parts[2].data()), parts[2].size());
    int build = tag.ConsumeIntegral<int>();
    int second = tag.ConsumeIntegral<int>();
    int force = tag.ConsumeBool() ? 1 : 0;

    int got = vorlhw::DiskCompatibilityGetIn(root.c_str(), "sata1", build, second, force);
    FUZZ_CHECK(got >= DISK_COMPAT_UNKNOWN && got <= DISK_COMPAT_NOT_SUPPORT_BUNDLE);
    FUZZ_CHECK(got != DISK_COMPAT_NOT_CHECKED);        /* the platform supports the check */
    FUZZ_CHECK(got != DISK_COMPAT_NOT_SUPPORT_BUNDLE); /* not a branded drive */
    return 0;
}
