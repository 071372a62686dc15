/*
 * Checks a string list kept in one memory block: entry pointers at the front, strings behind them,
 * and one shared empty string in the last byte. Inserting may move the block, so those calls take
 * the address of the list pointer; finding and removing take the pointer itself. Many tests do the
 * byte accounting by hand, with 8 bytes for an entry and the text plus its terminator for a
 * string. The order field, set before the first insert, decides whether the index counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlibc.h"

namespace {

// Frees the list even when an assertion leaves the test early. Calls that may grow the list get
// the address of the member, so the destructor frees the current block. It must not be copied, as
// both copies would free the same block.
struct ListOwner {
    PVLIBC_SZLIST list;
    explicit ListOwner(int size = 0) : list(VLIBCSzListAlloc(size)) {}
    ~ListOwner() { VLIBCSzListFree(list); }
};

// Copies the texts out, so the result stays valid after the list changes or grows.
std::vector<std::string> Entries(const VLIBC_SZLIST *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) out.emplace_back(VLIBCSzListGet(list, i));
    return out;
}

/* Every entry inside the block, every string below the block's end. */
void ExpectInBlock(const VLIBC_SZLIST *list) {
    const char *base = reinterpret_cast<const char *>(list);
    for (int i = 0; i < list->count; ++i) {
        const char *s = list->entries[i];
        // The address just past the last pointer; a string starting below it would be overwritten
        // by, or overlap, the entries.
        ASSERT_GE(s, reinterpret_cast<const char *>(&list->entries[list->count]));
        ASSERT_LT(s + strlen(s), base + list->capacity);
    }
    EXPECT_EQ(*list->emptyString, '\0');
    EXPECT_EQ(list->emptyString, base + list->capacity - 1);
}

// Requests below 512, negative ones included, are raised to 512. A new list has 32 bytes less than
// its capacity free, so 480 of 512.
TEST(SzListAlloc, CapacityIsAtLeast512) {
    struct Case {
        int size, capacity;
    } cases[] = {{0, 512}, {-5, 512}, {511, 512}, {512, 512}, {1000, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        ListOwner l(c.size);
        ASSERT_NE(l.list, nullptr);
        EXPECT_EQ(l.list->capacity, c.capacity);
        EXPECT_EQ(l.list->free, c.capacity - 32);
        EXPECT_EQ(l.list->count, 0);
        EXPECT_EQ(l.list->order, VLIBC_SZLIST_ORDER_NONE);
    }
    VLIBCSzListFree(nullptr);
}

TEST(SzListInsert, BeyondCountFillsGapWithEmptyString) {
    ListOwner l;
    ASSERT_EQ(VLIBCSzListInsert(&l.list, 5, "five"), 5);
    ASSERT_EQ(l.list->count, 6);
    for (int i = 0; i < 5; ++i) {
        // Compares addresses, not text: a gap entry points at the shared empty string and takes no
        // string bytes of its own.
        EXPECT_EQ(l.list->entries[i], l.list->emptyString) << i;
        EXPECT_STREQ(VLIBCSzListGet(l.list, i), "");
    }
    EXPECT_STREQ(VLIBCSzListGet(l.list, 5), "five");
    // The word takes 5 bytes with its terminator and the six entries take 48, which leaves 427.
    EXPECT_EQ(l.list->free, 480 - 5 - 6 * 8);
    /* Gap entries are not found as equal to an empty text. */
    EXPECT_EQ(VLIBCSzListFind(l.list, ""), -1);
}

TEST(SzListInsert, PushPushFrontAndMiddleInsertKeepPositions) {
    ListOwner l;
    EXPECT_EQ(VLIBCSzListPush(&l.list, "b"), 0);
    EXPECT_EQ(VLIBCSzListPush(&l.list, "d"), 1);
    EXPECT_EQ(VLIBCSzListPushFront(&l.list, "a"), 0);
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 2, "c"), 2);
    EXPECT_EQ(Entries(l.list), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Four strings of 2 bytes and four entries of 8 use 40 bytes, leaving 440.
    EXPECT_EQ(l.list->free, 480 - 4 * (2 + 8));
}

TEST(SzListInsert, SortedByBytesIgnoresIndexAndPutsEqualBefore) {
    ListOwner l;
    l.list->order = VLIBC_SZLIST_ORDER_BYTES;
    // The list is empty and the index says 7, yet the entry lands at 0 and no gap is made, because
    // a sorted list chooses the place itself.
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 7, "b"), 0);
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 0, "a"), 0);
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 0, "c"), 2);
    EXPECT_EQ(Entries(l.list), (std::vector<std::string>{"a", "b", "c"}));
    // Kept to tell the two equal texts apart by address. This works because these few bytes fit in
    // the first block, so nothing moves.
    const char *oldB = VLIBCSzListGet(l.list, 1);
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 0, "b"), 1);
    EXPECT_EQ(Entries(l.list), (std::vector<std::string>{"a", "b", "b", "c"}));
    EXPECT_NE(VLIBCSzListGet(l.list, 1), oldB);
    EXPECT_EQ(VLIBCSzListGet(l.list, 2), oldB);
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 0, "B"), 0); /* 'B' < 'a' in bytes */
    EXPECT_EQ(VLIBCSzListFind(l.list, "c"), 4);
    EXPECT_EQ(VLIBCSzListFind(l.list, "bb"), -1);
}

TEST(SzListInsert, CollatedOrderIsCaseInsensitive) {
    ListOwner l;
    l.list->order = VLIBC_SZLIST_ORDER_COLLATE;
    for (const char *t : {"delta", "Bravo", "alpha", "Charlie", "ÉCHO"}) {
        ASSERT_GE(VLIBCSzListInsert(&l.list, 0, t), 0) << t;
    }
    EXPECT_EQ(Entries(l.list),
              (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta", "ÉCHO"}));
    /* An equal text (ignoring case) lands before the equal entry. */
    EXPECT_EQ(VLIBCSzListInsert(&l.list, 0, "BRAVO"), 1);
    EXPECT_STREQ(VLIBCSzListGet(l.list, 2), "Bravo");
    /* Byte-wise Find refuses a collated list; FindCase serves it. */
    EXPECT_EQ(VLIBCSzListFind(l.list, "delta"), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_EQ(VLIBCSzListFindCase(l.list, "DELTA"), 4);
    // The entry differs in its first letter by an accent, not just by case, so this is no match.
    EXPECT_EQ(VLIBCSzListFindCase(l.list, "echo"), -1); /* accents count */
    EXPECT_EQ(VLIBCSzListFindCase(l.list, "écho"), 5);
}

TEST(SzListInsert, GrowthKeepsStringsAndRebasesGapEntries) {
    ListOwner l;
    // Makes two gap entries at 0 and 1, whose pointers must follow the shared empty string when
    // the block grows.
    ASSERT_EQ(VLIBCSzListInsert(&l.list, 2, "first"), 2);
    std::vector<std::string> want = {"", "", "first"};
    VLIBCSzListRemove(l.list, 2); /* removed bytes are reclaimed by the grow */
    want.pop_back();
    for (int i = 0; i < 300; ++i) {
        // The padding of 0 to 16 characters varies the string lengths, so the strings do not stay
        // aligned.
        std::string s =
            "entry-" + std::to_string(i) + std::string(static_cast<size_t>(i % 17), 'x');
        ASSERT_GE(VLIBCSzListPush(&l.list, s.c_str()), 0);
        want.push_back(s);
    }
    EXPECT_GT(l.list->capacity, 512);
    // A power of two has a single bit set, so this is zero for 1024 or 8192. Entries, strings and
    // the fixed 32 bytes need 7705 here, so the capacity must be at least 8192.
    EXPECT_EQ(l.list->capacity & (l.list->capacity - 1), 0) << "doubled from 512";
    EXPECT_EQ(Entries(l.list), want);
    EXPECT_EQ(l.list->entries[0], l.list->emptyString);
    EXPECT_EQ(l.list->entries[1], l.list->emptyString);
    ExpectInBlock(l.list);
    /* free accounts exactly for entries and strings (the removed one is gone). */
    int used = 32;
    for (int i = 0; i < l.list->count; ++i) {
        used += 8;
        // Gap entries share one string, so they count for their pointer alone.
        if (l.list->entries[i] != l.list->emptyString)
            used += static_cast<int>(strlen(l.list->entries[i])) + 1;
    }
    EXPECT_EQ(l.list->free, l.list->capacity - used);
}

// Pointers and strings take space from the same gap, so an error of one byte in the check would
// make them overlap when it is full. Twelve times 40 is exactly 480.
TEST(SzListInsert, FillingFreeSpaceExactlyDoesNotOverlap) {
    ListOwner l;
    /* 480 free: strings of 31 bytes + 1 NUL + 8 = 40 each, 12 fill it exactly. */
    std::vector<std::string> want;
    for (int i = 0; i < 12; ++i) {
        std::string s(31, static_cast<char>('a' + i));
        ASSERT_EQ(VLIBCSzListPush(&l.list, s.c_str()), i);
        want.push_back(s);
    }
    EXPECT_EQ(l.list->capacity, 512);
    EXPECT_EQ(l.list->free, 0);
    EXPECT_EQ(Entries(l.list), want);
    ExpectInBlock(l.list);
    // Even an empty text needs 9 bytes, one for its terminator and 8 for the entry, so with
    // nothing free the block doubles.
    ASSERT_EQ(VLIBCSzListPush(&l.list, ""), 12);
    EXPECT_EQ(l.list->capacity, 1024);
    want.push_back("");
    EXPECT_EQ(Entries(l.list), want);
}

// The text passed in lies in the block that the insert is about to replace, so it must be copied
// before the old memory goes.
TEST(SzListInsert, TextFromTheSameListSurvivesGrowth) {
    ListOwner l;
    // One such string takes 309 of the 480 free bytes and leaves 171, so the second cannot fit
    // without growth.
    std::string big(300, 'q');
    ASSERT_EQ(VLIBCSzListPush(&l.list, big.c_str()), 0);
    ASSERT_EQ(VLIBCSzListPush(&l.list, VLIBCSzListGet(l.list, 0)), 1);
    EXPECT_GT(l.list->capacity, 512);
    EXPECT_EQ(Entries(l.list), (std::vector<std::string>{big, big}));
}

TEST(SzListInsert, BadArgumentsAndImpossibleSizes) {
    ListOwner l;
    PVLIBC_SZLIST none = nullptr;
    // The first four rows are refused as arguments. The index 0x7fffffff is a valid int, but that
    // many entries of 8 bytes cannot be held, so it counts as out of memory.
    struct Case {
        PVLIBC_SZLIST *list;
        int index;
        const char *text;
        uint32_t code;
    } cases[] = {
        {nullptr, 0, "x", ERR_BAD_PARAMETERS},         {&none, 0, "x", ERR_BAD_PARAMETERS},
        {&l.list, 0, nullptr, ERR_BAD_PARAMETERS},     {&l.list, -1, "x", ERR_BAD_PARAMETERS},
        {&l.list, 0x7fffffff, "x", ERR_OUT_OF_MEMORY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCSzListInsert(c.list, c.index, c.text), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // A refused insert leaves the list as it was, with no gap entries and no larger block.
    EXPECT_EQ(l.list->count, 0);
    EXPECT_EQ(l.list->capacity, 512);
}

TEST(SzListRemove, ShiftsDownAndReturnsTheString) {
    ListOwner l;
    for (const char *t : {"a", "b", "c", "d"}) ASSERT_GE(VLIBCSzListPush(&l.list, t), 0);
    int freeBefore = l.list->free;
    // The removed text is still readable in the block after the entry is gone.
    EXPECT_STREQ(VLIBCSzListRemove(l.list, 1), "b");
    // Only the 8 bytes of the entry come back at once; the string's 2 bytes stay used until the
    // list grows.
    EXPECT_EQ(l.list->free, freeBefore + 8);
    EXPECT_STREQ(VLIBCSzListRemoveFirst(l.list), "a");
    EXPECT_STREQ(VLIBCSzListRemoveLast(l.list), "d");
    EXPECT_EQ(Entries(l.list), (std::vector<std::string>{"c"}));
    EXPECT_STREQ(VLIBCSzListRemove(l.list, 0), "c");
    // The calls run while the array is built, in the order written, so the error code checked
    // after the loop is the one left by the last of them.
    struct Case {
        const char *what;
        const char *got;
    } cases[] = {
        {"remove on empty", VLIBCSzListRemove(l.list, 0)},
        {"remove first on empty", VLIBCSzListRemoveFirst(l.list)},
        {"remove last on empty", VLIBCSzListRemoveLast(l.list)},
        {"remove null", VLIBCSzListRemove(nullptr, 0)},
        {"get past end", VLIBCSzListGet(l.list, 0)},
        {"get negative", VLIBCSzListGet(l.list, -1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, nullptr);
    }
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
}

TEST(SzListFind, InsertionOrderFindsFirstEqual) {
    ListOwner l;
    for (const char *t : {"x", "y", "x", ""}) ASSERT_GE(VLIBCSzListPush(&l.list, t), 0);
    EXPECT_EQ(VLIBCSzListFind(l.list, "x"), 0);
    EXPECT_EQ(VLIBCSzListFind(l.list, "y"), 1);
    EXPECT_EQ(VLIBCSzListFind(l.list, "X"), -1);
    // A pushed empty text has its own byte and can be found, unlike the gap entries of an insert
    // past the end.
    EXPECT_EQ(VLIBCSzListFind(l.list, ""), 3);
    EXPECT_EQ(VLIBCSzListFindCase(l.list, "Y"), 1);
    EXPECT_EQ(VLIBCSzListFind(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCSzListFind(l.list, nullptr), -1);
    EXPECT_EQ(VLIBCSzListFindCase(nullptr, "x"), -1);
}

}  // namespace
