// The drive database reading against the json-c tree it replaced: the same
// answer for documents in every form that reading accepted or refused.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "disk/drive_db_internal.h"
#include "drive_db_jsonc.h"
#include "vorlhw.h"

namespace {

using fuzz::JsoncDriveDb;
using vorlhw::DriveDb;

/* The reading's answer in the terms of the json-c one. */
int Ours(const std::string &text, const char *model, const char *firmware, const char *tag) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy == nullptr) return -9;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    DriveDb *db = nullptr;
    switch (DriveDb::Open(copy, text.size(), &db)) {
        case DriveDb::Status::kOk: {
            int status = vorlhw::DiskCompatibilityLookup(*db, model, firmware, tag);
            delete db;
            return status;
        }
        case DriveDb::Status::kNoInfo:
            return JsoncDriveDb::kNoInfo;
        case DriveDb::Status::kUnreadable:
            return JsoncDriveDb::kLoadFailed;
        default:
            return -9;
    }
}

constexpr int kLoad = JsoncDriveDb::kLoadFailed;
constexpr int kNoInfo = JsoncDriveDb::kNoInfo;

const std::string kSupport =
    R"({"nxm_ver":[],"compatibility_interval":[{"compatibility":"support"}]})";

std::string Info(const std::string &models) {
    return R"({"disk_compatbility_info":{)" + models + "}}";
}

std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Case {
    const char *name;
    std::string text;
    int want;
    const char *model = "M";
    const char *firmware = "F";
    const char *tag = "150.0";
};

TEST(DriveDb, AnswersAsTheJsoncTree) {
    const std::string m = R"("M":{"F":)" + kSupport + "}";
    const Case cases[] = {
        {"plain", Info(m), 1},
        {"comments everywhere",
         "/* a */ // b\n{/**/\"disk_compatbility_info\"//c\n:{" + m + "}/**/}", 1},
        {"\"***/\" does not close a comment", Info(m) + "/***/", kLoad},
        {"a star before the slash is consumed: the comment goes on",
         "{/* **/ */" + Info(m).substr(1), 1},
        {"comment never closed", "{/* " + Info(m).substr(1), kLoad},
        {"line comment at the very end", Info(m) + "//", kLoad},
        {"line comment ended by LF", Info(m) + "//\n", 1},
        {"slash at the end", Info(m) + " /", kLoad},
        {"slash and another byte after the root", Info(m) + "/x", kLoad},
        {"anything else after the root", Info(m) + " garbage {", 1},
        {"NUL after the root, even inside a comment", Info(m) + std::string("/* \0 junk", 9), 1},
        {"a NUL in a comment after a value ends the document at that value",
         R"({"x":)" + Info(m) + std::string("// \0", 4) + R"(,"disk_compatbility_info":{}})", 1},
        {"so the info object alone is the document",
         R"({"disk_compatbility_info":{)" + m + "}" + std::string("/*\0", 3), kNoInfo},
        {"... also inside a root that is no object",
         std::string("[").append(Info(m)).append("/*\0", 3), 1},
        {"a NUL in a comment after a key refuses the text",
         R"({"disk_compatbility_info")" + std::string("/*\0", 3) + ":{" + m + "}}", kLoad},
        {"NUL before the root ends",
         R"({"disk_compatbility_info":{"M":{"F":)" + kSupport + std::string(1, '\0') + "}}}",
         kLoad},
        {"single quotes",
         R"({'disk_compatbility_info':{'M':{'F':{'nxm_ver':[],'compatibility_interval':[{'compatibility':'support'}]}}}})",
         1},
        {"\\' is no escape", R"({"disk_compatbility_info":{"M\'":1}})", kLoad},
        {"literals in any case, NaN, Infinity",
         Info(m + R"(,"x":[NULL,True,FALSE,nan,INFINITY,-infinity])"), 1},
        {"a literal cut short", Info(m + R"(,"x":[nul])"), kLoad},
        {"lenient numbers", Info(m + R"(,"x":[1.,-.5,1e+,0012,1.-,-0,1E5,-1e-])"), 1},
        {"a lone minus", Info(m + R"(,"x":[-])"), kLoad},
        {"a number glued to a letter", Info(m + R"(,"x":[1x])"), kLoad},
        {"a number glued to a quote", Info(m + R"(,"x":1"y":2)"), kLoad},
        {"trailing commas",
         R"({"disk_compatbility_info":{"M":{"F":{"nxm_ver":[],"compatibility_interval":[{"compatibility":"support",},],},},},})",
         1},
        {"two commas", Info(m + R"(,"x":[1,,2])"), kLoad},
        {"a key ends at its NUL",
         R"({"disk_compatbility_info\u0000x":{"M":{"F":)" + kSupport + "}}}", 1},
        {"a value ends at its NUL",
         Info(
             R"("M":{"F":{"nxm_ver":[],"compatibility_interval":[{"compatibility":"support\u0000x"}]}})"),
         1},
        {"a lone surrogate is replaced",
         Info(
             R"("M":{"F":{"nxm_ver":[],"compatibility_interval":[{"compatibility":"\ud800support"}]}})"),
         2},
        {"a bad escape", Info(m + R"(,"x":"\q")"), kLoad},
        {"a short \\u", Info(m + R"(,"x":"\u12")"), kLoad},
        {"a repeated model keeps its last value", Info(R"("M":{"F":1},)" + m), 1},
        {"the last info object counts",
         R"({"disk_compatbility_info":{)" + m + R"(},"disk_compatbility_info":{}})", 2},
        {"an info that turns into a number",
         R"({"disk_compatbility_info":{)" + m + R"(},"disk_compatbility_info":5})", kNoInfo},
        {"root is an array", std::string("[").append(Info(m)).append("]"), kLoad},
        {"empty text", "", kLoad},
        {"deepest empty array", Info(m + R"(,"x":)" + Nested(14)), 1},
        {"one level too deep", Info(m + R"(,"x":)" + Nested(15)), kLoad},
        {"a value at the deepest level",
         Info(m + R"(,"x":)" + std::string(13, '[') + "1" + std::string(13, ']')), 1},
        {"a value one level too deep",
         Info(m + R"(,"x":)" + std::string(14, '[') + "1" + std::string(14, ']')), kLoad},
        {"a matching pattern with a null entry: no match, and no later pattern asked",
         Info(R"("M*":null,"*":{"F":)" + kSupport + "}"), 2, "MX"},
        {"an exact key with a null entry", Info(R"("M":null)"), 0},
        {"pattern in document order",
         Info(R"("Q*":{"F":1},"M*":{"F":)" + kSupport + R"(},"*":{"F":2})"), 1, "MX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JsoncDriveDb reference(c.text);
        EXPECT_EQ(reference.Lookup(c.model, c.firmware, c.tag), c.want);
        EXPECT_EQ(Ours(c.text, c.model, c.firmware, c.tag), c.want);
    }
}

}  // namespace
