/*
 * Tests VLIBCFileGetKeyValue, which looks up a key=value line and copies the value out. The return
 * value is the size needed including the NUL, 0 if the key is absent and -1 on an error, so an
 * empty value gives 1 and stays distinct from a missing key. The three tests cover how lines are
 * parsed, how the buffer size matters, and which code and source file an error leaves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "core_test_util.h"
#include "vlibc.h"

namespace {

// Each line shows one parsing rule, and the cases in LinesTable depend on the exact bytes. The
// last line has no newline on purpose of the "nofinal" case, so additions belong above it.
const char kContent[] =
    "  key = \"v\" \n"
    "plain=a b\n"
    "quoted=\"a b\"\n"
    "spaced = \"a b\"\t\n"
    "empty=\"\"\n"
    "bare=\n"
    "#hash=x\n"
    ";semi=y\n"
    " #indented=z\n"
    "dup=first\n"
    "dup=second\n"
    "noeq\n"
    "eq=a=b\n"
    "quote1=\"\n"
    "inner=\"a\"b\"\n"
    "crlf=val\r\n"
    "[section]\n"
    "insection=s\n"
    "nofinal=end";

// Blanks around key and value are dropped, and so is one pair of enclosing quotes. The inner value
// "a"b" becomes a"b, 3 characters and the NUL, hence 4; a lone quote is no pair and stays. The
// split is at the first '=', keys compare whole and with case, and section headers do not limit
// the search.
TEST(FileGetKeyValue, LinesTable) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    coretest::WriteAll(path, kContent);
    struct Case {
        const char *key;
        int flags;
        int ret;
        const char *value;
    } cases[] = {
        {"key", 0, 2, "v"},
        {"plain", 0, 4, "a b"},
        {"quoted", 0, 4, "a b"},
        {"spaced", 0, 4, "a b"},
        {"empty", 0, 1, ""},
        {"bare", 0, 1, ""},
        {"#hash", 0, 0, nullptr},
        {"hash", 0, 0, nullptr},
        {";semi", 0, 0, nullptr},
        {"#indented", 0, 2, "z"}, /* only the first character makes a comment */
        {"dup", 0, 6, "first"},
        {"dup", VLIBC_KV_LAST_MATCH, 7, "second"},
        {"noeq", 0, 0, nullptr},
        {"eq", 0, 4, "a=b"},
        {"quote1", 0, 2, "\""},
        {"inner", 0, 4, "a\"b"},
        {"crlf", 0, 4, "val"},
        {"insection", 0, 2, "s"},
        {"nofinal", 0, 4, "end"},
        {"Key", 0, 0, nullptr},
        {"ke", 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " flags " + std::to_string(c.flags));
        char value[64];
        // Marks the buffer so that a missing key can be seen to leave it alone.
        strcpy(value, "untouched");
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, value, sizeof(value), c.flags), c.ret);
        if (c.value != nullptr) {
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_STREQ(value, "untouched");
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_KEY_NOT_FOUND));
            EXPECT_STREQ(VLIBCErrGetFile(), "file_get_key_value.cpp");
        }
        /* The size query agrees. */
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, nullptr, 0, c.flags), c.ret);
    }
}

// "abcd" needs 5 bytes; with 4 the call fails and copies nothing, not even a shortened value. With
// VLIBC_KV_LAST_MATCH and 4 bytes, "ab" fits and is copied, then "abcdef" needs 7 and the call
// returns -1. After an error the buffer may thus hold an earlier match.
TEST(FileGetKeyValue, BufferBoundaries) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    std::string huge(100000, 'h');
    coretest::WriteAll(path, "k=abcd\nsize=ab\nsize=abcdef\nhuge=\"" + huge + "\"\n");
    struct Case {
        const char *key;
        size_t size;
        int flags;
        int ret;
        const char *value; /* buffer content afterwards */
    } cases[] = {
        {"k", 5, 0, 5, "abcd"},
        {"k", 4, 0, -1, "-"},
        {"k", 1, 0, -1, "-"},
        {"size", 4, 0, 3, "ab"},
        {"size", 4, VLIBC_KV_LAST_MATCH, -1, "ab"}, /* an earlier fitting match stays */
        {"size", 7, VLIBC_KV_LAST_MATCH, 7, "abcdef"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
        char value[16];
        strcpy(value, "-");
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, value, c.size, c.flags), c.ret);
        EXPECT_STREQ(value, c.value);
        if (c.ret < 0) {
            EXPECT_EQ(VLIBCErrGet(), static_cast<uint32_t>(ERR_BUFFER_TOO_SMALL));
        }
    }
    // One byte more for the NUL. The quotes around the value in the file are not counted, which
    // makes the result 100001.
    std::string big(huge.size() + 1, '\0');
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "huge", nullptr, 0, 0), 100001);
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "huge", big.data(), big.size(), 0), 100001);
    // Compared as a plain condition, so a failure does not print 100000 characters.
    EXPECT_TRUE(big.c_str() == huge);
}

TEST(FileGetKeyValue, Errors) {
    coretest::TempDir dir;
    std::string path = dir / "conf";
    coretest::WriteAll(path, "k=v\n");
    std::string fifo = dir / "fifo", zero = dir / "zero", longLine = dir / "long",
                big = dir / "big";
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end.
    // Both must be refused when opened, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    // The key and '=' come on top of the maximum, so the line is 2 characters over it.
    coretest::WriteAll(longLine, "k=" + std::string(VLIBC_TEXT_LINE_MAX, 'v') + "\n");
    coretest::WriteAll(big, "k=v\n");
    // Extends the file to one byte over the limit without writing the data. The key stands on the
    // first line, so the refusal can only come from the file's size.
    ASSERT_EQ(truncate(big.c_str(), VLIBC_TEXT_FILE_MAX + 1), 0);
    char value[8];
    // Bad arguments and an overlong line are reported from file_get_key_value.cpp, while whatever
    // goes wrong on opening names file_open_regular.cpp. The 8 byte buffer has room for "v", so
    // its size is not the cause of a failure.
    struct Case {
        const char *what;
        const char *path;
        const char *key;
        char *value;
        size_t size;
        int flags;
        uint32_t code;
        const char *source; /* the file named in the error state */
    } cases[] = {
        {"null path", nullptr, "k", value, 8, 0, ERR_BAD_PARAMETERS, "file_get_key_value.cpp"},
        {"null key", path.c_str(), nullptr, value, 8, 0, ERR_BAD_PARAMETERS,
         "file_get_key_value.cpp"},
        {"negative flags", path.c_str(), "k", value, 8, -1, ERR_BAD_PARAMETERS,
         "file_get_key_value.cpp"},
        {"null buffer with size", path.c_str(), "k", nullptr, 8, 0, ERR_BAD_PARAMETERS,
         "file_get_key_value.cpp"},
        {"missing file", "/nonexistent-dir/conf", "k", value, 8, 0, ERR_OPEN_FAILED,
         "file_open_regular.cpp"},
        {"directory", dir.path().c_str(), "k", value, 8, 0, ERR_OPEN_FAILED,
         "file_open_regular.cpp"},
        {"fifo", fifo.c_str(), "k", value, 8, 0, ERR_OPEN_FAILED, "file_open_regular.cpp"},
        {"link to /dev/zero", zero.c_str(), "k", value, 8, 0, ERR_OPEN_FAILED,
         "file_open_regular.cpp"},
        {"line over the bound", longLine.c_str(), "k", value, 8, 0, ERR_READ_FAILED,
         "file_get_key_value.cpp"},
        {"file over the bound", big.c_str(), "k", value, 8, 0, ERR_OPEN_FAILED,
         "file_open_regular.cpp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, as several of them expect the same code and file as the one before.
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, c.value, c.size, c.flags), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_STREQ(VLIBCErrGetFile(), c.source);
    }
}

}  // namespace
