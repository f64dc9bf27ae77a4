// The image viewer module and form over the real data module, page views and
// PNG files written here: showing records, writing the crop frame back,
// crop-for-all, the preview buttons and the recognized-text cards.
#include "workspace/uImageViewerAppModule.h"

#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "Pattern/uCommands.h"
#include "TestEnv.h"
#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "views_fixtures.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageViewerF.h"
#include "workspace/OCRCardView.h"

using kolba::platform::ScriptedDialogService;
using kolba::platform::TModalResult;

namespace {

// Page side in mm as the image view computes it.
double pageMm(int px, int dpi)
{
    // The page side is converted from pixels to inches and then to millimetres in long double
    // before narrowing. For example, 827 px at 100 dpi is 8.27 in, which gives 210.058 mm.
    return static_cast<double>(static_cast<long double>(px) / dpi * 25.4L);
}

// Records the class of every command broadcast while it is registered.
class SpyModule : public TAppModule {
public:
    QString GetName() const override { return QStringLiteral("Spy"); }
    TShowModeModule GetShowMode() const override { return smBrowse; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    // The dynamic class name of each command is stored, so a test can report which broadcast
    // reached the spy.
    void ExecCommand(TCustomCommand& c) override { seen.push_back(typeid(c).name()); }
    // The spy never blocks closing.
    void pcCanClose(QObject*, bool& ok) override { ok = true; }
    void pcBtnClick(QObject*) override {}
    // expectRestored requires this list to be empty, so tests clear it just before the step whose
    // broadcasts they check.
    std::vector<std::string> seen;
};

// These are the defaults for one gallery record and its PNG: an 827 x 1169 page at 100 dpi with an
// all-zero frame. Tests override single fields with designated initializers.
struct Rec {
    int w = 827, h = 1169, dpi = 100;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // When true, the stored frame is shown exactly as stored. When false, the viewer insets it by
    // the margin.
    bool noOtstup = true;
    bool borderChange = false;
    int rotate = 0;
    int brightness = 0, contrast = 0;
    int multiIndex = 0;
    // This is the fill colour of the written PNG, which pixel checks sample.
    QColor colour = QColor(200, 220, 240);
};

// Each test gets a fresh data module, viewer module and temporary folder, and the spy is
// registered for the test's lifetime.
struct ViewerFixture : ::testing::Test {
    kolba::test::TestEnv env;
    // The scripted dialog service answers modal dialogs by object name. It is installed for the
    // whole test.
    ScriptedDialogService dialogs;
    // The temporary folder holds every written PNG and also serves as the assembly folder.
    QTemporaryDir files;
    std::unique_ptr<TDataModHead> dm;
    std::unique_ptr<TImageViewerAppModule> module;
    SpyModule spy;
    // This counter gives each written image a unique file name: img1.png, img2.png and so on.
    int fileNo = 0;

    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        // Dialogs are installed before any module exists, so anything the modules show goes to the
        // scripted service.
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        // The assembly path is set before the viewer module is created, with a trailing slash,
        // because tests expect Path_Assembly plus a bare file name.
        wv().Path_Assembly = files.path() + "/";
        module = std::make_unique<TImageViewerAppModule>();
        module->DataModuleCreate();
        // A fixed form size keeps the layout checks on widths reproducible.
        form().resize(900, 700);
        // The spy is registered last, so it sees only commands broadcast after setup.
        AppMediator().ModuleList().push_back(&spy);
    }
    void TearDown() override
    {
        auto& list = AppMediator().ModuleList();
        // The spy is a fixture member destroyed with the fixture. Leaving its pointer in the
        // mediator's list would leave a dangling entry for later tests.
        list.erase(std::remove(list.begin(), list.end(), &spy), list.end());
        // The viewer module is destroyed before the data module it was built over.
        module.reset();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }

    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    TMemData& images() { return *dm->mdImages; }
    TfrmImageViewer& form() { return *module->ImageViewerForm(); }
    TViewImageContaner& view() { return *module->ImageViewer(); }
    // The command is built from the given arguments and handed straight to the viewer module, not
    // broadcast. For example, send<TImageViewer_Rotate>(90) builds the command with 90.
    template <class C, class... A> void send(A... a)
    {
        C c(a...);
        module->ExecCommand(c);
    }

    // Writes the image file and appends its gallery record; answers the id.
    int addImage(const Rec& r)
    {
        // fileNo is incremented before use, so the first file is img1.png.
        const QString path = files.filePath(QStringLiteral("img%1.png").arg(++fileNo));
        // A record with dpi 0 still gets a file written at 96 dpi, while the record itself keeps 0
        // in img_dpi.
        EXPECT_TRUE(kolba::test::WriteViewPng(path, r.w, r.h, r.dpi > 0 ? r.dpi : 96, r.colour, Qt::darkBlue));
        TMemData& ds = images();
        ds.Open();
        ds.Append();
        ds.FieldByName("image_path").SetAsString(path);
        ds.FieldByName("name_img").SetAsString(QFileInfo(path).fileName());
        ds.FieldByName("img_width").SetAsInteger(r.w);
        ds.FieldByName("img_height").SetAsInteger(r.h);
        ds.FieldByName("img_dpi").SetAsInteger(r.dpi);
        ds.FieldByName("pos_x").SetAsFloat(r.x0);
        ds.FieldByName("pos_y").SetAsFloat(r.y0);
        ds.FieldByName("pos1_x").SetAsFloat(r.x1);
        ds.FieldByName("pos1_y").SetAsFloat(r.y1);
        ds.FieldByName("no_otstup").SetAsBoolean(r.noOtstup);
        ds.FieldByName("BorderChange").SetAsBoolean(r.borderChange);
        ds.FieldByName("Rotate").SetAsInteger(r.rotate);
        ds.FieldByName("brightness").SetAsInteger(r.brightness);
        ds.FieldByName("contrast").SetAsInteger(r.contrast);
        ds.FieldByName("MultiIndex").SetAsInteger(r.multiIndex);
        ds.FieldByName("check_img").SetAsBoolean(true);
        // sort_id takes the record count seen while the new record is being appended.
        ds.FieldByName("sort_id").SetAsInteger(ds.RecordCount());
        ds.Post();
        // The id is read from the record after Post.
        return ds.FieldByName("id").AsInteger();
    }
    // ASSERT in a void helper returns only from the helper, so a failed Locate marks the test
    // failed but the test body still runs.
    void go(int id) { ASSERT_TRUE(images().Locate("id", id)); }
    struct Frame {
        double x0, y0, x1, y1;
    };
    // This reads the frame from the current record of the gallery data set.
    Frame recordFrame()
    {
        TMemData& ds = images();
        return {ds.FieldByName("pos_x").AsFloat(), ds.FieldByName("pos_y").AsFloat(),
                ds.FieldByName("pos1_x").AsFloat(), ds.FieldByName("pos1_y").AsFloat()};
    }
    Frame viewFrame()
    {
        // The view's frame object is absent until a record with a frame is shown.
        TBaseVisualObject* f = view().Frame();
        // On a missing frame this reports the failure and returns an all-zero frame, so the
        // calling test fails rather than crashing.
        EXPECT_NE(f, nullptr);
        if (!f)
            return {};
        // Vertices 0 and 2 are taken as the opposite corners of the frame, so the result has the
        // same layout as recordFrame.
        const TFloatPoint a = f->Vertex(0), b = f->Vertex(2);
        return {double(a.X), double(a.Y), double(b.X), double(b.Y)};
    }
    // The data module is left as it must be after every rewrite.
    void expectRestored()
    {
        // The data source must point at the gallery data set again.
        EXPECT_EQ(dm->dsImages->DataSet(), dm->mdImages);
        EXPECT_FALSE(wv().no_change);
        // Data-aware controls must be enabled again.
        EXPECT_FALSE(images().ControlsDisabled());
        // No edit may be left pending.
        EXPECT_EQ(images().State(), TDataSetState::Browse);
        // The streamed message, and so front(), is evaluated only when the check fails, that is
        // only when the list is not empty.
        EXPECT_TRUE(spy.seen.empty()) << "broadcast " << spy.seen.front();
    }
    void showAndExpose()
    {
        // Mouse clicks and focus checks need the form shown and exposed first.
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }
};

// The default tolerance is 1e-9. Tests pass 0 where values are copied unchanged, and 1e-6 where
// they went through a screen round trip.
void expectFrame(const ViewerFixture::Frame& got, const ViewerFixture::Frame& want, double tol = 1e-9)
{
    EXPECT_NEAR(got.x0, want.x0, tol);
    EXPECT_NEAR(got.y0, want.y0, tol);
    EXPECT_NEAR(got.x1, want.x1, tol);
    EXPECT_NEAR(got.y1, want.y1, tol);
}

// ---------------------------------------------------------------- creation

TEST_F(ViewerFixture, CreationDocksTheFormWithBothViewsAndNoFrame)
{
    // Each named child widget must exist after creation. The name is printed for any that is
    // missing.
    for (const char* name :
         {"pnlFooterImgViewer", "tbAssembly", "btnSource", "btnSource21", "btnSource12", "btnNewSource",
          "tbShowOnlyImage", "btnSetCropForAll", "pcIMG", "tsIMGViewer", "pnlCentrImgViewer", "tsIMGAssembly",
          "pnlCentrImgAssembly", "splOCR", "grdOCR", "grdOCRWiew"})
        EXPECT_NE(form().findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(form().objectName(), "frmImageViewer");
    // No frame exists until a record is shown.
    EXPECT_EQ(view().Frame(), nullptr);
    EXPECT_FALSE(view().WaterMarkShow());
    EXPECT_EQ(view().parentWidget(), form().pnlCentrImgViewer);
    // At creation the assembly viewer shows its border. An empty gallery later turns it off.
    EXPECT_EQ(module->AssemblyViewer()->BorderShow(), true);
    EXPECT_TRUE(form().isAncestorOf(module->AssemblyViewer()));
    EXPECT_EQ(wv().ImageViewHanlde, &view());
    EXPECT_TRUE(form().grdOCR->isHidden());
    // btnSource21 is the preview button checked from the start.
    EXPECT_TRUE(form().btnSource21->isChecked());
    EXPECT_EQ(module->GetName(), "ImageGallery");
}

TEST_F(ViewerFixture, ChangeOtstupAndLanguageCommands)
{
    // The margin reaches the view only through the command, not by setting the work value alone.
    wv().Otstup_Default = 7;
    send<TImageViewer_ChangeOtstup>();
    EXPECT_EQ(view().Otstup(), 7);

    TStringList texts;
    // The language list holds name=value lines separated by CRLF. The frmSetCropforAllCaption key
    // ends up as the tooltip of btnSetCropForAll.
    texts.SetText("btnSource=Original\r\nbtnSource21=Right new\r\nbtnSource12=Left new\r\n"
                  "btnNewSource=Adjusted\r\ntbShowOnlyImage=Only image\r\nfrmSetCropforAllCaption=Crop all");
    wv().TextList = &texts;
    send<TChangeLanguage>();
    EXPECT_EQ(form().btnSource->toolTip(), "Original");
    EXPECT_EQ(form().btnSource21->toolTip(), "Right new");
    EXPECT_EQ(form().btnSource12->toolTip(), "Left new");
    EXPECT_EQ(form().btnNewSource->toolTip(), "Adjusted");
    EXPECT_EQ(form().tbShowOnlyImage->toolTip(), "Only image");
    EXPECT_EQ(form().btnSetCropForAll->toolTip(), "Crop all");
    // texts is a local, so the pointer is cleared before it goes out of scope.
    wv().TextList = nullptr;
}

// ---------------------------------------------------------------- ShowCurImage

class EmptyGallery : public ViewerFixture, public ::testing::WithParamInterface<bool> {};

// With the parameter true, the data source is pointed at the assembly data set. With false, it
// stays on the emptied gallery.
TEST_P(EmptyGallery, BothViewsBlankWithoutBorder)
{
    // A record shown first, then the gallery emptied.
    go(addImage({.x0 = 10, .y0 = 10, .x1 = 100, .y1 = 100}));
    send<TImageViewer_ShowCurImage>();
    ASSERT_NE(view().Frame(), nullptr);
    // Closing and reopening leaves the in-memory gallery with no records.
    images().Close();
    images().Open();
    if (GetParam())
        dm->dsImages->SetDataSet(dm->mdAssembly);

    send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(view().Frame(), nullptr);
    EXPECT_FALSE(view().BorderShow());
    EXPECT_FALSE(view().VertexEnabled());
    EXPECT_FALSE(module->AssemblyViewer()->BorderShow());
    EXPECT_FALSE(module->AssemblyViewer()->VertexEnabled());
    // Both views keep a non-null image that is white where sampled, a quarter of the way in.
    for (const QImage* img : {&view().Image(), &module->AssemblyViewer()->Image()}) {
        ASSERT_FALSE(img->isNull());
        EXPECT_EQ(img->pixelColor(img->width() / 4, img->height() / 4), QColor(Qt::white));
    }
    // Without a frame, a write-back request changes nothing.
    send<TImageViewer_ChangePosVertex>();
    // no_change stays false, so the command neither wrote the record nor left the data module
    // locked.
    EXPECT_FALSE(wv().no_change);
}
INSTANTIATE_TEST_SUITE_P(GalleryOrAssemblyPage, EmptyGallery, ::testing::Bool());

TEST_F(ViewerFixture, GalleryRecordIsShownFromTheRecordAndTheWorkValue)
{
    // The margin, zoom and watermark settings are copied to the view when a record is shown.
    wv().Otstup_Default = 9;
    send<TImageViewer_ChangeOtstup>();
    wv().SetZoomPercent(100);
    wv().WaterMarkShow = true;
    wv().WaterMarkColor = 0x00FF00;
    wv().WaterMarkStyle = wmkPlus;
    wv().WaterMarkSize = 3;
    wv().WaterMarkTransponent = 120;
    // A first record is added so that the shown record is not the first one.
    addImage({.x0 = 1, .y0 = 1, .x1 = 50, .y1 = 50});
    const int id = addImage({.w = 1000,
                             .h = 700,
                             .dpi = 200,
                             .x0 = 150 - 140,
                             .y0 = 20,
                             .x1 = 100,
                             .y1 = 80,
                             .noOtstup = true,
                             .brightness = 30,
                             .contrast = -20,
                             .multiIndex = 0});
    go(id);
    // Broadcasts from the record set-up are discarded, so only the showing itself is checked for
    // broadcasts.
    spy.seen.clear();
    send<TImageViewer_ShowCurImage>();

    EXPECT_EQ(form().pcIMG->currentWidget(), form().tsIMGViewer);
    EXPECT_TRUE(view().BorderShow());
    expectFrame(viewFrame(), {10, 20, 100, 80});  // exact: no_otstup
    EXPECT_EQ(view().Otstup(), 9);                // margin back after showing
    EXPECT_EQ(view().Brightnes(), 30);
    EXPECT_EQ(view().Contrast(), -20);
    EXPECT_EQ(view().RotateImage(), 0);
    EXPECT_EQ(view().CurrentImagePath(), images().FieldByName("image_path").AsString());
    EXPECT_EQ(view().CurrentImageMultiPageIndex(), 0);
    EXPECT_EQ(double(view().Scale()), 100.0);
    EXPECT_TRUE(view().WaterMarkShow());
    EXPECT_EQ(view().WaterMarkColor(), 0x00FF00);
    EXPECT_EQ(view().WaterMarkStyle(), wmkPlus);
    EXPECT_EQ(view().WaterMarkSize(), 3);
    EXPECT_EQ(view().WaterMarkTransponent(), 120);
    // 1000 px at 200 dpi is 5 in, which is 127 mm.
    EXPECT_NEAR(double(view().LogicalWidth()), pageMm(1000, 200), 1e-9);
    EXPECT_NEAR(double(view().LogicalHeight()), pageMm(700, 200), 1e-9);
    EXPECT_TRUE(view().CurImageParams().CheckImage);
    EXPECT_TRUE(spy.seen.empty());
}

TEST_F(ViewerFixture, FrameWithoutNoOtstupIsShownInsetAndStoredInsetOnFirstClick)
{
    wv().Otstup_Default = 10;
    send<TImageViewer_ChangeOtstup>();
    wv().SetZoomPercent(100);
    go(addImage({.x0 = 10, .y0 = 10, .x1 = 60, .y1 = 60, .noOtstup = false}));
    send<TImageViewer_ShowCurImage>();
    const double m = double(view().ScreenToLog(10));
    EXPECT_NEAR(m, 2.6458, 1e-3);  // 10 pixels at 100 % and 96 ppi
    // The shown frame is inset by m on every side. For example, the left edge moves from 10 to
    // about 12.65.
    expectFrame(viewFrame(), {10 + m, 10 + m, 60 - m, 60 - m});
}

// A margin set after the page was opened: the inset frame the viewer shows is the
// record's frame at once (Edit cuts the record's frame), without a click; it is not
// inset again when shown again, and a user's change is not claimed for it.
TEST_F(ViewerFixture, AFrameShownInsetIsTheRecordsFrame)
{
    // At first there is no margin, so showing takes the frame as it is stored.
    wv().SetZoomPercent(100);
    const int plain = addImage({.x0 = 0, .y0 = 0, .x1 = 80, .y1 = 90, .noOtstup = false});
    const int other = addImage({.x0 = 5, .y0 = 5, .x1 = 70, .y1 = 70, .noOtstup = false});
    go(plain);
    send<TImageViewer_ShowCurImage>();  // no margin: the frame as stored, kept unmarked
    expectFrame(recordFrame(), {0, 0, 80, 90});
    EXPECT_FALSE(images().FieldByName("no_otstup").AsBoolean());

    // The margin is set only after the first page was shown.
    wv().Otstup_Default = 10;
    send<TImageViewer_ChangeOtstup>();
    for (const int id : {plain, other}) {
        go(id);
        const Frame stored = recordFrame();
        send<TImageViewer_ShowCurImage>();
        const double m = double(view().ScreenToLog(10));
        expectFrame(viewFrame(), {stored.x0 + m, stored.y0 + m, stored.x1 - m, stored.y1 - m});
        // After showing, the record holds the inset frame the view shows, to screen round-trip
        // precision.
        expectFrame(recordFrame(), viewFrame(), 1e-6);
        // no_otstup is now set on the record, so the next showing does not inset the frame a
        // second time.
        EXPECT_TRUE(images().FieldByName("no_otstup").AsBoolean());
        // BorderChange stays false: the inset is not recorded as a change by the user.
        EXPECT_FALSE(images().FieldByName("BorderChange").AsBoolean());
        // Broadcasts from the showing are discarded, so expectRestored checks only the data module
        // state.
        spy.seen.clear();
        expectRestored();
        // Shown again, it stays where it is.
        const Frame shown = viewFrame();
        send<TImageViewer_ShowCurImage>();
        expectFrame(viewFrame(), shown, 1e-6);
        expectFrame(recordFrame(), shown, 1e-6);
    }
}

TEST_F(ViewerFixture, RotatedRecordShowsTheTurnedPage)
{
    // A turn of 90 degrees swaps the page sides: the logical width comes from the 600 px height,
    // which is 152.4 mm at 100 dpi.
    go(addImage({.w = 400, .h = 600, .dpi = 100, .x0 = 5, .y0 = 5, .x1 = 50, .y1 = 60, .rotate = 90}));
    send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(view().RotateImage(), 90);
    EXPECT_NEAR(double(view().LogicalWidth()), pageMm(600, 100), 1e-9);
    EXPECT_NEAR(double(view().LogicalHeight()), pageMm(400, 100), 1e-9);
}

TEST_F(ViewerFixture, AssemblyRecordIsShownReadOnlyFromTheAssemblyFolder)
{
    go(addImage({.x0 = 10, .y0 = 10, .x1 = 100, .y1 = 100}));
    send<TImageViewer_ShowCurImage>();
    const Frame before = viewFrame();
    // The file goes into the temporary folder, which is also the assembly folder, under the name
    // the assembly record gives.
    ASSERT_TRUE(kolba::test::WriteViewPng(files.filePath("Assembly_1.png"), 600, 300, 150, Qt::yellow));
    TMemData& as = *dm->mdAssembly;
    as.Open();
    as.Append();
    as.FieldByName("name_img").SetAsString("Assembly_1.png");
    // The assembly record carries only a file name and number, no frame.
    as.FieldByName("num").SetAsInteger(1);
    as.Post();
    // Switching the data source to the assembly data set makes the showing use the assembly page.
    dm->dsImages->SetDataSet(&as);
    wv().SetZoomPercent(75);
    spy.seen.clear();

    send<TImageViewer_ShowCurImage>();
    TViewAssemblyImageContaner& a = *module->AssemblyViewer();
    EXPECT_EQ(form().pcIMG->currentWidget(), form().tsIMGAssembly);
    EXPECT_EQ(a.CurrentImagePath(), wv().Path_Assembly + "Assembly_1.png");
    EXPECT_TRUE(a.BorderShow());
    EXPECT_FALSE(a.VertexEnabled());
    // No frame object is placed on an assembly page.
    EXPECT_EQ(a.ObjectCount(), 0);
    // The assembly view takes the zoom from the work value, like the gallery view.
    EXPECT_EQ(double(a.Scale()), 75.0);
    EXPECT_NEAR(double(a.LogicalWidth()), pageMm(600, 150), 1e-6);
    EXPECT_NEAR(double(a.LogicalHeight()), pageMm(300, 150), 1e-6);
    ASSERT_FALSE(a.Image().isNull());
    // The image is drawn at screen size: its width in pixels equals the logical width converted to
    // screen units.
    EXPECT_EQ(a.Image().width(), a.LogToScreen(a.LogicalWidth()));
    // The pixel is sampled three quarters of the way in, inside the page, so it must be the file's
    // yellow.
    const QColor c = a.Image().pixelColor(a.Image().width() * 3 / 4, a.Image().height() * 3 / 4);
    EXPECT_EQ(c, QColor(Qt::yellow));
    // The gallery record and its frame stay as they were.
    expectFrame(viewFrame(), before);
    EXPECT_TRUE(spy.seen.empty());
}

// ---------------------------------------------------------------- frame write-back

enum class Trigger { Release, Command, Rotate90, Rotate270 };

// Each trigger must write the frame on screen back to the record, then flag it as exact and
// changed by the user.
class WriteBack : public ViewerFixture, public ::testing::WithParamInterface<Trigger> {};

TEST_P(WriteBack, RecordHoldsTheFrameOnScreenFlaggedExactAndChanged)
{
    // The margin is 10 and the record has noOtstup false, so the frame is first shown inset by the
    // margin.
    wv().Otstup_Default = 10;
    send<TImageViewer_ChangeOtstup>();
    // A filler record makes sure the write-back lands on the current record and not on the first
    // one.
    addImage({.x0 = 5, .y0 = 5, .x1 = 30, .y1 = 30});
    const int id = addImage({.w = 827,
                             .h = 1169,
                             .dpi = 100,
                             .x0 = 10,
                             .y0 = 20,
                             .x1 = 100,
                             .y1 = 150,
                             .noOtstup = false,
                             .borderChange = false});
    go(id);
    // The left-release case clicks on the viewport, which has to be exposed for that.
    showAndExpose();
    send<TImageViewer_ShowCurImage>();
    const double m = double(view().ScreenToLog(10));
    const Frame shown{10 + m, 20 + m, 100 - m, 150 - m};
    expectFrame(viewFrame(), shown);
    // W and H are the page sides before any turn. The rotation cases check against these values.
    const double W = double(view().LogicalWidth()), H = double(view().LogicalHeight());
    spy.seen.clear();

    Frame want = shown;
    switch (GetParam()) {
    case Trigger::Release: {
        int sx, sy;
        // The logical point (50, 80) lies inside the inset frame, from about (10+m, 20+m) to
        // (100-m, 150-m). A click there releases the button without moving any vertex.
        view().LogToScreen(50, 80, sx, sy);  // inside the frame, no drag
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, QPoint(sx, sy));
        break;
    }
    case Trigger::Command: send<TImageViewer_ChangePosVertex>(); break;
    case Trigger::Rotate90:
        send<TImageViewer_Rotate>(90);
        // A quarter turn maps each point (x, y) to (y, W - x). So the new left edge is the old top
        // edge, 20+m, and the new top edge is W minus the old right edge, 100-m.
        want = {shown.y0, W - shown.x1, shown.y1, W - shown.x0};
        // After a quarter turn the page's new width is its old height.
        EXPECT_NEAR(double(view().LogicalWidth()), H, 1e-9);
        break;
    case Trigger::Rotate270:
        send<TImageViewer_Rotate>(270);
        // Three quarter turns map (x, y) to (H - y, x). So the new left edge is H minus the old
        // bottom edge.
        want = {H - shown.y1, shown.x0, H - shown.y0, shown.x1};
        EXPECT_NEAR(double(view().LogicalWidth()), H, 1e-9);
        break;
    }
    expectFrame(viewFrame(), want);
    // The write-back must not move the data set off the shown record.
    EXPECT_EQ(images().FieldByName("id").AsInteger(), id);
    expectFrame(recordFrame(), want);
    EXPECT_TRUE(images().FieldByName("no_otstup").AsBoolean());
    EXPECT_TRUE(images().FieldByName("BorderChange").AsBoolean());
    expectRestored();

    // Shown again, the stored frame is exact: no second inset.
    send<TImageViewer_ShowCurImage>();
    // Only the triggers without a turn are checked again, because they leave the page as first
    // shown.
    if (GetParam() == Trigger::Release || GetParam() == Trigger::Command)
        expectFrame(viewFrame(), want);
}
std::string triggerName(const ::testing::TestParamInfo<Trigger>& info)
{
    // The names are indexed by the value of the enum, so their order must follow the order of
    // Trigger.
    static const char* const names[] = {"LeftRelease", "ChangePosVertex", "Rotate90", "Rotate270"};
    return names[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Triggers, WriteBack,
                         ::testing::Values(Trigger::Release, Trigger::Command, Trigger::Rotate90, Trigger::Rotate270),
                         triggerName);

TEST_F(ViewerFixture, RightReleaseWritesNothing)
{
    go(addImage({.x0 = 10, .y0 = 20, .x1 = 100, .y1 = 150, .noOtstup = false}));
    // The margin is set after the record is added but before it is shown, so the showing stores
    // the inset frame.
    wv().Otstup_Default = 10;
    send<TImageViewer_ChangeOtstup>();
    showAndExpose();
    send<TImageViewer_ShowCurImage>();
    const Frame shown = recordFrame();  // the inset frame shown, stored by the showing
    int sx, sy;
    view().LogToScreen(50, 80, sx, sy);
    QTest::mouseClick(view().viewport(), Qt::RightButton, {}, QPoint(sx, sy));
    // A right-button release leaves the stored frame as the showing left it.
    expectFrame(recordFrame(), shown);
    // BorderChange also stays false, so the release was not taken as a user change.
    EXPECT_FALSE(images().FieldByName("BorderChange").AsBoolean());
}

// ---------------------------------------------------------------- SetAllCrop

// The current record A: page 827 x 1169 at 100 dpi, frame (10, 20)-(right page edge, 150),
// changed by the user. Every other record has the frame (1, 2)-(30, 40).
struct CropCase {
    // The name becomes the name of the test instance.
    const char* name;
    // This mode is passed straight to the form's SetAllCrop.
    int mode;
    // record name -> takes the frame
    std::map<std::string, bool> copied;
};

// Each case lists, for every added record name, whether it must receive record A's frame. Every
// name must appear, because the test reads the map with at.
class SetAllCrop : public ViewerFixture, public ::testing::WithParamInterface<CropCase> {};

TEST_P(SetAllCrop, CopiesTheFrameToTheRecordsTheModeSelects)
{
    // The frame's right edge is the page width, 210.058 mm for 827 px at 100 dpi.
    const double edge = pageMm(827, 100);
    const int a = addImage({.x0 = 10, .y0 = 20, .x1 = edge, .y1 = 150, .borderChange = true});
    const Rec other{.x0 = 1, .y0 = 2, .x1 = 30, .y1 = 40};
    std::map<std::string, int> ids;
    // Each added record gets the other frame and differs from A only in page size, dpi or the
    // changed flag.
    auto add = [&](const char* name, Rec r) {
        r.x0 = other.x0, r.y0 = other.y0, r.x1 = other.x1, r.y1 = other.y1;
        ids[name] = addImage(r);
    };
    add("sameSize", {});
    add("sameSizeChanged", {.borderChange = true});
    add("narrower", {.w = 800});
    add("lower", {.h = 500});
    // This record's file is still written at 96 dpi, but its record says 0.
    add("noDpi", {.dpi = 0});
    add("larger", {.w = 1000, .h = 1400});
    // 254 dpi: a page of 827 px and exactly 150 mm high (1500 px).
    add("heightIsFrameBottom", {.w = 827 * 254 / 100 + 1, .h = 1500, .dpi = 254});
    add("largerChanged", {.w = 1000, .h = 1400, .borderChange = true});
    go(a);
    spy.seen.clear();

    // SetAllCrop is called directly, with no dialog involved.
    form().SetAllCrop(GetParam().mode);

    // Afterwards the data set is back on record A, and A's own frame is unchanged.
    EXPECT_EQ(images().FieldByName("id").AsInteger(), a);
    expectFrame(recordFrame(), {10, 20, edge, 150});
    expectRestored();
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        const bool want = GetParam().copied.at(name);
        go(id);
        // The tolerance is zero, because copied frames must be the same numbers.
        if (want)
            expectFrame(recordFrame(), {10, 20, edge, 150}, 0);
        else
            expectFrame(recordFrame(), {other.x0, other.y0, other.x1, other.y1}, 0);
        // These two records were flagged as changed before the copy.
        const bool changedBefore = name == "sameSizeChanged" || name == "largerChanged";
        // BorderChange is set on every record that received the frame, and it stays set on records
        // flagged before.
        EXPECT_EQ(images().FieldByName("BorderChange").AsBoolean(), want || changedBefore);
    }
}

// In every mode, narrower (203.2 mm), lower (127 mm) and noDpi are never copied: the first two
// pages are smaller than the frame, and noDpi has no dpi. Mode 1 also skips records already
// changed, and mode 3 copies to none.
INSTANTIATE_TEST_SUITE_P(Modes, SetAllCrop,
                         ::testing::Values(CropCase{"OnlyUnchanged",
                                                    1,
                                                    {{"sameSize", true},
                                                     {"sameSizeChanged", false},
                                                     {"narrower", false},
                                                     {"lower", false},
                                                     {"noDpi", false},
                                                     {"larger", true},
                                                     {"heightIsFrameBottom", true},
                                                     {"largerChanged", false}}},
                                           // Mode 2 also takes pages exactly as wide or as high as the frame reaches.
                                           CropCase{"All",
                                                    2,
                                                    {{"sameSize", true},
                                                     {"sameSizeChanged", true},
                                                     {"narrower", false},
                                                     {"lower", false},
                                                     {"noDpi", false},
                                                     {"larger", true},
                                                     {"heightIsFrameBottom", true},
                                                     {"largerChanged", true}}},
                                           CropCase{"OtherMode",
                                                    3,
                                                    {{"sameSize", false},
                                                     {"sameSizeChanged", false},
                                                     {"narrower", false},
                                                     {"lower", false},
                                                     {"noDpi", false},
                                                     {"larger", false},
                                                     {"heightIsFrameBottom", false},
                                                     {"largerChanged", false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CropButtonCase {
    const char* name;
    // This is the modal result the scripted dialog returns.
    TModalResult answer;
    int choice;            // what the dialog leaves in ModeCropForAll
    bool unchangedCopied;  // the record the user has not changed
    bool changedCopied;    // the record the user has changed
};

class CropForAllButton : public ViewerFixture, public ::testing::WithParamInterface<CropButtonCase> {};

TEST_P(CropForAllButton, AsksTheDialogAndAppliesItsChoice)
{
    int made = 0;
    // The factory replaces the real dialog, so the scripted service can find it by the object name
    // frmSetCropForAll.
    form().CreateSetCropForAll = [&](QWidget* parent) {
        ++made;
        auto d = std::make_unique<QDialog>(parent);
        d->setObjectName("frmSetCropForAll");
        return d;
    };
    int modeWhenShown = -1;
    // The handler records the mode the dialog finds, writes the case's choice, and returns the
    // case's answer.
    dialogs.OnModal("frmSetCropForAll", [&](QDialog&) {
        modeWhenShown = wv().ModeCropForAll;
        wv().ModeCropForAll = GetParam().choice;
        return GetParam().answer;
    });
    const int a = addImage({.x0 = 10, .y0 = 20, .x1 = 100, .y1 = 150, .borderChange = true});
    const int unchanged = addImage({.x0 = 1, .y0 = 2, .x1 = 30, .y1 = 40});
    const int changed = addImage({.x0 = 1, .y0 = 2, .x1 = 30, .y1 = 40, .borderChange = true});
    go(a);

    form().btnSetCropForAll->click();
    EXPECT_EQ(made, 1);
    // The dialog finds ModeCropForAll at 1 when it is shown.
    EXPECT_EQ(modeWhenShown, 1);
    EXPECT_EQ(images().FieldByName("id").AsInteger(), a);
    go(unchanged);
    // x1 is 100 when A's frame was copied and 30 otherwise. In the Cancel case, choice 2 is
    // written but nothing is copied, because the answer decides.
    EXPECT_EQ(recordFrame().x1, GetParam().unchangedCopied ? 100 : 30);
    go(changed);
    EXPECT_EQ(recordFrame().x1, GetParam().changedCopied ? 100 : 30);
}

INSTANTIATE_TEST_SUITE_P(Answers, CropForAllButton,
                         ::testing::Values(CropButtonCase{"OkAll", TModalResult::Ok, 2, true, true},
                                           CropButtonCase{"OkOnlyUnchanged", TModalResult::Ok, 1, true, false},
                                           CropButtonCase{"Cancel", TModalResult::Cancel, 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no gallery records, the button creates no dialog, leaves the mode alone and shows nothing.
TEST_F(ViewerFixture, CropForAllButtonDoesNothingOnAnEmptyGallery)
{
    int made = 0;
    form().CreateSetCropForAll = [&](QWidget*) {
        ++made;
        return std::make_unique<QDialog>();
    };
    wv().ModeCropForAll = 0;
    form().btnSetCropForAll->click();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(wv().ModeCropForAll, 0);
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// ---------------------------------------------------------------- preview tools

struct ModeButton {
    // This is the object name of a preview tool button.
    const char* name;
    // This is the BrgCntrViewMode the button must set.
    int mode;
};

class PreviewButtons : public ViewerFixture, public ::testing::WithParamInterface<ModeButton> {};

TEST_P(PreviewButtons, SetTheViewModeOnlyOnTheViewerPage)
{
    go(addImage({.x0 = 10, .y0 = 10, .x1 = 100, .y1 = 100}));
    send<TImageViewer_ShowCurImage>();
    auto* button = form().findChild<QToolButton*>(GetParam().name);
    ASSERT_NE(button, nullptr);

    // On the assembly page the buttons do nothing.
    form().pcIMG->setCurrentWidget(form().tsIMGAssembly);
    // A mode other than the button's is set first, so any change would show: 4 before the button
    // for mode 1, and 1 before every other button.
    view().SetBrgCntrViewMode(GetParam().mode == 1 ? 4 : 1);
    const int before = view().BrgCntrViewMode();
    button->click();
    // While the assembly page is current, the click leaves the mode as it was.
    EXPECT_EQ(view().BrgCntrViewMode(), before);

    form().pcIMG->setCurrentWidget(form().tsIMGViewer);
    button->click();
    EXPECT_EQ(view().BrgCntrViewMode(), GetParam().mode);
    // The clicked button is left checked.
    EXPECT_TRUE(button->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Buttons, PreviewButtons,
                         ::testing::Values(ModeButton{"btnSource", 1}, ModeButton{"btnSource21", 2},
                                           ModeButton{"btnSource12", 3}, ModeButton{"btnNewSource", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerFixture, ShowOnlyImageWhitensOutsideTheFrame)
{
    wv().SetZoomPercent(100);
    // The page is 400 px at 100 dpi, which is 101.6 mm. A frame from 30 to 80 mm leaves the
    // bottom-right corner outside the frame.
    go(addImage({.w = 400, .h = 400, .dpi = 100, .x0 = 30, .y0 = 30, .x1 = 80, .y1 = 80, .colour = QColor(0, 128, 0)}));
    send<TImageViewer_ShowCurImage>();
    const QPoint outside(view().Image().width() - 5, view().Image().height() - 5);
    // Outside the frame the image is drawn in some colour other than white, which is kept so the
    // untoggle can be compared with it.
    const QColor greyed = view().Image().pixelColor(outside);
    EXPECT_NE(greyed, QColor(Qt::white));

    form().tbShowOnlyImage->click();
    EXPECT_TRUE(view().ShowOnlyRealImage());
    EXPECT_EQ(view().Image().pixelColor(outside), QColor(Qt::white));
    form().tbShowOnlyImage->click();
    EXPECT_FALSE(view().ShowOnlyRealImage());
    // Turning the option off again draws the same outside colour as before.
    EXPECT_EQ(view().Image().pixelColor(outside), greyed);
}

TEST_F(ViewerFixture, ImageToolsHideAndShowWithTheTextCardsInRecognitionMode)
{
    form().show();
    // Each step sets the recognition mode, then hides or shows the tools, and states whether the
    // toolbar and the text cards must be visible.
    struct Step {
        int ocrMode;
        bool hide;
        bool toolbar, cards;
    };
    // The toolbar follows hide and show alone. The cards are visible only in mode 1, whether tools
    // are hidden or shown, and the last step checks that going back to mode 0 hides them again.
    for (const Step& s : {Step{0, true, false, false}, Step{0, false, true, false}, Step{1, true, false, true},
                          Step{1, false, true, true}, Step{0, true, false, false}}) {
        wv().AssemblyOCRMode = s.ocrMode;
        if (s.hide)
            send<THideImageTools>();
        else
            send<TShowImageTools>();
        EXPECT_EQ(!form().tbAssembly->isHidden(), s.toolbar);
        EXPECT_EQ(form().OcrShown(), s.cards);
    }
}

// ---------------------------------------------------------------- recognized-text cards

TEST_F(ViewerFixture, TextCardsShowEveryAssembledPageAndKeepEdits)
{
    // A gallery record exists, but the data source is switched to the assembly data set below.
    addImage({.x0 = 10, .y0 = 10, .x1 = 100, .y1 = 100});
    TMemData& as = *dm->mdAssembly;
    as.Open();
    // The stored texts use CRLF line breaks, and the third record is a single empty line.
    const QString texts[] = {"Hello\r\nworld\r\n", "Second page\r\n", "\r\n"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kolba::test::WriteViewPng(files.filePath(QString("Assembly_%1.tiff").arg(i + 1)), 200, 200, 200,
                                              Qt::white));
        as.Append();
        as.FieldByName("num").SetAsInteger(i + 1);
        as.FieldByName("name_img").SetAsString(QString("Assembly_%1.tiff").arg(i + 1));
        as.FieldByName("ocrtext").SetAsString(texts[i]);
        as.Post();
    }
    // The assembly data set is put on its first record before the data source is pointed at it.
    as.First();
    dm->dsImages->SetDataSet(&as);
    wv().AssemblyOCRMode = 1;
    showAndExpose();
    // Hiding the tools in recognition mode brings up the text cards.
    send<THideImageTools>();
    send<TImageViewer_ShowCurImage>();
    // Pending events are processed so that layout and card sizes are settled before they are
    // measured.
    QApplication::processEvents();

    TOCRCardView& cards = *form().grdOCRWiew;
    ASSERT_EQ(cards.CardCount(), 3);
    EXPECT_EQ(cards.NameRow(0)->text(), "Assembly_1.tiff");
    EXPECT_EQ(cards.NameRow(2)->text(), "Assembly_3.tiff");
    // A stored CRLF is shown as a plain line break in the memo.
    EXPECT_EQ(cards.TextRow(0)->toPlainText(), "Hello\nworld\n");
    EXPECT_EQ(cards.TextRow(1)->toPlainText(), "Second page\n");
    EXPECT_EQ(cards.NameRow(1)->palette().color(QPalette::Window), QColor(0xF1, 0xF1, 0xF1));
    EXPECT_EQ(cards.NameRow(1)->palette().color(QPalette::WindowText), QColor(0x80, 0x00, 0x00));
    EXPECT_EQ(cards.NameRow(0)->focusPolicy(), Qt::NoFocus);
    // The cell follows its text: three lines are higher than two.
    EXPECT_GT(cards.TextRow(0)->height(), cards.TextRow(1)->height());
    // The cards are the grid's width less 20 pixels; the grid half of the panel.
    const int half = qRound(form().pnlCentrImgAssembly->width() / 2.0);
    EXPECT_NEAR(form().grdOCR->width(), half, 1);
    EXPECT_EQ(cards.CardWidth(), form().grdOCR->width() - 20);
    // The work value's ScreenWidth follows the form width.
    EXPECT_EQ(wv().ScreenWidth, form().width());

    // An untouched memo losing the focus writes nothing; an edited one writes its record.
    auto focusOut = [](QWidget* w) {
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(w, &out);
    };
    // The current record is moved first, and the checks below show that the memo writes leave it
    // there.
    as.MoveTo(1);
    // This memo was not edited, so its focus-out must leave record 0 as stored.
    focusOut(cards.TextRow(0));
    QTest::keyClicks(cards.TextRow(1), "More");
    focusOut(cards.TextRow(1));
    QApplication::processEvents();
    EXPECT_EQ(as.RecNo(), 1);
    EXPECT_EQ(as.ValueAt(0, "ocrtext").toString(), texts[0]);
    EXPECT_TRUE(as.ValueAt(1, "ocrtext").toString().contains("More"));
    // The edited text is written back with CRLF line breaks, ending like the original.
    EXPECT_TRUE(as.ValueAt(1, "ocrtext").toString().endsWith("\r\n"));
    EXPECT_EQ(as.ValueAt(2, "ocrtext").toString(), texts[2]);
    EXPECT_FALSE(wv().no_change);
    // Writing the edited record leaves the card count at 3.
    EXPECT_EQ(cards.CardCount(), 3);
    // The data source stays on the assembly data set.
    EXPECT_EQ(dm->dsImages->DataSet(), &as);
}

TEST_F(ViewerFixture, TextCardsFollowTheDataSource)
{
    TMemData& as = *dm->mdAssembly;
    as.Open();
    as.Append();
    as.FieldByName("name_img").SetAsString("Assembly_1.tiff");
    as.FieldByName("ocrtext").SetAsString("one\r\n");
    as.Post();
    addImage({.x0 = 10, .y0 = 10, .x1 = 100, .y1 = 100});
    TOCRCardView& cards = *form().grdOCRWiew;
    EXPECT_EQ(cards.CardCount(), 0);  // the gallery page shows mdImages
    dm->dsImages->SetDataSet(&as);
    // Switching the data source alone builds the cards, with no show command.
    EXPECT_EQ(cards.CardCount(), 1);
    // Cells grow with their text up to 25 lines.
    auto lines = [](int n) {
        QStringList l;
        for (int i = 0; i < n; ++i)
            l << QString("line %1").arg(i);
        return l.join("\r\n");
    };
    for (int n : {24, 30, 40}) {
        as.Append();
        as.FieldByName("name_img").SetAsString(QString("Assembly_%1.tiff").arg(n));
        as.FieldByName("ocrtext").SetAsString(lines(n));
        as.Post();
    }
    ASSERT_EQ(cards.CardCount(), 4);
    // 24 lines make a lower cell than 30 lines.
    EXPECT_LT(cards.TextRow(1)->height(), cards.TextRow(2)->height());
    // 30 and 40 lines make cells of equal height, because the cell height stops growing at 25
    // lines.
    EXPECT_EQ(cards.TextRow(2)->height(), cards.TextRow(3)->height());
    as.Close();
    // Closing the data set removes every card.
    EXPECT_EQ(cards.CardCount(), 0);
}

// ---------------------------------------------------------------- focus and screenshots

TEST_F(ViewerFixture, SetFocusFocusesTheImageViewUnlessTheFormHasTheFocus)
{
    // Another window with a text editor holds the focus first, so the form starts out without
    // focus.
    QWidget other;
    auto* edit = new QPlainTextEdit(&other);
    other.show();
    QApplication::setActiveWindow(&other);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    showAndExpose();
    QApplication::setActiveWindow(&form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    // The button needs StrongFocus before it can hold the focus.
    form().btnSetCropForAll->setFocusPolicy(Qt::StrongFocus);
    form().btnSetCropForAll->setFocus();
    QApplication::processEvents();
    send<TImageViewer_SetFocus>();
    EXPECT_EQ(QApplication::focusWidget(), form().btnSetCropForAll);  // already inside the form

    // With no focus widget left inside the form, the command gives the focus to the image view.
    form().btnSetCropForAll->clearFocus();
    QApplication::processEvents();
    send<TImageViewer_SetFocus>();
    EXPECT_EQ(QApplication::focusWidget(), &view());
}

// Pictures of both pages for a person to look at (build folder).
TEST_F(ViewerFixture, ScreenshotsOfBothPages)
{
    // The pictures are saved to the build folder named by this variable. The test is skipped when
    // it is unset.
    const QString out = qEnvironmentVariable("KOLBA_BINARY_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "KOLBA_BINARY_DIR not set";
    const QString page = files.filePath("page.png");
    ASSERT_TRUE(kolba::test::WriteDocumentPng(page, 827, 1169, 100));
    TMemData& ds = images();
    go(addImage({.x0 = 15, .y0 = 20, .x1 = 190, .y1 = 250}));
    // The record's image is replaced by the document page, while its frame is kept.
    ds.Edit();
    ds.FieldByName("image_path").SetAsString(page);
    ds.Post();
    wv().SetZoomPercent(50);
    showAndExpose();
    send<TImageViewer_ShowCurImage>();
    QApplication::processEvents();
    // The grabbed form is saved as a picture of the gallery page at 50 % zoom.
    EXPECT_TRUE(form().grab().save(out + "/viewer_gallery_page.png"));

    TMemData& as = *dm->mdAssembly;
    as.Open();
    // The same page is copied into the assembly folder under the name the assembly record gives.
    ASSERT_TRUE(QFile::copy(page, files.filePath("Assembly_1.png")));
    as.Append();
    as.FieldByName("num").SetAsInteger(1);
    as.FieldByName("name_img").SetAsString("Assembly_1.png");
    as.FieldByName("ocrtext").SetAsString("Recognized text of the page\r\nSecond line\r\n");
    as.Post();
    dm->dsImages->SetDataSet(&as);
    // Recognition mode, with the tools hidden, shows the text card next to the assembly page for
    // the second picture.
    wv().AssemblyOCRMode = 1;
    send<THideImageTools>();
    send<TImageViewer_ShowCurImage>();
    QApplication::processEvents();
    EXPECT_TRUE(form().grab().save(out + "/viewer_recognition_page.png"));
}

}  // namespace
