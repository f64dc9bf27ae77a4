// The page views: showing an image on a page of its size, placing, insetting
// and turning the crop frame, previews that start from the unedited page,
// mouse reports, and the assembly view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "TestEnv.h"
#include "drawing_fixtures.h"
#include "shell/uLocalization.h"
#include "views_fixtures.h"
#include "workspace/Bitmap24.h"
#include "workspace/GreyReduce.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageFile.h"
#include "workspace/opening/FileOutcome.h"
#include "workspace/opening/Thumbnails.h"

#include <FreeImage.h>
#include <cstring>
#include <malloc.h>
#include <zlib.h>

namespace {

using kolba::test::WriteViewPng;

void ExpectPoint(const TFloatPoint& p, long double x, long double y, double tol = 1e-9)
{
    EXPECT_NEAR(static_cast<double>(p.X), static_cast<double>(x), tol) << "X";
    EXPECT_NEAR(static_cast<double>(p.Y), static_cast<double>(y), tol) << "Y";
}

void ExpectFrame(const TViewImageContaner& v, long double x0, long double y0, long double x1, long double y1,
                 double tol = 1e-9)
{
    ASSERT_NE(v.Frame(), nullptr);
    ExpectPoint(v.Frame()->Vertex(0), x0, y0, tol);
    ExpectPoint(v.Frame()->Vertex(2), x1, y1, tol);
}

TCurImgParamsPoint Params(int w, int h, int dpi)
{
    TCurImgParamsPoint p;
    p.Width = w;
    p.Height = h;
    p.DPI = dpi;
    return p;
}

QColor PixelAt(const QImage& img, int x, int y)
{
    return img.pixelColor(x, y);
}

class Views : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        // 827 x 1169 at 100 dpi: a page of 210.058 x 296.926 mm.
        ASSERT_TRUE(WriteViewPng(path("grey.png"), 827, 1169, 100, QColor(128, 128, 128)));
        ASSERT_TRUE(WriteViewPng(path("quadrant.png"), 400, 600, 50, Qt::white, Qt::red));
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static QString path(const QString& name) { return s_dir->filePath(name); }

    void SetUp() override
    {
        view = std::make_unique<TViewImageContaner>();
        view->resize(900, 1200);
    }

    // The view showing `file` (w x h at dpi) with the frame (x0, y0)-(x1, y1).
    void Show(const QString& file, int w, int h, int dpi, TFloatPoint p0, TFloatPoint p1)
    {
        view->SetCurrentImagePath(file);
        view->SetPos0(p0);
        view->SetPos1(p1);
        ASSERT_TRUE(view->ShowNewImage(Params(w, h, dpi)));
    }

    kolba::test::TestEnv env;
    std::unique_ptr<TViewImageContaner> view;
    static std::unique_ptr<QTemporaryDir> s_dir;
};

std::unique_ptr<QTemporaryDir> Views::s_dir;

TEST_F(Views, CreatedWithAFrameOverAnA4Page)
{
    EXPECT_EQ(view->LogicalWidth(), 210);
    EXPECT_EQ(view->LogicalHeight(), 297);
    EXPECT_EQ(view->Otstup(), 0);
    EXPECT_TRUE(view->VertexEnabled());
    EXPECT_TRUE(view->CurrentObjectVisible());
    EXPECT_EQ(view->ObjectCount(), 1);
    ExpectFrame(*view, 0, 0, 210, 297);
    EXPECT_EQ(view->Image().size(), QSize(794, 1123));
    EXPECT_EQ(view->Etalon().size(), QSize(794, 1123));
    EXPECT_EQ(view->Brightnes(), 10);
    EXPECT_EQ(view->Contrast(), 15);
    EXPECT_EQ(view->BrgCntrViewMode(), 2);
    EXPECT_EQ(view->WaterMarkSize(), 2);
    EXPECT_EQ(view->WaterMarkColor(), 0x0000FF);
    EXPECT_EQ(view->WaterMarkStyle(), wmkQuatro);
    EXPECT_TRUE(view->WaterMarkShow());
    EXPECT_EQ(view->WaterMarkTransponent(), 190);
    EXPECT_FALSE(view->ShowOnlyRealImage());
}

int darkPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() < 60 && c.green() < 60 && c.blue() < 60;
        }
    return n;
}

// A page that cannot be drawn is named with its reason on the view, over the white
// page, until a page is drawn again.
TEST_F(Views, APageThatCannotBeDrawnIsNamedWithItsReason)
{
    CreateDefaultTextLists(QStringLiteral("Kolba"));
    struct TFree {
        ~TFree() { FreeDefaultTextLists(); }
    } freeTexts;
    QFile text(path("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are notes, not a picture\n");
    text.close();
    QFile whole(path("grey.png"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(path("cut.png"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(60));  // the signature and the header, no pixels
    cut.close();
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {{"notes.png", "Cannot open %1: not an image that Kolba can read."},
                 {"cut.png", "Cannot open %1: the file is damaged or is not an image that can be read."},
                 {"gone.png", "Cannot open %1: the file does not exist."}};
    view->resize(500, 600);
    view->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Show(path("grey.png"), 827, 1169, 100, {0, 0}, {0, 0});
        EXPECT_EQ(view->CannotShow(), QString());
        const QImage drawn = view->viewport()->grab().toImage();
        Show(path(c.file), 827, 1169, 100, {0, 0}, {0, 0});
        EXPECT_EQ(view->CannotShow(), QString::fromLatin1(c.shown).arg(QDir::toNativeSeparators(path(c.file))));
        // The reason is written in the text colour, which neither the grey page nor
        // the frame, border or watermark preview has.
        EXPECT_EQ(darkPixels(drawn), 0);
        EXPECT_GT(darkPixels(view->viewport()->grab().toImage()), 100);
    }
    view->ClearImage();  // the gallery emptied
    EXPECT_EQ(view->CannotShow(), QString());
}

TEST_F(Views, ZeroDpiChangesNothing)
{
    Show(path("grey.png"), 827, 1169, 100, {10, 10}, {60, 60});
    const QImage before = view->Image();
    const long double w = view->LogicalWidth();
    EXPECT_FALSE(view->ShowNewImage(Params(2480, 3508, 0)));
    EXPECT_EQ(view->LogicalWidth(), w);
    EXPECT_EQ(view->Image(), before);
    ExpectFrame(*view, 10, 10, 60, 60);
}

struct PageCase {
    int w, h, dpi;
    long double scale;
    double mmW, mmH;
    QSize bitmap;
};

class PageSizes : public Views, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageSizes, PageInMillimetresBitmapAtTheZoom)
{
    const PageCase c = GetParam();
    view->SetScale(c.scale);
    view->SetCurrentImagePath(path("missing.png"));  // only the numbers matter here
    ASSERT_TRUE(view->ShowNewImage(Params(c.w, c.h, c.dpi)));
    EXPECT_NEAR(static_cast<double>(view->LogicalWidth()), c.mmW, 0.005);
    EXPECT_NEAR(static_cast<double>(view->LogicalHeight()), c.mmH, 0.005);
    EXPECT_EQ(view->Image().size(), c.bitmap);
    EXPECT_EQ(view->Etalon().size(), c.bitmap);
    EXPECT_FALSE(view->CurImageParams().CheckImage);
}

INSTANTIATE_TEST_SUITE_P(A4, PageSizes,
                         ::testing::Values(PageCase{2480, 3508, 300, 100, 209.97, 297.01, {794, 1123}},
                                           PageCase{2480, 3508, 300, 50, 209.97, 297.01, {397, 561}},
                                           PageCase{2480, 3508, 300, 200, 209.97, 297.01, {1587, 2245}},
                                           PageCase{827, 1169, 100, 100, 210.06, 296.93, {794, 1122}},
                                           // one resolution for both axes
                                           PageCase{1000, 1000, 200, 100, 127.0, 127.0, {480, 480}}));

TEST_F(Views, DrawsTheFileIntoThePage)
{
    Show(path("quadrant.png"), 400, 600, 50, {0, 0}, {0, 0});
    EXPECT_TRUE(view->CurImageParams().CheckImage);
    EXPECT_EQ(view->CurImageParams().DPI, 50);
    const QImage& e = view->Etalon();
    EXPECT_EQ(e.size(), QSize(768, 1152));
    EXPECT_EQ(PixelAt(e, 100, 100), QColor(Qt::red));
    EXPECT_EQ(PixelAt(e, 700, 100), QColor(Qt::white));
    EXPECT_EQ(PixelAt(e, 100, 1100), QColor(Qt::white));
}

TEST_F(Views, EmptyStoredFrameShowsTheWholePage)
{
    Show(path("grey.png"), 827, 1169, 100, {0, 0}, {0, 0});
    ExpectFrame(*view, 0, 0, view->ScreenToLog(794), view->ScreenToLog(1122));
    ExpectPoint(view->Pos1(), view->ScreenToLog(794), view->ScreenToLog(1122));
}

TEST_F(Views, FramePlacedExactlyAfterAnotherFrame)
{
    Show(path("grey.png"), 827, 1169, 100, {10, 10}, {60, 60});
    ExpectFrame(*view, 10, 10, 60, 60);
    Show(path("grey.png"), 827, 1169, 100, {150, 250}, {200, 290});
    ExpectFrame(*view, 150, 250, 200, 290);
    Show(path("grey.png"), 827, 1169, 100, {1, 2}, {30, 40});
    ExpectFrame(*view, 1, 2, 30, 40);
}

struct InsetCase {
    int otstup;
    long double scale;
    TFloatPoint p0, p1;
    TFloatPoint e0, e1;
};

class FrameInset : public Views, public ::testing::WithParamInterface<InsetCase> {};

TEST_P(FrameInset, MarginTakenAsScreenPixels)
{
    const InsetCase c = GetParam();
    view->SetOtstup(c.otstup);
    view->SetScale(c.scale);
    Show(path("grey.png"), 827, 1169, 100, c.p0, c.p1);
    ExpectFrame(*view, c.e0.X, c.e0.Y, c.e1.X, c.e1.Y, 1e-6);
}

// 10 pixels are 2.6458 mm at 100 %, 5.2917 mm at 50 %; 30 pixels 7.9375 mm.
INSTANTIATE_TEST_SUITE_P(
    Insets, FrameInset,
    ::testing::Values(InsetCase{0, 100, {10, 10}, {60, 60}, {10, 10}, {60, 60}},
                      InsetCase{10, 100, {10, 10}, {60, 60}, {12.6458333L, 12.6458333L}, {57.3541667L, 57.3541667L}},
                      InsetCase{10, 50, {10, 10}, {60, 60}, {15.2916667L, 15.2916667L}, {54.7083333L, 54.7083333L}},
                      // inset below the minimum: the bottom-right corner keeps 10 mm
                      InsetCase{30, 100, {10, 10}, {25, 40}, {17.9375L, 17.9375L}, {27.9375L, 32.0625L}}));

struct TurnCase {
    const char* name;
    int turn;  // 90: ImageRotate(), 270: ImageRotate270()
    long double x0, y0, x1, y1;
    long double pageW, pageH;
};

class FrameTurns : public Views, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(FrameTurns, ImageAndFrameTurnTogether)
{
    const TurnCase c = GetParam();
    // 420 x 594 pixels at 50.8 dpi would not be whole: use the A4 numbers directly.
    view->SetCurrentImagePath(path("missing.png"));
    view->SetPos0({10, 20});
    view->SetPos1({100, 150});
    ASSERT_TRUE(view->ShowNewImage(Params(2100, 2970, 254)));  // exactly 210 x 297 mm
    if (c.turn == 90)
        view->ImageRotate();
    else
        view->ImageRotate270();
    EXPECT_NEAR(static_cast<double>(view->LogicalWidth()), static_cast<double>(c.pageW), 1e-9);
    EXPECT_NEAR(static_cast<double>(view->LogicalHeight()), static_cast<double>(c.pageH), 1e-9);
    ExpectFrame(*view, c.x0, c.y0, c.x1, c.y1, 1e-9);
    EXPECT_EQ(view->Etalon().size(), QSize(view->LogToScreen(c.pageW), view->LogToScreen(c.pageH)));
}

INSTANTIATE_TEST_SUITE_P(A4, FrameTurns,
                         ::testing::Values(TurnCase{"Left", 90, 20, 110, 150, 200, 297, 210},
                                           TurnCase{"Right", 270, 147, 10, 277, 100, 297, 210}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Views, VertexRotateCountsQuarterTurns)
{
    view->SetCurrentImagePath(path("missing.png"));
    view->SetPos0({10, 20});
    view->SetPos1({100, 150});
    ASSERT_TRUE(view->ShowNewImage(Params(2100, 2970, 254)));
    view->VertexRotate(0);
    ExpectFrame(*view, 10, 20, 100, 150);
    view->VertexRotate(180);  // both turns on the page as it is: (W - x, H - y)
    ExpectFrame(*view, 110, 147, 200, 277);
    view->VertexRotate(180);
    ExpectFrame(*view, 10, 20, 100, 150);
}

TEST_F(Views, LeftThenRightTurnRestoresPageFrameAndPixels)
{
    Show(path("quadrant.png"), 400, 600, 50, {10, 20}, {100, 150});
    const QImage etalon = view->Etalon();
    view->ImageRotate();
    // A quarter turn left takes the top-left corner to the bottom-left.
    const QImage& turned = view->Etalon();
    EXPECT_EQ(turned.size(), QSize(etalon.height(), etalon.width()));
    EXPECT_EQ(PixelAt(turned, 10, turned.height() - 10), QColor(Qt::red));
    EXPECT_EQ(PixelAt(turned, 10, 10), QColor(Qt::white));
    view->ImageRotate270();
    EXPECT_EQ(view->Etalon(), etalon);
    ExpectFrame(*view, 10, 20, 100, 150, 1e-9);
}

TEST_F(Views, StoredRotationTurnsTheImageNotTheFrame)
{
    view->SetRotateImage(90);
    Show(path("quadrant.png"), 400, 600, 50, {10, 20}, {100, 150});
    EXPECT_NEAR(static_cast<double>(view->LogicalWidth()), 304.8, 1e-9);
    EXPECT_NEAR(static_cast<double>(view->LogicalHeight()), 203.2, 1e-9);
    ExpectFrame(*view, 10, 20, 100, 150);
    EXPECT_EQ(PixelAt(view->Etalon(), 10, view->Etalon().height() - 10), QColor(Qt::red));
}

TEST_F(Views, PreviewsStartFromTheUneditedPage)
{
    // Grey 128 page, frame (20, 20)-(100, 100) mm: inside brightened, outside greyed.
    view->SetWaterMarkShow(false);
    view->SetContrast(0);
    view->SetBrightnes(50);
    view->SetBrgCntrViewMode(4);
    Show(path("grey.png"), 827, 1169, 100, {20, 20}, {100, 100});
    const QPoint inside(view->LogToScreen(60.0L), view->LogToScreen(60.0L));
    const QPoint outside(view->LogToScreen(150.0L), view->LogToScreen(200.0L));
    EXPECT_EQ(PixelAt(view->Etalon(), inside.x(), inside.y()), QColor(128, 128, 128));
    EXPECT_EQ(PixelAt(view->Image(), inside.x(), inside.y()), QColor(178, 178, 178));
    EXPECT_EQ(PixelAt(view->Image(), outside.x(), outside.y()), QColor(108, 108, 108));

    const QImage once = view->Image();
    view->ImageRefreshExt();
    view->ImageRefreshExt();
    EXPECT_EQ(view->Image(), once) << "previews do not accumulate";

    view->SetBrightnes(0);
    view->SetShowOnlyRealImage(true);
    view->ImageRefreshExt();
    EXPECT_EQ(PixelAt(view->Image(), inside.x(), inside.y()), QColor(128, 128, 128));
    EXPECT_EQ(PixelAt(view->Image(), outside.x(), outside.y()), QColor(Qt::white));

    view->SetBrightnes(50);
    view->SetBrgCntrViewMode(1);  // unadjusted
    view->SetShowOnlyRealImage(false);
    view->ImageRefreshExt();
    EXPECT_EQ(PixelAt(view->Image(), inside.x(), inside.y()), QColor(128, 128, 128));
    EXPECT_EQ(PixelAt(view->Image(), outside.x(), outside.y()), QColor(108, 108, 108));
}

TEST_F(Views, WatermarkPreviewOnlyInsideTheFrame)
{
    view->SetContrast(0);
    view->SetBrightnes(0);
    view->SetBrgCntrViewMode(1);
    view->SetWaterMarkShow(true);
    view->SetWaterMarkTransponent(0);  // the pattern's own colour
    Show(path("grey.png"), 827, 1169, 100, {20, 20}, {100, 100});
    const QImage& img = view->Image();
    int red = 0;
    for (int y = view->LogToScreen(20.0L); y < view->LogToScreen(100.0L); ++y)
        for (int x = view->LogToScreen(20.0L); x < view->LogToScreen(100.0L); ++x)
            red += PixelAt(img, x, y) == QColor(255, 0, 0) ? 1 : 0;
    EXPECT_GT(red, 100);
    for (int y = view->LogToScreen(120.0L); y < view->LogToScreen(200.0L); y += 3)
        for (int x = view->LogToScreen(120.0L); x < view->LogToScreen(200.0L); x += 3)
            ASSERT_EQ(PixelAt(img, x, y), QColor(108, 108, 108));
}

TEST_F(Views, FrameVisibilityRemovesAndRecreatesTheFrame)
{
    Show(path("grey.png"), 827, 1169, 100, {20, 20}, {100, 100});
    view->SetCurrentObjectVisible(false);
    EXPECT_EQ(view->Frame(), nullptr);
    EXPECT_EQ(view->ObjectCount(), 0);
    view->SetBorderShow(false);
    const QImage shot = view->viewport()->grab().toImage();
    bool allWhite = true;
    for (int y = 0; y < shot.height() && allWhite; y += 7)
        for (int x = 0; x < shot.width() && allWhite; x += 7)
            allWhite = shot.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(allWhite) << "without a frame no image is shown";

    view->SetCurrentObjectVisible(true);
    ASSERT_NE(view->Frame(), nullptr);
    EXPECT_EQ(view->ObjectCount(), 1);
    ExpectFrame(*view, 0, 0, view->LogicalWidth(), view->LogicalHeight());
    view->SetCurrentObjectVisible(true);
    EXPECT_EQ(view->ObjectCount(), 1) << "a second True adds no frame";
}

TEST_F(Views, MouseReleasesAreReported)
{
    Show(path("grey.png"), 827, 1169, 100, {20, 20}, {100, 100});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    std::vector<int> changes, rclicks;
    view->OnChangePosVertex = [&](QObject* sender, int index) {
        EXPECT_EQ(sender, view.get());
        changes.push_back(index);
    };
    view->OnRClickMouse = [&](QObject*, int index) { rclicks.push_back(index); };
    const TCellPoint in = view->LogToScreenPt({60, 60});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(in.X, in.Y));
    EXPECT_EQ(changes, std::vector<int>{0}) << "a click without a move still reports";
    ExpectFrame(*view, 20, 20, 100, 100);
    const TCellPoint out = view->LogToScreenPt({150, 200});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(out.X, out.Y));
    EXPECT_EQ(changes, (std::vector<int>{0, -1}));
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, QPoint(in.X, in.Y));
    EXPECT_EQ(rclicks, std::vector<int>{-1});
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(Views, KeysDoNotTouchTheFrame)
{
    Show(path("grey.png"), 827, 1169, 100, {20, 20}, {100, 100});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const TCellPoint in = view->LogToScreenPt({60, 60});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(in.X, in.Y));
    ASSERT_EQ(view->Selected(), 0);
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown})
        QTest::keyClick(view.get(), key);
    EXPECT_EQ(view->ObjectCount(), 1);
    EXPECT_EQ(view->Selected(), 0);
    ExpectFrame(*view, 20, 20, 100, 100);
}

TEST_F(Views, StoredFrameBeyondThePageIsShownAsStored)
{
    // A record may hold a frame larger than its page (another image, another resolution).
    Show(path("grey.png"), 827, 1169, 100, {-20, -30}, {400, 500});
    ExpectFrame(*view, -20, -30, 400, 500);
    view->SetBrgCntrViewMode(4);
    view->ImageRefreshExt();
    EXPECT_EQ(view->Image().size(), QSize(794, 1122));
    view->VertexRotate(90);
    view->ImageRotate(90);
    EXPECT_EQ(view->Image().size(), QSize(1122, 794));
}

// At 400 % the page is larger than what is kept whole: the viewport is
// painted from a tile and shows what the whole shown image holds there, on
// the page as read and turned.
class LargeZoom : public Views, public ::testing::WithParamInterface<int> {};

TEST_P(LargeZoom, PaintsWhatTheWholeImageShows)
{
    view->SetRotateImage(GetParam());
    view->SetWaterMarkShow(false);
    view->SetContrast(0);
    view->SetBrightnes(0);
    view->SetScale(400);
    Show(path("quadrant.png"), 400, 600, 50, {10, 20}, {100, 150});
    view->SetBorderShow(false);
    view->SetVertexEnabled(false);
    view->SetTopRow(100);  // scrolled to the frame's bottom-right corner
    view->SetLeftCol(80);
    const QImage shot = view->viewport()->grab().toImage();
    const QImage& whole = view->Image();
    ASSERT_EQ(whole.size(), GetParam() == 90 ? QSize(4608, 3072) : QSize(3072, 4608));
    struct Probe {
        long double x, y;
    };
    // Red inside the frame, red and white greyed outside it.
    for (const Probe& p : {Probe{90, 120}, Probe{85, 145}, Probe{95, 151}, Probe{120, 120}, Probe{120, 160}}) {
        const int px = view->LogToScreen(p.x), py = view->LogToScreen(p.y);
        const QPoint at(px + view->OriginX(), py + view->OriginY());
        ASSERT_TRUE(shot.rect().contains(at)) << static_cast<double>(p.x) << "," << static_cast<double>(p.y);
        EXPECT_EQ(shot.pixelColor(at), whole.pixelColor(px, py))
            << static_cast<double>(p.x) << "," << static_cast<double>(p.y);
    }
    view->ClearImage();
    const QImage blank = view->viewport()->grab().toImage();
    EXPECT_EQ(blank.pixelColor(view->LogToScreen(90.0L) + view->OriginX(), view->LogToScreen(120.0L) + view->OriginY()),
              QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(Turns, LargeZoom, ::testing::Values(0, 90, 180));

TEST_F(Views, ClearImageLeavesAWhitePage)
{
    Show(path("quadrant.png"), 400, 600, 50, {0, 0}, {0, 0});
    view->ClearImage();
    const QImage& img = view->Image();
    EXPECT_EQ(img.size(), QSize(768, 1152));
    for (int y = 0; y < img.height(); y += 9)
        for (int x = 0; x < img.width(); x += 9)
            ASSERT_EQ(PixelAt(img, x, y), QColor(Qt::white)) << x << "," << y;
}

// ---------------------------------------------------------------- assembly view

class AssemblyView : public Views {};

TEST_F(AssemblyView, CreatedEmptyWithABorder)
{
    TViewAssemblyImageContaner a;
    EXPECT_EQ(a.Otstup(), 2);
    EXPECT_EQ(a.CellLogWidth(), 208);
    EXPECT_EQ(a.CellLogHeight(), 295);
    EXPECT_FALSE(a.VertexEnabled());
    EXPECT_TRUE(a.BorderShow());
    EXPECT_EQ(a.BorderColor(), QColor(192, 192, 192));
    EXPECT_EQ(a.ObjectCount(), 0);
    EXPECT_EQ(a.Image().size(), QSize(794, 1123));
    a.SetCurrentImagePath(path("missing.png"));
    EXPECT_FALSE(a.ShowNewImage());
    EXPECT_EQ(a.LogicalWidth(), 210);
}

TEST_F(AssemblyView, ZoomRedrawsThePageItHolds)
{
    // Two pages of 100 x 50 pixels at 100 dpi: red, then blue.
    QImage red(100, 50, QImage::Format_BGR888), blue(100, 50, QImage::Format_BGR888);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const QString tif = path("two.tif");
    ASSERT_TRUE(kolba::test::WriteWithFreeImage(tif, {red, blue}, 3937, 3937));

    TViewAssemblyImageContaner a;
    a.resize(600, 600);
    a.SetCurrentImagePath(tif);
    a.SetCurrentImageMultiPageIndex(1);
    ASSERT_TRUE(a.ShowNewImage());
    EXPECT_NEAR(static_cast<double>(a.LogicalWidth()), 25.4, 1e-9);
    EXPECT_NEAR(static_cast<double>(a.LogicalHeight()), 12.7, 1e-9);
    EXPECT_EQ(a.Image().size(), QSize(96, 48));
    EXPECT_EQ(PixelAt(a.Image(), 40, 20), QColor(Qt::blue));

    a.SetScale(200);
    EXPECT_EQ(a.Image().size(), QSize(192, 96));
    EXPECT_EQ(PixelAt(a.Image(), 80, 40), QColor(Qt::blue)) << "the page shown, not page 0";
    EXPECT_EQ(a.Etalon(), a.Image());

    a.ClearImage();
    EXPECT_EQ(PixelAt(a.Image(), 80, 40), QColor(Qt::white));
}

TEST_F(AssemblyView, ResizeKeepsScrollStateUntilTheNextZoom)
{
    TViewAssemblyImageContaner a;
    a.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    a.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    a.resize(400, 400);
    a.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a));
    a.SetScale(25);
    const int originX = a.OriginX();
    EXPECT_EQ(originX, (a.viewport()->width() - a.LogToScreen(210.0L)) / 2);
    a.resize(600, 400);
    QApplication::processEvents();
    EXPECT_EQ(a.OriginX(), originX);
    a.SetScale(25);
    EXPECT_EQ(a.OriginX(), (a.viewport()->width() - a.LogToScreen(210.0L)) / 2);
}

}  // namespace

namespace {

// Pixels of a colour cast no page and no grey has: full red and blue, little green.
int MagentaPixels(const QImage& src)
{
    const QImage img = src.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) > 200;
        }
    return n;
}

}  // namespace

// The pixels of the frame's edge that the outside greying takes stay grey: contrast
// about the channels' own pivots (green's the highest here) made them magenta.
TEST_F(Views, AdjustmentLeavesTheGreyedEdgeOfTheFrameGrey)
{
    const QColor page(100, 200, 100);
    ASSERT_TRUE(WriteViewPng(path("green.png"), 827, 1169, 100, page));
    const QColor grey(139, 139, 139);  // Round(0.3 * 100 + 0.59 * 200 + 0.11 * 100) - 20
    struct Case {
        TFloatPoint p0, p1;
        int mode;
        int zoom;  // 300: painted from tiles of the viewport
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, 2, 100},       {{0, 0}, {0, 0}, 3, 100},       {{0, 0}, {0, 0}, 4, 100},
        {{20, 20}, {100, 100}, 2, 100}, {{20, 20}, {100, 100}, 4, 100}, {{0, 0}, {0, 0}, 4, 300},
        {{20, 20}, {100, 100}, 4, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame to " << double(c.p1.X) << " mode " << c.mode << " zoom " << c.zoom);
        view->SetWaterMarkShow(false);
        view->SetContrast(50);
        view->SetBrightnes(0);
        view->SetBrgCntrViewMode(c.mode);
        view->SetScale(c.zoom);
        Show(path("green.png"), 827, 1169, 100, c.p0, c.p1);
        if (c.zoom == 100) {
            // The page's colour is its own pivot: inside it stays, outside it is grey.
            const QImage img = view->Image().convertToFormat(QImage::Format_RGB32);
            int others = 0, greys = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor px = img.pixelColor(x, y);
                    greys += px == grey;
                    others += px != grey && px != page;
                }
            EXPECT_EQ(others, 0);
            EXPECT_GT(greys, 0);
        }
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        EXPECT_EQ(MagentaPixels(view->viewport()->grab().toImage()), 0);
    }
}

// ---------------------------------------------------------------- huge grey pages

namespace {

// The process's peak and current resident memory in bytes (Linux).
struct TResident {
    qint64 peak = 0, now = 0;
};

TResident Resident()
{
    QFile f(QStringLiteral("/proc/self/status"));
    TResident r;
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmHWM:")
            r.peak = parts[1].toLongLong() * 1024;
        if (parts.size() >= 2 && parts[0] == "VmRSS:")
            r.now = parts[1].toLongLong() * 1024;
    }
    return r;
}

// Starts a new peak from what the process holds now, the free heap given back
// first so that memory used again counts as it is touched.
bool ResetPeak()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// A grey page with something to scale: ramps, a chequer of 37 x 23 and dark bars.
QImage HugeGrey(int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < w; ++x)
            p[x] = uchar((x * 7 + y * 3 + (((x / 37) ^ (y / 23)) & 1) * 90) & 0xFF);
        if (y % 400 < 30)
            std::fill(p + w / 10, p + w / 2, uchar(20));
    }
    const int dpm = int(std::lround(300 / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
}

// An 8-bit grey TIFF (min-is-black, LZW) through FreeImage.
bool WriteGreyTiff(const QString& path, const QImage& grey)
{
    FIBITMAP* dib = FreeImage_Allocate(grey.width(), grey.height(), 8);
    if (!dib)
        return false;
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    for (int i = 0; i < 256; ++i)
        pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
    for (int y = 0; y < grey.height(); ++y)
        std::memcpy(FreeImage_GetScanLine(dib, grey.height() - 1 - y), grey.constScanLine(y), size_t(grey.width()));
    FreeImage_SetDotsPerMeterX(dib, unsigned(grey.dotsPerMeterX()));
    FreeImage_SetDotsPerMeterY(dib, unsigned(grey.dotsPerMeterY()));
    const bool ok = FreeImage_Save(FIF_TIFF, dib, QFile::encodeName(path).constData(), TIFF_LZW);
    FreeImage_Unload(dib);
    return ok;
}

// A colour page: the grey page's pattern with a different ramp in each channel.
QImage HugeColour(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int chequer = (((x / 37) ^ (y / 23)) & 1) * 90;
            p[0] = uchar((x * 7 + y * 3 + chequer) & 0xFF);
            p[1] = uchar((x * 2 + y * 5) & 0xFF);
            p[2] = uchar((x + y * 11 + chequer / 2) & 0xFF);
        }
        if (y % 400 < 30)
            std::fill(img.scanLine(y) + 3 * (w / 10), img.scanLine(y) + 3 * (w / 2), uchar(20));
    }
    const int dpm = int(std::lround(300 / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
}

// A 24-bit RGB TIFF (LZW) through FreeImage.
bool WriteColourTiff(const QString& path, const QImage& colour)
{
    const QImage bgr = colour.convertToFormat(QImage::Format_BGR888);
    FIBITMAP* dib = FreeImage_Allocate(bgr.width(), bgr.height(), 24);
    if (!dib)
        return false;
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(FreeImage_GetScanLine(dib, bgr.height() - 1 - y), bgr.constScanLine(y), size_t(bgr.width()) * 3);
    FreeImage_SetDotsPerMeterX(dib, unsigned(bgr.dotsPerMeterX()));
    FreeImage_SetDotsPerMeterY(dib, unsigned(bgr.dotsPerMeterY()));
    const bool ok = FreeImage_Save(FIF_TIFF, dib, QFile::encodeName(path).constData(), TIFF_LZW);
    FreeImage_Unload(dib);
    return ok;
}

// A grey page of 4800 x 3600 at 300 dpi (17.3 million pixels) as an 8-bit grey PNG,
// an LZW TIFF and a JPEG, each with its 24-bit twin: a PNG of the page the viewer
// reads from it as 24-bit, the same level in every channel.
class HugeGreyPage : public ::testing::Test {
protected:
    static constexpr int kW = 4800, kH = 3600;
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        const QImage grey = HugeGrey(kW, kH);
        ASSERT_TRUE(grey.save(path("grey.png"), "PNG", 80));
        ASSERT_TRUE(WriteGreyTiff(path("grey.tif"), grey));
        ASSERT_TRUE(grey.save(path("grey.jpg"), "JPEG", 90));
        for (const char* name : {"grey.png", "grey.tif", "grey.jpg"}) {
            QImage twin = kolba::workspace::LoadImagePage(path(name));
            ASSERT_EQ(twin.format(), QImage::Format_BGR888);
            ASSERT_TRUE(twin.save(path(QString("twin-") + name + ".png"), "PNG", 80));
        }
        // A colour page as an RGB PNG and TIFF, each with a twin that is read whole: a BMP.
        const QImage colour = HugeColour(kW, kH);
        ASSERT_TRUE(colour.save(path("colour.png"), "PNG", 80));
        ASSERT_TRUE(WriteColourTiff(path("colour.tif"), colour));
        for (const char* name : {"colour.png", "colour.tif"}) {
            const QImage twin = kolba::workspace::LoadImagePage(path(name));
            ASSERT_EQ(twin.format(), QImage::Format_BGR888);
            ASSERT_TRUE(twin.save(path(QString("twin-") + name + ".bmp"), "BMP"));
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static QString path(const QString& name) { return s_dir->filePath(name); }

    static std::unique_ptr<TViewImageContaner> NewView(const QString& file, long double zoom, int turn)
    {
        auto v = std::make_unique<TViewImageContaner>();
        v->resize(700, 500);
        v->SetScale(zoom);
        v->SetRotateImage(turn);
        v->SetBrgCntrViewMode(4);
        v->SetCurrentImagePath(file);
        v->SetPos0({30, 40});
        v->SetPos1({300, 250});
        return v;
    }

    kolba::test::TestEnv env;
    static std::unique_ptr<QTemporaryDir> s_dir;
};

std::unique_ptr<QTemporaryDir> HugeGreyPage::s_dir;

// Shown at fit size the page is never held in 24 bits nor copied to 32 bits for
// the scaling (7 bytes a pixel more): a PNG or TIFF read row by row is held as
// deflated bands, a JPEG as its grey levels.
TEST_F(HugeGreyPage, IsHeldInAFractionOfItsPixels)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory and adds its own to every block";
#endif
#endif
    struct Case {
        const char* name;
        double peak, kept;  // bytes a pixel, at most
    };
    const Case cases[] = {{"grey.png", 0.5, 0.3}, {"grey.tif", 0.5, 0.3}, {"grey.jpg", 2.5, 2.0}};
    const qint64 pixels = qint64(kW) * kH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const auto view = NewView(path(c.name), 30, 0);
            ASSERT_TRUE(ResetPeak());
            const TResident before = Resident();
            ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
            ASSERT_EQ(view->Image().size(), QSize(461, 346));
            const TResident after = Resident();
            ASSERT_GT(before.now, 0);
            EXPECT_LT(double(after.peak - before.now) / pixels, c.peak) << "peak added";
            EXPECT_LT(double(after.now - before.now) / pixels, c.kept) << "kept";
            EXPECT_TRUE(view->CurImageParams().CheckImage);
            EXPECT_EQ(view->CurImageParams().Width, kW);
            EXPECT_EQ(view->CurImageParams().Height, kH);
            EXPECT_EQ(view->CurImageParams().DPI, 300);
        }
    }
}

// The grey page shows what its 24-bit twin shows, pixel for pixel: at fit size
// and zoomed in (painted from full-resolution pieces), turned, with the frame's
// greyed outside, the watermark and the adjustment about the frame's means.
TEST_F(HugeGreyPage, ShowsWhatItsColourTwinShows)
{
    struct Case {
        long double zoom;
        int turn;
        int contrast, brightness;
        bool onlyImage;
    };
    const Case cases[] = {
        {30, 0, 15, 10, false},   {30, 90, 40, -20, false},
        {12, 270, 0, 0, true},    {100, 0, 15, 10, false},  // kept whole (1536 x 1152)
        {250, 180, 30, 5, false},                           // painted from pieces
    };
    for (const char* name : {"grey.png", "grey.tif", "grey.jpg"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " zoom " << double(c.zoom) << " turn " << c.turn);
            const auto grey = NewView(path(name), c.zoom, c.turn);
            const auto twin = NewView(path(QString("twin-") + name + ".png"), c.zoom, c.turn);
            for (TViewImageContaner* v : {grey.get(), twin.get()}) {
                v->SetContrast(c.contrast);
                v->SetBrightnes(c.brightness);
                v->SetShowOnlyRealImage(c.onlyImage);
                ASSERT_TRUE(v->ShowNewImage(Params(kW, kH, 300)));
                v->SetLeftCol(60);
                v->SetTopRow(45);
            }
            if (c.zoom < 200) {
                EXPECT_TRUE(grey->Etalon() == twin->Etalon());
                EXPECT_TRUE(grey->Image() == twin->Image());
            }
            const QImage a = grey->viewport()->grab().toImage(), b = twin->viewport()->grab().toImage();
            ASSERT_FALSE(a.isNull());
            EXPECT_TRUE(a == b);
        }
    }
}

using HugeColourPage = HugeGreyPage;

// A colour PNG or TIFF read row by row is held as deflated bands, not in 24 bits
// with Qt's 32-bit copy for the scaling.
TEST_F(HugeColourPage, IsHeldInAFractionOfItsPixels)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory and adds its own to every block";
#endif
#endif
    const qint64 pixels = qint64(kW) * kH;
    for (const char* name : {"colour.png", "colour.tif"}) {
        SCOPED_TRACE(name);
        const auto view = NewView(path(name), 30, 0);
        ASSERT_TRUE(ResetPeak());
        const TResident before = Resident();
        ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
        ASSERT_EQ(view->Image().size(), QSize(461, 346));
        const TResident after = Resident();
        ASSERT_GT(before.now, 0);
        // Held whole it took 3 bytes a pixel and 7 at the peak.
        EXPECT_LT(double(after.peak - before.now) / pixels, 2.0) << "peak added";
        EXPECT_LT(double(after.now - before.now) / pixels, 1.0) << "kept";
        EXPECT_TRUE(view->CannotShow().isEmpty());
        EXPECT_EQ(view->CurImageParams().Width, kW);
        EXPECT_EQ(view->CurImageParams().DPI, 300);
    }
}

// The colour page shows what its twin read whole shows, pixel for pixel: at fit
// size, at 100 %, zoomed in from pieces, turned, with the previews.
TEST_F(HugeColourPage, ShowsWhatItsTwinReadWholeShows)
{
    struct Case {
        long double zoom;
        int turn;
        int contrast, brightness;
        bool onlyImage;
    };
    const Case cases[] = {
        {30, 0, 15, 10, false},   {30, 90, 40, -20, false}, {12, 270, 0, 0, true},
        {7, 180, 25, 0, false},   {100, 0, 15, 10, false},  // kept whole (1536 x 1152)
        {250, 180, 30, 5, false},                           // painted from pieces
        {400, 90, 0, 0, true},
    };
    for (const char* name : {"colour.png", "colour.tif"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " zoom " << double(c.zoom) << " turn " << c.turn);
            const auto colour = NewView(path(name), c.zoom, c.turn);
            const auto twin = NewView(path(QString("twin-") + name + ".bmp"), c.zoom, c.turn);
            for (TViewImageContaner* v : {colour.get(), twin.get()}) {
                v->SetContrast(c.contrast);
                v->SetBrightnes(c.brightness);
                v->SetShowOnlyRealImage(c.onlyImage);
                ASSERT_TRUE(v->ShowNewImage(Params(kW, kH, 300)));
                v->SetLeftCol(60);
                v->SetTopRow(45);
            }
            EXPECT_TRUE(colour->CannotShow().isEmpty());
            if (c.zoom < 200) {
                EXPECT_TRUE(colour->Etalon() == twin->Etalon());
                EXPECT_TRUE(colour->Image() == twin->Image());
            }
            const QImage a = colour->viewport()->grab().toImage(), b = twin->viewport()->grab().toImage();
            ASSERT_FALSE(a.isNull());
            EXPECT_TRUE(a == b);
        }
    }
}

// A cleared view keeps nothing of its page: neither a page read whole (the BMP)
// nor its bands.
TEST_F(HugeColourPage, ClearImageLetsThePageGo)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory";
#endif
#endif
    for (const char* name : {"twin-colour.png.bmp", "colour.png"}) {
        SCOPED_TRACE(name);
        const auto view = NewView(path(name), 30, 0);
        malloc_trim(0);
        const TResident before = Resident();
        ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
        ASSERT_FALSE(view->Image().isNull());
        const TResident shown = Resident();
        view->ClearImage();
        EXPECT_EQ(view->Image().size(), QSize(461, 346));
        EXPECT_EQ(view->Image().pixelColor(200, 200), QColor(Qt::white));
        malloc_trim(0);
        const TResident cleared = Resident();
        EXPECT_GT(shown.now - before.now, 4 << 20) << "the page was held";
        EXPECT_LT(cleared.now - before.now, 2 << 20) << "kept after ClearImage";
    }
}

// A page read as it came into the gallery is shown from what was read, once, and
// only while its file is as it was: the offer of another page's bands under the
// colour page's name shows them; once the file is written again, the file is read.
TEST_F(HugeColourPage, ShowsThePageReadAsItCameIn)
{
    const QString file = path("offered.png");
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(path("colour.png"), file));
    const auto offer = [&] {
        auto page = std::make_shared<TReadPage>();
        page->path = file;
        page->page = 0;
        const QFileInfo info(file);
        page->bytes = info.size();
        page->modified = info.lastModified();
        page->dpi = 300;
        EXPECT_TRUE(page->bands.Read(path("grey.png"), 0, QSize(kW, kH)));
        return page;
    };
    const auto fromFile = [&](const QString& name) {
        const auto v = NewView(path(name), 30, 0);
        EXPECT_TRUE(v->ShowNewImage(Params(kW, kH, 300)));
        return v->Image();
    };
    const QImage grey = fromFile("grey.png"), colour = fromFile("colour.png");
    ASSERT_FALSE(grey == colour);

    const auto view = NewView(file, 30, 0);
    view->OfferReadPage(offer());
    ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
    EXPECT_TRUE(view->Image() == grey) << "taken from the offer";
    EXPECT_EQ(view->CurImageParams().DPI, 300);
    ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
    EXPECT_TRUE(view->Image() == colour) << "taken once";

    view->OfferReadPage(offer());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
    EXPECT_TRUE(view->Image() == colour) << "the file changed";

    view->SetCurrentImageMultiPageIndex(1);
    view->OfferReadPage(offer());
    ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
    EXPECT_TRUE(view->Image() == colour) << "another page";
}

// The bytes this process has read so far (/proc/self/io), from files and pipes.
qint64 BytesRead()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A huge page that comes into the gallery is decoded once: the opening's read of
// the file gives its thumbnail and its bands, and the view shows those bands
// without reading the file again. What it shows is what a view that reads the
// file itself shows, and the thumbnail is the one drawn from the whole page.
TEST_F(HugeGreyPage, OpenedAndShownIsDecodedOnce)
{
    namespace ws = kolba::workspace;
    ws::TReadSettings settings;
    settings.maxPixels = ws::kDefaultMaxPixels;
    // Pages with noise in their low bits, whose files are far larger than what else is read.
    QImage grey = HugeGrey(kW, kH), colour = HugeColour(kW, kH);
    uint32_t noise = 12345;
    for (QImage* page : {&grey, &colour})
        for (int y = 0; y < kH; ++y) {
            uchar* p = page->scanLine(y);
            for (qsizetype x = 0; x < page->bytesPerLine(); ++x) {
                noise = noise * 1103515245u + 12345u;
                p[x] ^= uchar(noise >> 28);
            }
        }
    ASSERT_TRUE(grey.save(path("noisy-grey.png"), "PNG", 80));
    ASSERT_TRUE(WriteGreyTiff(path("noisy-grey.tif"), grey));
    ASSERT_TRUE(colour.save(path("noisy-colour.png"), "PNG", 80));
    ASSERT_TRUE(WriteColourTiff(path("noisy-colour.tif"), colour));
    for (const char* name : {"noisy-grey.png", "noisy-grey.tif", "noisy-colour.png", "noisy-colour.tif"}) {
        SCOPED_TRACE(name);
        const QString file = path(name);
        const qint64 size = QFileInfo(file).size();
        ASSERT_GT(size, 4 << 20);
        const qint64 before = BytesRead();
        ASSERT_GE(before, 0);
        std::optional<ws::TNewRecord> rendered;
        ws::TFileOutcome o = ws::ReadFileOutcome(file, rendered, settings);
        ASSERT_EQ(o.records.size(), 1u);
        const ws::TNewRecord& r = o.records[0];
        ASSERT_TRUE(r.read) << "the bands were kept";
        r.read->path = r.path;
        r.read->page = r.multiIndex < 0 ? 0 : r.multiIndex;
        const auto view = NewView(file, 30, 0);
        view->SetCurrentImageMultiPageIndex(r.read->page);
        view->OfferReadPage(r.read);
        ASSERT_TRUE(view->ShowNewImage(Params(kW, kH, 300)));
        const QImage shown = view->Image(), painted = view->viewport()->grab().toImage();
        const qint64 read = BytesRead() - before;
        EXPECT_GE(read, size);
        EXPECT_LT(read, size + size / 2) << "the file was decoded more than once";

        // The file read by the view itself, as a page not offered is.
        const qint64 again = BytesRead();
        const auto fromFile = NewView(file, 30, 0);
        ASSERT_TRUE(fromFile->ShowNewImage(Params(kW, kH, 300)));
        EXPECT_TRUE(fromFile->Image() == shown);
        EXPECT_GE(BytesRead() - again, size) << "the view read the file";
        EXPECT_TRUE(fromFile->viewport()->grab().toImage() == painted);
        EXPECT_TRUE(fromFile->CannotShow().isEmpty());

        const QImage whole = ws::LoadPagePreview(file, 0, settings.side, settings.maxPixels);
        EXPECT_TRUE(r.thumbnail == ws::DrawRecordThumbnail(whole, kW, kH, settings.side));
    }

    // Image data damaged in the file (a byte of an IDAT chunk, its CRC no longer
    // holds) is told, not shown from the rows decoded before.
    QFile png(path("noisy-grey.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    QByteArray bytes = png.readAll();
    png.close();
    const qsizetype idat = bytes.indexOf("IDAT", bytes.size() / 2);
    ASSERT_GT(idat, 0);
    bytes[idat + 100] = char(bytes[idat + 100] ^ 0x10);
    const QString damaged = path("damaged-grey.png");
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    out.close();
    std::optional<ws::TNewRecord> rendered;
    const ws::TFileOutcome o = ws::ReadFileOutcome(damaged, rendered, settings);
    EXPECT_TRUE(o.records.empty());
    EXPECT_FALSE(o.error.Empty());
}

// A huge PNG whose eXIf turns it is shown turned, as its twin read whole: its stored
// rows are not what the page shows, so they are not held as its bands (a square page,
// whose turned size is its stored one).
TEST_F(HugeColourPage, APngItsExifTurnsIsShownTurned)
{
    constexpr int kSide = 4200;  // 17.6 million pixels
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(HugeColour(kSide, kSide).save(&buffer, "PNG", 80));
    }
    // Orientation 6 (a quarter turn to the right) in an eXIf chunk after the header.
    QByteArray exif("MM\0*\0\0\0\x08", 8);
    const unsigned char ifd[] = {0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    exif.append(reinterpret_cast<const char*>(ifd), sizeof ifd);
    const QByteArray body = "eXIf" + exif;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    QByteArray chunk;
    for (int i = 0; i < 4; ++i)
        chunk.append(char(uint32_t(exif.size()) >> (24 - 8 * i)));
    chunk.append(body);
    for (int i = 0; i < 4; ++i)
        chunk.append(char(crc >> (24 - 8 * i)));
    const QString turned = path("turned.png");
    QFile out(turned);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_TRUE(out.write(png.left(33) + chunk + png.mid(33)) > 0);
    out.close();
    const QImage whole = kolba::workspace::LoadImagePage(turned);
    ASSERT_EQ(whole.size(), QSize(kSide, kSide));
    ASSERT_TRUE(whole.save(path("twin-turned.bmp"), "BMP"));
    for (const long double zoom : {30.0L, 250.0L}) {
        SCOPED_TRACE(double(zoom));
        const auto view = NewView(turned, zoom, 0);
        const auto twin = NewView(path("twin-turned.bmp"), zoom, 0);
        for (TViewImageContaner* v : {view.get(), twin.get()}) {
            ASSERT_TRUE(v->ShowNewImage(Params(kSide, kSide, 300)));
            v->SetLeftCol(60);
            v->SetTopRow(45);
        }
        EXPECT_TRUE(view->CannotShow().isEmpty());
        if (zoom < 200) {
            EXPECT_TRUE(view->Image() == twin->Image());
        }
        EXPECT_TRUE(view->viewport()->grab().toImage() == twin->viewport()->grab().toImage());
    }
}

// Grey comes a byte a pixel from greyFrom pixels on, or in bands where the decoder
// hands its rows; below, and for colour, the page is LoadCurrentImage's. The bands
// give the page's pieces, means and reductions.
TEST_F(HugeGreyPage, LoadKeepsGreyFromTheGivenSize)
{
    // Three bands, the last one short.
    const QImage small = HugeGrey(300, 700);
    ASSERT_TRUE(small.save(path("small.png"), "PNG"));
    ASSERT_TRUE(WriteGreyTiff(path("small.tif"), small));
    ASSERT_TRUE(small.convertToFormat(QImage::Format_RGB888).save(path("small-rgb.png"), "PNG"));
    ASSERT_TRUE(small.save(path("small.jpg"), "JPEG"));
    const QImage colour = HugeColour(300, 700);
    ASSERT_TRUE(colour.save(path("colour.png"), "PNG"));
    ASSERT_TRUE(WriteColourTiff(path("colour.tif"), colour));
    struct Case {
        const char* name;
        qint64 greyFrom;
        bool bands;
        QImage::Format format;  // Format_Invalid: read into the bands
    };
    const Case cases[] = {
        {"small.png", 210000, false, QImage::Format_Grayscale8}, {"small.png", 210001, true, QImage::Format_BGR888},
        {"small.png", 1, true, QImage::Format_Invalid},          {"small.tif", 1, true, QImage::Format_Invalid},
        {"small.jpg", 1, true, QImage::Format_Grayscale8},       {"small-rgb.png", 1, true, QImage::Format_Invalid},
        {"small-rgb.png", 1, false, QImage::Format_BGR888},      {"colour.png", 1, true, QImage::Format_Invalid},
        {"colour.tif", 1, true, QImage::Format_Invalid}};
    TDrawCurrentImage d;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " from " << c.greyFrom);
        TCurImgParamsPoint want, got;
        const QImage expected = d.LoadCurrentImage(path(c.name), 0, want);
        TPageBands bands;
        const QImage page = d.LoadCurrentImageKeepingGrey(path(c.name), 0, got, c.greyFrom, c.bands ? &bands : nullptr);
        EXPECT_EQ(got.Width, want.Width);
        EXPECT_EQ(got.Height, want.Height);
        EXPECT_EQ(got.DPI, want.DPI);
        EXPECT_TRUE(got.CheckImage);
        if (c.format != QImage::Format_Invalid) {
            EXPECT_TRUE(bands.isNull());
            EXPECT_EQ(page.format(), c.format);
            EXPECT_TRUE(page.convertToFormat(expected.format()) == expected);
            EXPECT_EQ(page.dotsPerMeterX(), expected.dotsPerMeterX());
            continue;
        }
        EXPECT_TRUE(page.isNull());
        ASSERT_EQ(bands.size(), expected.size());
        const bool colour = QByteArray(c.name).startsWith("small-rgb") || QByteArray(c.name).startsWith("colour");
        EXPECT_EQ(bands.isColour(), colour);
        EXPECT_LT(bands.HeldBytes(), qint64(300) * 700 * (colour ? 3 : 1));
        const QImage grey = colour ? expected : expected.convertToFormat(QImage::Format_Grayscale8);
        EXPECT_TRUE(bands.Copy(bands.rect()) == grey);
        EXPECT_TRUE(bands.Copy(QRect(250, 200, 90, 400)) == grey.copy(250, 200, 50, 400)) << "clipped";
        for (const QRect r : {QRect(0, 0, 300, 700), QRect(7, 256, 200, 256), QRect(31, 100, 17, 500),
                              QRect(0, 600, 300, 100), QRect(-5, -5, 20, 900)}) {
            int a[3], b[3];
            kolba::workspace::ChannelMeans(expected, r.left(), r.right() + 1, r.top(), r.bottom() + 1, a);
            bands.Means(r.left(), r.right() + 1, r.top(), r.bottom() + 1, b);
            EXPECT_TRUE(std::equal(a, a + 3, b)) << r.x() << "," << r.y() << " " << a[0] << " " << b[0];
        }
        for (const QSize s : {QSize(100, 233), colour ? QSize(149, 349) : QSize(299, 699), QSize(7, 3)})
            EXPECT_TRUE(bands.Reduce(s.width(), s.height()) ==
                        (colour ? expected.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : kolba::workspace::ReduceGrey(grey, s.width(), s.height())))
                << s.width() << "x" << s.height();
        EXPECT_TRUE(bands.Reduce(300, 100).isNull());
        if (colour) {
            EXPECT_TRUE(bands.Reduce(150, 100).isNull()) << "Qt's scaling from halving on";
        }
    }
    TCurImgParamsPoint none;
    EXPECT_TRUE(d.LoadCurrentImageKeepingGrey(path("missing.png"), 0, none, 1).isNull());
    EXPECT_FALSE(none.CheckImage);
}

}  // namespace
