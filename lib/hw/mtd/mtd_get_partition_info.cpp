#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "mtd_internal.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

constexpr unsigned char kEndMark = 0xFF;
constexpr uint64_t kAddressSpaceEnd = 1ull << 32;

}  // namespace

/* Names are fixed 16-byte fields and every consumer treats them as C
 * strings, so a slot whose name has no NUL is refused rather than cut. */
extern "C" int VORLMTDGetPartitionInfo(const char *device, PVORL_FIS_ENTRY entries,
                                       size_t capacityBytes, size_t *outBytes) {
    if (device == nullptr || outBytes == nullptr || (entries == nullptr && capacityBytes != 0) ||
        (entries != nullptr && capacityBytes == 0)) {
        VLOG_FN_ERR("parameter error");
        VLIBC_SET_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vlibc::UniqueFd fd{vorlmtd::OpenAs(__func__, device, O_RDONLY, 0)};
    if (!fd) return -1;

    /* The slots are gathered first and handed out only when the whole
     * directory is sound, so a refused directory leaves entries untouched. */
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> all;
    size_t slots = 0;
    size_t allocated = 0;
    for (;;) {
        unsigned char slot[VORL_FIS_SLOT_SIZE];
        errno = 0;
        ssize_t n = vlibc::ReadFull(fd.get(), slot, VORL_FIS_SLOT_SIZE);
        if (n != static_cast<ssize_t>(VORL_FIS_SLOT_SIZE)) {
            int e = n < 0 ? errno : 0;
            VLOG_FN_ERR("failed to read from %s(errno = %d)", device, e);
            if (n == 0) {
                VLOG_FN_ERR("FIS directory of %s has no end mark after %zu slots", device, slots);
            } else if (n > 0) {
                VLOG_FN_ERR("FIS directory of %s is truncated in slot %zu (%zd bytes)", device,
                            slots, n);
            }
            VLIBC_SET_ERR(ERR_READ_FAILED);
            return -1;
        }
        if (slot[0] == kEndMark) break;

        VORL_FIS_ENTRY entry;
        memcpy(&entry, slot, sizeof(entry));
        if (memchr(entry.name, '\0', sizeof(entry.name)) == nullptr) {
            VLOG_FN_ERR("FIS slot %zu of %s has a name without NUL", slots, device);
            VLIBC_SET_ERR(ERR_READ_FAILED);
            return -1;
        }
        /* Boot flash often sits at the top of the address space, so a range
         * may end exactly at 4 GiB; only one that goes past it is corrupt. */
        if (static_cast<uint64_t>(entry.flash_base) + entry.size > kAddressSpaceEnd) {
            VLOG_FN_ERR("FIS slot %zu [%s] of %s: flash_base 0x%08X + size 0x%08X exceeds 32 bits",
                        slots, entry.name, device, entry.flash_base, entry.size);
            VLIBC_SET_ERR(ERR_READ_FAILED);
            return -1;
        }
        if (entries != nullptr) {
            if ((slots + 1) * VORL_FIS_SLOT_SIZE > capacityBytes) {
                VLOG_FN_ERR("not enough memory");
                VLIBC_SET_ERR(ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            if (slots == allocated) {
                size_t grow = allocated ? allocated * 2 : 16;
                void *p = realloc(all.get(), grow * VORL_FIS_SLOT_SIZE);
                if (p == nullptr) {
                    VLOG_FN_ERR("malloc %zu fail", grow * VORL_FIS_SLOT_SIZE);
                    VLIBC_SET_ERR(ERR_OUT_OF_MEMORY);
                    return -1;
                }
                (void)all.release();
                all.reset(static_cast<unsigned char *>(p));
                allocated = grow;
            }
            memcpy(all.get() + slots * VORL_FIS_SLOT_SIZE, slot, VORL_FIS_SLOT_SIZE);
        }
        ++slots;
    }
    if (entries != nullptr && slots > 0) memcpy(entries, all.get(), slots * VORL_FIS_SLOT_SIZE);
    *outBytes = slots * VORL_FIS_SLOT_SIZE;
    return static_cast<int>(slots);
}
