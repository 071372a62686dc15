// A fake file-system root with the files the disk readers look at.
#ifndef DISK_TEST_ROOT_H
#define DISK_TEST_ROOT_H

#include <filesystem>
#include <map>
#include <string>

#include "test_util.h"

namespace disktest {

struct Drive {
    std::string name = "sata1";
    std::string type = "sata";
    std::string model = "HDX4000  ";  // sysfs pads with blanks
    std::string firmware = "FW01";
    std::string serial = "SN0001";
    std::string bundle;     // is_bundle_drive, empty: not written
    std::string bundleSsd;  // is_bundle_ssd
    std::string container;  // empty: not written
    bool hasDevice = true;
};

class Root : public test_util::TempDir {
public:
    const char *c_str() const { return path().c_str(); }

    void Platform(const std::string &lines) const {
        Write("etc.defaults/vorlinfo.conf", "upnpmodelname=\"NS920+\"\n" + lines);
    }

    void AddDrive(const Drive &d) const {
        const std::string cache = "run/vorlstorage/disks/" + d.name + "/";
        Write(cache + "type", d.type + "\n");
        Write(cache + "serial", d.serial + "\n");
        if (!d.bundle.empty()) Write(cache + "is_bundle_drive", d.bundle + "\n");
        if (!d.bundleSsd.empty()) Write(cache + "is_bundle_ssd", d.bundleSsd + "\n");
        if (!d.container.empty()) Write(cache + "container", d.container + "\n");
        if (d.hasDevice) {
            Write("sys/block/" + d.name + "/device/model", d.model + "\n");
            Write("sys/block/" + d.name + "/device/rev", d.firmware + "\n");
        } else {
            std::filesystem::create_directories(*this / ("sys/block/" + d.name));
        }
    }

    void Database(const std::string &base, const std::string &json) const {
        Write("var/lib/disk-compatibility/" + base + "_v7.db", json);
    }
};

}  // namespace disktest

#endif
