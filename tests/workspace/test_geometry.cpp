// Millimetre/pixel conversions, the logical canvas and the rectangle object:
// vertex and edge rules, hit codes, cursors and the command protocol.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "workspace/ContainerGeometry.h"
#include "workspace/CoordConvert.h"
#include "workspace/LogicalCanvas.h"
#include "workspace/VisualObjects.h"

namespace {

using kolba::geometry::LogToScreenLength;
using kolba::geometry::ScreenToLogLength;

// Slack added to the half-pixel bound in the round-trip check, so a length that lands exactly half
// a pixel from a whole pixel still passes despite long double rounding.
constexpr long double kEps = 1e-9L;

// Compares each coordinate as a double to within 1e-9 and tags any failure with the axis, so a
// wrong X or Y shows separately.
void ExpectPoint(const TFloatPoint& p, long double x, long double y)
{
    EXPECT_NEAR(static_cast<double>(p.X), static_cast<double>(x), 1e-9) << "X";
    EXPECT_NEAR(static_cast<double>(p.Y), static_cast<double>(y), 1e-9) << "Y";
}

// ---------------------------------------------------------------- conversions

struct LengthCase {
    // A length in millimetres, the zoom in percent and the pixel count expected at 96 pixels per
    // inch; 25.4 mm are 96 px at 100 %.
    long double mm;
    long double scale;
    int px;
};

class LogToScreenTable : public ::testing::TestWithParam<LengthCase> {};

// Checks the free function and TFixedCoordConvert against the same table, so the two conversions
// cannot drift apart.
TEST_P(LogToScreenTable, RoundsHalvesToEven)
{
    const LengthCase c = GetParam();
    EXPECT_EQ(LogToScreenLength(c.mm, 96, c.scale), c.px);
    TFixedCoordConvert conv(96, c.scale);
    EXPECT_EQ(conv.LogToScreen(c.mm), c.px);
}

// Worked rows: 210 mm at 100 % are 210 / 25.4 × 96 = 793.70 px, giving 794. At 50 % that is
// 396.85, giving 397. Negative lengths round symmetrically, so -10 mm gives -38. The last four
// rows put 25.4 mm at 1.5, 4.5, 24 and 384 exact pixels.
INSTANTIATE_TEST_SUITE_P(At96ppi, LogToScreenTable,
                         ::testing::Values(LengthCase{210, 100, 794}, LengthCase{210, 50, 397},
                                           LengthCase{210, 200, 1587}, LengthCase{297, 100, 1123},
                                           LengthCase{297, 50, 561}, LengthCase{10, 100, 38}, LengthCase{0, 100, 0},
                                           LengthCase{-10, 100, -38},
                                           // 1.5 and 4.5 pixels exactly: halves go to the even neighbour
                                           LengthCase{25.4L, 1.5625L, 2}, LengthCase{25.4L, 4.6875L, 4},
                                           LengthCase{25.4L, 25, 24}, LengthCase{25.4L, 400, 384}));

TEST(ScreenToLog, IsNotRoundedAndInvertsWithinHalfAPixel)
{
    // 150 px at 100 % are 150 × 25.4 / 96 = 39.6875 mm, with no rounding to whole millimetres;
    // halving the zoom doubles the result.
    EXPECT_NEAR(static_cast<double>(ScreenToLogLength(150, 96, 100)), 39.6875, 1e-12);
    EXPECT_NEAR(static_cast<double>(ScreenToLogLength(150, 96, 50)), 79.375, 1e-12);
    EXPECT_NEAR(static_cast<double>(ScreenToLogLength(120, 96, 100)), 31.75, 1e-12);
    for (long double scale : {10.0L, 25.0L, 50.0L, 100.0L, 200.0L, 400.0L}) {
        // One pixel in millimetres at this zoom, halved; at 10 % a pixel is 2.6458 mm, so the
        // allowed error there is about 1.32 mm.
        const long double halfPixelMm = ScreenToLogLength(1, 96, scale) / 2;
        // A 7.3 mm step lands on lengths that fall between pixels at every zoom, so the rounding
        // in LogToScreenLength is exercised.
        for (long double mm = 0; mm < 300; mm += 7.3L) {
            const long double back = ScreenToLogLength(LogToScreenLength(mm, 96, scale), 96, scale);
            EXPECT_LE(std::fabs(static_cast<double>(back - mm)), static_cast<double>(halfPixelMm + kEps))
                << "mm " << static_cast<double>(mm) << " scale " << static_cast<double>(scale);
        }
    }
}

TEST(PointForms, ApplyTheScrollOrigin)
{
    // The last two arguments are the screen position of logical (0, 0), so they are added after
    // scaling on the way out and subtracted before scaling on the way back.
    TFixedCoordConvert conv(96, 100, -50, 20);
    int sx = 0, sy = 0;
    conv.LogToScreen(0, 0, sx, sy);
    EXPECT_EQ(sx, -50);
    EXPECT_EQ(sy, 20);
    ExpectPoint(conv.ScreenToLogPt(-50, 20), 0, 0);
    const TCellPoint p = conv.LogToScreenPt({210, 297});
    EXPECT_EQ(p, (TCellPoint{794 - 50, 1123 + 20}));
    // Removing the origin turns (100, 170) into (150, 150) pixels, which is 39.6875 mm on each
    // axis at 100 %.
    ExpectPoint(conv.ScreenToLogPt(100, 170), ScreenToLogLength(150, 96, 100), ScreenToLogLength(150, 96, 100));
}

// ---------------------------------------------------------------- logical canvas

QImage WhiteImage(int w, int h)
{
    // A white RGB32 image for the drawing tests; white pixels count as no ink.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

bool IsWhite(const QImage& img, int x, int y)
{
    // Exact comparison: an antialiased grey pixel counts as ink.
    return img.pixelColor(x, y) == QColor(Qt::white);
}

int ColumnInkCount(const QImage& img, int x, int y0, int y1)
{
    // Counts the non-white pixels in column x from y0 to y1, both ends included; zero means
    // nothing was drawn in that run.
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        n += IsWhite(img, x, y) ? 0 : 1;
    return n;
}

// The frame must be one pixel wide at every zoom, with each pixel either blue dash or white gap.
TEST(LogicalCanvas, CropFrameIsOnePixelBlueOnWhiteAtEveryZoom)
{
    for (long double scale : {25.0L, 100.0L, 400.0L}) {
        TFixedCoordConvert conv(96, scale, 5, 5);
        QImage img(300, 300, QImage::Format_RGB32);
        // The background is black rather than white so that the white gap pixels can be told apart
        // from untouched background.
        img.fill(Qt::black);  // the white under-line shows on black
        {
            QPainter p(&img);
            TLogicalCanvas canvas(&p, conv);
            // Pixel sizes are turned into millimetres so the rectangle is 200 × 100 px on screen
            // whatever the zoom, with its top-left at the origin (5, 5).
            canvas.DrawRectGDI(0, 0, conv.ScreenToLog(200), conv.ScreenToLog(100), 1);
        }
        // Left edge at x = 5, from y = 5 to 105: only that column is drawn.
        int blue = 0, white = 0;
        // Rows 10 to 99 stay clear of the corners at y = 5 and y = 105, where the top and bottom
        // edges meet the column; that leaves 90 rows.
        for (int y = 10; y < 100; ++y) {
            const QColor c = img.pixelColor(5, y);
            if (c == QColor(49, 106, 197))
                ++blue;
            else if (c == QColor(Qt::white))
                ++white;
            // Black on both neighbouring columns shows the line has no second pixel and no
            // antialiased fringe.
            EXPECT_EQ(img.pixelColor(4, y), QColor(Qt::black)) << "scale " << static_cast<double>(scale);
            EXPECT_EQ(img.pixelColor(6, y), QColor(Qt::black)) << "scale " << static_cast<double>(scale);
        }
        // Every one of the 90 pixels is blue or white, so none is left black or blended.
        EXPECT_EQ(blue + white, 90);
        EXPECT_GT(blue, white) << "dashes of three, gaps of one";
        EXPECT_GT(white, 0);
    }
}

TEST(LogicalCanvas, VertexMarkerIsSixPixelsWhateverTheZoom)
{
    for (long double scale : {10.0L, 100.0L, 400.0L}) {
        // With the origin at (20, 20), logical (0, 0) maps to pixel (20, 20) at each zoom, so the
        // marker should land at the same place on screen.
        TFixedCoordConvert conv(96, scale, 20, 20);
        QImage img = WhiteImage(40, 40);
        {
            QPainter p(&img);
            TLogicalCanvas canvas(&p, conv);
            canvas.DrawVertex(0, 0);  // at pixel (20, 20)
        }
        // The starting values lie outside the 40 px image. If nothing is drawn, maxX - minX stays
        // at -100 and the test fails on the check of a width of at least 5.
        int minX = 99, maxX = -1, minY = 99, maxY = -1;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (!IsWhite(img, x, y)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        // An ellipse in the box (17, 17)-(23, 23), smoothed: ink within one pixel of it.
        EXPECT_GE(minX, 16);
        EXPECT_LE(maxX, 24);
        EXPECT_GE(minY, 16);
        EXPECT_LE(maxY, 24);
        // A marker 6 px across, smoothed, spans 5 to 8 pixels of ink; a size that followed the
        // zoom would leave these bounds at 10 % or 400 %.
        EXPECT_LE(maxX - minX, 8);
        EXPECT_GE(maxX - minX, 5);
        EXPECT_TRUE(IsWhite(img, 20, 20)) << "an outline, not a dot";
    }
}

TEST(LogicalCanvas, PageBorderIsSilver)
{
    TFixedCoordConvert conv(96, 100, 2, 2);
    QImage img = WhiteImage(100, 100);
    {
        QPainter p(&img);
        TLogicalCanvas canvas(&p, conv);
        // The frame runs from pixel 2 to pixel 52, because 50 px are converted to millimetres and
        // drawn from the origin at (2, 2).
        canvas.DrawRectGDIRamka(0, 0, conv.ScreenToLog(50), conv.ScreenToLog(50), 1);
    }
    EXPECT_EQ(img.pixelColor(2, 20), QColor(192, 192, 192));
    EXPECT_EQ(img.pixelColor(52, 20), QColor(192, 192, 192));
    // Column 3, just inside the left edge, and column 1, just outside it, stay white, so the
    // border is one pixel wide and has no fill.
    EXPECT_EQ(ColumnInkCount(img, 3, 5, 45), 0);
    EXPECT_EQ(ColumnInkCount(img, 1, 5, 45), 0);
}

TEST(LogicalCanvas, DrawRectLeavesPenWidthTwo)
{
    TFixedCoordConvert conv(96, 100);
    QImage img = WhiteImage(100, 100);
    // The painter is not scoped, so its state can be read after DrawRect returns.
    QPainter p(&img);
    p.setPen(QPen(Qt::red, 1));
    TLogicalCanvas canvas(&p, conv);
    canvas.DrawRect(conv.ScreenToLog(10), conv.ScreenToLog(10), conv.ScreenToLog(60), conv.ScreenToLog(60), 1);
    // DrawRect leaves a width-2 pen and SourceOver composition on the painter, and the next
    // drawing inherits them.
    EXPECT_EQ(p.pen().width(), 2);
    EXPECT_EQ(p.compositionMode(), QPainter::CompositionMode_SourceOver);
    // Painting is ended before the pixels are read.
    p.end();
    // The pen colour that was set before the call, red, is the one used for the outline.
    EXPECT_EQ(img.pixelColor(10, 30), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(30, 30), QColor(Qt::white)) << "no brush set: outline only";
}

// ---------------------------------------------------------------- rectangle object

struct Rect {
    // Two corners in millimetres, fed to base points 0 and 1.
    long double x0, y0, x1, y1;
};

void SetRect(TRectVisualObject& r, const Rect& v)
{
    // Base points are set directly, without the minimum-size rule that SetVertex applies.
    r.SetBasePoint(0, {v.x0, v.y0});
    r.SetBasePoint(1, {v.x1, v.y1});
}

void ExpectRect(const TRectVisualObject& r, const Rect& v)
{
    ExpectPoint(r.GetBasePoint(0), v.x0, v.y0);
    ExpectPoint(r.GetBasePoint(1), v.x1, v.y1);
}

// A new object has two base points and four vertices, all at (0, 0).
TEST(RectObject, StartsAtOriginAndKeepsTenMillimetres)
{
    TRectVisualObject r;
    EXPECT_EQ(r.BasePointCount(), 2);
    EXPECT_EQ(r.VertexesCount(), 4);
    ExpectRect(r, {0, 0, 0, 0});
    // Moving the bottom-right vertex to (5, 5) against a top-left at (0, 0) yields (10, 10): a
    // moved corner stays at least 10 mm from the opposite one on each axis.
    r.SetVertex(2, {5, 5});
    ExpectRect(r, {0, 0, 10, 10});
}

TEST(RectObject, VerticesNumberClockwiseFromTopLeft)
{
    TRectVisualObject r;
    SetRect(r, {20, 30, 70, 90});
    ExpectPoint(r.Vertex(0), 20, 30);
    ExpectPoint(r.Vertex(1), 70, 30);
    ExpectPoint(r.Vertex(2), 70, 90);
    ExpectPoint(r.Vertex(3), 20, 90);
}

struct VertexCase {
    // The case name becomes the test name; the corner index is moved to the point `to`.
    const char* name;
    int index;
    TFloatPoint to;
    Rect expected;
};

class SetVertexTable : public ::testing::TestWithParam<VertexCase> {};

TEST_P(SetVertexTable, MovesOneCornerAndKeepsTheMinimum)
{
    const VertexCase c = GetParam();
    TRectVisualObject r;
    SetRect(r, {20, 20, 70, 70});
    r.SetVertex(c.index, c.to);
    ExpectRect(r, c.expected);
}

// With the frame at 20 to 70, moving vertex 1 to (5, 65) clamps x to 20 + 10 = 30 and y to 70 - 10
// = 60, which gives {20, 60, 30, 70}. Moving vertex 0 to (65, 30) keeps y and clamps x to 60.
INSTANTIATE_TEST_SUITE_P(Frame20To70, SetVertexTable,
                         ::testing::Values(VertexCase{"TopLeftTowardsRight", 0, {65, 30}, {60, 30, 70, 70}},
                                           VertexCase{"TopLeftFree", 0, {5, 8}, {5, 8, 70, 70}},
                                           VertexCase{"TopRightPastLeft", 1, {5, 65}, {20, 60, 30, 70}},
                                           VertexCase{"TopRightFree", 1, {100, 0}, {20, 0, 100, 70}},
                                           VertexCase{"BottomRightToOpposite", 2, {0, 0}, {20, 20, 30, 30}},
                                           VertexCase{"BottomRightFree", 2, {200, 250}, {20, 20, 200, 250}},
                                           VertexCase{"BottomLeftPastRight", 3, {100, 100}, {60, 20, 70, 100}},
                                           VertexCase{"BottomLeftFree", 3, {1, 80}, {1, 20, 70, 80}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
    // The edge index is 0 for left, 1 for top, 2 for right and 3 for bottom, and the edge is moved
    // to the point `to`.
    const char* name;
    int edge;
    TFloatPoint to;
    Rect expected;
};

class MoveEdgeTable : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MoveEdgeTable, MovesOnlyItsOwnCoordinate)
{
    const EdgeCase c = GetParam();
    TRectVisualObject r;
    SetRect(r, {20, 20, 70, 70});
    // The edge index travels in the command code and the target in the point. Only one coordinate
    // of the point is used: X for edges 0 and 2, Y for edges 1 and 3.
    r.SendCommand(VO_MOVEEDGE, TVOParams::CodePoint(static_cast<uint32_t>(c.edge), c.to));
    ExpectRect(r, c.expected);
}

// The 10 mm minimum holds here as for vertices: the right edge sent to x = 5 stops at 30, and the
// top sent to y = 69 stops at 60. The unused coordinate, such as 999, is ignored.
INSTANTIATE_TEST_SUITE_P(Frame20To70, MoveEdgeTable,
                         ::testing::Values(EdgeCase{"RightToFive", 2, {5, 999}, {20, 20, 30, 70}},
                                           EdgeCase{"RightOut", 2, {150, 0}, {20, 20, 150, 70}},
                                           EdgeCase{"LeftPastRight", 0, {100, 1}, {60, 20, 70, 70}},
                                           EdgeCase{"LeftOut", 0, {3, 1}, {3, 20, 70, 70}},
                                           EdgeCase{"TopUp", 1, {999, -5}, {20, -5, 70, 70}},
                                           EdgeCase{"TopPastBottom", 1, {0, 69}, {20, 60, 70, 70}},
                                           EdgeCase{"BottomToZero", 3, {0, 0}, {20, 20, 70, 30}},
                                           EdgeCase{"BottomDown", 3, {0, 123}, {20, 20, 70, 123}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Out-of-range indexes raise EListError, and the message carries the bad index in parentheses.
TEST(RectObject, BadIndexesRaiseTheListError)
{
    TRectVisualObject r;
    TFloatPoint p;
    try {
        r.GetVertex(4, p);
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (4)");
    }
    EXPECT_THROW(r.SetVertex(-1, p), EListError);
    try {
        r.SendCommand(VO_MOVEEDGE, TVOParams::CodePoint(7, {1, 1}));
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (7)");
    }
    // An edge move without a point does nothing, whatever the index.
    TVOParams none;
    // Only the code is set; with no point, the command returns 0 before index 7 is checked,
    // whereas with a point it throws.
    none.Code = 7;
    EXPECT_EQ(r.SendCommand(VO_MOVEEDGE, none), 0u);
}

// Frame (20, 20)-(70, 70) mm at 100 %: (76, 76)-(265, 265) pixels.
struct HitCase {
    // A screen pixel and the hit code expected there: HT_VERTEX or HT_EDGE plus an index, HT_BODY,
    // or 0 for a miss.
    const char* name;
    int x, y;
    uint32_t code;
};

class HitTestTable : public ::testing::TestWithParam<HitCase> {};

// Hit takes a tolerance of 3 pixels as its last argument.
TEST_P(HitTestTable, FirstMatchingRuleWins)
{
    const HitCase c = GetParam();
    TRectVisualObject r;
    SetRect(r, {20, 20, 70, 70});
    // The same hits with a scroll origin: the point form applies it.
    for (const TCellPoint origin : {TCellPoint{0, 0}, TCellPoint{-50, 20}}) {
        TFixedCoordConvert conv(96, 100, origin.X, origin.Y);
        EXPECT_EQ(r.SendCommand(VO_HITTEST, TVOParams::Hit(conv, c.x + origin.X, c.y + origin.Y, 3)), c.code)
            << "origin " << origin.X << "," << origin.Y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frame20To70, HitTestTable,
    ::testing::Values(HitCase{"TwoOffTopLeft", 74, 74, HT_VERTEX + 0},
                      HitCase{"ThreeOffTopLeft", 73, 79, HT_VERTEX + 0}, HitCase{"FourOffTopLeft", 72, 72, 0},
                      HitCase{"TopRight", 266, 75, HT_VERTEX + 1}, HitCase{"BottomRight", 265, 265, HT_VERTEX + 2},
                      HitCase{"BottomLeft", 77, 268, HT_VERTEX + 3}, HitCase{"LeftEdgeHalfWay", 76, 170, HT_EDGE + 0},
                      HitCase{"TopEdge", 170, 78, HT_EDGE + 1}, HitCase{"RightEdge", 262, 100, HT_EDGE + 2},
                      HitCase{"BottomEdge", 100, 267, HT_EDGE + 3}, HitCase{"LeftEdgeOutside", 73, 170, HT_EDGE + 0},
                      HitCase{"Inside", 170, 170, HT_BODY}, HitCase{"JustInside", 80, 80, HT_BODY},
                      HitCase{"Outside", 300, 300, 0}, HitCase{"LeftOfEdgeTooFar", 72, 170, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Vertices are tried in index order before edges. (2, 2) lies within 3 px of all four corners (0,
// 0), (4, 0), (4, 4) and (0, 4), and vertex 0 wins. (4, 1) is 4 px from vertex 0 in x, so vertex 1
// takes it. (8, 8) is 4 px from both the corner and the edges, so it misses.
TEST(RectObject, NarrowFrameOnScreenVertexRulesWin)
{
    // 10 mm at 10 % are 4 pixels: every point near the frame is near two vertices.
    TRectVisualObject r;
    SetRect(r, {0, 0, 10, 10});
    TFixedCoordConvert conv(96, 10);
    // The later expectations assume the 10 mm side rounds to 4 pixels, since 37.8 px × 0.1 = 3.78.
    ASSERT_EQ(conv.LogToScreen(10.0L), 4);
    EXPECT_EQ(r.SendCommand(VO_HITTEST, TVOParams::Hit(conv, 2, 2, 3)), HT_VERTEX + 0);
    EXPECT_EQ(r.SendCommand(VO_HITTEST, TVOParams::Hit(conv, 4, 1, 3)), HT_VERTEX + 1);
    EXPECT_EQ(r.SendCommand(VO_HITTEST, TVOParams::Hit(conv, 2, 4, 3)), HT_VERTEX + 2);
    EXPECT_EQ(r.SendCommand(VO_HITTEST, TVOParams::Hit(conv, 0, 7, 3)), HT_VERTEX + 3);
    EXPECT_EQ(r.SendCommand(VO_HITTEST, TVOParams::Hit(conv, 8, 8, 3)), 0u);
}

TEST(RectObject, CursorKindsFollowTheHit)
{
    TRectVisualObject r;
    const std::pair<uint32_t, uint32_t> cases[] = {
        {HT_BODY, 1},       {HT_EDGE + 0, 2},   {HT_EDGE + 2, 2},   {HT_EDGE + 1, 3},   {HT_EDGE + 3, 3},
        {HT_VERTEX + 0, 4}, {HT_VERTEX + 2, 4}, {HT_VERTEX + 1, 5}, {HT_VERTEX + 3, 5}, {0, 0},
    };
    for (const auto& [hit, kind] : cases)
        EXPECT_EQ(r.SendCommand(VO_GETCURSOR, TVOParams::OfCode(hit)), kind) << std::hex << hit;
}

TEST(RectObject, OffsetMovesBothCornersWithOneNotification)
{
    TRectVisualObject r;
    SetRect(r, {20, 20, 70, 70});
    int changes = 0;
    // OnChange receives the object that changed.
    r.OnChange = [&](TBaseVisualObject* sender) {
        EXPECT_EQ(sender, &r);
        ++changes;
    };
    // Both base points move by the same delta, yet listeners are told once rather than once per
    // point.
    r.SendCommand(VO_OFFSET, TVOParams::Delta(5, -3));
    ExpectRect(r, {25, 17, 75, 67});
    EXPECT_EQ(changes, 1);
}

TEST(RectObject, UpdatesNestAndNeverGoBelowZero)
{
    TRectVisualObject r;
    int changes = 0;
    r.OnChange = [&](TBaseVisualObject*) { ++changes; };
    // Updates nest: only the outermost EndUpdate sends the notification, and it sends one for the
    // change made inside.
    r.BeginUpdate();
    r.BeginUpdate();
    r.SetBasePoint(0, {1, 1});
    r.EndUpdate();
    EXPECT_EQ(changes, 0);
    r.EndUpdate();
    EXPECT_EQ(changes, 1);
    // An extra EndUpdate must not leave the count negative; otherwise the next SetBasePoint would
    // be swallowed, and the following check would fail.
    r.EndUpdate();  // one too many: the count stays at zero
    const int before = changes;
    r.SetBasePoint(0, {2, 2});
    EXPECT_EQ(changes, before + 1);
    // The first SetText changes the text and notifies; repeating the same value does not.
    r.SetText("a");
    r.SetText("a");
    EXPECT_EQ(changes, before + 2) << "the same text signals nothing";
}

TEST(RectObject, DragProtocol)
{
    TRectVisualObject r;
    SetRect(r, {20, 20, 70, 70});
    // Without a drag under way, VO_DRAG does nothing.
    r.SendCommand(VO_DRAG, TVOParams::Point({0, 0}));
    ExpectRect(r, {20, 20, 70, 70});

    // The hit code chosen at the start of a drag decides what later VO_DRAG points move; here the
    // whole frame moves with the mouse.
    r.SendCommand(VO_BEGINDRAG, TVOParams::CodePoint(HT_BODY, {30, 30}));
    EXPECT_TRUE(r.Dragging());
    r.SendCommand(VO_DRAG, TVOParams::Point({35, 28}));
    r.SendCommand(VO_DRAG, TVOParams::Point({40, 28}));
    // Across the two drags the mouse moved (10, -2) from the grab point (30, 30), so the frame
    // moves from 20–70 to 30–80 in x and 18–68 in y.
    ExpectRect(r, {30, 18, 80, 68});
    r.SendCommand(VO_ENDDRAG);
    EXPECT_FALSE(r.Dragging());

    r.SendCommand(VO_BEGINDRAG, TVOParams::CodePoint(HT_VERTEX + 2, {80, 68}));
    r.SendCommand(VO_DRAG, TVOParams::Point({0, 0}));
    // Dragging the bottom-right vertex to (0, 0) stops at 10 mm from the top-left (30, 18), which
    // gives (40, 28).
    ExpectRect(r, {30, 18, 40, 28});
    r.SendCommand(VO_ENDDRAG);

    r.SendCommand(VO_BEGINDRAG, TVOParams::CodePoint(HT_EDGE + 0, {30, 20}));
    r.SendCommand(VO_DRAG, TVOParams::Point({12, 999}));
    // An edge-0 drag takes only X from the mouse, so 999 in Y changes nothing.
    ExpectRect(r, {12, 18, 40, 28});
    r.SendCommand(VO_ENDDRAG);

    // VO_SETPOINT0 sets base point 0 directly, outside any drag.
    r.SendCommand(VO_SETPOINT0, TVOParams::Point({1, 2}));
    ExpectPoint(r.GetBasePoint(0), 1, 2);
}

TEST(RectObject, ConstructionTakesTwoPoints)
{
    TRectVisualObject r;
    EXPECT_EQ(r.SendCommand(VO_CONSTRUCTEND), 1u) << "no construction under way";
    // The first point sets both base points to (5, 6) and returns 1, which means more points are
    // wanted.
    EXPECT_EQ(r.SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point({5, 6})), 1u);
    ExpectRect(r, {5, 6, 5, 6});
    EXPECT_EQ(r.CurrentPoint(), 1);
    r.SendCommand(VO_CONSTRUCTMOVE, TVOParams::Point({1, 2}));
    // The move puts base point 0 at (-5, -4): each coordinate of (1, 2) is limited to at most 10
    // mm below the fixed point (5, 6).
    ExpectPoint(r.GetBasePoint(0), std::min<long double>(1, 5 - 10), std::min<long double>(2, 6 - 10));
    // The second point completes the frame and returns 0; CurrentPoint then equals the base point
    // count.
    EXPECT_EQ(r.SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point({50, 60})), 0u);
    ExpectPoint(r.GetBasePoint(1), 50, 60);
    EXPECT_EQ(r.CurrentPoint(), 2);
    EXPECT_EQ(r.SendCommand(VO_CONSTRUCTEND), 1u) << "the construction is complete";
    // A third construction point has no base point left to fill, so it raises the list error.
    EXPECT_THROW(r.SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point({1, 1})), EListError);

    TRectVisualObject early;
    early.SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point({5, 6}));
    // Ending after only one point returns 0, unlike ending a finished construction or none, which
    // return 1.
    EXPECT_EQ(early.SendCommand(VO_CONSTRUCTEND), 0u) << "ended early: discard";
}

TEST(RectObject, UnknownCommandsAnswerZeroAndChangeNothing)
{
    TRectVisualObject r;
    SetRect(r, {20, 20, 70, 70});
    int changes = 0;
    r.OnChange = [&](TBaseVisualObject*) { ++changes; };
    // These identifiers answer 0 and leave the frame and the notification count untouched, even
    // with a code and point that a known command would act on.
    for (uint32_t id : {0u, 12u, 13u, 15u, 99u})
        EXPECT_EQ(r.SendCommand(id, TVOParams::CodePoint(HT_BODY, {1, 1})), 0u) << id;
    ExpectRect(r, {20, 20, 70, 70});
    EXPECT_EQ(changes, 0);
}

// ---------------------------------------------------------------- scroll ranges and drag clamps

using kolba::geometry::ClampDragPoint;
using kolba::geometry::ComputeScrollAxis;
using kolba::geometry::TScrollAxis;

// A page length in millimetres, the client size in pixels, the requested scroll position, the zoom
// in percent, and the expected scroll bar values with the screen origin.
struct AxisCase {
    const char* name;
    long double logical;
    int client;
    int pos;
    long double scale;
    TScrollAxis expected;
};

class ScrollAxisTable : public ::testing::TestWithParam<AxisCase> {};

TEST_P(ScrollAxisTable, WholeMillimetresAndCentring)
{
    const AxisCase c = GetParam();
    TFixedCoordConvert conv(96, c.scale);
    const TScrollAxis a = ComputeScrollAxis(c.logical, c.client, c.pos, conv);
    EXPECT_EQ(a.Max, c.expected.Max);
    EXPECT_EQ(a.Page, c.expected.Page);
    EXPECT_EQ(a.Pos, c.expected.Pos);
    EXPECT_EQ(a.Origin, c.expected.Origin);
}

// When the page is larger than the window, Max is the length in whole millimetres (297.9 gives
// 297), Page is the window in millimetres (600 px at 100 % are 158.75, giving 159), and Origin is
// minus the position in pixels (50 mm gives -189). When the page fits, all three are 0 and the
// page is centred: 210 mm are 794 px, and (800 - 794) div 2 = 3. At 200 %, 10 mm are 75.6 px,
// giving -76.
INSTANTIATE_TEST_SUITE_P(A4In800x600, ScrollAxisTable,
                         ::testing::Values(AxisCase{"VerticalBar", 297, 600, 0, 100, {297, 159, 0, 0}},
                                           AxisCase{"VerticalScrolled", 297, 600, 50, 100, {297, 159, 50, -189}},
                                           AxisCase{"NegativePosIsZero", 297, 600, -4, 100, {297, 159, 0, 0}},
                                           AxisCase{"WidthFitsCentred", 210, 800, 0, 100, {0, 0, 0, 3}},
                                           AxisCase{"FitsPosIgnored", 210, 800, 40, 100, {0, 0, 0, 3}},
                                           // 600 px at 50 % are 317.5 mm: 318, so the page fits and is centred
                                           AxisCase{"HalfZoomFits", 297, 600, 0, 50, {0, 0, 0, 19}},
                                           AxisCase{"DoubleZoom", 210, 800, 10, 200, {210, 106, 10, -76}},
                                           // 158.9 mm fit in 159 but are 601 pixels: (600 - 601) div 2 = 0
                                           AxisCase{"OriginTruncatesTowardsZero", 158.9L, 600, 0, 100, {0, 0, 0, 0}},
                                           AxisCase{"FractionalPageTruncated", 297.9L, 600, 0, 100, {297, 159, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClampCase {
    // Hit code, frame corners, the point where the drag began, the mouse now, and the point the
    // clamp must return.
    const char* name;
    uint32_t hit;
    Rect frame;
    TFloatPoint start;
    TFloatPoint mouse;
    TFloatPoint expected;
};

class DragClampTable : public ::testing::TestWithParam<ClampCase> {};

TEST_P(DragClampTable, StaysOnThePage)
{
    const ClampCase c = GetParam();
    // Corners in the same clockwise order as Vertex(0..3), from the top-left; the page is 210 ×
    // 297 mm.
    const TFloatPoint v[4] = {
        {c.frame.x0, c.frame.y0}, {c.frame.x1, c.frame.y0}, {c.frame.x1, c.frame.y1}, {c.frame.x0, c.frame.y1}};
    ExpectPoint(ClampDragPoint(c.hit, c.mouse, c.start, v, 210, 297), c.expected.X, c.expected.Y);
}

// A body drag keeps the grab offset on the page. With the left at 10 and the grab at x = 30, x
// cannot fall below 20. With the right at 200 and the grab at 175, x cannot pass 210 - 25 = 185.
// An edge clamps only its own axis, so RightEdgeInside keeps y = 500. A vertex clamps both axes.
// In the last case the vertex would sit at 0.5 - 0.3 = 0.2 mm, yet x still becomes 0.
INSTANTIATE_TEST_SUITE_P(
    A4, DragClampTable,
    ::testing::Values(
        ClampCase{"BodyInside", HT_BODY, {10, 10, 60, 60}, {30, 30}, {35, 40}, {35, 40}},
        ClampCase{"BodyPastLeft", HT_BODY, {10, 10, 60, 60}, {30, 30}, {10, 30}, {20, 30}},
        ClampCase{"BodyPastTop", HT_BODY, {10, 10, 60, 60}, {30, 30}, {30, -5}, {30, 20}},
        ClampCase{"BodyPastRight", HT_BODY, {150, 10, 200, 60}, {175, 30}, {195, 30}, {185, 30}},
        ClampCase{"BodyPastBottom", HT_BODY, {10, 250, 60, 290}, {30, 260}, {30, 280}, {30, 267}},
        ClampCase{"LeftEdgeOut", HT_EDGE + 0, {10, 10, 60, 60}, {10, 30}, {-5, 30}, {0, 30}},
        ClampCase{"TopEdgeOut", HT_EDGE + 1, {10, 10, 60, 60}, {30, 10}, {30, -1}, {30, 0}},
        ClampCase{"RightEdgeOut", HT_EDGE + 2, {10, 10, 60, 60}, {60, 30}, {230, 30}, {210, 30}},
        ClampCase{"BottomEdgeOut", HT_EDGE + 3, {10, 10, 60, 60}, {30, 60}, {30, 400}, {30, 297}},
        ClampCase{"RightEdgeInside", HT_EDGE + 2, {10, 10, 60, 60}, {60, 30}, {100, 500}, {100, 500}},
        ClampCase{"TopLeftOut", HT_VERTEX + 0, {10, 10, 60, 60}, {10, 10}, {-3, -4}, {0, 0}},
        ClampCase{"TopRightOut", HT_VERTEX + 1, {10, 10, 60, 60}, {60, 10}, {250, -5}, {210, 0}},
        ClampCase{"BottomRightOut", HT_VERTEX + 2, {10, 10, 60, 60}, {60, 60}, {300, 400}, {210, 297}},
        ClampCase{"BottomLeftOut", HT_VERTEX + 3, {10, 10, 60, 60}, {10, 60}, {-5, 400}, {0, 297}},
        // grabbed beside the vertex: the mouse passes the edge before the vertex would
        ClampCase{
            "GrabOffsetStillClamped", HT_VERTEX + 0, {0.5L, 0.5L, 60, 60}, {0.2L, 0.2L}, {-0.1L, 0.3L}, {0, 0.3L}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
