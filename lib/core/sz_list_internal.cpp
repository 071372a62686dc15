#include "sz_list_internal.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vlibc.h"
#include "vlibc_log.h"

namespace vlibc::internal {

void SzListInit(PVLIBC_SZLIST list, int capacity, int order) {
    char *base = reinterpret_cast<char *>(list);
    list->capacity = capacity;
    list->count = 0;
    list->free = capacity - kSzListHeaderSize;
    list->order = order;
    list->emptyString = base + capacity - 1;
    *list->emptyString = '\0';
    list->stringTop = base + capacity;
}

int SzListSearch(const VLIBC_SZLIST *list, const char *text, bool *found) {
    int low = 0;
    int high = list->count - 1;
    *found = false;
    while (low <= high) {
        int middle = (low + high) / 2;
        int cmp;
        if (list->order == VLIBC_SZLIST_ORDER_COLLATE) {
            int error = 0;
            cmp = VLIBCStrCaseCollate(text, list->entries[middle], &error);
            if (error != 0) break;
        } else {
            cmp = strcmp(text, list->entries[middle]);
        }
        if (cmp == 0) {
            *found = true;
            return middle;
        }
        if (cmp < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

PVLIBC_SZLIST SzListGrow(PVLIBC_SZLIST list) {
    if (list->capacity > INT_MAX / 2) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int capacity = list->capacity * 2;
    auto grown = static_cast<PVLIBC_SZLIST>(malloc(static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzListInit(grown, capacity, list->order);
    grown->count = list->count;
    for (int i = 0; i < list->count; ++i) {
        const char *entry = list->entries[i];
        grown->free -= kSzListEntrySize;
        if (entry == list->emptyString) {
            grown->entries[i] = grown->emptyString;
            continue;
        }
        size_t size = strlen(entry) + 1;
        grown->stringTop -= size;
        memcpy(grown->stringTop, entry, size);
        grown->free -= static_cast<int>(size);
        grown->entries[i] = grown->stringTop;
    }
    free(list);
    return grown;
}

int SzListInsertN(PVLIBC_SZLIST *plist, int index, const char *text, size_t len) {
    PVLIBC_SZLIST list = *plist;
    if (list->order == VLIBC_SZLIST_ORDER_BYTES || list->order == VLIBC_SZLIST_ORDER_COLLATE) {
        /* The search compares C strings: it must see these len bytes only,
         * not the rest of a longer text (a field of a split). */
        char *key = static_cast<char *>(malloc(len + 1));
        if (key == nullptr) {
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        memcpy(key, text, len);
        key[len] = '\0';
        bool found;
        index = SzListSearch(list, key, &found);
        free(key);
    }

    int64_t needed = static_cast<int64_t>(len) + 1;
    if (index < list->count) {
        needed += kSzListEntrySize;
    } else {
        needed += static_cast<int64_t>(kSzListEntrySize) *
                  (static_cast<int64_t>(index) - list->count + 1);
    }
    if (needed > INT_MAX / 2) {
        VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }

    /* Growing frees the block; a text taken from this list is copied first. */
    char *copy = nullptr;
    const char *base = reinterpret_cast<const char *>(list);
    if (list->free < needed && text >= base && text < base + list->capacity) {
        copy = static_cast<char *>(malloc(len + 1));
        if (copy == nullptr) {
            VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        memcpy(copy, text, len);
        text = copy;
    }
    while (list->free < needed) {
        PVLIBC_SZLIST grown = SzListGrow(list);
        if (grown == nullptr) {
            free(copy);
            return -1;
        }
        list = grown;
        *plist = list;
    }

    list->stringTop -= len + 1;
    memcpy(list->stringTop, text, len);
    list->stringTop[len] = '\0';
    free(copy);

    if (index < list->count) {
        memmove(&list->entries[index + 1], &list->entries[index],
                static_cast<size_t>(list->count - index) * sizeof(char *));
        list->count += 1;
    } else {
        for (int i = list->count; i < index; ++i) list->entries[i] = list->emptyString;
        list->count = index + 1;
    }
    list->entries[index] = list->stringTop;
    list->free -= static_cast<int>(needed);
    return index;
}

}  // namespace vlibc::internal
