/*
 * sz_list_internal.h - helpers shared by the string-list functions: the block
 * layout, the ordered search and growing.
 *
 * Layout of a list block of `capacity` bytes:
 *   [0, 32)                 header
 *   [32, 32 + 8 * count)    entry pointers, growing upward
 *   [stringTop, capacity)   strings, packed downward from the end
 * A new list has no strings and stringTop one past its end; the block's last
 * byte (emptyString) is NUL at all times: it is either unused or the
 * terminator of the string stored first.  free counts the bytes between the
 * entry array and stringTop.  (An empty text stored first therefore lands on
 * emptyString itself and is treated like a gap entry from then on.)
 */
#ifndef VLIBC_SZ_LIST_INTERNAL_H
#define VLIBC_SZ_LIST_INTERNAL_H

#include <stddef.h>

#include "vlibc.h"

namespace vlibc::internal {

inline constexpr int kSzListHeaderSize = 32;
inline constexpr int kSzListMinCapacity = 512;
inline constexpr int kSzListEntrySize = static_cast<int>(sizeof(char *));

static_assert(offsetof(VLIBC_SZLIST, entries) == kSzListHeaderSize,
              "string list header must be 32 bytes");

/* Sets up an empty list in a block of capacity bytes. */
void SzListInit(PVLIBC_SZLIST list, int capacity, int order);

/* Binary search of an ordered list (order 1 or 16): the index of an equal
 * entry (*found true), or the position that keeps the order (*found false).
 * A collation failure ends the search at the current low bound. */
int SzListSearch(const VLIBC_SZLIST *list, const char *text, bool *found);

/* Inserts the len bytes at text (no NUL needed) as one string; the rules of
 * VLIBCSzListInsert.  text may point into the list itself. */
int SzListInsertN(PVLIBC_SZLIST *list, int index, const char *text, size_t len);

/* A copy of list in a block of twice its capacity, strings compacted; the
 * old block is freed.  NULL (ERR_OUT_OF_MEMORY, old block kept) on failure. */
PVLIBC_SZLIST SzListGrow(PVLIBC_SZLIST list);

}  // namespace vlibc::internal

#endif
