// The text lists, language files, the localized actions and standard dialog texts,
// and the main window starting in the language of params.ini.
#include "shell/uLocalization.h"

#include "LocalizationSupport.h"
#include "TestEnv.h"
#include "platform/DialogService.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cerrno>

using kolba::platform::ScriptedDialogService;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;

namespace {

// The Russian text for lbStep1, shared by the writers of language files and the checks so both use
// the same string; the built-in text it replaces is "Scan (open) file".
const QString kRussianStep = QStringLiteral("Сканировать (открыть) файл");
// The 276 items of the set and the program's own messages; then scanning and the office
// (6), saving and mail (3), reasons of failed file operations (14), the watermark colours
// (17), the attachment label, the start's two questions (2), the footer's size units (2),
// the mail dialog's hint (1), the scanner's dialogs and the file dialogs' folder type (20),
// the opening's reasons for a file not opened (11), the close's question and the pages that
// could not be moved (2), the settings not saved (2), the missing recognition language
// (1), the gallery's record (2), the printed files not named again (1).
constexpr int kTextCount = 276 + 8 + 6 + 2 + 2 + 6 + 3 + 32 + 2 + 2 + 1 + 20 + 11 + 2 + 2 + 1 + 2 + 1;

// Each test gets a fresh TestEnv, an install folder with an empty Lang subfolder, and a registry
// entry naming the program file inside that folder. Language files are written into Lang by the
// tests themselves.
struct TextsFixture : ::testing::Test {
    kolba::test::TestEnv env;
    QString install;
    void SetUp() override
    {
        // The install folder lies under the environment's root, so every test's language files
        // vanish with the environment.
        install = env.root() + "/opt/kolba";
        QDir().mkpath(install + "/Lang");
        // Written in SetUp so it exists before any test builds lists or loads a language; its
        // value is install plus "/kolba".
        env.writeRegistry("[SOFTWARE\\Kolba]\next_app=" + install + "/kolba\n");
    }
    // The text lists are process-wide. Freeing them here means a test that stops at an ASSERT
    // still leaves nothing behind for the next test.
    void TearDown() override { FreeDefaultTextLists(); }
    // Example: code "ru" gives "<install>/Lang/language.ru", the layout GetLanguageFilePath is
    // expected to produce for "Russian".
    QString langFile(const QString& code) const { return install + "/Lang/language." + code; }
    // An English file as the build writes it: the built-in texts.
    void writeEnglish() const
    {
        // Each built-in pair becomes key='text'. The quotes keep leading and trailing blanks,
        // because LanguageFileValue trims and then strips only a matching pair of quotes.
        QStringList lines;
        for (const TTextPair& t : BuiltInTexts(QStringLiteral("Kolba")))
            if (!t.first.startsWith("BlockFRM"))
                lines << t.first + "='" + t.second + "'";
        // Tests that load "english" need this file; without it LoadLanguageFile returns false for
        // English.
        TStringList(lines).SaveToFile(langFile("en"));
    }
    // Loads the file of curLang over fresh built-in texts.
    bool load(const QString& curLang, TDataModHead* dm = nullptr)
    {
        // The lists are rebuilt first, so a load never starts from an earlier language's texts.
        // When a data module is given, its actions are relocalized through the callback; otherwise
        // a null callback is passed.
        CreateDefaultTextLists(QStringLiteral("Kolba"));
        return LoadLanguageFile(QStringLiteral("Kolba"), curLang, install,
                                dm ? std::function<void()>([dm] { LocalizeActions(*dm); }) : nullptr);
    }
};

TEST(BuiltInTexts, HoldTheProgramsKeysInTheirGroupsAndOrder)
{
    // Case-insensitive uniqueness, non-empty values, and the BlockFRM markers in their fixed order
    // are all checked in a single pass over the list.
    const QList<TTextPair> texts = BuiltInTexts(QStringLiteral("Kolba"));
    ASSERT_EQ(texts.size(), kTextCount);
    QSet<QString> keys;
    QStringList groups;
    for (const TTextPair& t : texts) {
        // Keys are compared in lower case because lookups ignore case (TextOf("ACNMSWORD") finds
        // acnMSWOrd). Two keys that differed only in case would hide one another.
        EXPECT_FALSE(keys.contains(t.first.toLower())) << t.first.toStdString();
        keys.insert(t.first.toLower());
        EXPECT_FALSE(t.second.isEmpty()) << t.first.toStdString();
        // Each BlockFRM entry's value names the form of its group. They are collected as key=value
        // so both halves and their order are compared at once.
        if (t.first.startsWith("BlockFRM"))
            groups << t.first + "=" + t.second;
    }
    EXPECT_EQ(groups,
              (QStringList{"BlockFRMLocalization=frmLocalization", "BlockFRMSystem=frmSystem",
                           "BlockFRMfrmMain=frmMain", "BlockFRMfrmImgOption=frmImgOption",
                           "BlockFRMSetCropDorAll=frmSetCropForAll", "BlockFRMfrmSaveOneIamge=frmSaveOneIamge",
                           "BlockFRMfrmSetup=frmSetup", "BlockFRMfrmAbout=frmAbout", "BlockFRMfrmMail=frmMail",
                           "BlockFRMfrmQuickFolders=frmQuickFolders", "BlockFRMfrmQuickFolderEdit=frmQuickFolderEdit",
                           "BlockFRMfrmParentFolderEdit=frmParentFolderEdit", "BlockFRMfrmSaveAssembly=frmSaveAssembly",
                           "BlockFRMfrmAutoScan=frmAutoScan", "BlockFRMfrmDPI=frmDPI"}));
    // Index 0 is BlockFRMLocalization and index 2 is BlockFRMSystem, matching the first two groups
    // above, so the author and first dialog text sit just after them.
    EXPECT_EQ(texts[1], TTextPair("AutorOfLocalization", "noname"));
    EXPECT_EQ(texts[3].first, "SMsgDlgWarning");
    EXPECT_EQ(texts.last(), TTextPair("frmDPICaption", "Resolution"));

    // Texts exactly as built in, leading and trailing blanks included.
    CreateDefaultTextLists(QStringLiteral("kolba"));
    // Leading and trailing blanks are part of these texts and must come through unchanged, e.g.
    // acnToFasten is four blanks then "Edit".
    const std::pair<const char*, const char*> cases[] = {
        {"acnClear", "  Clear"},
        {"acnOpen", "   Open"},
        {"acnToFasten", "    Edit"},
        {"acnAutoScan", " AutoScan "},
        {"acnMSWOrd", "   MS Word"},
        {"tcPanel", "  Image gallery   "},
        {"tcPanel1", "  Preview result  "},
        {"msgCurVersionKolba", "current version "},
        {"msgClearImageGallerey", "Clear working folders kolba?"},
        {"SMsgDlgNoToAll", "N&o to All"},
        {"SAbortButton", "Abort"},
        {"msgQuickFoldersEdit", "Field 'Name' is empty!"},
        {"MAPI_E_UNKNOW_CODE", "MAPISendMail failed with an unknown error code."},
        {"msgTesseractLibraryDownload",
         " %OCRLangName% language is not available!%CRLF%%CRLF%Install the package %OCRLangPackage%, or:%CRLF%"
         "Step1: Download the library (file %OCRLangFile%) for the %OCRLangName% language from the website "
         "%OCRWebSite%%CRLF%Step2: Copy file %OCRLangFile% to folder %OCRLangFolder%"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(TextOf(key), QString::fromUtf8(text)) << key;
    // Lookup ignores case: the built-in key is spelled acnMSWOrd.
    EXPECT_EQ(TextOf("ACNMSWORD"), "   MS Word");  // keys without regard to case
    // An unknown key yields an empty string, not an error.
    EXPECT_EQ(TextOf("noSuchKey"), "");
    FreeDefaultTextLists();

    // Any other program name, including the empty one, has no built-in texts at all.
    for (const char* other : {"Quillmark", "QUILLSET", "", "Other"})
        EXPECT_TRUE(BuiltInTexts(other).isEmpty()) << other;
}

TEST(BuiltInTexts, LanguageCodesAreTheFixedPairs)
{
    const QList<TTextPair> codes = BuiltInLanguageCodes();
    // There are 186 pairs: two-letter codes, each used once. The names carry no blanks, so
    // multi-word names use underscores, as in Chinese_Simplified.
    ASSERT_EQ(codes.size(), 186);
    EXPECT_EQ(codes.first(), TTextPair("ab", "Abkhazian"));
    EXPECT_EQ(codes.last(), TTextPair("zu", "Zulu"));
    QSet<QString> seen;
    for (const TTextPair& c : codes) {
        EXPECT_EQ(c.first.size(), 2);
        EXPECT_FALSE(c.second.contains(' ')) << c.second.toStdString();
        EXPECT_FALSE(seen.contains(c.first)) << c.first.toStdString();
        seen.insert(c.first);
    }
    // Building the default lists also builds LanguageCodeList, which maps a code to its language
    // name through Values.
    CreateDefaultTextLists(QStringLiteral("Kolba"));
    ASSERT_NE(LanguageCodeList, nullptr);
    for (const auto& [code, name] :
         std::initializer_list<std::pair<const char*, const char*>>{{"en", "English"},
                                                                    {"ru", "Russian"},
                                                                    {"de", "German"},
                                                                    {"fr", "French"},
                                                                    {"zh", "Chinese_Simplified"},
                                                                    {"tw", "Chinese_Traditional"},
                                                                    {"cu", "ChurchSlavic"},
                                                                    {"nb", "Norwegian_Bokmal"},
                                                                    {"gd", "Scottish_Gaelic"},
                                                                    {"kk", "Kazakh"}})
        EXPECT_EQ(LanguageCodeList->Values(code), name) << code;
    FreeDefaultTextLists();
}

TEST(TextLists, BuildingTwiceLeavesOnePairAndFreeingReleasesIt)
{
    // The data module's work value is tied to the global lists. Building points its TextList at
    // DefaultTextList, and freeing sets it back to null.
    kolba::test::TestEnv env;
    TDataModHead dm;
    // No name is given, so the program name in msgClearImageGallerey comes out as "Kolba".
    CreateDefaultTextLists();
    ASSERT_NE(DefaultTextList, nullptr);
    EXPECT_EQ(dm.KolbaWorkValue->TextList, DefaultTextList);
    EXPECT_EQ(dm.KolbaWorkValue->Text("msgClearImageGallerey"), "Clear working folders Kolba?");
    // The value is changed in place so the second build can be seen to discard it.
    DefaultTextList->SetValues("acnOpen", "changed");
    // A second build replaces the lists rather than adding to them. The count stays at the
    // built-in total, and the changed value is back to "   Open".
    CreateDefaultTextLists();
    EXPECT_EQ(DefaultTextList->Count(), kTextCount);
    EXPECT_EQ(LanguageCodeList->Count(), 186);
    EXPECT_EQ(TextOf("acnOpen"), "   Open");
    EXPECT_EQ(dm.KolbaWorkValue->TextList, DefaultTextList);
    FreeDefaultTextLists();
    EXPECT_EQ(DefaultTextList, nullptr);
    EXPECT_EQ(LanguageCodeList, nullptr);
    EXPECT_EQ(dm.KolbaWorkValue->TextList, nullptr);
    // With no lists, the work value's Text returns an empty string instead of failing.
    EXPECT_EQ(dm.KolbaWorkValue->Text("acnOpen"), "");
}

// Lists freed after the data module has gone touch nothing of it; a second data
// module's work value reads the lists it builds.
TEST(TextLists, OnlyTheLivingDataModuleFollowsTheLists)
{
    kolba::test::TestEnv env;
    {
        TDataModHead dm;
        // TextListReader exposes the address of the living data module's TextList pointer; this is
        // the slot the build and free functions update.
        EXPECT_EQ(TextListReader(), &dm.KolbaWorkValue->TextList);
        CreateDefaultTextLists();
    }
    // Once the data module is destroyed the reader is null, so freeing the lists afterwards writes
    // into nothing of the destroyed module.
    EXPECT_EQ(TextListReader(), nullptr);
    FreeDefaultTextLists();
    // A new data module picks up lists built after it exists, and is cleared again when they are
    // freed.
    TDataModHead dm;
    CreateDefaultTextLists();
    EXPECT_EQ(dm.KolbaWorkValue->TextList, DefaultTextList);
    FreeDefaultTextLists();
    EXPECT_EQ(dm.KolbaWorkValue->TextList, nullptr);
}

TEST_F(TextsFixture, LanguageFilePathFollowsTheLanguageName)
{
    CreateDefaultTextLists(QStringLiteral("Kolba"));
    // A name matches a language ignoring case but not blanks, so " english" fails. Unknown and
    // empty names give an empty QString.
    const std::pair<const char*, const char*> cases[] = {{"english", "/Lang/language.en"},
                                                         {"ENGLISH", "/Lang/language.en"},
                                                         {"Russian", "/Lang/language.ru"},
                                                         {"chinese_simplified", "/Lang/language.zh"},
                                                         {"klingon", nullptr},
                                                         {"", nullptr},
                                                         {" english", nullptr}};
    for (const auto& [name, file] : cases) {
        const QString expected = file ? install + file : QString();
        // With and without an explicit install folder, the expected path is the same in this
        // fixture.
        EXPECT_EQ(GetLanguageFilePath(*LanguageCodeList, name, install), expected) << name;
        EXPECT_EQ(GetLanguageFilePath(*LanguageCodeList, name), expected) << name;
    }
    // The last pair of a name wins.
    TStringList list(QStringList{"aa=Same", "bb=Other", "cc=same"});
    EXPECT_EQ(GetLanguageFilePath(list, "SAME", "/x"), "/x/Lang/language.cc");
}

TEST(LanguageFileValue, QuotesAreRemovedOnlyInPairs)
{
    // The value is trimmed of blanks and tabs first. One leading and one trailing quote are then
    // removed only when both are present, and inner quotes stay. For example, "'It's'" becomes
    // It's, a lone "'" stays, and "  'Scan'  " becomes Scan.
    const std::pair<const char*, const char*> cases[] = {
        {"'Scan'", "Scan"},
        {"Scan", "Scan"},
        {"It's", "It's"},
        {"  'Scan'  ", "Scan"},
        {"''", ""},
        {"'", "'"},
        {"'Scan", "'Scan"},
        {"Scan'", "Scan'"},
        {"'   Open'", "   Open"},
        {"'It's'", "It's"},
        {"'a' and 'b'", "a' and 'b"},
        {"   ", ""},
        {" \t x \t ", "x"},
    };
    for (const auto& [raw, text] : cases)
        EXPECT_EQ(LanguageFileValue(QString::fromUtf8(raw)), QString::fromUtf8(text)) << raw;
}

TEST(ApplyLanguageFile, OnlyKnownNonEmptyTextsTakeEffectAndTheFirstLineWins)
{
    // Each case starts from fresh built-in texts, applies the given file lines, and checks both
    // the returned count and the resulting text of one key.
    struct Case {
        const char* name;
        QStringList file;
        const char* key;
        // A key that should be gone is checked with IndexOfName, so removal is told apart from an
        // empty value.
        const char* expected;  // nullptr: the key is gone
        // The count returned by ApplyLanguageFile.
        int applied;
    };
    // The rules shown: a blank or '' value removes the key and counts. A literally empty value is
    // ignored and also blocks later lines for that key. A repeated key counts again but keeps the
    // first text. Unknown keys, lines without '=' and keys with a trailing blank change nothing
    // and are not counted.
    const Case cases[] = {
        {"quoted", {"lbStep1='Scan'"}, "lbStep1", "Scan", 1},
        {"plain", {"lbStep1=Scan"}, "lbStep1", "Scan", 1},
        {"apostrophe kept", {"lbStep1=It's"}, "lbStep1", "It's", 1},
        {"blank removes", {"lbStep1=   "}, "lbStep1", nullptr, 1},
        {"two quotes remove", {"lbStep1=''"}, "lbStep1", nullptr, 1},
        {"empty ignored", {"lbStep1="}, "lbStep1", "Scan (open) file", 0},
        {"unknown key", {"noSuchKey=x"}, "noSuchKey", nullptr, 0},
        {"no equals sign", {"//frmMain", "lbStep1"}, "lbStep1", "Scan (open) file", 0},
        {"empty key", {"=x"}, "lbStep1", "Scan (open) file", 0},
        {"first wins", {"lbStep1='one'", "lbStep1='two'"}, "lbStep1", "one", 2},
        {"first wins, other case", {"LBSTEP1=one", "lbStep1=two"}, "lbStep1", "one", 2},
        {"first empty, second ignored", {"lbStep1=", "lbStep1=two"}, "lbStep1", "Scan (open) file", 0},
        {"removed stays removed", {"lbStep1= ", "lbStep1=two"}, "lbStep1", nullptr, 1},
        {"blanks inside quotes", {"acnOpen='    Öffnen '"}, "acnOpen", "    Öffnen ", 1},
        {"key with blank is another key", {"lbStep1 =x"}, "lbStep1", "Scan (open) file", 0},
    };
    for (const Case& c : cases) {
        // The lists are rebuilt per case because removal cases delete keys from the shared list.
        CreateDefaultTextLists(QStringLiteral("Kolba"));
        const int applied = ApplyLanguageFile(*DefaultTextList, TStringList(c.file));
        EXPECT_EQ(applied, c.applied) << c.name;
        if (c.expected) {
            EXPECT_EQ(TextOf(c.key), QString::fromUtf8(c.expected)) << c.name;
        } else {
            EXPECT_EQ(DefaultTextList->IndexOfName(c.key), -1) << c.name;
            EXPECT_EQ(TextOf(c.key), "") << c.name;
        }
    }
    // The program's spelling of a key survives a file that spells it otherwise.
    CreateDefaultTextLists(QStringLiteral("Kolba"));
    // The file spells the key in capitals. The stored line keeps the program's spelling acnMSWOrd
    // and takes only the new value.
    ApplyLanguageFile(*DefaultTextList, TStringList(QStringList{"ACNMSWORD=Word"}));
    EXPECT_EQ(DefaultTextList->Strings(DefaultTextList->IndexOfName("acnMSWOrd")), "acnMSWOrd=Word");
    FreeDefaultTextLists();
}

TEST_F(TextsFixture, LanguageFilesLoadInEveryEncoding)
{
    // The "//frmMain" comment line must be skipped, and lbStep2 is absent from the file, so it
    // must keep its built-in English text in every encoding.
    const QStringList lines{"//frmMain", "lbStep1='" + kRussianStep + "'", "acnOpen='   Открыть'"};
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Built separately, because the UTF-8 case through ToBytes is the one named as carrying a byte
    // order mark.
    QByteArray utf8NoBom = lines.join("\r\n").toUtf8();
    const Case cases[] = {
        {"UTF-8 with BOM", TStringList(lines).ToBytes(TEncoding::UTF8)},
        {"UTF-8 without BOM", utf8NoBom},
        {"UTF-16 LE", TStringList(lines).ToBytes(TEncoding::Unicode)},
        {"UTF-16 BE", TStringList(lines).ToBytes(TEncoding::BigEndianUnicode)},
        {"Windows-1251", TStringList(lines).ToBytes(TEncoding::ANSI)},
        {"LF line ends", lines.join("\n").toUtf8()},
    };
    // The same file name is overwritten for each encoding. Each load rebuilds the built-in lists
    // first, so one case cannot pass on the previous case's texts.
    for (const Case& c : cases) {
        kolba::test::writeBytes(langFile("ru"), c.bytes);
        EXPECT_TRUE(load("russian")) << c.name;
        EXPECT_EQ(TextOf("lbStep1"), kRussianStep) << c.name;
        EXPECT_EQ(TextOf("acnOpen"), "   Открыть") << c.name;
        EXPECT_EQ(TextOf("lbStep2"), "Edit or Recognize text (OCR)") << c.name;
    }
}

TEST_F(TextsFixture, MissingFileOrLanguageLeavesTheBuiltInTexts)
{
    // The name is given in capitals to show the language lookup ignores case.
    kolba::test::writeLines(langFile("ru"), {"lbStep1=" + kRussianStep}, TEncoding::UTF8);
    ASSERT_TRUE(load("RUSSIAN"));
    EXPECT_EQ(TextOf("lbStep1"), kRussianStep);
    // Changing the language starts from the built-in texts again.
    EXPECT_FALSE(LoadLanguageFile("Kolba", "german", install, nullptr));
    EXPECT_EQ(TextOf("lbStep1"), "Scan (open) file");
    // The full built-in count is back; no key stays removed or added from the earlier file.
    EXPECT_EQ(DefaultTextList->Count(), kTextCount);
    EXPECT_FALSE(LoadLanguageFile("Kolba", "klingon", install, nullptr));
    EXPECT_EQ(TextOf("lbStep1"), "Scan (open) file");
    // A folder where the file should be cannot be read either.
    QDir().mkpath(langFile("de"));
    EXPECT_FALSE(LoadLanguageFile("Kolba", "German", install, nullptr));
    EXPECT_EQ(TextOf("acnOpen"), "   Open");
}

TEST_F(TextsFixture, LocalizeActionsSetsCaptionsHintsAndMenus)
{
    TDataModHead dm;
    // The file sets captions, hints ending in Hint, and the Operations menu title. Actions the
    // file does not name must keep their built-in captions and tooltips.
    kolba::test::writeLines(langFile("de"),
                            {"acnOpen='   Öffnen'", "acnOpenHint=' Datei öffnen'", "acnPrint='   Drucken  '",
                             "acnMSWOrd='   Word'", "acnMSWOrdHint=Als Word speichern", "actionOperations=Aktionen",
                             "acnSelectScanner=Scanner wählen", "acnQuickFolder=Schnellordner",
                             "acnOpenWorkFolder=Arbeitsordner"},
                            TEncoding::UTF8);
    // The data module is passed, so LocalizeActions runs after the file has been applied.
    ASSERT_TRUE(load("german", &dm));
    struct Case {
        QAction* action;
        const char* text;
        // Actions whose tooltip is not named in the file are left unchecked where the hint is
        // null.
        const char* hint;  // nullptr: not checked
    };
    const Case cases[] = {
        {dm.acnOpen, "   Öffnen", " Datei öffnen"},
        {dm.acnPrint, "Drucken", " Print"},
        {dm.acnMSWord, "   Word", "Als Word speichern"},
        {dm.acnClear, "  Clear", " Clear Kolba working folders"},
        {dm.acnRecog, "Recognize", " Recognize text"},
        {dm.acnOpenOffice, "OpenOffice", " Save as OpenOffice"},
        {dm.acnToFasten, "    Edit", " Edit image properties"},
        {dm.acnScaner, "   Scanner", " Scanner"},
        {dm.acnSave, "   Save", " Save"},
        {dm.acnMail, "   Mail", " Mail"},
        {dm.acnPDF, "   PDF", " Save as PDF"},
        {dm.acnOpenWorkFolder, "Arbeitsordner", nullptr},
        {dm.acnWidth, "By width", nullptr},
        {dm.acnHeight, "By height", nullptr},
        {dm.acnRealSize, "Actual size", nullptr},
        {dm.acnOption, "Option", nullptr},
        {dm.acnResOption, "Image settings", nullptr},
        {dm.acnOCROPtion, "OCR Option", nullptr},
        {dm.nFastenOption, "Edit settings", nullptr},
        {dm.SelectScaner1, "Scanner wählen", nullptr},
        {dm.acnAutoScan, " AutoScan ", nullptr},
        {dm.acnHelp, "Help", nullptr},
        {dm.acnAbout, "About", nullptr},
        {dm.acnQuickFolders, "Schnellordner", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.action, nullptr);
        EXPECT_EQ(c.action->text(), QString::fromUtf8(c.text)) << c.action->objectName().toStdString();
        if (c.hint) {
            EXPECT_EQ(c.action->toolTip(), QString::fromUtf8(c.hint)) << c.action->objectName().toStdString();
        }
    }
    // The menu titles come from the texts too. Operations takes actionOperations from the file,
    // while Option and Help keep their built-in words.
    EXPECT_EQ(dm.mnuOperation()->title(), "Aktionen");
    EXPECT_EQ(dm.mnuOption()->title(), "Option");
    EXPECT_EQ(dm.mnuHelp()->title(), "About");
    // Menu items that mirror an action get the same text, e.g. the work-folder item takes
    // acnOpenWorkFolder.
    EXPECT_EQ(dm.Opentheworkingfolder1->text(), "Arbeitsordner");
    EXPECT_EQ(dm.AutoScan1->text(), " AutoScan ");
    // The quick-folders action's tooltip equals its caption, both from the file's acnQuickFolder.
    EXPECT_EQ(dm.acnQuickFolders->toolTip(), "Schnellordner");

    // A language without a file gives every action its built-in text again.
    EXPECT_FALSE(LoadLanguageFile("Kolba", "english", install, [&] { LocalizeActions(dm); }));
    EXPECT_EQ(dm.acnOpen->text(), "   Open");
    EXPECT_EQ(dm.mnuOperation()->title(), "Actions");
}

TEST_F(TextsFixture, StandardDialogTextsFollowTheLanguageFile)
{
    // A scripted dialog service records standard texts and shown boxes without putting anything on
    // screen.
    ScriptedDialogService dialogs;
    kolba::test::writeLines(langFile("ru"),
                            {"SMsgDlgError='Ошибка'", "SMsgDlgYes='&Да'", "SMsgDlgNo=&Нет", "SMsgDlgOK='   '",
                             "SRetryButton=Повтор", "SAbortButton=Прервать", "SOKButton=Хорошо",
                             "SMsgDlgClose='&Закрыть'"},
                            TEncoding::UTF8);
    // The blank value '   ' for SMsgDlgOK removes that key from the list on load.
    ASSERT_TRUE(load("russian"));
    // Set before the copy, so the test can see that a key missing from the list leaves the
    // service's own text alone.
    dialogs.SetStandardText("SMsgDlgOK", "OK");
    // This copies the texts of a fixed set of keys from the list into the service;
    // StandardMessageKeys reports 24 of them.
    ChangeStandartMessage(*DefaultTextList, dialogs);
    EXPECT_EQ(dialogs.StandardText("SMsgDlgError"), "Ошибка");
    // The Yes text set from SMsgDlgYes is also answered under the name mbYes.
    EXPECT_EQ(dialogs.StandardText("mbYes"), "&Да");
    EXPECT_EQ(dialogs.StandardText("SMsgDlgNo"), "&Нет");
    EXPECT_EQ(dialogs.StandardText("SOKButton"), "Хорошо");
    EXPECT_EQ(dialogs.StandardText("SMsgDlgOK"), "OK");         // blank: the standard text stays
    // SRetryButton and SAbortButton are translated in the file, yet the service keeps its own
    // texts for both.
    EXPECT_EQ(dialogs.StandardText("SRetryButton"), "&Retry");  // not one of the 24 keys
    EXPECT_EQ(dialogs.StandardText("SAbortButton"), "Abort");
    EXPECT_EQ(dialogs.StandardText("SMsgDlgClose"), "&Закрыть");  // a button of the boxes all the same
    // Keys absent from the file are still copied, using their built-in English text.
    EXPECT_EQ(dialogs.StandardText("SMsgDlgWarning"), "Warning");
    // An error box takes its caption from the SMsgDlgError text that was just copied.
    dialogs.MessageDlg("boom", TMsgDlgType::Error, {TMsgDlgBtn::OK});
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].caption, "Ошибка");
    EXPECT_EQ(StandardMessageKeys().size(), 24);
}

TEST_F(TextsFixture, TheShippedEnglishFileRoundTrips)
{
    // Group markers become "//" comment lines, and every other pair becomes key='text'. The line
    // count equals the text count, so each pair yields exactly one line.
    const QStringList lines = LanguageFileLines(BuiltInTexts("Kolba"));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "//Localization");
    EXPECT_EQ(lines[1], "AutorOfLocalization='noname'");
    EXPECT_EQ(lines[2], "//System");
    EXPECT_TRUE(lines.contains("acnOpen='   Open'"));
    EXPECT_EQ(lines.size(), kTextCount);
    kolba::test::writeLines(langFile("en"), lines, TEncoding::UTF8);
    // Reading the written file back must leave the list exactly as built, in order and with every
    // blank intact, since the quotes are stripped on load.
    ASSERT_TRUE(load("english"));
    QStringList builtIn;
    for (const TTextPair& t : BuiltInTexts("Kolba"))
        builtIn << t.first + "=" + t.second;
    EXPECT_EQ(DefaultTextList->Lines(), builtIn);

    // The file the build ships next to the program.
    const QString shipped = qEnvironmentVariable("KOLBA_BINARY_DIR") + "/src/app/Lang/language.en";
    if (QFileInfo(shipped).isFile()) {
        TStringList file;
        ASSERT_TRUE(file.LoadFromFile(shipped));
        EXPECT_EQ(file.Encoding(), TEncoding::UTF8);
        EXPECT_EQ(file.Lines(), lines);
    }
}

// The whole start-up: params.ini chooses the language, the main window and the
// actions show its texts, the message boxes its button texts.
TEST_F(TextsFixture, MainWindowStartsInTheLanguageOfTheSettings)
{
    ScriptedDialogService dialogs;
    // The scripted service is installed process-wide for the main window, and must be uninstalled
    // before it goes out of scope at the end.
    kolba::platform::SetDialogs(&dialogs);
    kolba::test::writeLines(langFile("ru"),
                            {"lbStep1='" + kRussianStep + "'", "tcPanel1='  Результат  '", "acnSave='   Сохранить'",
                             "SMsgDlgYes=&Да", "msgClearImageGallerey=Очистить?"},
                            TEncoding::UTF8);
    // The window reads the language from params.ini under the config home, so this file has to be
    // written before the window is built.
    kolba::test::writeLines(env.configHome() + "/Kolba/INI/params.ini", {"lang=russian"}, TEncoding::UTF8);
    {
        TDataModHead dm;
        {
            // Building the window loads the Russian file. Its data shows on labels, tabs and the
            // module's actions, in the work value's texts, and in the standard dialog texts.
            TMainF window({});
            EXPECT_EQ(dm.KolbaWorkValue->CurLang, "russian");
            EXPECT_EQ(window.lbStep1->text(), kRussianStep);
            // lbStep2, tbSize and acnOpen are not in the file, so they keep their built-in
            // English.
            EXPECT_EQ(window.lbStep2->text(), "Edit or Recognize text (OCR)");
            EXPECT_EQ(window.tcPanel->tabText(1), "  Результат  ");
            EXPECT_EQ(window.tbSize->text(), "   Size");
            EXPECT_EQ(dm.acnSave->text(), "   Сохранить");
            EXPECT_EQ(dm.acnOpen->text(), "   Open");
            EXPECT_EQ(dialogs.StandardText("SMsgDlgYes"), "&Да");
            EXPECT_EQ(dm.KolbaWorkValue->Text("msgClearImageGallerey"), "Очистить?");
            // The data module's Text reads the same global lists as the work value.
            EXPECT_EQ(dm.Text("msgExecuteFasten"), "You should first Edit image or recognize text (OCR)!");
            // Starting in Russian must show no message box at all.
            for (const auto& s : dialogs.shown())
                ADD_FAILURE() << "unexpected box: " << s.text.toStdString();

            // Another language through the main window's relocalization.
            dm.KolbaWorkValue->CurLang = "english";
            window.Relocalize();
            EXPECT_EQ(window.lbStep1->text(), "Scan (open) file");
            EXPECT_EQ(dm.acnSave->text(), "   Save");
        }
        // Destroying the window frees the lists, and the still-living data module's TextList
        // follows to null.
        EXPECT_EQ(DefaultTextList, nullptr);
        EXPECT_EQ(dm.KolbaWorkValue->TextList, nullptr);
    }
    kolba::platform::SetDialogs(nullptr);
}

}  // namespace

// The shipped Russian file translates every built-in key and nothing else.
TEST_F(TextsFixture, ShippedRussianFileCoversEveryKey)
{
    // The file shipped with the sources is copied into the fixture's Lang folder so the normal
    // load path reads it.
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru"))) << shipped.toStdString();
    ASSERT_TRUE(load("Russian"));
    TStringList file;
    ASSERT_TRUE(file.LoadFromFile(shipped));
    QSet<QString> fileKeys;
    // Every non-comment line contributes its key in lower case, matching how lookups ignore case.
    for (int i = 0; i < file.Count(); ++i) {
        if (file[i].startsWith("//"))
            continue;
        fileKeys.insert(file.Names(i).toLower());
        // A blank translation would be ignored and leave the English text in place.
        EXPECT_FALSE(LanguageFileValue(file.ValueFromIndex(i)).trimmed().isEmpty()) << file[i].toStdString();
    }
    for (const TTextPair& t : BuiltInTexts(QStringLiteral("Kolba"))) {
        if (t.first.startsWith("BlockFRM"))
            continue;
        // Removing each built-in key from the set catches keys the file lacks. Whatever is left
        // afterwards is a key the program does not know.
        EXPECT_TRUE(fileKeys.remove(t.first.toLower())) << "missing " << t.first.toStdString();
        // A text that is blank after loading would also show blanks in the program, so it counts
        // as untranslated.
        EXPECT_FALSE(TextOf(t.first).trimmed().isEmpty()) << t.first.toStdString();
    }
    EXPECT_TRUE(fileKeys.isEmpty()) << "unknown keys: " << QStringList(fileKeys.values()).join(",").toStdString();
    EXPECT_EQ(TextOf("acnOpen"), "   Открыть");
    // The guillemets show the file's text arrives as written, not the English quotes of the
    // built-in text.
    EXPECT_EQ(TextOf("msgQuickFoldersEdit"), "Поле «Имя» не заполнено!");
}

// Qt's own dialogs follow the language: its translation is installed with the
// Russian texts and removed again with the English ones.
TEST_F(TextsFixture, QtDialogsSpeakTheChosenLanguage)
{
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru")));
    // An English file is needed so "english" loads successfully and clears the Qt translation.
    writeEnglish();
    ASSERT_TRUE(load("english"));
    // The English baseline first: with no translator, Qt returns its source text.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    ASSERT_TRUE(load("Russian"));
    // On a Russian load, a QTranslator named KolbaQtTranslation is installed as a child of the
    // application. Its absence means Qt's Russian catalogue is not present, so the test is
    // skipped.
    if (!QCoreApplication::instance()->findChild<QTranslator*>("KolbaQtTranslation"))
        GTEST_SKIP() << "Qt's Russian translation (qt6-translations-l10n) is not installed";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Перейти к:");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "File &name:"), "File &name:");
    ASSERT_TRUE(load("english"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    // Loading English removes that translator again, leaving none behind.
    EXPECT_EQ(QCoreApplication::instance()->findChildren<QTranslator*>("KolbaQtTranslation").size(), 0);
}

// Counts take the form their language gives the number: English one/other, Russian
// one/few/many (11-14 many, 21 one, 22 few); braces that are no plural group stay.
TEST(PluralText, TheFormFollowsTheNumber)
{
    struct Case {
        qint64 n;
        const char* english;
        const char* russian;
    };
    // A two-form group picks the first form only for 1 (and -1, so the sign is ignored), and the
    // second otherwise. A three-form group follows the Russian rule, traced: 21 and 101 end in 1
    // but not 11, giving the first form; 2, 4, 22 and 1002 give the second; 11-14, 111, 0 and 5
    // give the third.
    const Case cases[] = {{0, "pages", "страниц"},   {1, "page", "страница"},     {2, "pages", "страницы"},
                          {4, "pages", "страницы"},  {5, "pages", "страниц"},     {11, "pages", "страниц"},
                          {12, "pages", "страниц"},  {14, "pages", "страниц"},    {21, "pages", "страница"},
                          {22, "pages", "страницы"}, {25, "pages", "страниц"},    {101, "pages", "страница"},
                          {111, "pages", "страниц"}, {1002, "pages", "страницы"}, {-1, "page", "страница"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // No language is loaded here; the number of forms in the group alone decides the rule. The
        // %1 is left for the caller's arg.
        EXPECT_EQ(PluralText("%1 {page|pages}.", c.n), QString("%1 ") + c.english + ".");
        EXPECT_EQ(PluralText("{страница|страницы|страниц}", c.n), QString::fromUtf8(c.russian));
    }
    // Only groups with two or three forms are replaced. "{a}", the four-form group and the
    // unclosed "{" stay as written.
    EXPECT_EQ(PluralText("{a} {b|c|d|e} {x|y} {", 1), "{a} {b|c|d|e} x {");
    EXPECT_EQ(PluralText("", 3), "");
}

// Every message that counts reads right in both languages, for the numbers whose forms differ.
TEST_F(TextsFixture, CountingMessagesAgreeWithTheirNumber)
{
    // Only Russian gets a file. English loads fail and leave the built-in English texts, which the
    // English cases rely on.
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru")));
    struct Case {
        const char* language;
        const char* key;
        qint64 n;
        const char* says;
    };
    const Case cases[] = {
        {"english", "msgCloseGallery", 1,
         "The gallery holds 1 page that was not saved. When Kolba closes, it and its crop"},
        {"english", "msgCloseGallery", 2, "The gallery holds 2 pages that were not saved. When Kolba closes, they and"},
        {"english", "msgRestorePages", 1,
         "1 page of its gallery is kept in %2. Bring it back into the gallery as it was? No keeps it"},
        {"english", "msgRestorePages", 3,
         "3 pages of its gallery are kept in %2. Bring them back into the gallery as they were? No keeps them"},
        {"english", "msgPagesNotMoved", 1,
         "1 printed page could not be moved into %2: %3. It stays in %4, and the gallery shows it"},
        {"english", "msgPagesNotMoved", 7,
         "7 printed pages could not be moved into %2: %3. They stay in %4, and the gallery shows them"},
        {"russian", "msgCloseGallery", 1,
         "В галерее 1 несохранённая страница. Если закрыть Kolba, она вместе с рамкой и поворотом будет удалена"},
        {"russian", "msgCloseGallery", 3,
         "В галерее 3 несохранённые страницы. Если закрыть Kolba, они вместе с рамками"},
        {"russian", "msgCloseGallery", 11, "В галерее 11 несохранённых страниц."},
        {"russian", "msgCloseGallery", 21, "В галерее 21 несохранённая страница."},
        {"russian", "msgRestorePages", 1,
         "1 страница его галереи сохранена в папке %2. Вернуть её в галерею такой, какой она была?"},
        {"russian", "msgRestorePages", 2, "2 страницы его галереи сохранены в папке %2. Вернуть их"},
        {"russian", "msgRestorePages", 5, "5 страниц его галереи сохранены"},
        {"russian", "msgPagesNotMoved", 1,
         "1 напечатанную страницу не удалось перенести в папку %2: %3. Она остаётся в папке %4, и галерея показывает "
         "её"},
        {"russian", "msgPagesNotMoved", 24, "24 напечатанные страницы не удалось перенести"},
        {"russian", "msgPagesNotMoved", 100, "100 напечатанных страниц не удалось перенести"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.key + " " + std::to_string(c.n));
        // The load result itself is checked: true only for Russian, false for English, which has
        // no file here.
        ASSERT_EQ(load(c.language), std::string(c.language) == "russian");
        // The plural form is chosen first, then %1 is filled with the number; %2 and later
        // placeholders stay for the message's other values.
        const QString text = PluralText(TextOf(c.key), c.n).arg(c.n);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        // Any leftover brace or bar would mean a group was not resolved.
        EXPECT_FALSE(text.contains('{') || text.contains('|')) << text.toStdString();
    }
}

// Every button of the program's boxes speaks the language of the shipped file.
TEST_F(TextsFixture, EveryButtonOfTheBoxesIsInTheChosenLanguage)
{
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru")));
    ASSERT_TRUE(load("russian"));
    // The real Qt service, so the buttons checked are those of actual message boxes.
    kolba::platform::QtDialogService dialogs;
    // The standard texts are copied from the loaded Russian list into the service before any box
    // is shown.
    ChangeStandartMessage(*DefaultTextList, dialogs);
    const TMsgDlgBtn all[] = {TMsgDlgBtn::Yes,     TMsgDlgBtn::No,       TMsgDlgBtn::OK,     TMsgDlgBtn::Cancel,
                              TMsgDlgBtn::Abort,   TMsgDlgBtn::Retry,    TMsgDlgBtn::Ignore, TMsgDlgBtn::All,
                              TMsgDlgBtn::NoToAll, TMsgDlgBtn::YesToAll, TMsgDlgBtn::Help,   TMsgDlgBtn::Close};
    for (TMsgDlgBtn b : all) {
        // Each button's key gives the text the service uses, which must equal the loaded list's
        // value.
        const QString key = kolba::platform::ButtonKey(b);
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(dialogs.StandardText(key), DefaultTextList->Values(key));
    }
    // The close question as it is shown: its buttons read as the file says.
    QStringList labels;
    // A zero timer fires only once the modal box's own event loop is running. It reads the button
    // labels and rejects the box so MessageDlg returns; if no modal box exists, labels stay empty
    // and the comparison fails.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* b : box->buttons())
            labels << b->text();
        box->reject();
    });
    dialogs.MessageDlg("Закрыть?", TMsgDlgType::Warning, {TMsgDlgBtn::Cancel, TMsgDlgBtn::Close});
    // Sorted so the check does not depend on the order in which Qt lays out the buttons.
    labels.sort();
    EXPECT_EQ(labels, QStringList({"&Закрыть", "Отмена"}));
}

// Qt's own file dialog in Russian: dates in the Russian form (Qt's model writes the
// system's), folders typed in the program's words (Qt's translation lacks them), and
// every side entry whole; back in English with English.
TEST_F(TextsFixture, FileDialogFollowsTheChosenLanguage)
{
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru")));
    writeEnglish();
    // A folder with one subfolder and two files fills the dialog's list with both kinds of entry.
    const QString folder = env.root() + "/files";
    ASSERT_TRUE(QDir().mkpath(folder + "/Scans"));
    // Taken before the files are written; they go into the parent folder, so Scans's own time does
    // not change.
    const QDateTime stamp = QFileInfo(folder + "/Scans").lastModified();
    for (const char* name : {"page1.png", "scan.tiff"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A non-trivial size gives the size column real text to fit.
        f.write(QByteArray(123456, 'x'));
    }
    struct Case {
        const char* language;
        QLocale locale;
        const char* folderType;
    };
    // Russian dates use the Russian locale's short form. English dates are expected in the system
    // locale's form.
    const Case cases[] = {{"russian", QLocale(QLocale::Russian), "Папка"}, {"english", QLocale::system(), "Folder"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(load(c.language));
        QFileDialog dlg(nullptr, QString(), folder);
        // A widget-based dialog is needed so its treeView and sidebar can be found by name.
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        // Applied before show, so the view is built with the program's language settings.
        kolba::platform::FollowProgramLanguage(dlg);
        dlg.show();
        auto* view = dlg.findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        QAbstractItemModel* model = view->model();
        QModelIndex row;
        QElapsedTimer t;
        t.start();
        // The file system model fills in the background, so events are processed for up to 10
        // seconds until the Scans row appears.
        while (!row.isValid() && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < model->rowCount(root); ++r)
                if (model->index(r, 0, root).data().toString() == "Scans")
                    row = model->index(r, 0, root);
        }
        ASSERT_TRUE(row.isValid());
        // Column 2 holds the type; for a folder it must be the program's word in the current
        // language.
        EXPECT_EQ(row.siblingAtColumn(2).data().toString(), QString::fromUtf8(c.folderType));
        const QString date = c.locale.toString(stamp, QLocale::ShortFormat);
        EXPECT_EQ(kolba::platform::FileDialogDateText(row.siblingAtColumn(3)), date);
        // The date column has its own delegate, not the view's default.
        EXPECT_NE(view->itemDelegateForIndex(row.siblingAtColumn(3)), view->itemDelegate()) << "shown as Qt writes it";
        EXPECT_GT(view->header()->sectionSize(3), view->fontMetrics().horizontalAdvance(date)) << "the date is cut";
        // At the size the dialog opens with on a 960 x 540 screen (1920 x 1080 at
        // scale 2) the size and type of every entry are whole, and all four
        // columns are in view.
        dlg.resize(1000, 500);
        QHeaderView* header = view->header();
        QAbstractItemView* items = view;
        // Whole means the size and type columns are at least as wide as their widest entry, and
        // all columns fit inside the viewport.
        const auto whole = [&] {
            return header->sectionSize(1) >= items->sizeHintForColumn(1) &&
                   header->sectionSize(2) >= items->sizeHintForColumn(2) &&
                   header->length() <= view->viewport()->width();
        };
        for (t.restart(); !whole() && t.elapsed() < 10000;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(whole()) << header->sectionSize(1) << " for " << items->sizeHintForColumn(1) << ", "
                             << header->sectionSize(2) << " for " << items->sizeHintForColumn(2) << ", "
                             << header->length() << " in " << view->viewport()->width();
        // A picture of each language's dialog is saved to the build folder for inspection.
        dlg.grab().save(qEnvironmentVariable("KOLBA_BINARY_DIR") +
                        QStringLiteral("/open-dialog-%1.png").arg(c.language));
        auto* side = dlg.findChild<QListView*>("sidebar");
        ASSERT_NE(side, nullptr);
        // Each sidebar entry's preferred width must fit the sidebar, so no entry is cut.
        for (int r = 0; r < side->model()->rowCount(); ++r) {
            const QModelIndex i = side->model()->index(r, 0);
            EXPECT_LE(side->sizeHintForIndex(i).width(), side->viewport()->width())
                << i.data().toString().toStdString();
        }
    }
}

// Names typed one key at a time into the open dialog ("a" "b" "c", as Qt's dialog writes
// a choice of several) all come back, in both languages.
TEST_F(TextsFixture, FileDialogTakesEveryTypedName)
{
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru")));
    writeEnglish();
    const QString folder = env.root() + "/typed";
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList expected;
    for (const char* name : {"p1.tif", "p2.tif", "p3.tif"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        expected << f.fileName();
    }
    for (const char* language : {"russian", "english"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(load(language));
        QFileDialog dlg(nullptr, QString(), folder);
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        // Several existing files can be chosen, which is the mode where Qt writes names as quoted,
        // blank-separated strings.
        dlg.setFileMode(QFileDialog::ExistingFiles);
        kolba::platform::FollowProgramLanguage(dlg);
        dlg.show();
        dlg.activateWindow();
        // Key clicks go to the focused widget, so the window must be active before typing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        auto* view = dlg.findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        QElapsedTimer t;
        t.start();
        // Waits up to 10 seconds for the three files to be listed, so the typed names can be
        // resolved against the folder.
        while (view->model()->rowCount(view->rootIndex()) < 3 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        auto* edit = dlg.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // Typed one character at a time, so the dialog reacts to each partial name as it would for
        // a user.
        QTest::keyClicks(edit, "\"p1.tif\" \"p2.tif\" \"p3.tif\"");
        QCoreApplication::processEvents();
        // Sorted, and compared as joined strings to the full paths created above.
        QStringList chosen = dlg.selectedFiles();
        chosen.sort();
        EXPECT_EQ(chosen.join(" ").toStdString(), expected.join(" ").toStdString());
    }
}

// A reader's English reason becomes the program's own text in the current language;
// another reason loses the repeated path.
TEST_F(TextsFixture, ReasonsInTheProgramsOwnWords)
{
    const QString file = "/home/u/broken.png";
    struct Case {
        QString reason, english, russian;
    };
    // Known reader messages map to the program's own text, path and all. An unknown reason only
    // loses ": <path>" and the trailing dot, and stays in English in both languages.
    const Case cases[] = {
        {"Cannot read the image: " + file, "the file is damaged or is not an image that can be read",
         "файл повреждён или не является читаемым изображением"},
        {"Unknown image format: " + file, "the file is in a format that cannot be read",
         "формат файла не поддерживается"},
        {"Out of memory", "there is not enough memory", "недостаточно памяти"},
        {"page 3 is too large: " + file + ".", "page 3 is too large", "page 3 is too large"},
    };
    const QString shipped = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru";
    ASSERT_TRUE(QFile::copy(shipped, langFile("ru")));
    // English must load successfully, which needs this file; each case then loads both languages
    // in turn.
    writeEnglish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        ASSERT_TRUE(load("english"));
        EXPECT_EQ(OwnReasonText(c.reason, file), c.english);
        ASSERT_TRUE(load("russian"));
        EXPECT_EQ(OwnReasonText(c.reason, file), c.russian);
    }
    // A failure of a known kind is worded by its kind, whatever its words.
    struct Thrown {
        std::exception_ptr error;
        QString russian;
    };
    // Russian is the last language loaded above, so these reasons come out in Russian. The kind of
    // a failure decides its text, bad_alloc counts as no memory, and a plain runtime_error goes
    // through the same message matching as above.
    const Thrown thrown[] = {
        {std::make_exception_ptr(kolba::TFailure(kolba::TFailureKind::NoMemory)), "недостаточно памяти"},
        {std::make_exception_ptr(std::bad_alloc()), "недостаточно памяти"},
        {std::make_exception_ptr(kolba::TFailure(kolba::TFailureKind::NotImage, "row 7 is cut short")),
         "файл повреждён или не является читаемым изображением"},
        {std::make_exception_ptr(std::runtime_error("Unknown image format: " + file.toStdString())),
         "формат файла не поддерживается"},
    };
    for (const Thrown& t : thrown) {
        try {
            std::rethrow_exception(t.error);
        } catch (const std::exception& e) {
            SCOPED_TRACE(e.what());
            EXPECT_EQ(FailureText(e, file), t.russian);
        }
    }
    // An errno value is worded in the current language. The second argument true asks for English
    // even though Russian is loaded.
    EXPECT_EQ(ReasonText(ENOSPC), "на диске не осталось места");
    EXPECT_EQ(ReasonText(ENOSPC, true), "there is no space left on the disk");
    EXPECT_EQ(ReasonText(EFBIG), "файл превысил бы допустимый размер файла");
}
