// The main window: creation steps, command line, page switching, the panel
// calls and the keyboard and mouse routing.
#include "shell/MainF.h"

#include "TestEnv.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "test_mainf_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <stdexcept>

using kolba::platform::ScriptedDialogService;
using kolba::test::RecordingOps;
using kolba::test::SpyRegistration;
using V = std::vector<std::string>;

namespace {

// Each test builds the data module and the main window itself through create(). The scripted
// dialogs record every message box, ops records the work value's calls, and spy records the
// broadcasts.
struct MainWindowFixture : ::testing::Test {
    kolba::test::TestEnv env;
    ScriptedDialogService dialogs;
    RecordingOps ops;
    std::unique_ptr<TDataModHead> dm;
    std::unique_ptr<SpyRegistration> spy;
    std::unique_ptr<TMainF> window;

    void SetUp() override
    {
        // The dialog service is installed before anything is built, so a message shown while the
        // data module or the window is being created is recorded in dialogs.shown().
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        // After plugging, work value calls such as FirstRunCounter and OpenFiles are recorded as
        // strings in ops.calls and are not run.
        ops.Plug(*dm->KolbaWorkValue);
        // Made after the data module, so every broadcast from the window is caught in spy->log.
        spy = std::make_unique<SpyRegistration>();
    }
    // Objects are torn down in the reverse of their creation: window first, then spy, then the
    // data module. The dialog service is removed only at the end, so messages shown while the data
    // module is destroyed (such as an unsaved settings file) still reach dialogs.
    void TearDown() override
    {
        window.reset();
        spy.reset();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    // Hooks default to empty, so the window's own creation steps run unless a test swaps one in.
    void create(const QStringList& args, TMainFHooks hooks = {})
    {
        window = std::make_unique<TMainF>(args, std::move(hooks));
    }
};

TEST_F(MainWindowFixture, NoArgumentsGiveDefaultFoldersAndAQuietFirstShowing)
{
    create({});
    // If a dialog was shown, value(0) puts its text in the failure message; on an empty list it
    // gives a blank record.
    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.shown().value(0).text.toStdString();
    EXPECT_EQ(MainF, window.get());
    EXPECT_EQ(wv().HandleMainWindow, static_cast<IMainWindowMessages*>(window.get()));
    EXPECT_EQ(wv().Owner, window.get());
    EXPECT_EQ(dm->pnlLeftControl, window->pnlLeft);
    EXPECT_EQ(dm->pnlRightControl, window->pnlRight);
    EXPECT_EQ(dm->pnlCentrControl, window->pnlCentr);
    EXPECT_EQ(dm->pnlFooterControl, window->pnlFooter);
    EXPECT_EQ(wv().AppDir, QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(wv().SavePath, env.home() + "/Desktop");
    EXPECT_EQ(wv().Path_INI, env.configHome() + "/Kolba/INI/");
    EXPECT_EQ(wv().Path_InDocs, env.dataHome() + "/Kolba/indocs/");
    EXPECT_TRUE(QFileInfo(wv().Path_Assembly).isDir());
    EXPECT_EQ(window->windowTitle(), "Kolba");
    EXPECT_EQ(wv().CurLang, "english");
    // A start with no arguments makes exactly one work value call during creation.
    EXPECT_EQ(ops.calls, V{"FirstRunCounter"});
    EXPECT_FALSE(window->StartFlag());

    // A start without printer arguments still opens the pages waiting in indocs, once.
    window->OpenPrinterOutput();
    EXPECT_EQ(ops.calls, (V{"FirstRunCounter", "OpenFiles(0)"}));
    window->show();
    QApplication::processEvents();
    // StartFlag was false, so the first showing broadcasts nothing.
    EXPECT_TRUE(spy->log.empty());
}

TEST_F(MainWindowFixture, WithoutADesktopFolderTheSaveFolderIsHome)
{
    ASSERT_TRUE(QDir(env.home() + "/Desktop").removeRecursively());
    create({});
    EXPECT_EQ(wv().SavePath, env.home());
}

TEST_F(MainWindowFixture, CommandLineFoldersWithBlanksAreUsedAndPrinterOutputOpenedPerOne)
{
    const QString appData = env.root() + "/My Data/";
    const QString local = env.root() + "/Local Data/";
    // Arguments are split at blanks. Each "1" or "2" begins a folder, and the pieces after it are
    // joined with single blanks: "1", root+"/My", "Data/" gives root+"/My Data/".
    const QStringList args{"1", env.root() + "/My", "Data/", "2", env.root() + "/Local", "Data/"};
    create(args);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(wv().Path_INI, appData + "INI/");
    EXPECT_EQ(wv().Path_InDocs, local + "indocs/");
    EXPECT_TRUE(QFileInfo(local + "scandocs").isDir());
    // Printer arguments set StartFlag, which asks the first showing to broadcast.
    EXPECT_TRUE(window->StartFlag());

    ops.calls.clear();
    QDir(wv().Path_InDocs).removeRecursively();  // created again before opening
    window->OpenPrinterOutput();
    EXPECT_EQ(ops.calls, V{"OpenFiles(0)"});
    // The open dialog's starting folder is set to the indocs folder before the files are opened.
    EXPECT_EQ(dm->OD.InitialDir, wv().Path_InDocs);
    EXPECT_TRUE(QFileInfo(wv().Path_InDocs).isDir());

    window->show();
    QApplication::processEvents();
    // The first showing sends the viewer's show and vertex broadcasts in this order, then clears
    // StartFlag.
    EXPECT_EQ(spy->log, (V{"TImageViewer_ShowCurImage", "TImageViewer_ChangePosVertex"}));
    EXPECT_FALSE(window->StartFlag());
    window->hide();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(spy->log.size(), 2u);  // later showings broadcast nothing
}

TEST_F(MainWindowFixture, EveryArgumentOneOpensThePrinterOutputAgain)
{
    const QString r = env.root();
    // Each "1" counts one opening, and the last one sets the settings folder (r/b). After "2", the
    // later "2" and "d" become part of the folder name, giving r+"/c 2 d".
    create({"1", r + "/a", "1", r + "/b", "2", r + "/c", "2", "d"});
    EXPECT_EQ(wv().Path_INI, r + "/b/INI/");
    EXPECT_EQ(wv().Path_InDocs, r + "/c 2 d/indocs/");
    ops.calls.clear();
    window->OpenPrinterOutput();
    EXPECT_EQ(ops.calls, (V{"OpenFiles(0)", "OpenFiles(0)"}));
}

TEST_F(MainWindowFixture, TwoWithoutOneKeepsDefaultsButFirstShowingStillBroadcasts)
{
    // A "2" alone does not move the settings folder, but it still sets StartFlag.
    create({"2", "x"});
    EXPECT_EQ(wv().Path_INI, env.configHome() + "/Kolba/INI/");
    ops.calls.clear();
    window->OpenPrinterOutput();
    EXPECT_EQ(ops.calls, V{"OpenFiles(0)"});
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(spy->log, (V{"TImageViewer_ShowCurImage", "TImageViewer_ChangePosVertex"}));
}

TEST_F(MainWindowFixture, FirstShowingWithNoChangeSetBroadcastsNothing)
{
    create({"2", "x"});
    // With no_change set, the first showing stays quiet, yet StartFlag is still cleared.
    wv().no_change = true;
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(spy->log.empty());
    EXPECT_FALSE(window->StartFlag());
}

TEST_F(MainWindowFixture, AFailingStepShowsItsErrorAndTheOtherStepsStillRun)
{
    TMainFHooks hooks;
    // The language step throws. Its text becomes the only MessageDlg, and creation goes on with
    // the next steps.
    hooks.LoadLanguageFile = [] { throw std::runtime_error("Cannot read the language file x"); };
    create({}, hooks);
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].kind, "MessageDlg");
    EXPECT_EQ(dialogs.shown()[0].text, "Cannot read the language file x");
    EXPECT_EQ(window->windowTitle(), "Kolba");
    EXPECT_NE(std::find(ops.calls.begin(), ops.calls.end(), "FirstRunCounter"), ops.calls.end());
    // A failing language step does not stop the start-up, unlike a folder that cannot be made.
    EXPECT_FALSE(window->StartupStopped());
}

// A fresh account prints: the folders the monitor names are made with their parents.
TEST_F(MainWindowFixture, PrinterFoldersOfAFreshAccountAreMadeWithTheirParents)
{
    const QString home = env.root() + "/fresh";
    // None of these folders exist yet; both must be made with all their parents.
    create({"1", home + "/.config/Kolba/", "2", home + "/.local/share/Kolba/"});
    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.shown().value(0).text.toStdString();
    EXPECT_FALSE(window->StartupStopped());
    // The settings folder gets its printer settings file during creation.
    EXPECT_TRUE(QFileInfo(home + "/.config/Kolba/INI/printopt.ini").isFile());
    EXPECT_TRUE(QFileInfo(home + "/.local/share/Kolba/scandocs").isDir());
    ops.calls.clear();
    window->OpenPrinterOutput();
    EXPECT_EQ(ops.calls, V{"OpenFiles(0)"});
}

// Without its folders the program cannot go on: the folder and the reason are shown,
// nothing else of the start-up runs, no settings file is written anywhere, and the
// printer output is not opened.
TEST_F(MainWindowFixture, AFolderThatCannotBeMadeStopsTheStartUp)
{
    // A plain file stands where a folder's parent must be, so making the folder under it fails
    // with "Not a directory".
    const QString file = env.root() + "/not-a-folder";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A snapshot of the working folder shows that no settings file was dropped there as a
    // fallback.
    const QStringList before = QDir::current().entryList(QDir::Files);
    create({"1", file + "/.config/Kolba/", "2", env.root() + "/local/"});
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].kind, "MessageDlg");
    EXPECT_EQ(dialogs.shown()[0].text,
              "Cannot create folder " + file + "/.config/Kolba/: " + file + ": Not a directory");
    EXPECT_TRUE(window->StartupStopped());
    EXPECT_TRUE(ops.calls.empty());
    // The folders are left empty rather than set to paths that were never made.
    EXPECT_TRUE(wv().Path_INI.isEmpty());
    EXPECT_TRUE(wv().Path_InDocs.isEmpty());
    window->OpenPrinterOutput();
    EXPECT_TRUE(ops.calls.empty());
    window.reset();
    dm.reset();  // the work value saves nothing
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/local/indocs"));
}

TEST_F(MainWindowFixture, ShowPageSwitchesTabDatasetAndBroadcastsInOrder)
{
    create({});
    // wparam is what ShowPage receives. tab is the expected tab index, dataset is a pointer to the
    // data module member expected behind dsImages, and broadcasts is the exact log.
    struct Step {
        int wparam;
        int tab;
        TMemData* TDataModHead::*dataset;
        V broadcasts;
    };
    // Moving to a new tab sends the tools broadcast and two focus broadcasts, while asking for the
    // tab already shown sends only one focus broadcast. Trace: 1 from tab 0 gives three, 1 again
    // gives one, 0 gives three, 7 lands on tab 0 and gives one.
    const Step steps[] = {
        {1,
         1,
         &TDataModHead::mdAssembly,
         {"THideImageTools", "TImageGallery_SetFocusPage", "TImageGallery_SetFocusPage"}},
        {1, 1, &TDataModHead::mdAssembly, {"TImageGallery_SetFocusPage"}},
        {0,
         0,
         &TDataModHead::mdImages,
         {"TShowImageTools", "TImageGallery_SetFocusPage", "TImageGallery_SetFocusPage"}},
        {7, 0, &TDataModHead::mdImages, {"TImageGallery_SetFocusPage"}},
    };
    for (const Step& s : steps) {
        spy->log.clear();
        window->ShowPage(s.wparam);
        EXPECT_EQ(spy->log, s.broadcasts) << "wparam " << s.wparam;
        EXPECT_EQ(window->tcPanel->currentIndex(), s.tab);
        EXPECT_EQ(dm->GetCurrentPageViewImage, s.tab);
        // The pointer-to-member reads mdAssembly or mdImages from this data module.
        EXPECT_EQ(dm->dsImages->DataSet(), (*dm).*(s.dataset));
        EXPECT_FALSE(wv().no_change);
    }
}

TEST_F(MainWindowFixture, UserTabChangeBroadcastsToolsThenFocus)
{
    create({});
    window->tcPanel->setCurrentIndex(1);
    // A tab change by the tab control itself gives one focus broadcast, where ShowPage gives two.
    EXPECT_EQ(spy->log, (V{"THideImageTools", "TImageGallery_SetFocusPage"}));
    EXPECT_EQ(dm->dsImages->DataSet(), dm->mdAssembly);
    EXPECT_FALSE(wv().no_change);
}

TEST_F(MainWindowFixture, AssemblyOptionsPanelAndGalleryWidth)
{
    create({});
    window->resize(1132, 725);
    window->show();
    QApplication::processEvents();
    // From hidden, 0 hides, 1 shows, and 2 and -1 leave the panel as it was. Trace: 0 hidden, 2
    // still hidden, 1 shown, 2 and -1 still shown, 0 hidden.
    const std::pair<int, bool> cases[] = {{0, false}, {2, false}, {1, true}, {2, true}, {-1, true}, {0, false}};
    for (const auto& [wparam, visible] : cases) {
        window->ShowAssemblyOptions(wparam);
        EXPECT_EQ(!window->pnlRight->isHidden(), visible) << "wparam " << wparam;
    }
    window->SetGalleryWidth(250);
    // Events are processed so the layout applies the width before it is read.
    QApplication::processEvents();
    EXPECT_EQ(window->pnlLeft->width(), 250);
}

TEST_F(MainWindowFixture, KeyboardAndMouseRouting)
{
    create({});
    // These are bare widgets that are never shown. Events are sent to them directly, and the
    // window tells them apart only by the handles stored in the work value.
    QWidget viewer, gallery, other;
    auto* viewerChild = new QWidget(&viewer);
    wv().ImageViewHanlde = &viewer;
    wv().ImageGaleryImageenHanlde = &gallery;
    auto key = [](QWidget* w, int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    auto move = [](QWidget* w) {
        QMouseEvent e(QEvent::MouseMove, QPointF(3, 4), QPointF(3, 4), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    key(&viewer, Qt::Key_Up);
    key(&viewer, Qt::Key_Down);
    key(&viewer, Qt::Key_Left);
    key(&gallery, Qt::Key_Up);
    key(&other, Qt::Key_Down);
    // Only Up and Down on the viewer are routed. Left, and keys on the gallery or on other
    // widgets, are ignored.
    EXPECT_EQ(spy->log, (V{"TImageen_VK_UP", "TImageen_VK_DOWN"}));
    spy->log.clear();
    move(&gallery);
    move(&viewer);
    move(viewerChild);
    move(&other);
    // A mouse move on the gallery focuses its page, and a move on the viewer or any child of it
    // focuses the viewer. A move on other sends nothing.
    EXPECT_EQ(spy->log, (V{"TImageGallery_SetFocusPage", "TImageViewer_SetFocus", "TImageViewer_SetFocus"}));
    spy->log.clear();
    // With no viewer handle set, keys on the former viewer are no longer routed.
    wv().ImageViewHanlde = nullptr;
    key(&viewer, Qt::Key_Up);
    EXPECT_TRUE(spy->log.empty());
}

TEST_F(MainWindowFixture, LocalizationStepsRunAtCreationAndOnRelocalize)
{
    std::vector<std::string> order;
    TMainFHooks hooks;
    hooks.CreateDefaultTextLists = [&] { order.push_back("create"); };
    hooks.LoadLanguageFile = [&] { order.push_back("load"); };
    hooks.FreeDefaultTextLists = [&] { order.push_back("free"); };
    hooks.ChangeStandartMessage = [&] { order.push_back("standard"); };
    create({}, hooks);
    // Creation runs create, load and standard in this order; the lists are freed only when the
    // window is destroyed.
    EXPECT_EQ(order, (V{"create", "load", "standard"}));
    EXPECT_EQ(window->lbStep2->text(), "Edit or Recognize text (OCR)");
    EXPECT_EQ(window->tcPanel->tabText(0), "  Image gallery   ");
    EXPECT_EQ(window->tcPanel->tabText(1), "  Preview result  ");
    EXPECT_EQ(window->tbSize->text(), "   Size");

    // Each text becomes its own key in angle brackets, so the checks below show which key each
    // control reads.
    dm->SetTextLookup([](const QString& key) { return "<" + key + ">"; });
    window->Relocalize();
    EXPECT_EQ(order, (V{"create", "load", "standard", "create", "load", "standard"}));
    EXPECT_EQ(window->lbStep3->text(), "<lbStep3>");
    EXPECT_EQ(window->tcPanel->tabText(1), "<tcPanel1>");
    EXPECT_EQ(window->tbSize->toolTip(), "<acnSizeHint>");
    window.reset();
    // Destroying the window frees the default text lists last.
    EXPECT_EQ(order.back(), "free");
}

// A settings file that cannot be written at the end is told once, in the interface's
// language: at a normal end, and at a termination signal (which saves at once, then
// again as the windows close).
TEST_F(MainWindowFixture, UnsavedSettingsAreToldOnceInTheChosenLanguage)
{
    const QString install = env.root() + "/opt/kolba";
    ASSERT_TRUE(QDir().mkpath(install + "/Lang"));
    // The Russian language file is copied from the source tree into a test install folder. The
    // language hook loads it from there.
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru",
                            install + "/Lang/language.ru"));
    for (bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "termination signal" : "normal end");
        // The data module was destroyed at the end of the previous pass, so it is rebuilt and
        // plugged again.
        if (!dm) {
            dm = std::make_unique<TDataModHead>();
            ops.Plug(*dm->KolbaWorkValue);
        }
        dialogs.clearShown();
        TMainFHooks hooks;
        hooks.LoadLanguageFile = [&] { LoadLanguageFile("Kolba", "russian", install, [&] { LocalizeActions(*dm); }); };
        create({}, hooks);
        const QString params = wv().Path_INI + "params.ini";
        QFile::remove(params);
        // A folder is put where the settings file goes, so writing it fails.
        ASSERT_TRUE(QDir().mkpath(params));  // a folder in its place: the save fails
        if (signal)
            ShowSettingsProblems(wv().Save_Option());
        window.reset();
        dm.reset();
        // Two failed saves still give a single message, in Russian, naming the file.
        ASSERT_EQ(dialogs.shown().size(), 1);
        EXPECT_TRUE(dialogs.shown()[0].text.startsWith("Файл настроек " + params + " не сохранён: "))
            << dialogs.shown()[0].text.toStdString();
        // The folder is removed so the next pass starts from a missing settings file.
        ASSERT_TRUE(QDir(params).removeRecursively());
    }
}

TEST_F(MainWindowFixture, SaveOneImageOptionsOpensItsForm)
{
    create({});
    int opened = 0;
    // The form opener is replaced for frmSaveOneImage, so opening the form only counts the call.
    dm->SetFormOpener("frmSaveOneImage", [&] { ++opened; });
    window->OpenSaveOneImageOptions();
    EXPECT_EQ(opened, 1);
}

}  // namespace
