/*
 * String lists: a sequence of insert/push/push-front/remove/get/find/dump/
 * or/split operations decoded from the input, run on a list in insertion
 * order, byte order or collation order, checked after every step against a
 * plain model (std::vector) and against the block invariants.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vlibc.h"

namespace {

// Applies input-chosen operations, at most 64, to one list and to a std::vector model, and aborts
// as soon as they disagree. Each branch of the switch makes the same change on both sides;
// CheckModel then compares them, after CheckBlock has confirmed the memory layout. In insertion
// order the model has the same positions as the list. In the two sorted orders it is only a bag of
// texts, so a position in the model says nothing about the list. Operations that add text take the
// address of the list pointer, so the code reads that pointer afresh after each one.
constexpr int kHeaderSize = 32;

/* The block layout: entries below the strings, every entry in the block. */
void CheckBlock(const VLIBC_SZLIST *list) {
    const char *base = reinterpret_cast<const char *>(list);
    const char *end = base + list->capacity;
    FUZZ_CHECK(list->capacity >= 512 && list->count >= 0);
    // The last byte of the block is a NUL that serves as the shared empty string, so an entry may
    // point at end - 1 and still pass the range check below.
    FUZZ_CHECK(list->emptyString == end - 1 && *list->emptyString == '\0');
    const char *entriesEnd = reinterpret_cast<const char *>(&list->entries[list->count]);
    FUZZ_CHECK(entriesEnd <= list->stringTop && list->stringTop <= end);
    // Entries grow upwards and texts downwards, and free must be exactly the gap between them.
    // With capacity 512, three entries and stringTop at offset 500, the entries end at 56 and free
    // is 444.
    FUZZ_CHECK(list->free == list->stringTop - entriesEnd);
    // Ties the layout to a 32-byte header and 8-byte pointers: three entries end at 32 + 24 = 56.
    // A changed header or a 32-bit build fails here.
    FUZZ_CHECK(entriesEnd - base == kHeaderSize + 8 * list->count);
    for (int i = 0; i < list->count; ++i) {
        const char *e = list->entries[i];
        FUZZ_CHECK(e >= list->stringTop && e < end);
        // The terminator has to lie inside the block, or the string comparisons in CheckModel
        // would read past its end.
        FUZZ_CHECK(memchr(e, '\0', static_cast<size_t>(end - e)) != nullptr);
    }
}

void CheckModel(const VLIBC_SZLIST *list, const std::vector<std::string> &model, int order) {
    // Comes first because everything below follows the entry pointers.
    CheckBlock(list);
    FUZZ_CHECK(list->count == static_cast<int>(model.size()));
    if (order == VLIBC_SZLIST_ORDER_NONE) {
        for (int i = 0; i < list->count; ++i) {
            FUZZ_CHECK(model[static_cast<size_t>(i)] == VLIBCSzListGet(list, i));
        }
        return;
    }
    /* Sorted lists: the same texts, in order for byte order. */
    std::vector<std::string> have;
    for (int i = 0; i < list->count; ++i) have.emplace_back(VLIBCSzListGet(list, i));
    // std::string compares characters as unsigned bytes, which suits byte order. For collation
    // order only the contents are checked, not the sequence.
    if (order == VLIBC_SZLIST_ORDER_BYTES) FUZZ_CHECK(std::is_sorted(have.begin(), have.end()));
    // Sorting copies of both sides compares them as multisets, so duplicates count: {"a", "a",
    // "b"} differs from {"a", "b", "b"}.
    std::vector<std::string> a = have, b = model;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    FUZZ_CHECK(a == b);
}

std::string Text(FuzzedDataProvider &fdp) {
    return fuzz::CString(fdp.ConsumeRandomLengthString(48));
}

void Insert(PVLIBC_SZLIST *list, std::vector<std::string> &model, int order, int index,
            const std::string &text) {
    int at = VLIBCSzListInsert(list, index, text.c_str());
    FUZZ_CHECK(at >= 0);
    // A sorted list picks the place itself, so index is not compared and the text is merely added
    // to the bag.
    if (order != VLIBC_SZLIST_ORDER_NONE) {
        model.push_back(text);
        return;
    }
    FUZZ_CHECK(at == index);
    if (static_cast<size_t>(index) <= model.size()) {
        model.insert(model.begin() + index, text);
    } else {
        // An insert past the end fills the gap with empty texts. With two entries and index 5,
        // positions 2 to 4 become "" and the text lands at 5, making six entries.
        model.resize(static_cast<size_t>(index), "");
        model.push_back(text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    static constexpr int kOrders[] = {VLIBC_SZLIST_ORDER_NONE, VLIBC_SZLIST_ORDER_BYTES,
                                      VLIBC_SZLIST_ORDER_COLLATE};
    const int order = fdp.PickValueInArray(kOrders);
    PVLIBC_SZLIST list = VLIBCSzListAlloc(fdp.ConsumeIntegralInRange<int>(0, 2048));
    FUZZ_CHECK(list != nullptr);
    // Set while the list is still empty, so no entry has been placed under another order.
    list->order = order;
    std::vector<std::string> model;

    for (int step = 0; step < 64 && fdp.remaining_bytes() > 0; ++step) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 10)) {
            case 0: {
                // Drawn in its own statement: C++ leaves the evaluation order of call arguments
                // open, and two draws inside one call could read the input differently between
                // compilers.
                int index = fdp.ConsumeIntegralInRange<int>(0, 40);
                Insert(&list, model, order, index, Text(fdp));
                break;
            }
            case 1:
                Insert(&list, model, order, list->count, Text(fdp));
                break;
            case 2: {
                std::string t = Text(fdp);
                int at = VLIBCSzListPushFront(&list, t.c_str());
                FUZZ_CHECK(at >= 0);
                if (order == VLIBC_SZLIST_ORDER_NONE) {
                    FUZZ_CHECK(at == 0);
                    model.insert(model.begin(), t);
                } else {
                    model.push_back(t);
                }
                break;
            }
            case 3: {
                int index = fdp.ConsumeIntegralInRange<int>(-1, 40);
                const char *removed = VLIBCSzListRemove(list, index);
                // An index out of range must give null and change nothing. The model is left
                // alone, so CheckModel after the switch would notice a lost entry.
                if (index < 0 || index >= static_cast<int>(model.size())) {
                    FUZZ_CHECK(removed == nullptr);
                    break;
                }
                FUZZ_CHECK(removed != nullptr);
                if (order == VLIBC_SZLIST_ORDER_NONE) {
                    FUZZ_CHECK(model[static_cast<size_t>(index)] == removed);
                    model.erase(model.begin() + index);
                } else {
                    // In a sorted list the index does not carry over to the model, so the entry is
                    // looked up by its text. Equal texts are interchangeable, so erasing the first
                    // one found is enough.
                    auto it = std::find(model.begin(), model.end(), std::string(removed));
                    FUZZ_CHECK(it != model.end());
                    model.erase(it);
                }
                break;
            }
            case 4: {
                bool first = fdp.ConsumeBool();
                const char *removed =
                    first ? VLIBCSzListRemoveFirst(list) : VLIBCSzListRemoveLast(list);
                if (model.empty()) {
                    FUZZ_CHECK(removed == nullptr);
                    break;
                }
                FUZZ_CHECK(removed != nullptr);
                auto it = std::find(model.begin(), model.end(), std::string(removed));
                if (order == VLIBC_SZLIST_ORDER_NONE) {
                    // The search result is replaced by the real end, because duplicates would
                    // mislead it: removing the last of "a", "b", "a" must erase position 2, while
                    // std::find stops at 0.
                    it = first ? model.begin() : model.end() - 1;
                    FUZZ_CHECK(*it == removed);
                }
                FUZZ_CHECK(it != model.end());
                model.erase(it);
                break;
            }
            case 5: {
                std::string t = Text(fdp);
                int at = VLIBCSzListFind(list, t.c_str());
                if (order == VLIBC_SZLIST_ORDER_COLLATE) {
                    // Find is expected to refuse a collated list outright, whatever the text.
                    FUZZ_CHECK(at == -1 && VLIBCErrGet() == ERR_BAD_PARAMETERS);
                } else if (at >= 0) {
                    // With duplicates in a sorted list, any index that holds an equal text is
                    // accepted.
                    FUZZ_CHECK(at < list->count && t == VLIBCSzListGet(list, at));
                } else if (!t.empty()) {
                    /* Empty texts may sit on the shared empty string. */
                    FUZZ_CHECK(std::find(model.begin(), model.end(), t) == model.end());
                }
                // Insertion order is stricter: the first occurrence must be reported, so "x" in
                // "x", "y", "x" is 0 and not 2.
                if (order == VLIBC_SZLIST_ORDER_NONE && !t.empty()) {
                    auto it = std::find(model.begin(), model.end(), t);
                    FUZZ_CHECK(at ==
                               (it == model.end() ? -1 : static_cast<int>(it - model.begin())));
                }
                break;
            }
            case 6: {
                int index = fdp.ConsumeIntegralInRange<int>(-1, 40);
                const char *got = VLIBCSzListGet(list, index);
                FUZZ_CHECK((got != nullptr) == (index >= 0 && index < list->count));
                break;
            }
            case 7: {
                std::string sep = fuzz::CString(fdp.ConsumeRandomLengthString(3));
                int bufSize = fdp.ConsumeIntegralInRange<int>(1, 600);
                // One byte more than the size passed to the dump. The 0x7f in it must survive,
                // which shows that nothing was written beyond bufSize.
                std::vector<char> buf(static_cast<size_t>(bufSize) + 1, '\x7f');
                int n = VLIBCSzListDump(list, sep.c_str(), buf.data(), bufSize);
                std::string joined;
                bool tooLong = false;
                for (int i = 0; i < list->count; ++i) {
                    if (i > 0) joined += sep;
                    joined += VLIBCSzListGet(list, i);
                    // The NUL needs a byte too: five characters fit a bufSize of 6 but not of 5.
                    // joined only grows, so the flag stays right once set.
                    if (joined.size() >= static_cast<size_t>(bufSize)) tooLong = true;
                }
                if (tooLong) {
                    FUZZ_CHECK(n == -1 && VLIBCErrGet() == ERR_DUMP_TOO_LONG);
                } else {
                    FUZZ_CHECK(n == static_cast<int>(joined.size()));
                    FUZZ_CHECK(joined == buf.data());
                }
                FUZZ_CHECK(buf[static_cast<size_t>(bufSize)] == '\x7f');
                break;
            }
            case 8: {
                PVLIBC_SZLIST other = VLIBCSzListAlloc(0);
                FUZZ_CHECK(other != nullptr);
                int n = fdp.ConsumeIntegralInRange<int>(0, 6);
                for (int i = 0; i < n; ++i)
                    FUZZ_CHECK(VLIBCSzListPush(&other, Text(fdp).c_str()) >= 0);
                int before = list->count;
                int got = VLIBCSzListOr(&list, other);
                FUZZ_CHECK(got >= before);
                if (order != VLIBC_SZLIST_ORDER_COLLATE) {
                    /* Every text of other is held afterwards, each new one once. */
                    for (int i = 0; i < other->count; ++i) {
                        std::string t = VLIBCSzListGet(other, i);
                        // Looking in the growing model adds a text repeated in other only once,
                        // while duplicates the list already had remain: "a", "a" combined with
                        // "b", "b" gives three entries.
                        if (std::find(model.begin(), model.end(), t) == model.end()) {
                            model.push_back(t);
                            if (order == VLIBC_SZLIST_ORDER_BYTES)
                                std::sort(model.begin(), model.end());
                        }
                    }
                    FUZZ_CHECK(got == static_cast<int>(model.size()));
                } else {
                    /* Collation equality is ICU's; take what the list holds. */
                    model.clear();
                    for (int i = 0; i < list->count; ++i)
                        model.emplace_back(VLIBCSzListGet(list, i));
                }
                // Freed before CheckModel runs, and CheckBlock demands entries inside the list's
                // own block, so an entry still pointing into other would be caught.
                VLIBCSzListFree(other);
                break;
            }
            case 9: {
                std::string text = Text(fdp);
                std::string seps = fuzz::CString(fdp.ConsumeRandomLengthString(4));
                int got = VLIBCSzListSplit(&list, text.c_str(), seps.c_str());
                FUZZ_CHECK(got >= 0);
                size_t p = 0;
                // Empty pieces are dropped: "a,,b" split at "," adds "a" and "b". Without
                // separators the whole text is one piece.
                while (p < text.size()) {
                    size_t len = seps.empty() ? text.size() - p : text.find_first_of(seps, p);
                    // find_first_of returns a position in the whole text, so p is subtracted to
                    // get a length. In the case without separators len is a length already.
                    if (!seps.empty()) len = (len == std::string::npos ? text.size() : len) - p;
                    if (len > 0) {
                        model.push_back(text.substr(p, len));
                    }
                    p += len;
                    if (p < text.size()) ++p;
                }
                // The split appends to what the list held before, so its result is the total count
                // and not the number of new pieces.
                FUZZ_CHECK(got == static_cast<int>(model.size()));
                break;
            }
            // A negative index must be refused without touching the list. The model stays as it
            // is, and the check after the switch confirms that; for 0 to 3 the step only consumes
            // input.
            default: {
                int index = fdp.ConsumeIntegralInRange<int>(-3, 3);
                std::string t = Text(fdp);
                if (index < 0) {
                    FUZZ_CHECK(VLIBCSzListInsert(&list, index, t.c_str()) == -1);
                    FUZZ_CHECK(VLIBCErrGet() == ERR_BAD_PARAMETERS);
                }
                break;
            }
        }
        CheckModel(list, model, order);
    }
    VLIBCSzListFree(list);
    return 0;
}
