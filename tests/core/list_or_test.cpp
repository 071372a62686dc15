/*
 * Checks union and split on string lists against tables of inputs and wanted contents. Each row
 * builds its lists with Make, runs the operation, then compares the returned count and the full
 * contents read back through Entries. Operations that add entries take the address of the list
 * pointer, so later code must use the pointer as the call leaves it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlibc.h"

namespace {

std::vector<std::string> Entries(const VLIBC_SZLIST *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) out.emplace_back(VLIBCSzListGet(list, i));
    return out;
}

PVLIBC_SZLIST Make(std::initializer_list<const char *> texts, int order = VLIBC_SZLIST_ORDER_NONE) {
    PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
    // The order is set while the list is still empty, so each push is placed under it. The caller
    // frees the result.
    list->order = order;
    for (const char *t : texts) (void)VLIBCSzListPush(&list, t);
    return list;
}

// The second "c" of the source is dropped as well, so an entry added by the same call already
// counts as present. Under COLLATE "B" matches the held "b", which gives 4 entries instead of 5.
TEST(SzListOr, AppendsOnlyMissingEntries) {
    struct Case {
        int order;
        std::vector<std::string> want;
    } cases[] = {
        {VLIBC_SZLIST_ORDER_NONE, {"a", "b", "c", "B", "d"}},
        {VLIBC_SZLIST_ORDER_BYTES, {"B", "a", "b", "c", "d"}},
        {VLIBC_SZLIST_ORDER_COLLATE, {"a", "b", "c", "d"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order);
        /* an earlier, unrelated failure must not fail the union */
        VLIBCErrSet(ERR_NOT_SUPPORTED, "elsewhere.cpp", 1);
        PVLIBC_SZLIST dst = Make({"a", "b"}, c.order);
        PVLIBC_SZLIST src = Make({"b", "c", "B", "c", "d"});
        EXPECT_EQ(VLIBCSzListOr(&dst, src), static_cast<int>(c.want.size()));
        EXPECT_EQ(Entries(dst), c.want);
        // With one list as both target and source nothing is missing, so the count stays the same.
        EXPECT_EQ(VLIBCSzListOr(&dst, dst), static_cast<int>(c.want.size()));
        VLIBCSzListFree(dst);
        VLIBCSzListFree(src);
    }
    EXPECT_EQ(VLIBCSzListOr(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

TEST(SzListSplit, CutsAtAnySeparatorAndDropsEmptyFields) {
    struct Case {
        const char *text;
        const char *separators;
        std::vector<std::string> want;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "c"}},
        {",,lead and trail,,", ",", {"lead and trail"}},
        {"sda sdb\tsdc\n", " \t\n", {"sda", "sdb", "sdc"}},
        {"", ",", {}},
        {"whole", "", {"whole"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The held "x" shows that the result is the total count: "a,b,,c" adds three fields and
        // returns 4.
        PVLIBC_SZLIST list = Make({"x"});
        std::vector<std::string> want = {"x"};
        for (const auto &w : c.want) want.push_back(w);
        EXPECT_EQ(VLIBCSzListSplit(&list, c.text, c.separators), static_cast<int>(want.size()));
        EXPECT_EQ(Entries(list), want);
        VLIBCSzListFree(list);
    }
    PVLIBC_SZLIST list = Make({});
    std::string many;
    // The last ":" is followed by an empty field, which is dropped, so the count is 200 and not
    // 201.
    for (int i = 0; i < 200; ++i) many += "field" + std::to_string(i) + ":";
    EXPECT_EQ(VLIBCSzListSplit(&list, many.c_str(), ":"), 200);
    EXPECT_STREQ(VLIBCSzListGet(list, 199), "field199");
    EXPECT_EQ(VLIBCSzListSplit(&list, nullptr, ":"), -1);
    VLIBCSzListFree(list);
}

}  // namespace
