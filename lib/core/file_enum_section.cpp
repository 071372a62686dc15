/*
 * Lists the section names of a text file in file order: KvLineReader supplies the lines,
 * KvSectionName picks out the headers, and each name goes in at the end of the list. The returned
 * count includes entries the list already held.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "kv_line_internal.h"
#include "sz_list_internal.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {
constexpr size_t kMaxHeaderLength = 1023;
}

extern "C" int VLIBCFileEnumSection(const char *path, PVLIBC_SZLIST *list) {
    using namespace vlibc::internal;
    VLIBC_CHECK_ARG(((void *)0) != path, -1);
    VLIBC_CHECK_ARG(((void *)0) != list && ((void *)0) != *list, -1);

    vlibc::UniqueFile file{VLIBCFileOpenText(path, VLIBC_TEXT_FILE_MAX)};
    if (!file) return -1;
    KvLineReader reader{file.get()};
    std::string_view line;
    while (reader.Next(&line)) {
        std::string_view name;
        size_t headerLength;
        if (!KvSectionName(line, &name, &headerLength)) continue;
        // A header of 1023 passes and one of 1024 fails the whole call, though names added before
        // it stay in the list.
        if (headerLength > kMaxHeaderLength) {
            VLOG_ERR("section header too long in %s", path);
            VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        // A string_view need not end in a null byte, so the length goes along.
        if (SzListInsertN(list, (*list)->count, name.data(), name.size()) < 0) return -1;
    }
    /* A read error must not pass for the end of the sections. */
    if (reader.failed()) {
        int e = errno;
        VLOG_ERR("fail to read %s, errno = %d, %s", path, e, strerror(e));
        VLIBC_SET_ERR(ERR_READ_FAILED);
        return -1;
    }
    return (*list)->count;
}
