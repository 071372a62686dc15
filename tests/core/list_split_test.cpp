/*
 * Checks where split puts new fields in a list that already holds an entry, under each sort order.
 * Every row sets the order before pushing the held entry, splits on "~" and compares the whole
 * list.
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

/* A field of a split goes where the field itself sorts, whatever text
 * follows it in the input. */
TEST(SzListSplit, SortedListsPlaceEachFieldByItsOwnText) {
    // In bytes "~" comes after "b", so comparing the unsplit "a~" with "ab" would put the field
    // last, while "a" alone belongs first. The COLLATE row needs "a" before "AB", the reverse of
    // their byte order.
    struct Case {
        int order;
        const char *held;
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {VLIBC_SZLIST_ORDER_NONE, "ab", "a~", {"ab", "a"}},
        {VLIBC_SZLIST_ORDER_BYTES, "ab", "a~", {"a", "ab"}},
        {VLIBC_SZLIST_ORDER_BYTES, "b", "c~a~bb", {"a", "b", "bb", "c"}},
        {VLIBC_SZLIST_ORDER_COLLATE, "AB", "a~", {"a", "AB"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " order " + std::to_string(c.order));
        PVLIBC_SZLIST list = VLIBCSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        list->order = c.order;
        ASSERT_EQ(VLIBCSzListPush(&list, c.held), 0);
        EXPECT_EQ(VLIBCSzListSplit(&list, c.text, "~"), static_cast<int>(c.want.size()));
        EXPECT_EQ(Entries(list), c.want);
        VLIBCSzListFree(list);
    }
}

}  // namespace
