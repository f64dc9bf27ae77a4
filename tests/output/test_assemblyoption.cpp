// The assembly options panel: format tabs, depth and compression rules,
// thresholds, the loading guard, watermark, resolution button, recognition
// language with its data files, closing, localization and the module's commands.
#include "Pattern/uCommands.h"
#include "TestEnv.h"
#include "output/AssemblyOptionF.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "platform/Ocr.h"
#include "platform/Shell.h"
#include "shell/MainWindowMessages.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using kolba::platform::ScriptedDialogService;

namespace {

// Keeps the path of each document asked to be opened instead of opening it, and reports success;
// starting a program does nothing.
class NoteShell : public kolba::platform::IShell {
public:
    bool OpenDocument(const QString& p) override
    {
        opened << p;
        return true;
    }
    bool StartProgram(const QString&, const QStringList&) override { return true; }
    QStringList opened;
};

// Keeps the argument of every ShowAssemblyOptions call; the other messages do nothing.
class Window : public IMainWindowMessages {
public:
    void ShowPage(int) override {}
    void SetGalleryWidth(int) override {}
    void ShowAssemblyOptions(int w) override { options.push_back(w); }
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
    std::vector<int> options;
};

// Counts the viewer redraws the panel asks for.
class RedrawSpy : public TAppModule {
public:
    QString GetName() const override { return QStringLiteral("Spy"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    void pcCanClose(QObject*, bool&) override {}
    void pcBtnClick(QObject*) override {}
    // Only TImageViewer_ShowCurImage commands count; every other command is ignored.
    void ExecCommand(TCustomCommand& c) override { redraws += c.Is<TImageViewer_ShowCurImage>() ? 1 : 0; }
    int redraws = 0;
};

// Each test gets scripted dialogs, the note-taking shell, a data module and an application folder
// whose tessdata holds eng and rus data; the panel is made only when a test calls make, after it
// has set the work values the panel should load.
struct PanelFixture : ::testing::Test {
    kolba::test::TestEnv env;
    ScriptedDialogService dialogs;
    NoteShell shell;
    Window window;
    RedrawSpy spy;
    std::unique_ptr<TDataModHead> dm;
    std::unique_ptr<TfrmAssemblyOption> form;
    QString appDir;

    void SetUp() override
    {
        kolba::platform::SetDialogs(&dialogs);
        kolba::platform::SetShell(&shell);
        CreateDefaultTextLists(QStringLiteral("Kolba"));
        dm = std::make_unique<TDataModHead>();
        appDir = env.root() + QStringLiteral("/app/");
        // Empty .traineddata files are enough for the panel to count a language as present.
        QDir().mkpath(appDir + "tessdata");
        addData("eng");
        addData("rus");
        wv().AppDir = appDir;
        wv().HandleMainWindow = &window;
        // The resolution the read-only DPI field is expected to show.
        wv().s_dpi = 200;
        // The spy joins the global module list so that the panel's redraw commands reach it.
        AppMediator().ModuleList().push_back(&spy);
    }
    void TearDown() override
    {
        auto& list = AppMediator().ModuleList();
        // The list outlives the fixture, so the spy must leave it before it is destroyed.
        list.erase(std::remove(list.begin(), list.end(), &spy), list.end());
        // The form was built on the data module, so it goes first.
        form.reset();
        dm.reset();
        FreeDefaultTextLists();
        kolba::platform::SetShell(nullptr);
        kolba::platform::SetDialogs(nullptr);
    }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    void addData(const char* code)
    {
        QFile f(appDir + "tessdata/" + code + ".traineddata");
        // An ASSERT here returns only from addData; the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TfrmAssemblyOption& make()
    {
        // Each call replaces the panel with a fresh one that loads the current work values; the
        // new one is built before the old one is freed.
        form = std::make_unique<TfrmAssemblyOption>(*dm);
        return *form;
    }
    // The user picks entry i of a list.
    static void choose(QComboBox* box, int i)
    {
        box->setCurrentIndex(i);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice;
        // emitting it makes the panel react as to a click.
        emit box->activated(i);
    }
    static bool tabShown(QTabWidget* pc, QWidget* page) { return pc->isTabVisible(pc->indexOf(page)); }
};

}  // namespace

// PNG (0) shows no format tab and hides the tab widget; JPEG (1), TIFF (2) and BMP (3) each show
// only their own tab, and the choice is written to ImgFormat.
TEST_F(PanelFixture, FormatShowsOnlyItsTab)
{
    TfrmAssemblyOption& f = make();
    struct Case {
        int format;
        bool tiff, jpeg, bmp;
    } cases[] = {{0, false, false, false}, {1, false, true, false}, {2, true, false, false}, {3, false, false, true}};
    for (const auto& c : cases) {
        choose(f.cbFormat, c.format);
        EXPECT_EQ(wv().AssemblyParams.ImgFormat, c.format);
        EXPECT_EQ(tabShown(f.pcFormat, f.tsTIFF), c.tiff) << c.format;
        EXPECT_EQ(tabShown(f.pcFormat, f.tsJPEG), c.jpeg) << c.format;
        EXPECT_EQ(tabShown(f.pcFormat, f.tsBMP), c.bmp) << c.format;
        EXPECT_EQ(f.pcFormat->isHidden(), c.format == 0);
    }
}

// In a short panel the controls scroll up and down and keep the width they need,
// also once a longer text is put on one of them.
TEST_F(PanelFixture, ControlsScrollInAShortPanelAndKeepTheirWidth)
{
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    // No margins, so the panel gets all of the holder's 300 pixels of height.
    layout->setContentsMargins(0, 0, 0, 0);
    TfrmAssemblyOption& f = make();
    layout->addWidget(&f);
    // Runs before holder is destroyed, since locals go in reverse order; without it the holder
    // would delete the form as its child and the fixture's pointer would delete it again.
    const auto release = qScopeGuard([&f] { f.setParent(nullptr); });  // the fixture owns the form
    auto* scroll = f.findChild<QScrollArea*>("sbOptions");
    ASSERT_NE(scroll, nullptr);
    for (int format = 0; format < 4; ++format) {
        SCOPED_TRACE(format);
        choose(f.cbFormat, format);
        holder.show();
        QApplication::processEvents();
        // The narrowest width the holder allows, and a height too short for the controls.
        holder.resize(holder.minimumSizeHint().width(), 300);
        QApplication::processEvents();
        // The panel asks for less height than its controls take, and shows the rest by scrolling.
        EXPECT_LT(f.minimumSizeHint().height(), 300);
        // With PNG the format tabs are hidden, so only the other formats must need a scroll bar.
        if (format != 0) {
            EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        }
        // The last control is reached by scrolling.
        const auto shownRect = [&] {
            return QRect(f.seSizeWaterMark->mapTo(scroll->viewport(), QPoint(0, 0)), f.seSizeWaterMark->size());
        };
        QElapsedTimer t;
        // Layout and scrolling settle through events, so the watermark size box is brought into
        // view repeatedly for at most five seconds.
        for (t.start(); !scroll->viewport()->rect().contains(shownRect()) && t.elapsed() < 5000;) {
            scroll->ensureWidgetVisible(f.seSizeWaterMark);
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        const QRect shown = shownRect();
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
            << shown.y() << " + " << shown.height() << " in " << scroll->viewport()->height();
        // The viewport is at least as wide as the controls need, so nothing is squeezed sideways.
        EXPECT_GE(scroll->viewport()->width(), scroll->widget()->minimumSizeHint().width());
    }
    // A 60-character text widens the watermark check box; the loop waits at most five seconds for
    // the holder's minimum width to follow it.
    f.cbWM->setText(QString(60, QChar('W')));
    QElapsedTimer t;
    t.start();
    while (holder.minimumSizeHint().width() < f.cbWM->sizeHint().width() && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    holder.resize(holder.minimumSizeHint().width(), 300);
    QApplication::processEvents();
    EXPECT_GE(scroll->viewport()->width(), scroll->widget()->minimumSizeHint().width());
    // After the resize the check box gets all the width its new text needs.
    EXPECT_GE(f.cbWM->width(), f.cbWM->sizeHint().width());
}

TEST_F(PanelFixture, CcittForcesOneBitAndLzwEnablesTheDepthAgain)
{
    TfrmAssemblyOption& f = make();
    // Starting from press 3 with depth 2 lets the first case show the depth being forced.
    choose(f.cbTiffPress, 3);
    choose(f.cbTiffOutFormat, 2);
    struct Case {
        int press;
        bool depthEnabled;
        int depth;
        bool threshold;
    } cases[] = {{1, false, 0, true}, {3, true, 0, true}, {2, false, 0, true}, {0, true, 0, true}};
    for (const auto& c : cases) {
        choose(f.cbTiffPress, c.press);
        EXPECT_EQ(f.cbTiffOutFormat->isEnabled(), c.depthEnabled) << c.press;
        EXPECT_EQ(f.cbTiffOutFormat->currentIndex(), c.depth) << c.press;
        EXPECT_EQ(!f.seTiffThreshold->isHidden(), c.threshold) << c.press;
        EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffPress, c.press);
        EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffOutFormat, c.depth);
        // Each press is also written into the scan profile as TIFFPress.
        EXPECT_EQ(wv().Prefix.Values("TIFFPress"), QString::number(c.press));
    }
    // JPEG with 8 bits can be chosen here (the page writer refuses it).
    choose(f.cbTiffPress, 4);
    choose(f.cbTiffOutFormat, 2);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffPress, 4);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffOutFormat, 2);
    // Press 4 with depth 2 hides the threshold and its label.
    EXPECT_TRUE(f.seTiffThreshold->isHidden());
    EXPECT_TRUE(f.lbTiffThreshold->isHidden());
    // BMP format 3 hides its threshold; format 0 shows it again.
    choose(f.cbBMPUotFormat, 3);
    EXPECT_TRUE(f.seBMPThreshold->isHidden());
    choose(f.cbBMPUotFormat, 0);
    EXPECT_FALSE(f.seBMPThreshold->isHidden());
    EXPECT_EQ(wv().AssemblyParams.ImgFormatBMPOutFormat, 0);
}

// All values are set before make, so the constructor must fill every control from them.
TEST_F(PanelFixture, ControlsFilledFromTheWorkValueAndWrittenBack)
{
    TAssemblyParams& a = wv().AssemblyParams;
    a.ImgFormat = 1;
    a.ImgFormatTiffPress = 3;
    a.ImgFormatTiffOutFormat = 4;
    a.ImgFormatTiffThreshold = 90;
    a.ImgFormatJpgOutFormat = 0;
    a.ImgFormatJpgQuality = 3;
    a.ImgFormatJpgExtensoin = 1;
    a.ImgFormatBMPOutFormat = 0;
    a.ImgFormatBMPThreshold = 33;
    TfrmAssemblyOption& f = make();
    EXPECT_EQ(f.cbFormat->currentIndex(), 1);
    EXPECT_EQ(f.cbTiffPress->currentIndex(), 3);
    EXPECT_EQ(f.cbTiffOutFormat->currentIndex(), 4);
    EXPECT_EQ(f.seTiffThreshold->value(), 90);
    EXPECT_EQ(f.cbJpgOutFormat->currentIndex(), 0);
    EXPECT_EQ(f.cbJpgQuality->currentIndex(), 3);
    EXPECT_EQ(f.cbJPGFileExt->currentIndex(), 1);
    EXPECT_EQ(f.cbBMPUotFormat->currentIndex(), 0);
    EXPECT_EQ(f.seBMPThreshold->value(), 33);
    EXPECT_EQ(f.DPIedit->text(), "200");
    // It is read-only; the resolution button is what changes it, through frmDPI.
    EXPECT_TRUE(f.DPIedit->isReadOnly());
    // Loading wrote nothing into the scan profile.
    EXPECT_EQ(wv().Prefix.Values("TIFFPress"), "");
    // Loading is over once the constructor returns, so the choices below are written.
    EXPECT_FALSE(f.OptionsLoading);

    // A user's choice writes both the work value and the scan profile, and the profile also gets
    // the resolution; the untouched threshold keeps its loaded 90.
    choose(f.cbJpgQuality, 4);
    choose(f.cbJPGFileExt, 0);
    EXPECT_EQ(a.ImgFormatJpgQuality, 4);
    EXPECT_EQ(a.ImgFormatJpgExtensoin, 0);
    EXPECT_EQ(wv().Prefix.Values("JPEGQuality"), "4");
    EXPECT_EQ(wv().Prefix.Values("JPEGExtension"), "0");
    EXPECT_EQ(wv().Prefix.Values("ScanSettingsDPI"), "200");
    EXPECT_EQ(a.ImgFormatTiffThreshold, 90);
}

TEST_F(PanelFixture, ChangesWhileLoadingWriteNothing)
{
    TfrmAssemblyOption& f = make();
    const TAssemblyParams before = wv().AssemblyParams;
    // With the flag set, none of the four handlers writes a work value or a profile entry, whether
    // the control was set directly or chosen.
    f.OptionsLoading = true;
    f.seTiffThreshold->setValue(12);
    choose(f.cbTiffPress, 1);
    choose(f.cbJpgQuality, 0);
    choose(f.cbBMPUotFormat, 1);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffThreshold, before.ImgFormatTiffThreshold);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffPress, before.ImgFormatTiffPress);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatJpgQuality, before.ImgFormatJpgQuality);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatBMPOutFormat, before.ImgFormatBMPOutFormat);
    EXPECT_EQ(wv().Prefix.Count(), 0);
    f.OptionsLoading = false;
    // Once the flag is cleared the same kind of change is written again.
    f.seTiffThreshold->setValue(13);
    EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffThreshold, 13);
}

TEST_F(PanelFixture, ThresholdsAreBytes)
{
    TfrmAssemblyOption& f = make();
    struct Case {
        int typed, kept;
    } cases[] = {{0, 0}, {255, 255}, {300, 255}, {-4, 0}, {128, 128}};
    for (const auto& c : cases) {
        f.seTiffThreshold->setValue(c.typed);
        f.seBMPThreshold->setValue(c.typed);
        EXPECT_EQ(wv().AssemblyParams.ImgFormatTiffThreshold, c.kept) << c.typed;
        EXPECT_EQ(wv().AssemblyParams.ImgFormatBMPThreshold, c.kept) << c.typed;
    }
}

TEST_F(PanelFixture, WatermarkControlsWriteTheWorkValueAndRedrawTheViewer)
{
    wv().WaterMarkShow = false;
    wv().WaterMarkSize = 2;
    wv().WaterMarkTransponent = 150;
    wv().WaterMarkColor = 0x0000FF;
    wv().WaterMarkStyle = wmkPlus;
    // The work values set above are what the panel loads: wmkPlus appears as entry 2 and 0x0000FF
    // as the selected colour's data.
    TfrmAssemblyOption& f = make();
    EXPECT_EQ(f.icbWM->count(), 4);
    EXPECT_EQ(f.icbWM->currentIndex(), 2);
    EXPECT_EQ(f.icbWM->itemText(1), "Dioganal");
    EXPECT_EQ(dm->iWM.Images.size(), 5);  // four styles and a blank picture
    EXPECT_EQ(f.cbWMColor->currentData().toInt(), 0x0000FF);
    EXPECT_EQ(f.seSizeWaterMark->minimum(), 1);
    EXPECT_EQ(f.seSizeWaterMark->maximum(), 5);
    EXPECT_EQ(f.seWMTransparent->singleStep(), 10);
    // Filling the controls asks for no redraw.
    EXPECT_EQ(spy.redraws, 0);

    // Five changes follow, the click, style, colour, transparency and size, and each asks the
    // viewer for one redraw, hence 5.
    QTest::mouseClick(f.cbWM, Qt::LeftButton);
    EXPECT_TRUE(wv().WaterMarkShow);
    choose(f.icbWM, 0);
    EXPECT_EQ(wv().WaterMarkStyle, wmkVictory);
    choose(f.cbWMColor, f.cbWMColor->findText("Blue"));
    // The item named Blue carries 0xFF0000, so colours are kept with blue in the highest of the
    // three bytes.
    EXPECT_EQ(wv().WaterMarkColor, 0xFF0000);
    f.seWMTransparent->setValue(200);
    EXPECT_EQ(wv().WaterMarkTransponent, 200);
    f.seSizeWaterMark->setValue(4);
    EXPECT_EQ(wv().WaterMarkSize, 4);
    EXPECT_EQ(spy.redraws, 5);
    f.seWMTransparent->setFocus();
    // PageDown moves the transparency by 25, from 200 to 175, although the single step is 10.
    QTest::keyClick(f.seWMTransparent, Qt::Key_PageDown);
    EXPECT_EQ(wv().WaterMarkTransponent, 175);
}

TEST_F(PanelFixture, ResolutionButtonOpensTheDialogOrSaysItIsMissing)
{
    TfrmAssemblyOption& f = make();
    // No frmDPI opener is set yet, so the button only shows the message.
    f.DPIeditButton->click();
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "This function is not available yet.");
    // With an opener the button runs it and shows no new message, and the field is filled again
    // from s_dpi, here 300.
    dm->SetFormOpener("frmDPI", [this] { wv().s_dpi = 300; });
    f.DPIeditButton->click();
    EXPECT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(f.DPIedit->text(), "300");
}

TEST_F(PanelFixture, StartLanguageFollowsTheProgramLanguage)
{
    struct Case {
        const char* curLang;
        bool rusData;
        int index, language;
    } cases[] = {
        {"russian", true, 85, 87}, {"RUSSIAN", true, 85, 87}, {"english", true, 23, 25}, {"russian", false, 23, 25}};
    for (const auto& c : cases) {
        if (!c.rusData)
            QFile::remove(appDir + "tessdata/rus.traineddata");
        wv().CurLang = c.curLang;
        wv().OCRLanguage = 0;
        // Each pass builds a fresh panel that reads the new CurLang.
        TfrmAssemblyOption& f = make();
        EXPECT_EQ(f.cbOCRLanguage->currentIndex(), c.index) << c.curLang;
        EXPECT_EQ(wv().OCRLanguage, c.language) << c.curLang;
        EXPECT_EQ(f.cbOCRLanguage->count(), 117);
    }
    // Creating the panel never shows the message or opens the page.
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(shell.opened.isEmpty());
}

TEST_F(PanelFixture, MissingLanguageDataSaysWhereToPutIt)
{
    wv().CurLang = "english";
    TfrmAssemblyOption& f = make();
    // The popup notes the entry in use, 23, as the one to go back to when a choice fails.
    f.cbOCRLanguagePopup();
    EXPECT_EQ(f.PopupLanguageIndex, 23);
    choose(f.cbOCRLanguage, 114);  // Vietnamse
    ASSERT_EQ(dialogs.shown().size(), 1);
    const QString text = dialogs.shown()[0].text;
    EXPECT_TRUE(text.contains("vie.traineddata")) << text.toStdString();
    EXPECT_TRUE(text.contains("Vietnamse language is not available!")) << text.toStdString();
    // The message names the missing file and the tessdata folder under AppDir.
    EXPECT_TRUE(text.contains(appDir + "tessdata/")) << text.toStdString();
    // No page to download from is set: the package, and no website.
    EXPECT_TRUE(text.endsWith("Install the package tesseract-ocr-vie, or copy the file vie.traineddata into the "
                              "folder " +
                              appDir + "tessdata/."))
        << text.toStdString();
    EXPECT_FALSE(text.contains("website")) << text.toStdString();
    EXPECT_FALSE(text.contains('%'));
    // The refused choice leaves both the list and the language at English.
    EXPECT_EQ(f.cbOCRLanguage->currentIndex(), 23);
    EXPECT_EQ(wv().OCRLanguage, 25);
    EXPECT_TRUE(shell.opened.isEmpty());  // no page address is set

    // With a download page in the registry and the vie data now present, entry 114 is taken,
    // OCRLanguage becomes 116 and no new message is shown.
    env.writeRegistry("[SOFTWARE\\Kolba]\nocr_language_page=https://example.org/tessdata\n");
    addData("vie");
    choose(f.cbOCRLanguage, 114);
    EXPECT_EQ(wv().OCRLanguage, 116);
    EXPECT_EQ(dm->Ocr1->LanguageCode(), "vie");
    EXPECT_EQ(dialogs.shown().size(), 1);

    // A localized text without all its placeholders gives the fixed English text.
    DefaultTextList->SetValues("msgTesseractLibraryDownload", "%OCRLangName% fehlt");
    // The popup now notes 114, so the refused German choice goes back to it.
    f.cbOCRLanguagePopup();
    choose(f.cbOCRLanguage, 20);  // German, no data
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_TRUE(dialogs.shown()[1].text.startsWith("German language is not available!\n\nInstall the package "
                                                   "tesseract-ocr-deu, or:\n1. Download the library "
                                                   "(file deu.traineddata) for the German language from the "
                                                   "website https://example.org/tessdata\n2. Copy the file"))
        << dialogs.shown()[1].text.toStdString();
    // With a page set, the refusal also has the shell open it once.
    EXPECT_EQ(shell.opened, QStringList{"https://example.org/tessdata"});
    EXPECT_EQ(f.cbOCRLanguage->currentIndex(), 114);
    EXPECT_EQ(wv().OCRLanguage, 116);
}

TEST_F(PanelFixture, KeysOnTheClosedListShowTheLanguageInUse)
{
    // Without any popup, arrow keys on the closed list still go back to the language in use when
    // the next one has no data.
    wv().CurLang = "english";
    TfrmAssemblyOption& f = make();
    f.cbOCRLanguage->setFocus();
    // English to EnglishMiddle, whose data is missing: the list stays at English.
    QTest::keyClick(f.cbOCRLanguage, Qt::Key_Down);
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("enm.traineddata"));
    EXPECT_EQ(f.cbOCRLanguage->currentText(), "English");
    EXPECT_EQ(wv().OCRLanguage, 25);
    EXPECT_EQ(dm->Ocr1->LanguageCode(), "eng");

    // EnglishMiddle taken with the keys once its data is there, then Esperanto
    // without data: the list goes back to EnglishMiddle, which stays in use.
    addData("enm");
    QTest::keyClick(f.cbOCRLanguage, Qt::Key_Down);
    EXPECT_EQ(f.cbOCRLanguage->currentText(), "EnglishMiddle");
    // Entry 24 gives language 26, the same offset of 2.
    EXPECT_EQ(wv().OCRLanguage, 26);
    QTest::keyClick(f.cbOCRLanguage, Qt::Key_Down);
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_TRUE(dialogs.shown()[1].text.contains("epo.traineddata"));
    EXPECT_EQ(f.cbOCRLanguage->currentText(), "EnglishMiddle");
    EXPECT_EQ(wv().OCRLanguage, 26);
    EXPECT_EQ(dm->Ocr1->LanguageCode(), "enm");
}

// Closing the first tab asks the main window to show the assembly options with 0; the panel keeps
// both tabs, still closable.
TEST_F(PanelFixture, ClosingTheTabHidesThePanel)
{
    TfrmAssemblyOption& f = make();
    emit f.pc->tabCloseRequested(0);
    EXPECT_EQ(window.options, std::vector<int>{0});
    EXPECT_EQ(f.pc->count(), 2);
    EXPECT_TRUE(f.pc->tabsClosable());
}

TEST_F(PanelFixture, LocalizedTextsAndTheModulesCommands)
{
    // The module places its form on pnlRightControl, which the test owns through panel; deleting
    // it also deletes the form as its child.
    dm->pnlRightControl = new QWidget();
    std::unique_ptr<QWidget> panel(dm->pnlRightControl.data());
    TAssemblyOptionAppModule module;
    module.DataModuleCreate();
    TfrmAssemblyOption* f = module.OptionForm();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->parentWidget(), panel.get());
    EXPECT_EQ(f->lbFormat->text(), TextOf("lbFormat"));
    EXPECT_EQ(f->pc->tabText(0), TextOf("tsFastenOption"));
    // This tab text is fixed, spaces included, while the first tab's comes from the text list.
    EXPECT_EQ(f->pc->tabText(1), "  OCR   ");
    EXPECT_EQ(f->cbJpgQuality->itemText(0), TextOf("qualHigh"));
    EXPECT_EQ(f->cbTiffPress->itemText(2), "CCITTFAX4");
    EXPECT_TRUE(f->lbOCRDownload->isHidden());

    wv().AssemblyParams.ImgFormatJpgQuality = 1;
    DefaultTextList->SetValues("lbFormat", "Dateiformat");
    DefaultTextList->SetValues("qualGood", "Gut");
    // Changing the language refills the texts from the text list and keeps the selected entry,
    // here 1.
    TChangeLanguage change;
    module.ExecCommand(change);
    EXPECT_EQ(f->lbFormat->text(), "Dateiformat");
    EXPECT_EQ(f->cbJpgQuality->itemText(1), "Gut");
    EXPECT_EQ(f->cbJpgQuality->currentIndex(), 1);

    // The two show commands bring the OCR page and then the assembly page to the front.
    TAssemblyOptionOCRShow ocr;
    module.ExecCommand(ocr);
    EXPECT_EQ(f->pc->currentWidget(), f->tsOCRSettings);
    TAssemblyOptionAssemblyShow assembly;
    module.ExecCommand(assembly);
    EXPECT_EQ(f->pc->currentWidget(), f->tsOptionPaste);

    // A picture of the panel for a person to look at.
    panel->resize(156, 640);
    f->resize(156, 640);
    choose(f->cbFormat, 2);
    f->grab().save(qEnvironmentVariable("KOLBA_BINARY_DIR") + "/assembly_option_panel.png");
}
