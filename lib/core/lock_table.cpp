#include <string.h>
#include <unistd.h>

#include "lock_table_internal.h"

namespace vlibc::internal {

namespace {

struct LockTable {
    LockEntry entries[kLockTableSize];
    /* Descriptors inherited across fork: open, but not this thread's locks. */
    int inherited[kLockTableSize];
    int inheritedCount;
};

/* Zero-initialised per thread; no constructor, so it is safe in a child
 * right after fork. */
thread_local LockTable table;

}  // namespace

LockEntry *LockTableFind(const char *path) {
    for (auto &entry : table.entries) {
        if (entry.count > 0 && strcmp(entry.path, path) == 0) return &entry;
    }
    return nullptr;
}

LockEntry *LockTableAdd(const char *path, int fd, int flags) {
    size_t length = strlen(path);
    if (length >= sizeof(LockEntry::path)) return nullptr;
    for (auto &entry : table.entries) {
        if (entry.count != 0) continue;
        memcpy(entry.path, path, length + 1);
        entry.fd = fd;
        entry.flags = flags;
        entry.count = 1;
        return &entry;
    }
    return nullptr;
}

void LockTableRemove(LockEntry *entry) {
    entry->count = 0;
    entry->fd = -1;
    entry->path[0] = '\0';
}

void LockTableCloseAll() {
    for (auto &entry : table.entries) {
        if (entry.count == 0) continue;
        (void)close(entry.fd);
        LockTableRemove(&entry);
    }
    for (int i = 0; i < table.inheritedCount; ++i) (void)close(table.inherited[i]);
    table.inheritedCount = 0;
}

int LockTableFds(int *fds, int size) {
    int n = 0;
    for (const auto &entry : table.entries) {
        if (entry.count != 0 && n < size) fds[n++] = entry.fd;
    }
    for (int i = 0; i < table.inheritedCount && n < size; ++i) fds[n++] = table.inherited[i];
    return n;
}

void LockTableForget() {
    for (auto &entry : table.entries) {
        if (entry.count == 0) continue;
        /* A full list only means the descriptor stays open until exec,
         * which closes it (lock files are opened close-on-exec). */
        if (table.inheritedCount < kLockTableSize)
            table.inherited[table.inheritedCount++] = entry.fd;
        LockTableRemove(&entry);
    }
}

}  // namespace vlibc::internal
