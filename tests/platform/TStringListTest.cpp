// The string list: name=value access, line breaks, loading with encoding detection,
// and saves that replace the file whole or keep the old one.
#include "platform/vcl/TStringList.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "DiskLimits.h"
#include "TestEnv.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// A failed open is a non-fatal failure that names the path, and the function then returns an empty
// array.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Truncates any earlier content. The ASSERT returns only from this helper, not from the calling
// test.
void writeBytes(const QString& path, const QByteArray& b)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

// A name is the text before the first '=', and lookups ignore case and take the first matching
// line.
TEST(TStringList, NameValueSemantics)
{
    TStringList l;
    l.Add("jpeg_ext=0");
    l.Add("no separator");
    l.Add("Lang=english");
    l.Add("lang=russian");
    l.Add("=anonymous");
    EXPECT_EQ(l.Values("JPEG_EXT"), "0");    // names without regard to case
    EXPECT_EQ(l.Values("lang"), "english");  // first match
    EXPECT_EQ(l.Values("missing"), "");
    // A line starting with '=' has an empty name, so Values("") finds it.
    EXPECT_EQ(l.Values(""), "anonymous");
    // A line without '=' has neither name nor value, so IndexOfName cannot find it. IndexOf
    // matches whole lines regardless of case.
    EXPECT_EQ(l.Names(1), "");
    EXPECT_EQ(l.ValueFromIndex(1), "");
    EXPECT_EQ(l.IndexOfName("no separator"), -1);
    EXPECT_EQ(l.IndexOf("NO SEPARATOR"), 1);

    l.SetValues("jpeg_Ext", "1");  // the whole line takes the caller's spelling, in place
    EXPECT_EQ(l.Strings(0), "jpeg_Ext=1");
    l.SetValues("LANG", "");  // empty deletes the first match only
    // Five lines minus the first "lang" line gives four, and the later "lang=russian" now answers.
    EXPECT_EQ(l.Count(), 4);
    EXPECT_EQ(l.Values("lang"), "russian");
    l.SetValues("absent", "");  // deleting what is not there changes nothing
    EXPECT_EQ(l.Count(), 4);
    l.SetValues("new", "a=b");  // appended; the value may hold '='
    EXPECT_EQ(l.Strings(4), "new=a=b");
    EXPECT_EQ(l.Values("new"), "a=b");
    l.SetValues("spaced ", " v ");  // nothing is trimmed
    EXPECT_EQ(l.Strings(5), "spaced = v ");
    // The stored name is "spaced " with its blank, so the lookup of "spaced" finds nothing.
    EXPECT_EQ(l.Values("spaced"), "");
}

TEST(TStringList, TextSplitsEveryLineBreak)
{
    TStringList l;
    // "\r\n", "\n" and a lone "\r" each end a line, and "\r\n\r\n" yields an empty line. Text
    // joins every line with "\r\n" and ends the last one with it as well.
    l.SetText("a\r\nb\nc\rd\r\n\r\ne");
    EXPECT_EQ(l.Lines(), (QStringList{"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
    // A final line break adds no empty line. Empty text gives an empty list, and Text of that is
    // "".
    l.SetText("only\r\n");
    EXPECT_EQ(l.Count(), 1);
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Text(), "");
}

// One row: the list, its comma text, and the name shown by gtest.
struct CommaCase {
    const char* name;
    QStringList lines;
    QString text;
};

class CommaText : public ::testing::TestWithParam<CommaCase> {};

// Each row is checked both ways: the list writes the text, and the text reads back into the same
// list.
TEST_P(CommaText, WritesAndReadsBack)
{
    TStringList l(GetParam().lines);
    EXPECT_EQ(l.CommaText(), GetParam().text);
    TStringList back;
    back.SetCommaText(GetParam().text);
    EXPECT_EQ(back.Lines(), GetParam().lines);
}

// An item is quoted when it holds a blank, comma, quote or tab, or starts with blanks, and quotes
// inside are doubled. An empty item between others is written bare ("a,,b"), but a lone empty item
// is written as two quotes so it differs from the empty list. '=' and Cyrillic letters force no
// quoting.
INSTANTIATE_TEST_SUITE_P(
    Table, CommaText,
    ::testing::Values(CommaCase{"Plain", {"a", "b"}, "a,b"}, CommaCase{"Empty", {}, ""},
                      CommaCase{"SingleEmpty", {""}, "\"\""}, CommaCase{"EmptyInside", {"a", "", "b"}, "a,,b"},
                      CommaCase{"Blank", {"/home/my docs"}, "\"/home/my docs\""},
                      CommaCase{"Comma", {"a,b", "c"}, "\"a,b\",c"},
                      CommaCase{"Quote", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
                      CommaCase{"LeadingBlanks", {"  Clear", "x"}, "\"  Clear\",x"},
                      CommaCase{"KeyValue", {"acnOpen=   Open", "lbStep1=Scan"}, "\"acnOpen=   Open\",lbStep1=Scan"},
                      CommaCase{"Tab", {"a\tb"}, "\"a\tb\""}, CommaCase{"Cyrillic", {"Привет"}, "Привет"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    QString text;
    QStringList lines;
};

class CommaParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommaParse, Reads)
{
    // The list starts with "old", so every row also shows that SetCommaText replaces the content.
    TStringList l;
    l.Add("old");
    l.SetCommaText(GetParam().text);
    EXPECT_EQ(l.Lines(), GetParam().lines);
}

// Unquoted blanks split items just as commas do, and blanks around items are skipped. A trailing
// comma adds an empty item. An unterminated quote runs to the end, text after a closing quote
// starts a new item, and blanks alone give no items.
INSTANTIATE_TEST_SUITE_P(Table, CommaParse,
                         ::testing::Values(ParseCase{"BlanksSplitUnquoted", "a b,c", {"a", "b", "c"}},
                                           ParseCase{"BlanksAroundSkipped", "  a ,  b  ", {"a", "b"}},
                                           ParseCase{"TrailingComma", "a,", {"a", ""}},
                                           ParseCase{"UnterminatedQuote", "\"abc", {"abc"}},
                                           ParseCase{"TextAfterQuote", "\"ab\"cd,e", {"ab", "cd", "e"}},
                                           ParseCase{"OnlyBlanks", "   ", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
    QString in, out;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, StripsControlsAndBlanks)
{
    EXPECT_EQ(DelphiTrim(GetParam().in), GetParam().out);
}

// Control characters, NUL among them, and blanks are stripped from both ends, while those inside
// stay. U+00A0 (no-break space) is not stripped.
INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         ::testing::Values(TrimCase{"  russian\r\n", "russian"}, TrimCase{"\t\x01x y\x1F ", "x y"},
                                           TrimCase{"", ""}, TrimCase{" \r\n\t", ""},
                                           TrimCase{QString(QChar(0xA0)) + "x", QString(QChar(0xA0)) + "x"},
                                           TrimCase{QString(QChar(0)) + "a" + QChar(0), "a"}));

// One row: the bytes on disk, the encoding asked for, the lines expected, and the encoding the
// list reports afterwards.
struct LoadCase {
    const char* name;
    QByteArray bytes;
    TEncoding enc;
    QStringList lines;
    TEncoding detected;
};

class LoadFromFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFromFile, DecodesFile)
{
    kolba::test::TestEnv env;
    const QString path = env.root() + "/params.ini";
    writeBytes(path, GetParam().bytes);
    TStringList l;
    // The earlier line must vanish: a successful load replaces the list.
    l.Add("previous content");
    ASSERT_TRUE(l.LoadFromFile(path, GetParam().enc));
    EXPECT_EQ(l.Lines(), GetParam().lines);
    EXPECT_EQ(l.Encoding(), GetParam().detected);
}

const QByteArray kCp1251Russian("lang=\xF0\xF3\xF1\xF1\xEA\xE8\xE9\r\n");  // "русский"
const QStringList kRussian{QString::fromUtf8("lang=русский")};

// Under Default, a byte-order mark picks UTF-8 or the UTF-16 byte order, and BOM-less valid UTF-8
// is read as UTF8; anything else falls back to ANSI (cp1251). Under UTF8, invalid bytes load as an
// empty list yet still report success. An empty file or a bare BOM gives no lines.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFromFile,
    ::testing::Values(
        LoadCase{"Utf8Bom",
                 QByteArray("\xEF\xBB\xBF") + "lang=русский\r\nx=1\r\n",
                 TEncoding::Default,
                 {QString::fromUtf8("lang=русский"), "x=1"},
                 TEncoding::UTF8},
        LoadCase{"Utf8BomUnderUtf8", QByteArray("\xEF\xBB\xBF") + "a=1\r\n", TEncoding::UTF8, {"a=1"}, TEncoding::UTF8},
        LoadCase{"Utf8NoBom", QByteArray("lang=русский\n"), TEncoding::Default, kRussian, TEncoding::UTF8},
        LoadCase{"Utf16Le",
                 QByteArray("\xFF\xFE") + QByteArray("a\0=\0\x40\x04\r\0\n\0", 10),
                 TEncoding::Default,
                 {QString::fromUtf8("a=р")},
                 TEncoding::Unicode},
        LoadCase{"Utf16Be",
                 QByteArray("\xFE\xFF") + QByteArray("\0a\0=\x04\x40\0\r\0\n", 10),
                 TEncoding::Default,
                 {QString::fromUtf8("a=р")},
                 TEncoding::BigEndianUnicode},
        LoadCase{"InvalidUtf8UnderUtf8LoadsEmpty", kCp1251Russian, TEncoding::UTF8, {}, TEncoding::UTF8},
        LoadCase{"Cp1251UnderDefault", kCp1251Russian, TEncoding::Default, kRussian, TEncoding::ANSI},
        LoadCase{"Cp1251UnderAnsi", kCp1251Russian, TEncoding::ANSI, kRussian, TEncoding::ANSI},
        LoadCase{"EmptyFile", QByteArray(), TEncoding::Default, {}, TEncoding::UTF8},
        LoadCase{"OnlyBom", QByteArray("\xEF\xBB\xBF"), TEncoding::UTF8, {}, TEncoding::UTF8}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file makes the load return false and leaves the previous lines untouched.
TEST(TStringList, LoadMissingFileFailsAndKeepsTheList)
{
    kolba::test::TestEnv env;
    TStringList l;
    l.Add("kept");
    EXPECT_FALSE(l.LoadFromFile(env.root() + "/none.ini"));
    EXPECT_EQ(l.Lines(), QStringList{"kept"});
}

TEST(TStringList, ReReadWithDetectionAfterUtf8Failure)
{
    // The settings loader's upgrade path: UTF8 gives nothing, Default then reads the legacy file.
    kolba::test::TestEnv env;
    const QString path = env.root() + "/params.ini";
    writeBytes(path, kCp1251Russian);
    TStringList l;
    // The UTF8 load succeeds but is empty, so the caller must judge by Count, not by the return
    // value.
    ASSERT_TRUE(l.LoadFromFile(path, TEncoding::UTF8));
    ASSERT_EQ(l.Count(), 0);
    ASSERT_TRUE(l.LoadFromFile(path, TEncoding::Default));
    EXPECT_EQ(l.Values("lang"), QString::fromUtf8("русский"));
    // The default save writes UTF-8, so the legacy file is now read back under UTF8. The lookup of
    // "LANG" also shows names ignore case.
    ASSERT_TRUE(l.SaveToFile(path));
    TStringList again;
    ASSERT_TRUE(again.LoadFromFile(path, TEncoding::UTF8));
    EXPECT_EQ(again.Values("LANG"), QString::fromUtf8("русский"));
}

struct SaveCase {
    const char* name;
    TEncoding enc;
    QByteArray bytes;
};

class SaveToFile : public ::testing::TestWithParam<SaveCase> {};

// Hidden files are listed too, so a leftover temporary file of any name would show up.
TEST_P(SaveToFile, WritesBomAndCrLf)
{
    kolba::test::TestEnv env;
    const QString path = env.root() + "/out.ini";
    TStringList l(QStringList{"a=ж", "b"});
    ASSERT_TRUE(l.SaveToFile(path, GetParam().enc));
    EXPECT_EQ(readBytes(path), GetParam().bytes);
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.ini"});  // no temp file left
}

// UTF8 and Default both write a UTF-8 BOM. ANSI writes cp1251 without one, ASCII turns non-ASCII
// characters into '?', and both UTF-16 orders write their BOM. Every line, the last included, ends
// in CRLF.
INSTANTIATE_TEST_SUITE_P(Table, SaveToFile,
                         ::testing::Values(SaveCase{"Utf8", TEncoding::UTF8,
                                                    QByteArray("\xEF\xBB\xBF"
                                                               "a=\xD0\xB6\r\nb\r\n")},
                                           SaveCase{"Default", TEncoding::Default,
                                                    QByteArray("\xEF\xBB\xBF"
                                                               "a=\xD0\xB6\r\nb\r\n")},
                                           SaveCase{"Ansi", TEncoding::ANSI, QByteArray("a=\xE6\r\nb\r\n")},
                                           SaveCase{"Ascii", TEncoding::ASCII, QByteArray("a=?\r\nb\r\n")},
                                           SaveCase{"Utf16Le", TEncoding::Unicode,
                                                    QByteArray("\xFF\xFE"
                                                               "a\0=\0\x36\x04\r\0\n\0b\0\r\0\n\0",
                                                               18)},
                                           SaveCase{"Utf16Be", TEncoding::BigEndianUnicode,
                                                    QByteArray("\xFE\xFF\0a\0=\x04\x36\0\r\0\n\0b\0\r\0\n", 18)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TStringList, EmptyListSavesOnlyTheBom)
{
    kolba::test::TestEnv env;
    const QString path = env.root() + "/scannerparams.ini";
    // A default save of an empty list still writes the three BOM bytes.
    ASSERT_TRUE(TStringList().SaveToFile(path));
    EXPECT_EQ(readBytes(path), QByteArray("\xEF\xBB\xBF"));
}

TEST(TStringList, SaveReplacesTheFileWholeOrNotAtAll)
{
    kolba::test::TestEnv env;
    const QString path = env.root() + "/params.ini";
    writeBytes(path, "old=1\r\n");
    // A folder that does not exist: nothing is written, nothing is left behind.
    EXPECT_FALSE(TStringList(QStringList{"x=1"}).SaveToFile(env.root() + "/nope/params.ini"));
    // The missing folder is not created by the save.
    EXPECT_FALSE(QDir(env.root() + "/nope").exists());
    // The target is a folder: the save fails and the folder stays.
    QDir(env.root()).mkdir("dir.ini");
    EXPECT_FALSE(TStringList(QStringList{"x=1"}).SaveToFile(env.root() + "/dir.ini"));
    EXPECT_TRUE(QFileInfo(env.root() + "/dir.ini").isDir());
    ASSERT_TRUE(TStringList(QStringList{"new=2"}).SaveToFile(path));
    EXPECT_EQ(readBytes(path), QByteArray("\xEF\xBB\xBF"
                                          "new=2\r\n"));
    // After the failures and one good save, the folder holds only the target: no temporary file is
    // left behind.
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"params.ini"});
}

// A save the disk refuses reports the reason and leaves the old file whole and
// no hidden file behind: under a file-size limit, and on a full disk.
TEST(TStringList, SaveThatTheDiskRefusesKeepsTheOldFile)
{
    kolba::test::TestEnv env;
    QStringList big;
    // 150 lines of about 27 bytes each, well over the 3000 bytes asserted next, so the content
    // exceeds both the 1024-byte limit and the filled disk.
    for (int i = 0; i < 150; ++i)
        big << QStringLiteral("key%1=some value of twenty").arg(i, 3, 10, QLatin1Char('0'));
    ASSERT_GT(TStringList(big).ToBytes().size(), 3000);
    const QByteArray old("\xEF\xBB\xBF"
                         "lang=russian\r\nprefix=scan\r\n");

    {
        const QString path = env.root() + "/params.ini";
        writeBytes(path, old);
        int error = 0;
        {
            // The limit is lifted when this scope ends, before the old file is read back.
            kolba::test::FileSizeLimit limit(1024);
            EXPECT_FALSE(TStringList(big).SaveToFile(path, TEncoding::UTF8, &error));
        }
        // The third argument receives the errno of the failed write.
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(readBytes(path), old);
        EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"params.ini"});
    }

    kolba::test::SmallTmpfs disk(env.root() + "/disk", 64);
    // Without the mount the size-limit half has still run, and the rest is skipped.
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString path = env.root() + "/disk/params.ini";
    writeBytes(path, old);
    disk.fill();
    int error = 0;
    EXPECT_FALSE(TStringList(big).SaveToFile(path, TEncoding::UTF8, &error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(readBytes(path), old);
    // "filler" is the file that fill() leaves on the small disk; otherwise only the untouched
    // target remains.
    EXPECT_EQ(QDir(env.root() + "/disk").entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "params.ini"}));
}

// The new file keeps the old one's permissions, and a link is followed, not replaced.
TEST(TStringList, SaveKeepsModeAndLink)
{
    kolba::test::TestEnv env;
    const QString real = env.root() + "/real.ini";
    writeBytes(real, "a=1\r\n");
    // Mode 0600 is set here so the check at the end shows the save kept it rather than applying a
    // default.
    QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(QFile::link(real, env.root() + "/link.ini"));
    ASSERT_TRUE(TStringList(QStringList{"b=2"}).SaveToFile(env.root() + "/link.ini", TEncoding::ASCII));
    // The link still exists as a link, and the new content landed in the file it points to.
    EXPECT_TRUE(QFileInfo(env.root() + "/link.ini").isSymLink());
    EXPECT_EQ(readBytes(real), QByteArray("b=2\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every byte from 0x20 up decodes and encodes back to itself. A character outside the code page
// encodes as '?'.
TEST(TStringList, Cp1251RoundTripsEveryCharacter)
{
    QByteArray all;
    for (int b = 0x20; b < 0x100; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(EncodeCp1251(DecodeCp1251(all)), all);
    EXPECT_EQ(EncodeCp1251(QString::fromUtf8("日")), QByteArray("?"));
}

}  // namespace

namespace {

// Indices outside the list throw std::out_of_range for reads, Delete and Insert. Insert alone
// accepts an index equal to Count, which appends.
TEST(TStringList, IndexOutOfBoundsThrows)
{
    TStringList l(QStringList{"a=1"});
    EXPECT_THROW(l.Strings(1), std::out_of_range);
    EXPECT_THROW(l.Delete(-1), std::out_of_range);
    EXPECT_THROW(l.Names(5), std::out_of_range);
    EXPECT_THROW(l.Insert(2, "x"), std::out_of_range);
    l.Insert(1, "b=2");  // at the end is allowed
    EXPECT_EQ(l[1], "b=2");
}

}  // namespace
