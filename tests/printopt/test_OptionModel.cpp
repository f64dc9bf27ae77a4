// Load and write rules of the options program, driven without a display.
#include "DiskLimits.h"
#include "PrintoptFixture.h"
#include "platform/Profile.h"
#include "printopt/OptionModel.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

using kolba::printopt::OptionControls;
using kolba::printopt::OptionModel;
using kolba::printopt::TiffButton;

namespace kolba::test {
namespace {

class OptionModelTest : public PrintoptFixture {};

// One file body and the controls expected after loading it; an empty button means no format radio
// button is checked.
struct LoadCase {
    const char* name;
    QByteArray file;
    QString button;
    TiffButton tiff;
    bool progress;
    int quality;
};

// Traced quality rules: q_jpg=0 and -5 give 1, 150 gives 100, and "abc", "85x" or a missing key
// give 100. Names match in any case but values do not, so "PNG" checks no button and "True" leaves
// progress off, while " jpg " is trimmed first.
TEST_F(OptionModelTest, LoadSelectsControlsFromTheFile)
{
    // The compression shown is the one the print monitor uses: "G4" and "G3" in any
    // case, LZW for every other value, an empty or missing one too.
    const LoadCase cases[] = {
        {"main program default", mainProgramDefault(), "png", TiffButton::LZW, true, 75},
        {"tif with G4", "[kolbaoption]\nformat=tif\nformat_ext=G4\nq_jpg=30\n", "tif", TiffButton::G4, false, 30},
        {"values compared case-sensitively", "[kolbaoption]\nformat=PNG\nformat_ext=g3\nShowProgress=True\n", "",
         TiffButton::G3, false, 100},
        {"names without regard to case", "[kolbaoption]\nFORMAT= jpg \nFormat_Ext=LZW\nshowprogress=true\n", "jpg",
         TiffButton::LZW, true, 100},
        {"unknown compression is LZW", "[kolbaoption]\nformat=tif\nformat_ext=ZIP\n", "tif", TiffButton::LZW, false,
         100},
        {"pdf checks no button", "[kolbaoption]\nformat=pdf\nformat_ext=G3\n", "", TiffButton::G3, false, 100},
        {"quality not a number", "q_jpg=abc\nformat=bmp\n", "bmp", TiffButton::LZW, false, 100},
        {"quality above the range", "q_jpg=150\n", "", TiffButton::LZW, false, 100},
        {"quality below the range", "q_jpg=0\n", "", TiffButton::LZW, false, 1},
        {"quality negative", "q_jpg=-5\n", "", TiffButton::LZW, false, 1},
        {"quality with trailing text", "q_jpg=85x\n", "", TiffButton::LZW, false, 100},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.file);
        // A fresh model and controls for each case, so nothing loaded before carries over.
        OptionModel model;
        OptionControls controls;
        ASSERT_EQ(model.load(controls), OptionModel::LoadResult::Loaded);
        EXPECT_EQ(controls.formatButton, c.button);
        EXPECT_EQ(controls.tiffButton, c.tiff);
        EXPECT_EQ(controls.showProgress, c.progress);
        EXPECT_EQ(controls.quality, c.quality);
        // Odd or out-of-range values are corrected quietly, never with a message.
        EXPECT_TRUE(m_dialogs.shown().isEmpty());
    }
}

// Saving keeps the key order and CR LF ends, drops the blank after each '=', and replaces path
// with the registry's indocs folder.
TEST_F(OptionModelTest, ApplyRewritesTheMainProgramsFileInPlace)
{
    writeIni(mainProgramDefault());
    OptionModel model;
    OptionControls c;
    ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
    c.showProgress = false;  // the user unticks "Show print progress"
    ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
    // format_ext was empty, which is LZW: the button shown is written.
    const QByteArray expected = "[kolbaoption]\r\next_app=/opt/kolba/kolba\r\nformat=png\r\nformat_ext=LZW\r\n"
                                "image_name=image\r\nmultipage_tiff=false\r\none_file=false\r\noriginal_name=false\r\n"
                                "path=" +
                                indocs().toUtf8() + "\r\nq_jpg=75\r\nShowProgress=false\r\n";
    EXPECT_EQ(readIni(), expected);
    EXPECT_TRUE(m_dialogs.shown().isEmpty());
}

TEST_F(OptionModelTest, ApplyKeepsAnUnknownFormatAndAppendsMissingKeys)
{
    // Keys the file lacks are appended after its own in a fixed order: format_ext, ShowProgress,
    // q_jpg, ext_app, path, image_name, multipage_tiff, one_file, original_name. The unknown
    // format "raw" and the key "other" are kept as they were.
    writeIni("[kolbaoption]\r\nformat=raw\r\nother=1\r\n");
    OptionModel model;
    OptionControls c;
    ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
    c.tiffButton = TiffButton::G3;
    c.quality = 42;
    ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
    const QByteArray expected = "[kolbaoption]\r\nformat=raw\r\nother=1\r\nformat_ext=G3\r\nShowProgress=false\r\n"
                                "q_jpg=42\r\next_app=/opt/kolba/kolba\r\npath=" +
                                indocs().toUtf8() +
                                "\r\nimage_name=image\r\nmultipage_tiff=false\r\none_file=false\r\n"
                                "original_name=false\r\n";
    EXPECT_EQ(readIni(), expected);
}

TEST_F(OptionModelTest, ChosenFormatAndReplacedNamesTakeTheWritersSpelling)
{
    // Names in other spellings are rewritten in the writer's spelling, and formatChosen overrides
    // the loaded format.
    writeIni("[kolbaoption]\nFORMAT=png\nshowprogress=true\nQ_JPG=10\n");
    OptionModel model;
    OptionControls c;
    ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
    model.formatChosen("jpg");
    c.showProgress = true;
    ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
    const QString text = QString::fromUtf8(readIni());
    EXPECT_TRUE(text.startsWith("[kolbaoption]\r\nformat=jpg\r\nShowProgress=true\r\nq_jpg=10\r\n"))
        << text.toStdString();
    // What the print monitor's reader makes of the written file.
    const std::string ini = m_ini.toStdString();
    // Reading back through the profile reader shows the file stays readable to the print monitor.
    EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "format", "", ini), "jpg");
    EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "ShowProgress", "", ini), "true");
    EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "image_name", "", ini), "image");
    EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "path", "", ini), indocs().toStdString());
}

TEST_F(OptionModelTest, SectionLineIsAddedWhenTheFileHasNone)
{
    // A file without a section line gets one at the top, ahead of its own lines.
    writeIni("format=bmp\nq_jpg=60\n");
    OptionModel model;
    OptionControls c;
    ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
    ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
    EXPECT_TRUE(readIni().startsWith("[kolbaoption]\r\nformat=bmp\r\nq_jpg=60\r\n"));
    EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "format", "", m_ini.toStdString()), "bmp");
}

TEST_F(OptionModelTest, EncodingOfTheFileIsKept)
{
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray head;
    };
    // The start of the saved file shows whether the byte-order mark is kept.
    const Case cases[] = {
        {"ASCII stays without a byte-order mark", "[kolbaoption]\nformat=png\n", "[kolbaoption]"},
        {"UTF-8 keeps its byte-order mark", "\xEF\xBB\xBF[kolbaoption]\nformat=png\n", "\xEF\xBB\xBF[kolbaoption]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writeIni(k.file);
        OptionModel model;
        OptionControls c;
        ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
        ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
        EXPECT_TRUE(readIni().startsWith(k.head));
        EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "format", "", m_ini.toStdString()), "png");
    }
}

// The installed registry names the user's files with "~/": the options program finds
// the settings file where kolba and the printer do, in XDG_CONFIG_HOME when it is set.
TEST_F(OptionModelTest, TildeFoldersAreTheUsersSettingsAndDataFolders)
{
    // Every path in this registry starts with "~/", so both folders must be worked out from the
    // user's home or the XDG variables.
    m_env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/usr/bin/kolba\npath=~/.local/share/Kolba/indocs/\n"
                        "path_ini=~/.config/Kolba/INI/printopt.ini\n");
    struct Case {
        bool xdgSet;
        QString config, data;
    };
    for (const Case& k : {Case{true, m_env.configHome(), m_env.dataHome()},
                          Case{false, m_env.home() + "/.config", m_env.home() + "/.local/share"}}) {
        SCOPED_TRACE(k.xdgSet);
        // Only the second case unsets the variables, so the cases must run in this order for the
        // first to see them set.
        if (!k.xdgSet) {
            qunsetenv("XDG_CONFIG_HOME");
            qunsetenv("XDG_DATA_HOME");
        }
        QDir().mkpath(k.config + "/Kolba/INI");
        // m_ini is moved so writeIni and readIni follow the folder expected in this case.
        m_ini = k.config + "/Kolba/INI/printopt.ini";
        writeIni(mainProgramDefault());
        OptionModel model;
        OptionControls c;
        ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
        EXPECT_EQ(model.optionsPath(), m_ini);
        EXPECT_TRUE(m_dialogs.shown().empty());
        ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
        EXPECT_TRUE(readIni().contains("\r\npath=" + k.data.toUtf8() + "/Kolba/indocs/\r\n"))
            << readIni().toStdString();
    }
}

TEST_F(OptionModelTest, MissingProductKeyShowsTheMessageAndWritesNothing)
{
    writeIni(mainProgramDefault());
    // A key named path_ini exists, but under another product, so the program's own key is missing.
    m_env.writeRegistry("[SOFTWARE\\Other]\npath_ini=" + m_ini + "\n");
    OptionModel model;
    OptionControls c;
    EXPECT_EQ(model.load(c), OptionModel::LoadResult::NoProductKey);
    // After the failed load the quality reads 50 and not a loaded 75.
    EXPECT_EQ(c.quality, 50);
    EXPECT_EQ(model.savereg(c), OptionModel::SaveResult::NoProductKey);
    // Two messages: one from load and one from savereg, and no write in between.
    ASSERT_EQ(m_dialogs.shown().size(), 2);
    for (const auto& s : m_dialogs.shown()) {
        EXPECT_EQ(s.kind, "MessageBox");
        EXPECT_EQ(s.text, "Error read options ! Reinstall Kolba! ");
        EXPECT_EQ(s.caption, "Kolba");
    }
    EXPECT_EQ(readIni(), mainProgramDefault());
}

TEST_F(OptionModelTest, UnreadableFileReportsAndApplyWritesAFreshFile)
{
    // SetUp makes only the folder, so the file named by path_ini does not exist yet.
    OptionModel model;  // no file at path_ini yet
    OptionControls c;
    EXPECT_EQ(model.load(c), OptionModel::LoadResult::FileUnreadable);
    ASSERT_EQ(m_dialogs.shown().size(), 1);
    EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith("Cannot open file \"" + m_ini + "\"."));
    // Set by hand because the failed load gives no value to keep.
    c.quality = 50;
    ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
    // No format was chosen, so format and format_ext stay out.
    const QByteArray expected = "[kolbaoption]\r\nShowProgress=false\r\nq_jpg=50\r\next_app=/opt/kolba/kolba\r\n"
                                "path=" +
                                indocs().toUtf8() +
                                "\r\nimage_name=image\r\nmultipage_tiff=false\r\n"
                                "one_file=false\r\noriginal_name=false\r\n";
    EXPECT_EQ(readIni(), expected);
}

TEST_F(OptionModelTest, MissingPathIniFailsToLoadAndToSave)
{
    // With no path_ini, load reports an unreadable file and savereg cannot create one.
    writeProductKey(QString());
    OptionModel model;
    OptionControls c;
    EXPECT_EQ(model.load(c), OptionModel::LoadResult::FileUnreadable);
    EXPECT_EQ(model.savereg(c), OptionModel::SaveResult::WriteFailed);
    ASSERT_EQ(m_dialogs.shown().size(), 2);
    EXPECT_TRUE(m_dialogs.shown()[1].text.startsWith("Cannot create file"));
    EXPECT_FALSE(QFile::exists(m_ini));
}

// A folder that cannot be made (a file stands where it would be) is reported.
TEST_F(OptionModelTest, FolderThatCannotBeMadeIsReported)
{
    // A plain file named "no" stands where the first folder of the path must go.
    QFile(m_env.root() + "/no").open(QIODevice::WriteOnly);
    writeProductKey(m_env.root() + "/no/such/folder/printopt.ini");
    OptionModel model;
    OptionControls c;
    EXPECT_EQ(model.load(c), OptionModel::LoadResult::FileUnreadable);
    EXPECT_EQ(model.savereg(c), OptionModel::SaveResult::WriteFailed);
    ASSERT_EQ(m_dialogs.shown().size(), 2);
    // The message quotes the full path, then names the part that could not be made with its system
    // error text.
    EXPECT_EQ(m_dialogs.shown()[1].text, "Cannot create file \"" + m_env.root() + "/no/such/folder/printopt.ini\". " +
                                             m_env.root() + "/no: " + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    // The file in the way is left as it was.
    EXPECT_TRUE(QFileInfo(m_env.root() + "/no").isFile());
}

}  // namespace
}  // namespace kolba::test

namespace kolba::test {
namespace {

// An account that never ran the main program: no ~/.config at all. Apply makes the
// folders with their parents, each for the user alone, and writes the file.
TEST_F(OptionModelTest, ApplyMakesTheMissingSettingsFolders)
{
    // Removes the whole config home, so Apply must make three folder levels.
    QDir(m_env.configHome()).removeRecursively();
    OptionModel model;
    OptionControls c;
    EXPECT_EQ(model.load(c), OptionModel::LoadResult::FileUnreadable);
    model.formatChosen("tif");
    c.tiffButton = TiffButton::G4;
    // Drops the load's unreadable-file message, so the check below covers only the save.
    m_dialogs.clearShown();
    ASSERT_EQ(model.savereg(c), OptionModel::SaveResult::Saved);
    EXPECT_TRUE(m_dialogs.shown().isEmpty());
    EXPECT_EQ(platform::GetPrivateProfileString("kolbaoption", "format_ext", "", m_ini.toStdString()), "G4");
    // Each folder made by Apply has no read permission for group or others.
    for (const QString& folder : {m_env.configHome(), m_env.configHome() + "/Kolba", m_env.configHome() + "/Kolba/INI"})
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0)
            << folder.toStdString();
}

// A write the disk refuses keeps the old file and says why.
TEST_F(OptionModelTest, ApplyThatCannotBeWrittenKeepsTheOldFile)
{
    writeIni(mainProgramDefault());
    OptionModel model;
    OptionControls c;
    ASSERT_EQ(model.load(c), OptionModel::LoadResult::Loaded);
    c.quality = 20;
    {
        // While limit is in scope the write fails, and the message below carries EFBIG.
        FileSizeLimit limit(100);
        EXPECT_EQ(model.savereg(c), OptionModel::SaveResult::WriteFailed);
    }
    ASSERT_EQ(m_dialogs.shown().size(), 1);
    EXPECT_EQ(m_dialogs.shown()[0].text,
              "Cannot create file \"" + m_ini + "\". " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    // The file keeps its old bytes after the refused write.
    EXPECT_EQ(readIni(), mainProgramDefault());
    // Hidden files are listed too, so any file the failed save left behind would show here.
    EXPECT_EQ(QDir(QFileInfo(m_ini).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"printopt.ini"});
}

}  // namespace
}  // namespace kolba::test
