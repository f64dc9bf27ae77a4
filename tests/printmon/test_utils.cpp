/*
 * Checks two text helpers on byte strings. NormalizeFileName is expected to turn backslash, slash,
 * pipe, question mark, angle brackets and colon into underscores while star and double quote stay;
 * an embedded NUL must end the name, and a 300-byte name must be cut to 259 bytes. BoundedText
 * must cut at 259 bytes without splitting a UTF-8 sequence.
 */
#include "printmon/utils.h"

#include <gtest/gtest.h>

using kolba::printmon::BoundedText;
using kolba::printmon::NormalizeFileName;

struct NormalizeCase {
    const char* name;
    std::string in;
    std::string out;
};

// Lets gtest print a failing case by its name rather than dumping the struct, which matters for
// the NUL and UTF-8 inputs.
void PrintTo(const NormalizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class NormalizeFileNameTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeFileNameTest, ReplacesReservedCharacters)
{
    EXPECT_EQ(NormalizeFileName(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeFileNameTest,
    testing::Values(NormalizeCase{"DrivePathPipeQuestion", "C:\\docs\\re|port?.txt", "C__docs_re_port_.txt"},
                    NormalizeCase{"SlashAndAngles", "a/b>c<d", "a_b_c_d"},
                    NormalizeCase{"StarAndQuoteKept", "x*y\"z", "x*y\"z"}, NormalizeCase{"Empty", "", ""},
                    NormalizeCase{"StopsAtNul", std::string("ab\0:c", 5), "ab"},
                    NormalizeCase{"Utf8Kept", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82:1",
                                  "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82_1"},
                    NormalizeCase{"CutTo259", std::string(300, 'a'), std::string(259, 'a')}),
    [](const testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.name); });

TEST(BoundedText, CutsOnUtf8Boundary)
{
    // 258 ASCII bytes and a two-byte letter: the letter would straddle byte 259.
    const std::string s = std::string(258, 'a') + "\xD0\x9E" + "tail";
    EXPECT_EQ(BoundedText(s), std::string(258, 'a'));
    EXPECT_EQ(BoundedText("short"), "short");
}
