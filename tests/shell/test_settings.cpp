// SettingsFileTest files and working folders: folder set-up, params.ini defaults and
// reading rules, the default small files, the legacy encoding upgrade, saving.
#include "platform/vcl/TStringList.h"
#include "shell/InstallDir.h"
#include "shell/mdKolbaValue.h"

#include "DiskLimits.h"
#include "TestEnv.h"
#include "platform/DialogService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Prefix the tests expect at the start of every file that is written as UTF-8.
const QByteArray kBom("\xEF\xBB\xBF");

// Makes the missing parent folders first; Truncate replaces any earlier content. A failed ASSERT
// here returns only from this helper, not from the test.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// An unopenable or missing file reads as empty, just like an empty file, so tests that must tell
// them apart use QFileInfo::exists.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Every line gets CR LF, the last one too; for example {"a", "b"} becomes "a\r\nb\r\n".
QByteArray crlf(const QStringList& lines)
{
    QByteArray out;
    for (const QString& l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

struct SettingsFileTest : ::testing::Test {
    kolba::test::TestEnv env;
    QString iniDir() const { return env.configHome() + "/Kolba/INI/"; }
    QString localDir() const { return env.dataHome() + "/Kolba/"; }

    // A fresh work value with its folders set up, as the main window does it.
    std::unique_ptr<TmdKolbaWorkValue> start()
    {
        auto wv = std::make_unique<TmdKolbaWorkValue>();
        wv->AppName = "Kolba";
        EXPECT_TRUE(wv->SetPathDefault("", ""));
        return wv;
    }
    // Problems reported by the load are passed to ShowSettingsProblems, which shows them through
    // the installed dialog service.
    std::unique_ptr<TmdKolbaWorkValue> startAndLoad()
    {
        auto wv = start();
        ShowSettingsProblems(wv->Load_Option());
        return wv;
    }
    // Registry with ext_app pointing into an install folder under the test root.
    QString install()
    {
        const QString dir = env.root() + "/opt/kolba";
        QDir().mkpath(dir);
        env.writeRegistry("[SOFTWARE\\Kolba]\next_app=" + dir + "/kolba\n");
        return dir;
    }
};

const QStringList kFreshParams = {
    "format_out=0",
    "tiff_press=2",
    "tiff_pix=0",
    "tiff_treshold=200",
    "tiff_multi=false",
    "jpeg_pix=1",
    "jpeg_quality=2",
    "jpeg_ext=0",
    "bmp_pix=3",
    "bmp_treshold=200",
    "wm_use=0",
    "wm_size=3",
    "wm_transparent=150",
    "wm_color=0",
    "FieldCrop=0",
    "addorg=false",
    "proporc_dpi=true",
    "lang=english",
    "dpi_def=200",
    "format=png",
    "ShowProgress=true",
    "original_name=false",
    "image_name=image",
    "multipage_tiff=false",
    "one_file=false",
    "q_jpg=75",
    "perdo=0",
    "perdo1=0",
};

}  // namespace

TEST_F(SettingsFileTest, DefaultFoldersUseOneSpelling)
{
    auto wv = start();
    EXPECT_EQ(wv->Path_INI, iniDir());
    EXPECT_EQ(wv->Path_InDocs, localDir() + "indocs/");
    EXPECT_EQ(wv->Path_Tmp, localDir() + "tmp/");
    EXPECT_EQ(wv->Path_ScanDocs, localDir() + "scandocs/");
    EXPECT_EQ(wv->Path_Assembly, localDir() + "assembly/");
    // Exactly the four working folders, sorted by name, and nothing else.
    EXPECT_EQ(QDir(localDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"assembly", "indocs", "scandocs", "tmp"}));
    // Only INI is made under the config folder.
    EXPECT_EQ(QDir(env.configHome() + "/Kolba").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"INI"});
    // A second start finds everything in place.
    auto again = start();
    EXPECT_EQ(again->Path_INI, iniDir());
}

TEST_F(SettingsFileTest, CommandLineFoldersAreTakenAsGiven)
{
    const QString app = env.root() + "/Given App/";
    const QString loc = env.root() + "/Local";  // no trailing '/': one is added
    TmdKolbaWorkValue wv;
    wv.AppName = "Kolba";
    ASSERT_TRUE(wv.SetPathDefault(app, loc));
    // The given app folder ends in '/', so INI/ is appended directly.
    EXPECT_EQ(wv.Path_INI, app + "INI/");
    EXPECT_EQ(wv.Path_InDocs, loc + "/indocs/");
    // Working folders are created, not just named.
    EXPECT_TRUE(QFileInfo(loc + "/assembly").isDir());
}

TEST(SettingsFileFreshAccountTest, MissingXdgFoldersAreCreated)
{
    kolba::test::TestEnv env;
    const QString config = env.root() + "/fresh/.config";
    const QString data = env.root() + "/fresh/.local/share";
    ::setenv("XDG_CONFIG_HOME", config.toUtf8().constData(), 1);  // restored by env
    ::setenv("XDG_DATA_HOME", data.toUtf8().constData(), 1);
    TmdKolbaWorkValue wv;
    wv.AppName = "Kolba";
    ASSERT_TRUE(wv.SetPathDefault("", ""));
    EXPECT_EQ(wv.Path_INI, config + "/Kolba/INI/");
    EXPECT_TRUE(QFileInfo(data + "/Kolba/tmp").isDir());
}

// A fresh account has no ~/.config: the folders the print monitor names come with
// their missing parents, each new one for its owner only; folders already there keep
// their mode.
TEST_F(SettingsFileTest, CommandLineFoldersGetTheirMissingParents)
{
    const QString home = env.root() + "/home/fresh";
    ASSERT_TRUE(QDir().mkpath(home));
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    TmdKolbaWorkValue wv;
    wv.AppName = "Kolba";
    ASSERT_TRUE(wv.SetPathDefault(home + "/.config/Kolba/", home + "/.local/share/Kolba/"));
    EXPECT_EQ(wv.Path_INI, home + "/.config/Kolba/INI/");
    EXPECT_EQ(wv.Path_ScanDocs, home + "/.local/share/Kolba/scandocs/");
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const char* made : {"/.config", "/.config/Kolba", "/.config/Kolba/INI", "/.local", "/.local/share",
                             "/.local/share/Kolba", "/.local/share/Kolba/indocs", "/.local/share/Kolba/tmp",
                             "/.local/share/Kolba/scandocs", "/.local/share/Kolba/assembly"}) {
        const QFileInfo fi(home + made);
        EXPECT_TRUE(fi.isDir()) << made;
        // The User bits mirror the current user's access, so they are masked out before the owner,
        // group and other bits are compared with 0700.
        EXPECT_EQ(fi.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly) << made;
    }
    EXPECT_TRUE(QFileInfo(home).permissions() & QFile::ReadOther);  // an existing folder is left alone
}

// A folder that truly cannot be made is named with the reason, and no folder of the
// work value is set, so nothing is written anywhere else.
TEST_F(SettingsFileTest, FolderThatCannotBeMadeIsNamedWithItsReason)
{
    // A plain file placed where folders are wanted.
    const QString file = env.root() + "/plain-file";
    writeBytes(file, "x");
    struct Case {
        const char* name;
        QString app, local, folder, reason;
    };
    const Case cases[] = {
        {"parent is a file", file + "/sub/", "", file + "/sub/", file + ": Not a directory"},
        {"folder is a file", file, "", file + "/", "Not a directory"},
        {"local folder", env.root() + "/app/", file + "/local/", file + "/local/", file + ": Not a directory"},
        {"working folder", env.root() + "/app2/", env.root() + "/loc", env.root() + "/loc/indocs/", "Not a directory"},
    };
    // Must exist before the loop: the fourth case relies on it, since the local folder can be made
    // but its indocs cannot.
    writeBytes(env.root() + "/loc/indocs", "a file where a folder should be");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmdKolbaWorkValue wv;
        wv.AppName = "Kolba";
        try {
            // Failure is reported by throwing std::runtime_error; the line after it runs only if
            // the call returned.
            wv.SetPathDefault(c.app, c.local);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "Cannot create folder " + c.folder + ": " + c.reason);
        }
        // Even when the app folder could be made, as in the local-folder case, no path is expected
        // to be set.
        EXPECT_TRUE(wv.Path_INI.isEmpty());
        EXPECT_TRUE(wv.Path_InDocs.isEmpty());
        EXPECT_TRUE(wv.Path_ScanDocs.isEmpty());
    }
}

TEST_F(SettingsFileTest, DefaultPrintoptBytes)
{
    struct Case {
        const char* name;
        bool withRegistry;
    };
    for (const Case c : {Case{"registry", true}, Case{"no registry", false}}) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case, so a registry written in one case does not reach the
        // next.
        kolba::test::TestEnv local;
        // Without a registry, ext_app is the bare program name.
        QString extApp = "kolba";
        if (c.withRegistry) {
            const QString dir = local.root() + "/opt/kolba";
            // CR LF line ends in the registry are read as well.
            local.writeRegistry("[SOFTWARE\\Kolba]\r\next_app=" + dir + "/kolba\r\n");
            extApp = dir + "/kolba";
        }
        TmdKolbaWorkValue wv;
        wv.AppName = "Kolba";
        ASSERT_TRUE(wv.SetPathDefault("", ""));
        ShowSettingsProblems(wv.Load_Option());
        const QByteArray expected =
            crlf({"[kolbaoption]", "ext_app=" + extApp, "format= png", "format_ext=", "image_name=image",
                  "multipage_tiff= false", "one_file= false", "original_name= false",
                  "path=" + local.dataHome() + "/Kolba/indocs/", "q_jpg= 75", "ShowProgress= true"});
        EXPECT_EQ(readBytes(wv.Path_INI + "printopt.ini"), expected);
    }
}

TEST_F(SettingsFileTest, ExistingSmallFilesAreKept)
{
    writeBytes(iniDir() + "printopt.ini", "[kolbaoption]\r\nformat= tif\r\n");
    writeBytes(iniDir() + "QuickFolders.ini", kBom + "Docs; /home/docs\r\n");
    auto wv = startAndLoad();
    // Existing files are left byte for byte, and only the missing ParentFolders.ini gets the
    // sample line.
    EXPECT_EQ(readBytes(iniDir() + "printopt.ini"), "[kolbaoption]\r\nformat= tif\r\n");
    EXPECT_EQ(readBytes(iniDir() + "QuickFolders.ini"), kBom + "Docs; /home/docs\r\n");
    EXPECT_EQ(readBytes(iniDir() + "ParentFolders.ini"), kBom + "SampleParentFolders; /\r\n");
}

TEST_F(SettingsFileTest, SampleFolderLists)
{
    auto wv = startAndLoad();
    for (const char* name : {"ParentFolders.ini", "QuickFolders.ini"})
        EXPECT_EQ(readBytes(iniDir() + name), kBom + "SampleParentFolders; /\r\n") << name;
    // No scannerparams.ini is created at start.
    EXPECT_FALSE(QFileInfo::exists(iniDir() + "scannerparams.ini"));
    EXPECT_EQ(wv->Prefix.Count(), 0);
}

TEST_F(SettingsFileTest, FreshParamsHoldExactlyTheDefaultKeys)
{
    auto wv = startAndLoad();
    EXPECT_EQ(wv->paramsINI.Lines(), kFreshParams);
    // 595 x 844 at 72 dpi even though dpi_def=200, because there is no dpi_width or dpi_height;
    // see OutputPageRules.
    EXPECT_EQ(wv->s_width, 595);
    EXPECT_EQ(wv->s_height, 844);
    EXPECT_EQ(wv->s_dpi, 72);
    EXPECT_EQ(wv->dpi_pos, 1);
    EXPECT_EQ(wv->CurLang, "english");
    EXPECT_EQ(wv->var_Set_AS_Default, 1);
    EXPECT_TRUE(wv->d_proporc);
    EXPECT_EQ(wv->WaterMarkSize, 3);
    EXPECT_EQ(wv->WaterMarkTransponent, 150);
    EXPECT_EQ(wv->AssemblyParams.ImgFormatTiffOutFormat, 0);
    EXPECT_EQ(wv->AssemblyParams.ImgFormatTiffThreshold, 200);
    EXPECT_EQ(wv->AssemblyParams.ImgFormatJpgQualityPDF, 2);
    // Destroying the work value saves the settings.
    wv.reset();  // first exit

    QStringList saved = kFreshParams;
    // Saving writes the key as jpeg_Ext and appends the two As_Default keys at the end.
    saved[saved.indexOf("jpeg_ext=0")] = "jpeg_Ext=0";
    saved << "As_Default_Bright=0"
          << "As_Default_Contrast=0";
    EXPECT_EQ(readBytes(iniDir() + "params.ini"), kBom + crlf(saved));
    // scannerparams.ini is written at exit even though Prefix is empty, and holds only kBom.
    EXPECT_EQ(readBytes(iniDir() + "scannerparams.ini"), kBom);
}

TEST_F(SettingsFileTest, SaveWritesValuesAndKeepsOtherKeys)
{
    {
        auto wv = startAndLoad();
        wv->paramsINI.SetValues("folder", "/home/out");
        wv->Prefix.SetValues("ScanSettingsDPI", "300");
        wv->WaterMarkShow = true;
        wv->WaterMarkColor = 0x0000FF;
        wv->WaterMarkSize = 5;
        wv->WaterMarkTransponent = 80;
        wv->AssemblyParams.ImgFormat = 2;
        wv->AssemblyParams.ImgFormatTiffMilti = true;
        wv->AssemblyParams.ImgFormatJpgExtensoin = 1;
        wv->var_As_Default_Bright = -10;
    }
    auto wv = startAndLoad();
    EXPECT_EQ(wv->paramsINI.Values("folder"), "/home/out");
    EXPECT_EQ(wv->Prefix.Values("ScanSettingsDPI"), "300");
    EXPECT_TRUE(wv->WaterMarkShow);
    // WaterMarkShow true is stored as "1".
    EXPECT_EQ(wv->paramsINI.Values("wm_use"), "1");
    // 0x0000FF is stored and read back as the integer 255.
    EXPECT_EQ(wv->WaterMarkColor, 255);
    EXPECT_EQ(wv->WaterMarkSize, 5);
    EXPECT_EQ(wv->WaterMarkTransponent, 80);
    EXPECT_EQ(wv->AssemblyParams.ImgFormat, 2);
    EXPECT_TRUE(wv->AssemblyParams.ImgFormatTiffMilti);
    EXPECT_EQ(wv->AssemblyParams.ImgFormatJpgExtensoin, 1);
    EXPECT_EQ(wv->var_As_Default_Bright, -10);
    EXPECT_EQ(wv->paramsINI.Values("tiff_multi"), "true");
}

// A settings file the disk refuses is not replaced by a cut or empty one: the old
// file stays and the user is told the file and the reason. Under a file-size limit
// and on a full disk, at saving and when the default small files are made.
TEST_F(SettingsFileTest, SettingsTheDiskRefusesKeepTheOldFilesAndSayWhy)
{
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    // The destructor resets the dialog service on every way out of the test, including a failed
    // ASSERT and GTEST_SKIP.
    struct Restore {
        ~Restore() { kolba::platform::SetDialogs(nullptr); }
    } restore;
    // The text expected for a file that could not be written but has an earlier version that
    // stays.
    auto message = [](const QString& file, const char* reason) {
        return "The settings file " + file + " was not saved: " + reason + ". The previous file is kept.";
    };

    {
        auto wv = startAndLoad();
        wv->paramsINI.SetValues("org", QString(3000, QLatin1Char('o')));
        ShowSettingsProblems(wv->Save_Option());
        const QByteArray before = readBytes(iniDir() + "params.ini");
        ASSERT_GT(before.size(), 3000);
        wv->paramsINI.SetValues("prefix", "scan");
        // New content, so any partial or empty write would make the file differ from `before`.
        wv->paramsINI.SetValues("org", QString(3100, QLatin1Char('p')));
        {
            // The limit only applies inside this block.
            kolba::test::FileSizeLimit limit(1024);
            ShowSettingsProblems(wv->Save_Option());
        }
        EXPECT_EQ(readBytes(iniDir() + "params.ini"), before);
        ASSERT_EQ(dialogs.shown().size(), 1);
        EXPECT_EQ(dialogs.shown()[0].text,
                  message(iniDir() + "params.ini", "the file would exceed the file-size limit"));
        EXPECT_EQ(dialogs.shown()[0].icon, kolba::platform::TMsgDlgType::Error);
        wv->paramsINI.SetValues("org", "");
    }
    // Cleared so that the second part counts only its own dialogs.
    dialogs.clearShown();

    kolba::test::SmallTmpfs disk(env.root() + "/disk", 64);
    // GTEST_SKIP returns from the test; `restore` still resets the dialogs.
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString app = env.root() + "/disk/app/", local = env.root() + "/disk/local/";
    {
        TmdKolbaWorkValue wv;
        wv.AppName = "Kolba";
        ASSERT_TRUE(wv.SetPathDefault(app, local));
        ShowSettingsProblems(wv.Load_Option());
        wv.paramsINI.SetValues("lang", "russian");
        ShowSettingsProblems(wv.Save_Option());
        ASSERT_TRUE(dialogs.shown().isEmpty());
        const QByteArray params = readBytes(app + "INI/params.ini");
        ASSERT_TRUE(params.contains("lang=russian"));
        // Removed so that the next Load_Option has to create it on a full disk.
        QFile::remove(app + "INI/printopt.ini");
        disk.fill();
        wv.paramsINI.SetValues("lang", "german");
        ShowSettingsProblems(wv.Save_Option());
        EXPECT_EQ(readBytes(app + "INI/params.ini"), params);
        // A missing printopt.ini is not left as an empty one.
        ShowSettingsProblems(wv.Load_Option());
        EXPECT_FALSE(QFile::exists(app + "INI/printopt.ini"));
        QStringList texts;
        for (const auto& shown : dialogs.shown())
            texts << shown.text;
        // One message per file in this order: params.ini, scannerparams.ini, printopt.ini. The
        // folder lists are not named because they already exist.
        EXPECT_EQ(texts, (QStringList{message(app + "INI/params.ini", "there is no space left on the disk"),
                                      message(app + "INI/scannerparams.ini", "there is no space left on the disk"),
                                      // no previous file, so none is said to be kept
                                      "The settings file " + app +
                                          "INI/printopt.ini was not saved: there is no "
                                          "space left on the disk."}));
        // Hidden is included so that any leftover temporary file would show in the list.
        QStringList left = QDir(app + "INI").entryList(QDir::Files | QDir::Hidden);
        left.sort(Qt::CaseInsensitive);
        EXPECT_EQ(left, (QStringList{"params.ini", "ParentFolders.ini", "QuickFolders.ini", "scannerparams.ini"}));
        QFile::remove(env.root() + "/disk/filler");
        dialogs.clearShown();
    }
}

// The settings folder removed while Kolba runs: the saves of the exit (the signal's and
// the window's) name the folder once, and claim no previous file.
TEST_F(SettingsFileTest, ARemovedSettingsFolderIsNamedOnce)
{
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    struct Restore {
        ~Restore() { kolba::platform::SetDialogs(nullptr); }
    } restore;
    auto wv = startAndLoad();
    ShowSettingsProblems(wv->Save_Option());
    ASSERT_TRUE(dialogs.shown().isEmpty());
    // Removes the whole folder, INI included.
    ASSERT_TRUE(QDir(env.configHome() + "/Kolba").removeRecursively());
    ShowSettingsProblems(wv->Save_Option());
    ShowSettingsProblems(wv->SaveOptionAtExit());
    // Two saves against the missing folder give one dialog.
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "The settings were not saved: the folder " + iniDir() + " does not exist.");
    EXPECT_EQ(dialogs.shown()[0].icon, kolba::platform::TMsgDlgType::Error);
    // The folder back, the settings are saved again without a word.
    ASSERT_TRUE(QDir().mkpath(iniDir()));
    ShowSettingsProblems(wv->Save_Option());
    // After the folder is made again, the save succeeds and shows nothing, so the count stays at
    // 1.
    EXPECT_EQ(dialogs.shown().size(), 1);
    EXPECT_TRUE(QFile::exists(iniDir() + "params.ini"));
}

// The loads and saves show nothing themselves: they answer what went wrong, each failure
// told once, and the caller shows it.
TEST_F(SettingsFileTest, TheSavesAnswerWhatWentWrongAndShowNothing)
{
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    struct Restore {
        ~Restore() { kolba::platform::SetDialogs(nullptr); }
    } restore;
    using TKind = TSettingsProblem::TKind;
    // Reduces each problem to its kind and file for comparison.
    auto kinds = [](const TSettingsProblems& problems) {
        std::vector<std::pair<TKind, QString>> out;
        for (const TSettingsProblem& p : problems)
            out.emplace_back(p.Kind, p.File);
        return out;
    };
    auto wv = start();
    EXPECT_TRUE(wv->Load_Option().empty());
    wv->paramsINI.SetValues("org", QString(3000, QLatin1Char('o')));
    EXPECT_TRUE(wv->Save_Option().empty());
    {
        kolba::test::FileSizeLimit limit(1024);
        const TSettingsProblems first = wv->Save_Option();
        // The first failure is NotSaved for params.ini, with errno EFBIG.
        EXPECT_EQ(kinds(first), (std::vector<std::pair<TKind, QString>>{{TKind::NotSaved, iniDir() + "params.ini"}}));
        EXPECT_EQ(first.at(0).Err, EFBIG);
        // The same failure again is reported as NotSavedAgain.
        EXPECT_EQ(kinds(wv->Save_Option()),
                  (std::vector<std::pair<TKind, QString>>{{TKind::NotSavedAgain, iniDir() + "params.ini"}}));
        // Neither save shows anything; only ShowSettingsProblems does.
        EXPECT_TRUE(dialogs.shown().isEmpty());
        ShowSettingsProblems(first);
    }
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "The settings file " + iniDir() +
                                           "params.ini was not saved: the file would exceed the file-size limit. The "
                                           "previous file is kept.");
    dialogs.clearShown();

    ASSERT_TRUE(QDir(env.configHome() + "/Kolba").removeRecursively());
    const TSettingsProblems gone = wv->SaveOptionAtExit();
    // For a missing folder the file field holds the INI folder itself.
    EXPECT_EQ(kinds(gone), (std::vector<std::pair<TKind, QString>>{{TKind::FolderGone, iniDir()}}));
    // Once the missing folder has been reported, a later save reports nothing.
    EXPECT_TRUE(wv->Save_Option().empty());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    ShowSettingsProblems(gone);
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "The settings were not saved: the folder " + iniDir() + " does not exist.");
    ASSERT_TRUE(QDir().mkpath(iniDir()));
}

TEST_F(SettingsFileTest, CurlangOnlyAtFirstStart)
{
    const QString inst = install();
    // The blanks around the name and the CR LF are dropped, leaving "russian".
    writeBytes(inst + "/curlang.ini", "  russian \r\n");
    {
        auto wv = startAndLoad();
        EXPECT_EQ(wv->CurLang, "russian");
        EXPECT_EQ(wv->paramsINI.Values("lang"), "russian");
    }
    writeBytes(inst + "/curlang.ini", "german\r\n");
    auto wv = start();
    // start() alone does not set the language.
    EXPECT_TRUE(wv->CurLang.isEmpty());
    ShowSettingsProblems(wv->Load_Option());
    // params.ini now exists, so curlang.ini's "german" is ignored.
    EXPECT_EQ(wv->CurLang, "russian");  // from params.ini
}

TEST_F(SettingsFileTest, PathIniMovesTheSettingsFolder)
{
    const QString inst = install();
    const QString shared = env.root() + "/shared";
    QDir().mkpath(shared + "/Kolba");
    // path.ini in the install folder names a root; the settings folder becomes <root>/Kolba/INI/.
    writeBytes(inst + "/path.ini", (shared + "\r\n").toUtf8());
    auto wv = startAndLoad();
    EXPECT_EQ(wv->Path_INI, shared + "/Kolba/INI/");
    EXPECT_TRUE(QFileInfo::exists(shared + "/Kolba/INI/printopt.ini"));
    // The default settings folder is still created first.
    EXPECT_TRUE(QFileInfo(iniDir()).isDir());
}

TEST_F(SettingsFileTest, LegacyParamsAreReadAgainAndFilesMovedToUtf8)
{
    // "org=Ромашка" and a quick folder in Windows-1251.
    const QByteArray org1251("org=\xD0\xEE\xEC\xE0\xF8\xEA\xE0\r\nwm_size=7\r\n");
    writeBytes(iniDir() + "params.ini", org1251);
    writeBytes(iniDir() + "QuickFolders.ini", "\xCF\xE0\xEF\xEA\xE0; /srv/docs\r\n");
    writeBytes(iniDir() + "printopt.ini", "[kolbaoption]\r\nformat= png\r\n");
    {
        auto wv = startAndLoad();
        EXPECT_EQ(wv->OrgName, QString::fromUtf8("Ромашка"));
        EXPECT_EQ(wv->WaterMarkSize, 7);
        // An existing legacy file is read as it is: its two keys and no defaults.
        EXPECT_EQ(wv->paramsINI.Count(), 2);  // no defaults added
        // Both the folder list and printopt.ini are rewritten as UTF-8 with kBom in front.
        EXPECT_EQ(readBytes(iniDir() + "QuickFolders.ini"), kBom + QString::fromUtf8("Папка; /srv/docs\r\n").toUtf8());
        EXPECT_EQ(readBytes(iniDir() + "printopt.ini"), kBom + "[kolbaoption]\r\nformat= png\r\n");
        EXPECT_EQ(readBytes(iniDir() + "ParentFolders.ini"), kBom + "SampleParentFolders; /\r\n");
    }
    // After the save at the end of the block, params.ini is UTF-8 too.
    EXPECT_TRUE(readBytes(iniDir() + "params.ini").startsWith(kBom + QString::fromUtf8("org=Ромашка").toUtf8()));
}

TEST_F(SettingsFileTest, ValuesThatAreNotNumbersReadAsDefaults)
{
    using Get = std::function<int(const TKolbaWorkValue&)>;
    struct Case {
        const char* key;
        Get get;
        int def;
    };
    const std::vector<Case> cases = {
        {"tiff_press", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatTiffPress; }, 2},
        {"tiff_pix", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatTiffOutFormat; }, 0},
        {"tiff_treshold", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatTiffThreshold; }, 200},
        {"jpeg_pix", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatJpgOutFormat; }, 1},
        {"jpeg_quality", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatJpgQuality; }, 2},
        {"jpeg_Ext", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatJpgExtensoin; }, 0},
        {"bmp_pix", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatBMPOutFormat; }, 3},
        {"bmp_treshold", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormatBMPThreshold; }, 200},
        {"format_out", [](const TKolbaWorkValue& w) { return w.AssemblyParams.ImgFormat; }, 0},
        {"FieldCrop", [](const TKolbaWorkValue& w) { return w.Otstup_Default; }, 0},
        {"As_Default_Bright", [](const TKolbaWorkValue& w) { return w.var_As_Default_Bright; }, 0},
        {"As_Default_Contrast", [](const TKolbaWorkValue& w) { return w.var_As_Default_Contrast; }, 0},
        {"wm_use", [](const TKolbaWorkValue& w) { return int(w.WaterMarkShow); }, 0},
        {"wm_size", [](const TKolbaWorkValue& w) { return w.WaterMarkSize; }, 3},
        {"wm_transparent", [](const TKolbaWorkValue& w) { return w.WaterMarkTransponent; }, 150},
        {"wm_color", [](const TKolbaWorkValue& w) { return w.WaterMarkColor; }, 0},
    };
    // Letters, an empty value, a fraction and trailing characters; each of the 16 keys is tried
    // with each form, 64 cases in all.
    for (const char* bad : {"abc", "", "1.5", "12x"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.key) + "=" + bad);
            kolba::test::TestEnv local;
            writeBytes(local.configHome() + "/Kolba/INI/params.ini",
                       kBom + "lang=english\r\n" + c.key + "=" + bad + "\r\nwm_color=12\r\n");
            TmdKolbaWorkValue wv;
            wv.AppName = "Kolba";
            ASSERT_TRUE(wv.SetPathDefault("", ""));
            ShowSettingsProblems(wv.Load_Option());
            // For the wm_color key itself the file holds wm_color=<bad> and then wm_color=12, and
            // the default 0 is expected, so the first entry for a key is the one read.
            if (std::string(c.key) != "wm_color") {
                EXPECT_EQ(wv.WaterMarkColor, 12);  // reading went on past the bad value
            }
            EXPECT_EQ(c.get(wv), c.def);
        }
    }
}

TEST_F(SettingsFileTest, NumbersAroundBlanksAndSigns)
{
    // Blanks around a number and a leading minus sign are accepted.
    writeBytes(iniDir() + "params.ini", kBom + "tiff_press= 3 \r\nAs_Default_Contrast=-25\r\nwm_use=1\r\n");
    auto wv = startAndLoad();
    EXPECT_EQ(wv->AssemblyParams.ImgFormatTiffPress, 3);
    EXPECT_EQ(wv->var_As_Default_Contrast, -25);
    EXPECT_TRUE(wv->WaterMarkShow);
}

TEST_F(SettingsFileTest, OutputPageRules)
{
    struct Case {
        const char* dpi;
        const char* width;
        const char* height;
        int w, h, d, pos;
    };
    // dpi 300, 72 and 96 give pos 4, 1 and 2. If any of the three keys is missing, empty or not a
    // number, the default page 595 x 844 at 72 is used; its height of 844 tells it apart from the
    // 72-dpi case read from the file.
    const Case cases[] = {
        {"300", "2480", "3508", 2480, 3508, 300, 4},
        {"72", "595", "842", 595, 842, 72, 1},
        {"96", "794", "1123", 794, 1123, 96, 2},
        {"200", nullptr, "2339", 595, 844, 72, 1},  // no dpi_width: whatever dpi_def says
        {"200", "1654", nullptr, 595, 844, 72, 1},
        {nullptr, "1654", "2339", 595, 844, 72, 1},
        {"200", "", "2339", 595, 844, 72, 1},
        {"200", "wide", "2339", 595, 844, 72, 1},  // not a number: the default page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dpi ? c.dpi : "-") + " " + (c.width ? c.width : "-") + " " +
                     (c.height ? c.height : "-"));
        kolba::test::TestEnv local;
        QByteArray text = kBom + "lang=english\r\n";
        if (c.dpi)
            text += QByteArray("dpi_def=") + c.dpi + "\r\n";
        if (c.width)
            text += QByteArray("dpi_width=") + c.width + "\r\n";
        if (c.height)
            text += QByteArray("dpi_height=") + c.height + "\r\n";
        writeBytes(local.configHome() + "/Kolba/INI/params.ini", text);
        TmdKolbaWorkValue wv;
        wv.AppName = "Kolba";
        ASSERT_TRUE(wv.SetPathDefault("", ""));
        ShowSettingsProblems(wv.Load_Option());
        EXPECT_EQ(wv.s_width, c.w);
        EXPECT_EQ(wv.s_height, c.h);
        EXPECT_EQ(wv.s_dpi, c.d);
        EXPECT_EQ(wv.dpi_pos, c.pos);
    }
}

TEST_F(SettingsFileTest, WatermarkZeroRules)
{
    struct Case {
        const char* size;
        const char* transparent;
        int s, t;
    };
    // A size of 0 becomes 1 and a transparency of 0 becomes 100; 1 and 255 are kept as they are.
    const Case cases[] = {{"0", "0", 1, 100}, {"2", "255", 2, 255}, {"1", "100", 1, 100}, {"0", "1", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + "/" + c.transparent);
        kolba::test::TestEnv local;
        writeBytes(local.configHome() + "/Kolba/INI/params.ini",
                   kBom + "wm_size=" + c.size + "\r\nwm_transparent=" + c.transparent + "\r\n");
        TmdKolbaWorkValue wv;
        wv.AppName = "Kolba";
        ASSERT_TRUE(wv.SetPathDefault("", ""));
        ShowSettingsProblems(wv.Load_Option());
        EXPECT_EQ(wv.WaterMarkSize, c.s);
        EXPECT_EQ(wv.WaterMarkTransponent, c.t);
    }
}

TEST_F(SettingsFileTest, LanguageTakenFromParamsOnlyWhenNotKnown)
{
    struct Case {
        const char* cur;
        const char* lang;
        const char* expected;
    };
    // The language from params.ini is used only when CurLang is empty or blank, and a blank lang
    // falls back to english; a known CurLang such as french is kept.
    const Case cases[] = {
        {"", "german", "german"}, {"", "  ", "english"}, {"french", "german", "french"}, {"  ", "", "english"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cur) + "|" + c.lang);
        kolba::test::TestEnv local;
        writeBytes(local.configHome() + "/Kolba/INI/params.ini", kBom + "lang=" + c.lang + "\r\n");
        TmdKolbaWorkValue wv;
        wv.AppName = "Kolba";
        ASSERT_TRUE(wv.SetPathDefault("", ""));
        wv.CurLang = c.cur;
        ShowSettingsProblems(wv.Load_Option());
        EXPECT_EQ(wv.CurLang, c.expected);
    }
}

// A registry that names no program gives the running program's folder.
TEST(WorkValueInstallDirTest, FolderOfExtApp)
{
    // The folder of the running program, used whenever the registry gives no usable ext_app.
    const QString self = QFileInfo("/proc/self/exe").canonicalPath();
    struct Case {
        const char* registry;
        QString expected;
    };
    // The section and key are matched regardless of case, also with a leading backslash. No
    // ext_app, another section, an ext_app without a folder, or no registry file all give the
    // program's own folder.
    const Case cases[] = {
        {"[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n", "/opt/kolba"},
        {"[\\software\\KOLBA]\nEXT_APP=/usr/lib/kolba/bin/kolba\n", "/usr/lib/kolba/bin"},
        {"[SOFTWARE\\Kolba]\nkolba_options=/opt/kolba/kolbaoption\n", self},
        {"[SOFTWARE\\Other]\next_app=/opt/kolba/kolba\n", self},
        {"[SOFTWARE\\Kolba]\next_app=kolba\n", self},
        {nullptr, self},
    };
    for (const Case& c : cases) {
        kolba::test::TestEnv env;
        if (c.registry)
            env.writeRegistry(c.registry);
        EXPECT_EQ(GetInstallDir(), c.expected) << (c.registry ? c.registry : "(no file)");
    }
    EXPECT_FALSE(IsWow64());
}

TEST(WorkValueShellFolderTest, ShellFolderIdentifiers)
{
    kolba::test::TestEnv env;
    // Identifier 26 maps to the config home, 28 to the data home, and anything else, such as 5, to
    // an empty string.
    EXPECT_EQ(TKolbaWorkValue::GetSpecialFolderPath(26), env.configHome());
    EXPECT_EQ(TKolbaWorkValue::GetSpecialFolderPath(28), env.dataHome());
    EXPECT_EQ(TKolbaWorkValue::GetSpecialFolderPath(5), "");
}
