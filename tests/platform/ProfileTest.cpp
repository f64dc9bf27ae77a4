// Reading INI profiles from text and files, with defaults for what is missing.
#include "platform/Profile.h"

#include <fstream>
#include <gtest/gtest.h>

#include "TestEnv.h"

using kolba::platform::GetPrivateProfileString;
using kolba::platform::ProfileStringFromText;

namespace {

// Tests two profile readers. ProfileStringFromText runs over a table where each Case gives an INI
// text, a section and a key, and the value expected with "<def>" as the default.
// GetPrivateProfileString reads a file under a TestEnv folder and falls back to its default when
// the path is missing or names a folder. The table covers trimming of blanks, quotes, letter case,
// repeated keys and sections, comment lines, byte-order marks and text encodings.
struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* expected;
};

class ProfileTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProfileTextTest, Reads)
{
    const Case& c = GetParam();
    EXPECT_EQ(ProfileStringFromText(c.section, c.key, "<def>", c.text), c.expected);
}

// Lines end in CR LF, so every case that uses this text also checks that the CR is not kept in the
// value.
const std::string kPrintopt =
    "[kolbaoption]\r\next_app=/opt/kolba/kolba\r\nformat= png\r\nformat_ext=\r\nimage_name=image\r\n"
    "q_jpg= 85 \r\nShowProgress= true\r\n";

// Quote rules: after trimming, a single pair of matching quotes around the whole value is removed,
// so blanks inside them stay, while unmatched quotes are kept as they are. FirstMatchWins shows
// that the first k of the first [s] beats both a later K and a repeated section.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileTextTest,
    ::testing::Values(Case{"BlanksTrimmed", kPrintopt, "kolbaoption", "format", "png"},
                      Case{"BlanksBothSides", kPrintopt, "kolbaoption", "q_jpg", "85"},
                      Case{"EmptyValue", kPrintopt, "kolbaoption", "format_ext", ""},
                      Case{"SectionAndKeyIgnoreCase", kPrintopt, "KOLBAOPTION", "showprogress", "true"},
                      Case{"MissingKey", kPrintopt, "kolbaoption", "one_file", "<def>"},
                      Case{"MissingSection", kPrintopt, "other", "format", "<def>"},
                      Case{"DoubleQuotes", "[s]\nk= \"a b \" \n", "s", "k", "a b "},
                      Case{"SingleQuotes", "[s]\nk='x'\n", "s", "k", "x"},
                      Case{"UnmatchedQuotesKept", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
                      Case{"OnlyOnePairRemoved", "[s]\nk=\"\"x\"\"\n", "s", "k", "\"x\""},
                      Case{"FirstMatchWins", "[s]\nk=1\nK=2\n[s]\nk=3\n", "s", "k", "1"},
                      Case{"KeyOnlyInOtherSection", "[a]\nk=1\n[b]\nj=2\n", "b", "k", "<def>"},
                      Case{"Utf8BomSkipped", "\xEF\xBB\xBF[kolbaoption]\r\nformat=tif\r\n", "kolbaoption", "format",
                           "tif"},
                      Case{"CommentLines", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
                      Case{"ValueKeepsEquals", "[s]\nk=a=b\n", "s", "k", "a=b"},
                      Case{"Utf16LeBom", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0v\0", 16), "s", "k", "v"},
                      Case{"Cp1251Value", "[s]\nk=\xCF\xF0\xE8\xED\xF2\xE5\xF0\n", "s", "k",
                           "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80"},
                      Case{"EmptyText", "", "s", "k", "<def>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Profile, MissingFileGivesDefault)
{
    kolba::test::TestEnv env;
    // A missing file and a path that is a folder both give the default "d".
    EXPECT_EQ(GetPrivateProfileString("kolbaoption", "format", "d", (env.root() + "/none.ini").toStdString()), "d");
    // A folder is not a profile either.
    EXPECT_EQ(GetPrivateProfileString("kolbaoption", "format", "d", env.root().toStdString()), "d");
}

TEST(Profile, ReadsFile)
{
    kolba::test::TestEnv env;
    const std::string path = (env.root() + "/printopt.ini").toStdString();
    // Written in binary mode so the byte-order mark and CR LF reach the file byte for byte.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[kolbaoption]\r\nformat= tiff\r\n";
    EXPECT_EQ(GetPrivateProfileString("kolbaoption", "format", "", path), "tiff");
    // A missing key gives the default, here empty.
    EXPECT_EQ(GetPrivateProfileString("kolbaoption", "path", "", path), "");
}

}  // namespace
