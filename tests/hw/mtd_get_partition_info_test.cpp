#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vorlhw.h"

namespace {

namespace fs = std::filesystem;

VORL_FIS_ENTRY Slot(const char *name, uint32_t base, uint32_t size, uint32_t length) {
    VORL_FIS_ENTRY e{};
    memcpy(e.name, name, strnlen(name, sizeof(e.name)));
    e.flash_base = base;
    e.size = size;
    e.data_length = length;
    return e;
}

std::string Bytes(const std::vector<VORL_FIS_ENTRY> &slots) {
    return std::string(reinterpret_cast<const char *>(slots.data()),
                       slots.size() * sizeof(VORL_FIS_ENTRY));
}

const std::string kEnd(256, '\xFF');

class GetPartitionInfo : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mtd_fis_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/fis";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string &content) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    }
    std::string dir_;
    std::string path_;
};

const std::vector<VORL_FIS_ENTRY> kThree = {
    Slot("RedBoot", 0, 0x40000, 0x30000), Slot("zImage", 0x40000, 0x200000, 0x1F0000),
    Slot("FIS directory", 0xFFFF0000u, 0x10000, 0x1000), /* the last block below 4 GiB */
};

TEST_F(GetPartitionInfo, CountsThenCopies) {
    /* Garbage after the end mark (and the rest of the block) is not read. */
    Write(Bytes(kThree) + kEnd + std::string(1000, 'x'));
    size_t bytes = 1;
    ASSERT_EQ(VORLMTDGetPartitionInfo(path_.c_str(), nullptr, 0, &bytes), 3);
    EXPECT_EQ(bytes, 3u * 256);

    std::vector<VORL_FIS_ENTRY> out(3);
    bytes = 0;
    ASSERT_EQ(VORLMTDGetPartitionInfo(path_.c_str(), out.data(), 3 * 256, &bytes), 3);
    EXPECT_EQ(bytes, 3u * 256);
    EXPECT_EQ(memcmp(out.data(), kThree.data(), 3 * 256), 0);
}

TEST_F(GetPartitionInfo, FirstSlotEndMarkIsEmpty) {
    Write(kEnd);
    size_t bytes = 7;
    EXPECT_EQ(VORLMTDGetPartitionInfo(path_.c_str(), nullptr, 0, &bytes), 0);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(GetPartitionInfo, RefusesHostileDirectories) {
    std::vector<VORL_FIS_ENTRY> noNul = kThree;
    memset(noNul[1].name, 'A', sizeof(noNul[1].name));
    std::vector<VORL_FIS_ENTRY> overflow = kThree;
    overflow[2].size = 0x10001; /* 0xFFFF0000 + 0x10001 = 2^32 + 1 */
    struct Case {
        const char *what;
        std::string content;
        size_t capacity; /* 0: count mode */
    } cases[] = {
        {"truncated slot", Bytes(kThree) + std::string(100, '\0'), 0},
        {"truncated slot, copy mode", Bytes(kThree) + std::string(100, '\0'), 8 * 256},
        {"no end mark", Bytes(kThree), 0},
        {"empty device", "", 0},
        {"name without NUL", Bytes(noNul) + kEnd, 0},
        {"flash_base + size beyond 32 bits", Bytes(overflow) + kEnd, 8 * 256},
        {"buffer one slot short", Bytes(kThree) + kEnd, 2 * 256},
        {"buffer one byte short", Bytes(kThree) + kEnd, 3 * 256 - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.content);
        std::vector<VORL_FIS_ENTRY> out(8);
        memset(out.data(), 0x5A, out.size() * sizeof(VORL_FIS_ENTRY));
        std::vector<VORL_FIS_ENTRY> before = out;
        size_t bytes = 12345;
        int rc = c.capacity ? VORLMTDGetPartitionInfo(path_.c_str(), out.data(), c.capacity, &bytes)
                            : VORLMTDGetPartitionInfo(path_.c_str(), nullptr, 0, &bytes);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(bytes, 12345u);
        EXPECT_EQ(memcmp(out.data(), before.data(), out.size() * sizeof(VORL_FIS_ENTRY)), 0);
    }
}

TEST_F(GetPartitionInfo, RefusesBadArguments) {
    Write(Bytes(kThree) + kEnd);
    VORL_FIS_ENTRY one{};
    size_t bytes = 0;
    EXPECT_EQ(VORLMTDGetPartitionInfo(nullptr, nullptr, 0, &bytes), -1);
    EXPECT_EQ(VORLMTDGetPartitionInfo(path_.c_str(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(VORLMTDGetPartitionInfo(path_.c_str(), nullptr, 256, &bytes), -1);
    EXPECT_EQ(VORLMTDGetPartitionInfo(path_.c_str(), &one, 0, &bytes), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BAD_PARAMETERS));
    EXPECT_EQ(VORLMTDGetPartitionInfo((dir_ + "/absent").c_str(), nullptr, 0, &bytes), -1);
    EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_OPEN_FAILED));
}

}  // namespace
