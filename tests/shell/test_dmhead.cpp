// The main data module: refusals, zoom items, printer options, help, open.
#include "shell/dmHead.h"

#include "TestEnv.h"
#include "platform/DialogService.h"
#include "shell/MainWindowMessages.h"
#include "test_mainf_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using kolba::platform::ScriptedDialogService;
using kolba::test::FakeShell;
using kolba::test::RecordingOps;
using kolba::test::SpyRegistration;

namespace {

// Implements the main-window messages so the data module's calls can be watched. Only ShowPage and
// ShowAssemblyOptions are recorded, as text such as "ShowPage(0)"; the other overrides do nothing.
class RecordingWindow : public IMainWindowMessages {
public:
    void ShowPage(int w) override { calls.push_back("ShowPage(" + std::to_string(w) + ")"); }
    void SetGalleryWidth(int) override {}
    void ShowAssemblyOptions(int w) override { calls.push_back("ShowAssemblyOptions(" + std::to_string(w) + ")"); }
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
    // Calls in the order they arrived. Tests clear it between steps so that a comparison covers
    // only the last trigger.
    std::vector<std::string> calls;
};

// Builds a new data module for each test, with scripted dialogs, recorded operations and the
// recording window wired in before any action is triggered.
struct DataModuleFixture : ::testing::Test {
    kolba::test::TestEnv env;
    ScriptedDialogService dialogs;
    RecordingOps ops;
    RecordingWindow window;
    std::unique_ptr<TDataModHead> dm;
    std::vector<std::string> forms;

    // The order matters: the dialog service is installed before the module is built, operations
    // are plugged into the work value next, then the window. Each form opener is replaced so that
    // opening a form only records its name.
    void SetUp() override
    {
        // Installed globally before the module exists, so every message box the module shows goes
        // to the script instead of the screen.
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        ops.Plug(*dm->KolbaWorkValue);
        dm->KolbaWorkValue->HandleMainWindow = &window;
        // The lambda captures the pointer to the string literal by value; the literal lives for
        // the whole program, so the recorded name stays valid.
        for (const char* name :
             {"frmSaveAssembly", "frmMail", "frmSetup", "frmAbout", "frmAutoScan", "frmQuickFolders"})
            dm->SetFormOpener(name, [this, name] { forms.push_back(name); });
    }
    // The module is destroyed before the dialog service is unset, so anything it shows while being
    // destroyed still reaches the script.
    void TearDown() override
    {
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }
    // Finds the action among the module's children by object name. For an unknown name it returns
    // null, and callers dereference the result at once.
    QAction* action(const char* name) { return dm->findChild<QAction*>(name); }
    // What ran: forms opened and operations called.
    std::vector<std::string> effects()
    {
        // Form names come first and operation calls after them, so expected lists that mix both
        // depend on this order.
        std::vector<std::string> all = forms;
        all.insert(all.end(), ops.calls.begin(), ops.calls.end());
        return all;
    }
};

// Checks the module's state right after construction, before any action has run.
TEST_F(DataModuleFixture, GlobalPointsAtTheModuleAndWorkValueIsSetUp)
{
    EXPECT_EQ(DataModHead, dm.get());
    EXPECT_EQ(dm->KolbaWorkValue->AppName, "Kolba");
    EXPECT_EQ(dm->KolbaWorkValue->image_size(), 50);
    EXPECT_FALSE(dm->KolbaWorkValue->FirstRunScannerSelect);
    // The images source starts bound to mdImages; the footer tests rebind it to switch to the
    // assembly page.
    EXPECT_EQ(dm->dsImages->DataSet(), dm->mdImages);
    for (TMemData* ds : {dm->mdImages, dm->mdAssembly, dm->mdTMP, dm->mdAlias, dm->mdAliasParent})
        EXPECT_FALSE(ds->Active()) << ds->Name().toStdString();
    // The field counts fix the layout of the in-memory tables: adding or removing a field
    // definition breaks these checks.
    EXPECT_EQ(dm->mdImages->FieldDefs().size(), 25u);
    EXPECT_EQ(dm->mdAssembly->FieldDefs().size(), 18u);
    EXPECT_EQ(dm->mdTMP->FieldDefs().size(), 12u);
    // Each action in Actions() must be reachable by its own object name, which the action() helper
    // relies on.
    for (QAction* a : dm->Actions())
        EXPECT_EQ(dm->findChild<QAction*>(a->objectName()), a);
    EXPECT_FALSE(dm->acnOptionPrinter->isVisible());
}

// One action seen in three states: as constructed, in recognition (AssemblyOCRMode 1 with a save
// filter set), and after assembly (mode 0 with the filter still set).
struct RefusalCase {
    const char* action;
    // Expected message keys; shownKeys() turns each shown text back into its key.
    std::vector<std::string> beforeAssembly;  // text keys shown
    std::vector<std::string> inRecognition;   // text keys shown with AssemblyOCRMode 1
    // Expected form names and operation calls, in the order effects() returns them.
    std::vector<std::string> runsInRecognition;
    std::vector<std::string> runsAfterAssembly;
};

class Refusals : public DataModuleFixture, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // Maps each shown text to the key whose text it equals, so the cases do not depend on the
    // wording. A text with no match is kept as is, so an unexpected message shows up in the
    // failure. The list is emptied afterwards, so each phase reads only its own messages.
    std::vector<std::string> shownKeys()
    {
        std::vector<std::string> keys;
        for (const auto& s : dialogs.shown()) {
            // Every refusal is a plain message box.
            EXPECT_EQ(s.kind, "ShowMessage");
            if (s.text == dm->Text("msgExecuteFasten"))
                keys.push_back("msgExecuteFasten");
            else if (s.text == dm->Text("msgOnlyForAssembly"))
                keys.push_back("msgOnlyForAssembly");
            else
                keys.push_back(s.text.toStdString());
        }
        dialogs.clearShown();
        return keys;
    }
};

TEST_P(Refusals, ShowTheRuleTextAndDoNothingElse)
{
    const RefusalCase& c = GetParam();
    TmdKolbaWorkValue& wv = *dm->KolbaWorkValue;

    // With the work value as constructed, every listed action refuses with msgExecuteFasten and
    // runs nothing.
    action(c.action)->trigger();
    EXPECT_EQ(shownKeys(), c.beforeAssembly);
    EXPECT_TRUE(effects().empty());

    // A non-empty save filter gets past the first refusal. In recognition mode, PDF, mail and
    // print refuse with msgOnlyForAssembly, while save and the two office exports run.
    wv.AssemblyParams.SaveImgFilter = "PNG (*.png)|*.png";
    wv.AssemblyOCRMode = 1;
    action(c.action)->trigger();
    EXPECT_EQ(shownKeys(), c.inRecognition);
    EXPECT_EQ(effects(), c.runsInRecognition);

    // effects() returns everything recorded so far, so both lists are cleared before the last
    // phase.
    forms.clear();
    ops.calls.clear();
    // With mode 0 and the filter still set, no message appears and the plain variants run, for
    // example GoToWord instead of GoToWordOCR.
    wv.AssemblyOCRMode = 0;
    action(c.action)->trigger();
    EXPECT_TRUE(shownKeys().empty());
    EXPECT_EQ(effects(), c.runsAfterAssembly);
}

using V = std::vector<std::string>;
// Each generated test is named after its action, for example
// Actions/Refusals.ShowTheRuleTextAndDoNothingElse/acnPDF.
INSTANTIATE_TEST_SUITE_P(
    Actions, Refusals,
    ::testing::Values(RefusalCase{"acnSave", {"msgExecuteFasten"}, {}, {"frmSaveAssembly"}, {"frmSaveAssembly"}},
                      RefusalCase{"acnPDF", {"msgExecuteFasten"}, {"msgOnlyForAssembly"}, {}, {"GoToPDF2"}},
                      RefusalCase{"acnMail", {"msgExecuteFasten"}, {"msgOnlyForAssembly"}, {}, {"frmMail"}},
                      RefusalCase{"acnPrint", {"msgExecuteFasten"}, {"msgOnlyForAssembly"}, {}, {"GoFastReport(2)"}},
                      RefusalCase{"acnMSWord", {"msgExecuteFasten"}, {}, {"GoToWordOCR"}, {"GoToWord"}},
                      RefusalCase{
                          "acnOpenOffice", {"msgExecuteFasten"}, {}, {"GoToOpenOfficeOCR"}, {"GoToOpenOffice"}}),
    [](const auto& info) { return std::string(info.param.action); });

// The quick and parent folder lists show a picture for a present and for a missing folder.
TEST_F(DataModuleFixture, FolderListsHavePicturesForPresentAndMissingFolders)
{
    const TImageList& list = dm->imgQuickFolders;
    // Four pictures, two for each list: 0 and 2 are expected to be equal, 1 and 3 are expected to
    // be equal, and 0 and 1 must differ.
    ASSERT_EQ(list.Images.size(), 4);
    // Renders each icon at the list's size, so the comparison is by pixels and not by icon
    // objects.
    const auto picture = [&](int i) { return list.Images[i].pixmap(list.Size).toImage(); };
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(picture(i).isNull()) << i;
    EXPECT_NE(picture(0), picture(1));  // missing, present
    EXPECT_EQ(picture(0), picture(2));
    EXPECT_EQ(picture(1), picture(3));
}

TEST_F(DataModuleFixture, RefusalTextsComeFromTheTextList)
{
    // The lookup wraps each key in brackets; "[msgExecuteFasten]" proves the refusal takes its
    // text from the lookup, not from a fixed string.
    dm->SetTextLookup([](const QString& key) { return "[" + key + "]"; });
    dm->acnPrint->trigger();
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "[msgExecuteFasten]");
}

TEST_F(DataModuleFixture, SaveClearsThePdfFlag)
{
    // A non-empty filter lets acnSave get past its refusal, so the flag is cleared by the save
    // path itself.
    dm->KolbaWorkValue->AssemblyParams.SaveImgFilter = "x";
    dm->KolbaWorkValue->PDF_SAVE = true;
    dm->acnSave->trigger();
    EXPECT_FALSE(dm->KolbaWorkValue->PDF_SAVE);
}

TEST_F(DataModuleFixture, ZoomItemsCheckOnlyTheChosenOneAndSetTheZoom)
{
    SpyRegistration spy;
    const QList<QAction*> items = dm->ZoomItems();
    ASSERT_EQ(items.size(), 7);
    // The percentage of each item by index. Item 2 is 50, which matches image_size() right after
    // construction.
    const int zooms[] = {10, 25, 50, 75, 100, 200, 400};
    EXPECT_TRUE(items[2]->isChecked());  // 50 % at start
    // The picks reach both ends of the list and end by choosing item 6 again after others.
    for (int pick : {6, 0, 4, 6}) {
        // Set to fit-to-width before each pick, so checking for iscProcent proves the pick
        // switched the mode.
        dm->KolbaWorkValue->ScreenScale = iscFitToWidth;
        spy.log.clear();
        items[pick]->trigger();
        for (int i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->isChecked(), i == pick) << "item " << i << " after " << pick;
        EXPECT_EQ(dm->KolbaWorkValue->image_size(), zooms[pick]);
        EXPECT_EQ(dm->KolbaWorkValue->ScreenScale, iscProcent);
        // Each pick sends exactly one ShowCurImage message.
        EXPECT_EQ(spy.log, V{"TImageViewer_ShowCurImage"});
    }
    // With no_change set, picking item 1 still sets the zoom to 25 but sends no viewer message.
    dm->KolbaWorkValue->no_change = true;
    spy.log.clear();
    items[1]->trigger();
    EXPECT_TRUE(spy.log.empty());
    EXPECT_EQ(dm->KolbaWorkValue->image_size(), 25);
}

TEST_F(DataModuleFixture, PrinterOptionsStartsKolbaoptionOnlyWhenItIsInTheProgramFolder)
{
    FakeShell shell;
    const QString dir = env.root() + "/bin/";
    QDir().mkpath(dir);
    // AppDir ends with a slash because the program is looked up as AppDir + "kolbaoption".
    dm->KolbaWorkValue->AppDir = dir;
    dm->acnOptionPrinter->trigger();
    // With no such file in the folder, nothing is started.
    EXPECT_TRUE(shell.programs.isEmpty());

    QFile program(dir + "kolbaoption");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // Once the owner may execute the file, it is started once, with no arguments.
    program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    dm->acnOptionPrinter->trigger();
    EXPECT_EQ(shell.programs, QStringList{dir + "kolbaoption"});
    EXPECT_EQ(shell.programArgs.value(0), QStringList{});

    // A folder named like the program is no program.
    shell.programs.clear();
    QFile::remove(dir + "kolbaoption");
    // A folder with the same name starts nothing, so the check requires a file and not just an
    // existing path.
    QDir().mkpath(dir + "kolbaoption");
    dm->acnOptionPrinter->trigger();
    EXPECT_TRUE(shell.programs.isEmpty());
}

TEST_F(DataModuleFixture, HelpOpensRussianFileForRussianInAnyCase)
{
    FakeShell shell;
    // ext_app gives the program's path; the help file is expected in that folder, with the suffix
    // _rus or _eng.
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    // The language match ignores case but not extra characters: " russian" with a leading blank,
    // an empty language and any other language all get the English file.
    const std::pair<const char*, const char*> cases[] = {
        {"Russian", "/opt/kolba/kolba_rus.chm"}, {"russian", "/opt/kolba/kolba_rus.chm"},
        {"RUSSIAN", "/opt/kolba/kolba_rus.chm"}, {"english", "/opt/kolba/kolba_eng.chm"},
        {"German", "/opt/kolba/kolba_eng.chm"},  {"", "/opt/kolba/kolba_eng.chm"},
        {" russian", "/opt/kolba/kolba_eng.chm"}};
    for (const auto& [lang, file] : cases) {
        shell.documents.clear();
        dm->KolbaWorkValue->CurLang = lang;
        dm->acnHelp->trigger();
        EXPECT_EQ(shell.documents, QStringList{file}) << "CurLang '" << lang << "'";
    }
    QString topic;
    // With OpenHelpTopic set, help goes to that hook instead of the shell, and "::/index.htm" is
    // appended to the file path.
    dm->OpenHelpTopic = [&](const QString& t) { topic = t; };
    dm->KolbaWorkValue->CurLang = "rUssIan";
    dm->acnHelp->trigger();
    EXPECT_EQ(topic, "/opt/kolba/kolba_rus.chm::/index.htm");
}

TEST_F(DataModuleFixture, OpenShowsGalleryPageOnlyWhenFilesWereOpened)
{
    SpyRegistration spy;
    // Preset so the test can check that opening resets both fields to empty.
    dm->OD.InitialDir = "/somewhere";
    dm->OD.FileName = "x.png";
    dm->acnOpen->trigger();
    // The fake OpenFiles answers false by default: the call is made with argument 1, but no viewer
    // message or page change follows.
    EXPECT_EQ(ops.calls, V{"OpenFiles(1)"});
    EXPECT_TRUE(spy.log.empty());
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(dm->OD.InitialDir, "");
    EXPECT_EQ(dm->OD.FileName, "");

    // When OpenFiles reports success, the viewer gets ShowCurImage and then ChangePosVertex, and
    // the window switches to page 0.
    ops.openFilesAnswer = true;
    dm->acnOpen->trigger();
    EXPECT_EQ(spy.log, (V{"TImageViewer_ShowCurImage", "TImageViewer_ChangePosVertex"}));
    EXPECT_EQ(window.calls, V{"ShowPage(0)"});

    spy.log.clear();
    window.calls.clear();
    dm->KolbaWorkValue->Path_ScanDocs = "/scans/";
    // Opening the working folder starts the dialog in Path_ScanDocs and refreshes the viewer the
    // same way, but does not switch the page.
    dm->Opentheworkingfolder1->trigger();
    EXPECT_EQ(dm->OD.InitialDir, "/scans/");
    EXPECT_EQ(spy.log, (V{"TImageViewer_ShowCurImage", "TImageViewer_ChangePosVertex"}));
    EXPECT_TRUE(window.calls.empty());

    spy.log.clear();
    // no_change stops the viewer messages even when the open succeeds.
    dm->KolbaWorkValue->no_change = true;
    dm->acnOpen->trigger();
    EXPECT_TRUE(spy.log.empty());
}

TEST_F(DataModuleFixture, AssemblyRecognitionAndOptionActions)
{
    SpyRegistration spy;
    // acnRecog sets mode 1 and acnToFasten sets mode 0; each also calls Assembly(all).
    dm->acnRecog->trigger();
    EXPECT_EQ(dm->KolbaWorkValue->AssemblyOCRMode, 1);
    dm->acnToFasten->trigger();
    EXPECT_EQ(dm->KolbaWorkValue->AssemblyOCRMode, 0);
    EXPECT_EQ(ops.calls, (V{"Assembly(all)", "Assembly(all)"}));
    // Together the three option actions send five option-panel messages in the order checked
    // below, and three ShowAssemblyOptions(1) calls reach the window.
    dm->acnResOption->trigger();
    dm->acnOCROPtion->trigger();
    dm->nFastenOption->trigger();
    EXPECT_EQ(spy.log, (V{"TAssemblyOptionOCRShow", "TAssemblyOptionAssemblyShow", "TAssemblyOptionAssemblyShow",
                          "TAssemblyOptionOCRShow", "TAssemblyOptionAssemblyShow"}));
    EXPECT_EQ(window.calls, (V{"ShowAssemblyOptions(1)", "ShowAssemblyOptions(1)", "ShowAssemblyOptions(1)"}));
    dm->acnScaner->trigger();
    // The scanner action is checked only by its last recorded operation.
    EXPECT_EQ(ops.calls.back(), "GoToScanning(show)");
}

TEST_F(DataModuleFixture, OptionsStartsVersionCheckOnlyWhenSwitchedOn)
{
    int checks = 0;
    // The hook counts version checks instead of running a real one.
    dm->StartVersionCheck = [&] { ++checks; };
    dm->acnOption->trigger();
    EXPECT_EQ(checks, 0);
    // The check runs only when Check_newVersion is set; frmSetup opens every time.
    dm->KolbaWorkValue->Check_newVersion = true;
    dm->acnOption->trigger();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(forms, (V{"frmSetup", "frmSetup"}));
    dm->acnAbout->trigger();
    dm->acnQuickFolders->trigger();
    dm->AutoScan1->trigger();
    // The forms are recorded in the order the actions were triggered.
    EXPECT_EQ(forms, (V{"frmSetup", "frmSetup", "frmAbout", "frmQuickFolders", "frmAutoScan"}));
}

TEST_F(DataModuleFixture, OfficeExportInRecognitionModeMovesToTheNextAssembledPage)
{
    TMemData& md = *dm->mdAssembly;
    // Three records with num 1, 2 and 3; the cursor is placed on the first before the export.
    md.Open();
    for (int i = 1; i <= 3; ++i) {
        md.Append();
        md.FieldByName("num").SetAsInteger(i);
        md.Post();
    }
    md.First();
    std::vector<std::pair<int, QString>> panel;
    // Catches footer panel writes, since no footer module exists in this fixture.
    dm->SetFooterPanelText = [&](int p, const QString& t) { panel.emplace_back(p, t); };
    dm->KolbaWorkValue->AssemblyParams.SaveImgFilter = "x";
    dm->KolbaWorkValue->AssemblyOCRMode = 1;
    // In recognition mode with a filter set, the export runs GoToWordOCR, moves the cursor from
    // record 1 to record 2, and writes a status to panel 4.
    dm->acnMSWord->trigger();
    EXPECT_EQ(md.RecNo(), 2);
    EXPECT_EQ(ops.calls, V{"GoToWordOCR"});
    ASSERT_EQ(panel.size(), 2u);
    EXPECT_EQ(panel[0], std::make_pair(4, QString("Converting to MS Word")));
    // The status is cleared with an empty string once the export is done.
    EXPECT_EQ(panel[1], std::make_pair(4, QString()));
}

}  // namespace
