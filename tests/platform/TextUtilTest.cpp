// The UTF-8 helpers: Windows-1251 against iconv for every byte, UTF-8 validity, UTF-16 in
// both byte orders with surrogates, and line splitting with the byte-order mark.
#include "platform/TextUtil.h"

#include <gtest/gtest.h>
#include <iconv.h>

using namespace kolba::platform::detail;

namespace {

// glibc's converter is the reference for the legacy code page.
std::string iconvCp1251(unsigned char byte)
{
    // A converter is opened per byte. If it cannot be opened, the marker string never equals real
    // output, so each byte fails visibly instead of passing.
    iconv_t cd = ::iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no iconv>";
    char in[1] = {static_cast<char>(byte)};
    // Eight bytes leave room for any single character's UTF-8 form.
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    const size_t r = ::iconv(cd, &ip, &il, &op, &ol);
    ::iconv_close(cd);
    // iconv returns (size_t)-1 for a byte it has no mapping for, reported here by a marker.
    if (r == static_cast<size_t>(-1))
        return "<undefined>";
    // op has advanced past the written bytes, so op - out is the converted length.
    return std::string(out, static_cast<size_t>(op - out));
}

TEST(Cp1251, AgreesWithIconvForEveryByte)
{
    // All 256 bytes, controls included, are compared. The one byte iconv rejects must be 0x98, and
    // Cp1251ToUtf8 maps it to a fixed two-byte sequence instead of failing.
    for (int b = 0; b < 256; ++b) {
        const std::string expected = iconvCp1251(static_cast<unsigned char>(b));
        if (expected == "<undefined>") {
            EXPECT_EQ(b, 0x98) << "only 0x98 is unassigned";
            EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(b))), "\xC2\x98");
            continue;
        }
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(b))), expected) << "byte " << b;
    }
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, Check)
{
    EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

// Besides foreign text, the invalid rows cover overlong forms, surrogates, values above the
// maximum, truncated sequences and a lone continuation byte. Empty input counts as valid.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validity,
    ::testing::Values(Utf8Case{"Ascii", "abc", true}, Utf8Case{"Empty", "", true},
                      Utf8Case{"Cyrillic", "\xD0\x9F\xD1\x80", true}, Utf8Case{"FourByte", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"Cp1251Text", "\xCF\xF0\xE8", false}, Utf8Case{"Overlong", "\xC0\xAF", false},
                      Utf8Case{"OverlongThree", "\xE0\x80\xAF", false}, Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"AboveMax", "\xF4\x90\x80\x80", false}, Utf8Case{"Truncated", "\xE2\x82", false},
                      Utf8Case{"LoneContinuation", "\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The second argument selects big-endian: the first two rows hold the same units in both orders. A
// surrogate pair joins into one four-byte sequence. A lone high surrogate yields a replacement
// sequence, and decoding continues with the next unit.
TEST(Utf16, BothByteOrdersAndSurrogates)
{
    EXPECT_EQ(Utf16ToUtf8(std::string("A\0\x1F\x04", 4), false), "A\xD0\x9F");
    EXPECT_EQ(Utf16ToUtf8(std::string("\0A\x04\x1F", 4), true), "A\xD0\x9F");
    EXPECT_EQ(Utf16ToUtf8(std::string("\x3D\xD8\x00\xDE", 4), false), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(std::string("\x3D\xD8"
                                      "A\0",
                                      4),
                          false),
              "\xEF\xBF\xBD"
              "A");                                              // unpaired
    EXPECT_EQ(Utf16ToUtf8(std::string("A\0B", 3), false), "A");  // odd byte dropped
}

// A leading UTF-8 BOM is skipped, and "\r\n", "\n" and "\r" all end lines. A final break adds no
// empty line, while "\r\r" does give one, and empty input gives no lines.
TEST(SplitLines, EndingsAndBom)
{
    EXPECT_EQ(SplitLines("\xEF\xBB\xBF"
                         "a\r\nb\nc"),
              (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string_view>{"a"}));
    EXPECT_EQ(SplitLines("a\rb\r\rc\r\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_TRUE(SplitLines("").empty());
}

}  // namespace
