// Service enumeration, the package test and the stop-reason record: reading,
// storing back, and what a reset of one reason leaves behind.
#include <json-c/json.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_volume_test_util.h"
#include "servicecfg_info_internal.h"
#include "vlibc.h"

namespace {

// One configuration tree per test, under its own temp directory. Member order matters: dirs keeps
// pointers into base, over and run, so those strings must be built before it and must not change
// afterwards, and a copied ServiceDirs would still point into the original. The strings only name
// the layer directories; a test that writes no base file has no base directory.
struct ServiceDirs {
    svtest::TempDir dir;
    std::string base = dir / "base";
    std::string over = dir / "override";
    std::string run = dir / "run";
    vlibc::ServiceCfgDirs dirs{{base.c_str(), over.c_str(), run.c_str()}};

    void Base(const std::string &service, const std::string &json) {
        dir.Write("base/" + service + ".cfg", json);
    }
    void Override(const std::string &service, const std::string &json) {
        dir.Write("override/" + service + ".cfg", json);
    }
    // Returns the raw file text, which shows keys the record does not carry. A missing file and an
    // empty one both give an empty string, so a caller has to check the parsed result for null.
    std::string OverrideText(const std::string &service) {
        std::string p = dir / ("override/" + service + ".cfg");
        FILE *f = fopen(p.c_str(), "r");
        if (f == nullptr) return "";
        std::string s;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
        fclose(f);
        return s;
    }
};

// Copies the entries in list order, so that one comparison covers count, order and text. The list
// is dereferenced unchecked: callers must rule out null first.
std::vector<std::string> Entries(const VLIBC_SZLIST *list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->count; ++i) v.emplace_back(VLIBCSzListGet(list, i));
    return v;
}

// The result counts the whole list, not just what was added: one entry already present plus three
// base definitions gives 4. The new names go behind the old entry and are sorted among themselves,
// so "kept" stays ahead of "Alpha".
TEST(ServiceEnum, ListsBaseDefinitionsSorted) {
    ServiceDirs s;
    s.Base("smbd", R"({"auto_start":"yes"})");
    s.Base("Alpha", R"({"auto_start":"no"})");
    s.Base("pkg-web", R"({"auto_start":"yes","type":"package"})");
    // Three entries that must not be listed: a wrong suffix, a .cfg with no service name before
    // it, and a directory with the right suffix.
    s.dir.Write("base/notes.txt", "not a definition");
    s.dir.Write("base/.cfg", "{}");
    ASSERT_EQ(mkdir((s.dir / "base/dir.cfg").c_str(), 0755), 0);
    s.Override("only-override", R"({"auto_start":"yes"})");

    PVLIBC_SZLIST list = VLIBCSzListAlloc(64);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(VLIBCSzListPush(&list, "kept"), 0);
    EXPECT_EQ(vlibc::ServiceEnumIn(s.dirs, &list), 4);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"kept", "Alpha", "pkg-web", "smbd"}));
    VLIBCSzListFree(list);
}

// Nothing is written to the tree, so the base directory does not exist. That is an error and not
// an empty result; the list stays empty and remains the caller's to free.
TEST(ServiceEnum, MissingBaseDirectoryFails) {
    ServiceDirs s;
    PVLIBC_SZLIST list = VLIBCSzListAlloc(64);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(vlibc::ServiceEnumIn(s.dirs, &list), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

// An empty string in base or over means that the file is not written. The type is read after
// merging, so an override can turn a service into a package, but without a base file the answer is
// 0 whatever the override says.
TEST(ServiceIsPackage, TypeFromMergedView) {
    struct Case {
        const char *name;
        const char *base;
        const char *over;
        int want;
    } cases[] = {
        {"package", R"({"auto_start":"yes","type":"package"})", "", 1},
        {"system service", R"({"auto_start":"yes","type":"system"})", "", 0},
        {"no type", R"({"auto_start":"yes"})", "", 0},
        {"type not a string", R"({"auto_start":"yes","type":1})", "", 0},
        {"override makes it a package", R"({"auto_start":"yes"})", R"({"type":"package"})", 1},
        {"longer text is not package", R"({"auto_start":"yes","type":"packages"})", "", 0},
        {"no base file", "", R"({"type":"package"})", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceDirs s;
        if (c.base[0] != '\0') s.Base("svc", c.base);
        if (c.over[0] != '\0') s.Override("svc", c.over);
        EXPECT_EQ(vlibc::ServiceIsPackageIn(s.dirs, "svc"), c.want);
    }
}

// Rows with wantRet 0 are judged by want, the failing ones by wantErr. Reasons come from the
// override file alone, yet the base file must exist. One bad element fails the whole read: ["a",2]
// gives no partial list with "a" in it.
TEST(ServiceCfgConfigInfo, ReadsStopReasons) {
    struct Case {
        const char *name;
        const char *base;
        const char *over;
        int wantRet;
        uint32_t wantErr;
        std::vector<std::string> want;
    } cases[] = {
        {"no override file", R"({"auto_start":"yes"})", "", 0, 0, {}},
        {"override without reasons", R"({"auto_start":"yes"})", R"({"auto_start":"no"})", 0, 0, {}},
        {"two reasons in order",
         R"({"auto_start":"yes"})",
         R"({"stop_reasons":["nxm-upgrade","user"]})",
         0,
         0,
         {"nxm-upgrade", "user"}},
        {"reasons in the base are not stop reasons",
         R"({"auto_start":"yes","stop_reasons":["x"]})",
         "",
         0,
         0,
         {}},
        {"not an array",
         R"({"auto_start":"yes"})",
         R"({"stop_reasons":"nxm-upgrade"})",
         -1,
         ERR_JSON_TYPE,
         {}},
        {"element not a string",
         R"({"auto_start":"yes"})",
         R"({"stop_reasons":["a",2]})",
         -1,
         ERR_JSON_TYPE,
         {}},
        {"no base file", "", R"({"stop_reasons":["a"]})", -1, ERR_NOT_FOUND, {}},
        {"override not an object is dropped", R"({"auto_start":"yes"})", R"(["a"])", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceDirs s;
        if (c.base[0] != '\0') s.Base("svc", c.base);
        if (c.over[0] != '\0') s.Override("svc", c.over);
        SERVICECFG_CONFIG_INFO info{};
        ASSERT_EQ(vlibc::ServiceCfgConfigInfoGetIn(s.dirs, "svc", &info), c.wantRet);
        // Success gives a list even when there are no reasons; null is left for failure.
        if (c.wantRet == 0) {
            ASSERT_NE(info.pStopReasons, nullptr);
            EXPECT_EQ(Entries(info.pStopReasons), c.want);
        } else {
            EXPECT_EQ(VLIBCErrGet(), c.wantErr);
            EXPECT_EQ(info.pStopReasons, nullptr);
        }
        // Runs after failed reads as well, so freeing a record without a list has to work and
        // leave the pointer null.
        VORLServiceCfgConfigInfoFree(&info);
        EXPECT_EQ(info.pStopReasons, nullptr);
    }
}

// A record that already has a list is refused, even though that list is empty; overwriting the
// pointer would leak it. The list stays with the caller, who frees it here.
TEST(ServiceCfgConfigInfo, RefusesAFilledRecord) {
    ServiceDirs s;
    s.Base("svc", R"({"auto_start":"yes"})");
    SERVICECFG_CONFIG_INFO info{};
    info.pStopReasons = VLIBCSzListAlloc(64);
    EXPECT_EQ(vlibc::ServiceCfgConfigInfoGetIn(s.dirs, "svc", &info), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    VORLServiceCfgConfigInfoFree(&info);
}

// Removing one reason and storing the record back keeps the other reasons and
// every other key of the override file; removing the last drops the key.
TEST(ServiceCfgConfigInfo, StoreKeepsOtherKeys) {
    ServiceDirs s;
    s.Base("svc", R"({"auto_start":"yes"})");
    s.Override("svc", R"({"auto_start":"no","stop_reasons":["user","nxm-upgrade","disk"]})");

    SERVICECFG_CONFIG_INFO info{};
    ASSERT_EQ(vlibc::ServiceCfgConfigInfoGetIn(s.dirs, "svc", &info), 0);
    // In user, nxm-upgrade, disk the index is 1, and removing it leaves user and disk in their old
    // order.
    int idx = VLIBCSzListFind(info.pStopReasons, "nxm-upgrade");
    ASSERT_GE(idx, 0);
    ASSERT_NE(VLIBCSzListRemove(info.pStopReasons, idx), nullptr);
    ASSERT_EQ(vlibc::ServiceCfgConfigInfoSetIn(s.dirs, "svc", &info), 0);
    // The free resets the list pointer to null, which the next read needs, since it refuses a
    // filled record.
    VORLServiceCfgConfigInfoFree(&info);

    ASSERT_EQ(vlibc::ServiceCfgConfigInfoGetIn(s.dirs, "svc", &info), 0);
    EXPECT_EQ(Entries(info.pStopReasons), (std::vector<std::string>{"user", "disk"}));
    json_object *over = json_tokener_parse(s.OverrideText("svc").c_str());
    ASSERT_NE(over, nullptr);
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(over, "auto_start", &v));
    EXPECT_STREQ(json_object_get_string(v), "no");
    json_object_put(over);

    while (info.pStopReasons->count > 0) (void)VLIBCSzListRemoveLast(info.pStopReasons);
    // The list is now empty but not null, and storing it takes the key out of the file rather than
    // writing an empty array.
    ASSERT_EQ(vlibc::ServiceCfgConfigInfoSetIn(s.dirs, "svc", &info), 0);
    VORLServiceCfgConfigInfoFree(&info);
    over = json_tokener_parse(s.OverrideText("svc").c_str());
    ASSERT_NE(over, nullptr);
    EXPECT_FALSE(json_object_object_get_ex(over, "stop_reasons", nullptr));
    EXPECT_TRUE(json_object_object_get_ex(over, "auto_start", nullptr));
    json_object_put(over);

    // No temporary file is left beside the override.
    PVLIBC_SZLIST names = VLIBCSzListAlloc(64);
    ASSERT_EQ(VLIBCDirEnum(s.over.c_str(), &names, 0), 1);
    EXPECT_STREQ(VLIBCSzListGet(names, 0), "svc.cfg");
    VLIBCSzListFree(names);
}

// A store needs a base file but no override file: the first store creates the override, while a
// service without a base definition is refused and leaves no file behind.
TEST(ServiceCfgConfigInfo, StoreCreatesOverrideAndRefusesUnknownService) {
    ServiceDirs s;
    s.Base("svc", R"({"auto_start":"yes"})");
    SERVICECFG_CONFIG_INFO info{};
    info.pStopReasons = VLIBCSzListAlloc(64);
    ASSERT_GE(VLIBCSzListPush(&info.pStopReasons, "nxm-upgrade"), 0);
    ASSERT_EQ(vlibc::ServiceCfgConfigInfoSetIn(s.dirs, "svc", &info), 0);
    EXPECT_TRUE(s.dir.Exists("override/svc.cfg"));

    EXPECT_EQ(vlibc::ServiceCfgConfigInfoSetIn(s.dirs, "ghost", &info), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_NOT_FOUND));
    EXPECT_FALSE(s.dir.Exists("override/ghost.cfg"));
    VORLServiceCfgConfigInfoFree(&info);

    SERVICECFG_CONFIG_INFO back{};
    ASSERT_EQ(vlibc::ServiceCfgConfigInfoGetIn(s.dirs, "svc", &back), 0);
    EXPECT_EQ(Entries(back.pStopReasons), (std::vector<std::string>{"nxm-upgrade"}));
    VORLServiceCfgConfigInfoFree(&back);
}

}  // namespace
