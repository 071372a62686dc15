// Service configuration layers: merge order, malformed layers, run states,
// string values and the enabled test.
#include <json-c/json.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_volume_test_util.h"
#include "servicecfg_internal.h"
#include "vlibc.h"

namespace {

// A temp tree with one directory name per layer. dirs points into the three strings, so they have
// to be declared before it, and an instance must not be copied.
struct ServiceFixture {
    svtest::TempDir dir;
    std::string base = dir / "base";
    std::string over = dir / "override";
    std::string run = dir / "run";
    vlibc::ServiceCfgDirs dirs{{base.c_str(), over.c_str(), run.c_str()}};

    // Layer 0 is base, 1 is override and 2 is run; the index is not checked. An empty text writes
    // no file, which is how a table row says that a layer is absent.
    void Layer(int layer, const std::string &service, const std::string &json) {
        static const char *const kNames[] = {"base", "override", "run"};
        if (!json.empty()) dir.Write(std::string(kNames[layer]) + "/" + service + ".cfg", json);
    }
};

// States are 1 for "yes", 2 for "no", 3 for pause and -1 for an error. A service counts as enabled
// in states 1 and 3, and as not enabled in state 2 and on errors.
struct RunCase {
    const char *name;
    const char *base;
    const char *over;
    const char *run;
    int wantState;     // ServiceCfgRunkeyGetIn
    uint32_t wantErr;  // when wantState is -1
    int wantEnabled;   // ServiceIsEnabledIn
};

// Later layers win key by key: base "yes", override "no" and run "yes" give state 1. pause counts
// only beside "yes", so "no" with pause "yes" is still 2. A malformed optional layer is passed
// over, but a value of the wrong type in a well-formed one fails the read, as pause true does.
TEST(ServiceCfgRunkey, StatesFromMergedLayers) {
    const RunCase cases[] = {
        {"yes", R"({"auto_start":"yes"})", "", "", 1, 0, 1},
        {"yes and pause yes in run time", R"({"auto_start":"yes"})", "", R"({"pause":"yes"})", 3, 0,
         1},
        {"yes and pause no", R"({"auto_start":"yes","pause":"no"})", "", "", 1, 0, 1},
        {"no", R"({"auto_start":"no","pause":"yes"})", "", "", 2, 0, 0},
        {"pause", R"({"auto_start":"pause"})", "", "", 3, 0, 1},
        {"override replaces base", R"({"auto_start":"yes"})", R"({"auto_start":"no"})", "", 2, 0,
         0},
        {"run time replaces override", R"({"auto_start":"yes"})", R"({"auto_start":"no"})",
         R"({"auto_start":"yes"})", 1, 0, 1},
        {"unknown auto_start", R"({"auto_start":"maybe"})", "", "", -1, ERR_JSON_TYPE, 0},
        {"auto_start not a string", R"({"auto_start":1})", "", "", -1, ERR_JSON_TYPE, 0},
        {"pause not a string", R"({"auto_start":"yes"})", R"({"pause":true})", "", -1,
         ERR_JSON_TYPE, 0},
        {"missing auto_start", R"({"other":"x"})", "", "", -1, ERR_KEY_NOT_FOUND, 0},
        {"no base file", "", R"({"auto_start":"yes"})", "", -1, ERR_NOT_FOUND, 0},
        {"base is an array", R"(["auto_start","yes"])", "", "", -1, ERR_JSON_TYPE, 0},
        {"base is not JSON", "auto_start=yes", "", "", -1, ERR_READ_FAILED, 0},
        {"base fails validation", R"({"auto_start":"yes","":"x"})", "", "", -1, ERR_JSON_TYPE, 0},
        {"run time array ignored", R"({"auto_start":"yes"})", "", R"([1,2])", 1, 0, 1},
        {"override garbage ignored", R"({"auto_start":"no"})", "{{{", "", 2, 0, 0},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        f.Layer(0, "svc", c.base);
        f.Layer(1, "svc", c.over);
        f.Layer(2, "svc", c.run);
        // Clears the error left by earlier calls, so that the code checked below comes from this
        // row.
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(vlibc::ServiceCfgRunkeyGetIn(f.dirs, "svc"), c.wantState);
        if (c.wantState < 0) {
            EXPECT_EQ(VLIBCErrGet(), c.wantErr);
        }
        EXPECT_EQ(vlibc::ServiceIsEnabledIn(f.dirs, "svc"), c.wantEnabled);
    }
}

// Reading has a side effect: an override or run file that does not hold an object is deleted. Both
// files here are valid JSON, a string and an array, and the "a" inside the array must not reach
// the merged result.
TEST(ServiceCfgRootObject, MalformedOptionalLayersAreRemoved) {
    ServiceFixture f;
    f.Layer(0, "svc", R"({"auto_start":"yes","a":"base"})");
    f.Layer(1, "svc", R"("just a string")");
    f.Layer(2, "svc", R"([{"a":"x"}])");
    json_object *root = vlibc::ServiceCfgRootObjectGetIn(f.dirs, "svc");
    ASSERT_NE(root, nullptr);
    json_object *a = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(root, "a", &a));
    EXPECT_STREQ(json_object_get_string(a), "base");
    json_object_put(root);
    EXPECT_FALSE(f.dir.Exists("override/svc.cfg"));
    EXPECT_FALSE(f.dir.Exists("run/svc.cfg"));
    EXPECT_TRUE(f.dir.Exists("base/svc.cfg"));
}

// A malformed base file fails the read but stays on disk, unlike the optional layers, which are
// deleted.
TEST(ServiceCfgRootObject, BadBaseIsKeptAndFailsClosed) {
    ServiceFixture f;
    f.Layer(0, "svc", "[]");
    EXPECT_EQ(vlibc::ServiceCfgRootObjectGetIn(f.dirs, "svc"), nullptr);
    EXPECT_TRUE(f.dir.Exists("base/svc.cfg"));
    EXPECT_EQ(vlibc::ServiceCfgRootObjectGetIn(f.dirs, "absent"), nullptr);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_NOT_FOUND));
}

// Results are 1 for a copied string, 0 for a missing key, 255 for a value that is not a string and
// -1 for bad arguments. A cut text still gives 1: six bytes hold "abcde" of "abcdefgh" plus the
// terminator, and one byte holds the terminator alone.
TEST(ServiceCfgStringValue, CopiesCutsAndReportsTypes) {
    ServiceFixture f;
    f.Layer(0, "svc", R"({"auto_start":"yes","long":"abcdefgh","num":5})");
    char buf[6] = "zzzzz";
    struct Case {
        const char *key;
        size_t size;
        int want;
        const char *wantText;
    } cases[] = {
        {"auto_start", sizeof(buf), 1, "yes"},
        {"long", sizeof(buf), 1, "abcde"},
        {"long", 1, 1, ""},
        {"missing", sizeof(buf), 0, nullptr},
        {"num", sizeof(buf), 255, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Refills all six bytes, terminator included, so that text from the row before cannot
        // satisfy this one.
        memcpy(buf, "zzzzz", sizeof(buf));
        EXPECT_EQ(vlibc::ServiceCfgStringValueGetIn(f.dirs, "svc", c.key, buf, c.size), c.want);
        if (c.wantText != nullptr) {
            EXPECT_STREQ(buf, c.wantText);
        }
        if (c.want == 255) {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_JSON_TYPE));
        }
    }
    EXPECT_EQ(vlibc::ServiceCfgStringValueGetIn(f.dirs, "svc", nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    // Size 0 leaves no room even for a terminator, so it is refused.
    EXPECT_EQ(vlibc::ServiceCfgStringValueGetIn(f.dirs, "svc", "long", buf, 0), -1);
}

// VORLServiceIsEnabled answers 0 for null just as for a disabled service; the error code tells the
// two apart.
TEST(ServiceCfgPublic, NullNameAndMissingServiceAreNotEnabled) {
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VORLServiceIsEnabled(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_EQ(VORLServiceCfgServiceRunkeyGet(nullptr), -1);
    EXPECT_EQ(VORLServiceCfgRootObjectGet(nullptr), nullptr);
}

}  // namespace
