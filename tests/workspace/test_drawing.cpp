// Pixel operations of the image drawing object on small bitmaps with known bytes.
#include "drawing_fixtures.h"

#include "workspace/Bitmap24.h"
#include "workspace/DrawCurrentImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

using namespace kolba::test;

namespace {

// One row of pixels with the given grey-free values per channel.
QImage Row(std::initializer_list<Px> pixels)
{
    // Format_BGR888 stores each pixel as the three bytes the Px helpers read and write; the listed
    // pixels fill row 0 from left to right, one column each.
    QImage img(int(pixels.size()), 1, QImage::Format_BGR888);
    int x = 0;
    for (const Px& p : pixels)
        Set(img, x++, 0, p);
    return img;
}

}  // namespace

// ---- brightness and contrast ------------------------------------------------------------------

struct BrightCase {
    // Used in the failure message and, with '-' turned into 'm', as the suffix of the generated
    // test name.
    const char* name;
    // Going by the expected values below, positive contrast scales distances from the pivot by 1 +
    // contrast/10 (100 -> 11, 50 -> 6, 10 -> 2) and negative contrast by 1 - sqrt(-contrast)/10,
    // so -100 gives 0; brightness is added afterwards.
    int contrast, brightness;
    // When false, the pivot is the channel mean of the rectangle. The flatten case sends a blue of
    // 0 to 133 = 128 + 5 although that channel's mean is 0, so with local set the pivot is 128.
    bool local;
    // Px lists blue, green, red, the byte order of Format_BGR888.
    Px in, expected;
};

class BrightContrastValues : public ::testing::TestWithParam<BrightCase> {};

TEST_P(BrightContrastValues, OnePixelWithLocalPivotOrMean)
{
    const BrightCase& c = GetParam();
    // Two pixels: the case pixel and its mirror about 128, so the channel mean is 128 too.
    const Px mirror{uint8_t(256 - c.in.B), uint8_t(256 - c.in.G), uint8_t(256 - c.in.R)};
    // The mirror 256 - v averages with v to 128, so a mean pivot and a pivot of 128 agree. A
    // channel of 0 wraps its mirror to 0 instead, so such channels appear only in cases with local
    // set or with contrast 0.
    QImage img = Row({c.in, mirror});
    TDrawCurrentImage d;
    // Columns 0 up to 2 and row 0 up to 1 are half-open ranges; they are followed by contrast,
    // brightness, local and view mode 4, which the mode cases show covers the whole rectangle.
    d.ImageBrightContrast(img, 0, 2, 0, 1, c.contrast, c.brightness, c.local, 4);
    // Only the case pixel is checked; the mirror exists only to set the mean.
    EXPECT_EQ(At(img, 0, 0), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Drawing, BrightContrastValues,
                         ::testing::Values(
                             // brightness only: +10, clipped at 255
                             BrightCase{"bright10", 0, 10, true, Px{100, 250, 0}, Px{110, 255, 10}},
                             BrightCase{"dark10", 0, -10, false, Px{100, 250, 5}, Px{90, 240, 0}},
                             // contrast 100: k = 11 about 128
                             BrightCase{"contrast100", 100, 0, true, Px{130, 120, 100}, Px{150, 40, 0}},
                             // contrast 50: k = 6; (131-128)*6 = 18
                             BrightCase{"contrast50", 50, 0, false, Px{131, 125, 128}, Px{146, 110, 128}},
                             // contrast -50: k = 1 - sqrt(50)/10 = 0.29289; 72*k = 21.09 -> 21; -28*k = -8.2 -> -8
                             BrightCase{"contrast-50", -50, 0, true, Px{200, 100, 128}, Px{149, 120, 128}},
                             // contrast -100: every pixel becomes the pivot plus the brightness
                             BrightCase{"flatten", -100, 5, true, Px{0, 77, 255}, Px{133, 133, 133}},
                             // contrast first, brightness second: (140-128)*2 = 24 -> 152, +110 -> 255
                             BrightCase{"order", 10, 110, true, Px{140, 128, 100}, Px{255, 238, 182}}),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "contrast-50" becomes "contrastm50".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = 'm';
                             return n;
                         });

// Contrast -100 makes the factor 0, so every pixel in the rectangle becomes the mean. If the mean
// took in the grey 250 in column 0, the result would be pulled well above 20.
TEST(DrawingBrightContrast, PivotIsTheChannelMeanOfTheRectangleOnly)
{
    // Rectangle = columns 1..2 with blue 10 and 30 (mean 20); column 0 lies outside.
    QImage img = Row({Grey(250), Px{10, 0, 0}, Px{30, 0, 0}});
    TDrawCurrentImage d;
    d.ImageBrightContrast(img, 1, 3, 0, 1, -100, 0, false, 4);
    EXPECT_EQ(At(img, 0, 0), Grey(250));
    // Green and red are 0 in both rectangle pixels, so only blue carries the mean of 20.
    EXPECT_EQ(At(img, 1, 0).B, 20);
    EXPECT_EQ(At(img, 2, 0).B, 20);
}

TEST(DrawingBrightContrast, MeanTruncates)
{
    // (10 + 11) / 2 = 10.5 truncates to 10, so with contrast -100 both pixels land on 10 rather
    // than 11.
    QImage img = Row({Grey(10), Grey(11)});  // mean 10.5 -> 10
    TDrawCurrentImage d;
    d.ImageBrightContrast(img, 0, 2, 0, 1, -100, 0, false, 4);
    EXPECT_EQ(At(img, 0, 0), Grey(10));
    EXPECT_EQ(At(img, 1, 0), Grey(10));
}

struct ModeCase {
    // x0 and x1 form a half-open column range; mode is the view mode passed last.
    int x0, x1, mode;
    std::set<int> changed;  // columns that change
};

class BrightContrastModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(BrightContrastModes, ColumnsChangedByViewMode)
{
    const ModeCase& c = GetParam();
    QImage img = MakeBgr(10, 2, Grey(100));
    TDrawCurrentImage d;
    // With contrast 0 and brightness 10, each changed grey 100 becomes 110, so the brightened
    // columns show exactly where a mode applies. Rows 0 up to 2 cover the whole bitmap.
    d.ImageBrightContrast(img, c.x0, c.x1, 0, 2, 0, 10, false, c.mode);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(At(img, x, y), Grey(c.changed.count(x) ? 110 : 100))
                << "mode " << c.mode << " x " << x << " y " << y;
}

// For modes 2 and 3 the split column is m = Round((x1 - x0 - 1) / 2) + x0. Mode 2 changes columns
// m to x1 - 1 and mode 3 changes x0 to m. Example with x0 = 2 and x1 = 10: w = 7, Round(3.5) = 4
// and m = 6, so mode 2 brightens 6..9 and mode 3 brightens 2..6.
INSTANTIATE_TEST_SUITE_P(Drawing, BrightContrastModes,
                         ::testing::Values(
                             // width 5: w = 4, m = 2 + x0; the middle column belongs to both halves
                             ModeCase{0, 5, 2, {2, 3, 4}}, ModeCase{0, 5, 3, {0, 1, 2}},
                             ModeCase{0, 5, 4, {0, 1, 2, 3, 4}},
                             // width 6: w = 5, Round(2.5) = 2 (halves to even)
                             ModeCase{1, 7, 2, {3, 4, 5, 6}}, ModeCase{1, 7, 3, {1, 2, 3}},
                             // width 8: w = 7, Round(3.5) = 4
                             ModeCase{2, 10, 2, {6, 7, 8, 9}}, ModeCase{2, 10, 3, {2, 3, 4, 5, 6}},
                             // the rectangle is clipped to the bitmap
                             ModeCase{7, 40, 4, {7, 8, 9}},
                             // mode 1 (off) and unknown modes change nothing
                             ModeCase{0, 10, 1, {}}, ModeCase{0, 10, 5, {}}, ModeCase{0, 10, 0, {}}));

// The bitmap is Format_RGB32 here, so a call that changes nothing must also not convert it to 24
// bit.
TEST(DrawingBrightContrast, NothingToDoKeepsTheBitmapAndItsFormat)
{
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(QColor(10, 20, 30));
    const QImage before = img;
    TDrawCurrentImage d;
    d.ImageBrightContrast(img, 0, 4, 0, 4, 0, 0, false, 4);
    // Mode 1 is off, so contrast 50 and brightness 50 have no effect.
    d.ImageBrightContrast(img, 0, 4, 0, 4, 50, 50, false, 1);
    EXPECT_EQ(img, before);
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
}

TEST(DrawingBrightContrast, OtherFormatsBecome24Bit)
{
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(QColor(200, 100, 50));  // red, green, blue
    TDrawCurrentImage d;
    d.ImageBrightContrast(img, 0, 3, 0, 2, 0, 10, false, 4);
    ASSERT_EQ(img.format(), QImage::Format_BGR888);
    // QColor(200, 100, 50) is red 200, green 100, blue 50, which reads back as Px{50, 100, 200};
    // brightness 10 turns it into {60, 110, 210} after the conversion to BGR888.
    EXPECT_EQ(At(img, 2, 1), (Px{60, 110, 210}));
}

TEST(DrawingBrightContrast, EmptyOrOutsideRectangleChangesNothing)
{
    QImage img = MakeRamp(4, 3);
    const QImage before = img;
    TDrawCurrentImage d;
    // x0 equal to x1 is an empty range, even with contrast -100 in mode 3.
    d.ImageBrightContrast(img, 2, 2, 0, 3, -100, 0, false, 3);
    // Columns from 5 onward start past the 4-wide bitmap.
    d.ImageBrightContrast(img, 5, 9, 0, 3, 30, 30, false, 4);
    // A wholly negative column range clips to nothing.
    d.ImageBrightContrast(img, -5, -1, 0, 3, 30, 30, false, 4);
    EXPECT_EQ(img, before);
}

// ---- greying outside the frame -----------------------------------------------------------------

TEST(DrawingCutFieldExtImage, GreysExactlyThePixelsOutsideTheFrame)
{
    // 8 x 6, frame x0=2, x1=5, y0=1, y1=4: the inside is columns 3..4 of rows 1..2.
    const Px colour{40, 100, 200};  // grey: 60 + 59 + 4.4 = 123.4 -> 123; minus 20 -> 103
    // The bitmap is 8 x 6 in one colour, so each pixel ends up either as that colour or as
    // Grey(103).
    QImage img = MakeBgr(8, 6, colour);
    TDrawCurrentImage d;
    // The frame (2, 5, 1, 4) is followed by two zeros, true, 200, 100 and the show-only-image flag
    // last. Per the switched-off test, a first argument of 0, or 1 in place of 200, disables the
    // greying.
    d.CutFieldExtImage(img, 10, 2, 5, 1, 4, 0, 0, true, 200, 100, false);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // Columns strictly between x0 and x1 and rows from y0 through y1 - 2 are kept. With 2
            // < x < 5 and 1 <= y <= 2, that is the 2 x 2 block at columns 3..4, rows 1..2.
            const bool inside = y >= 1 && y <= 2 && x >= 3 && x <= 4;
            EXPECT_EQ(At(img, x, y), inside ? colour : Grey(103)) << x << "," << y;
        }
}

TEST(DrawingCutFieldExtImage, WhitensWithShowOnlyImageAndClipsAtZero)
{
    QImage img = MakeBgr(4, 4, Px{30, 20, 10});  // grey 3 + 11.8 + 3.3 = 18.1 -> 18; 18 - 20 -> 0
    QImage white = img;
    TDrawCurrentImage d;
    d.CutFieldExtImage(img, 10, 1, 3, 1, 3, 0, 0, true, 200, 100, false);
    // With the last flag true, the outside turns white instead of grey.
    d.CutFieldExtImage(white, 10, 1, 3, 1, 3, 0, 0, true, 200, 100, true);
    EXPECT_EQ(At(img, 0, 0), Grey(0));
    EXPECT_EQ(At(white, 0, 0), Grey(255));
    EXPECT_EQ(At(white, 3, 3), Grey(255));
    EXPECT_EQ(At(white, 2, 1), (Px{30, 20, 10}));  // inside
}

TEST(DrawingCutFieldExtImage, FrameBeyondTheBitmapIsPulledIn)
{
    // x1, y1 past the bitmap become width-1, height-1: the last column and
    // the last two rows count as outside.
    QImage img = MakeBgr(5, 5, Grey(100));
    TDrawCurrentImage d;
    // A frame of 0..50 both ways clips to x1 = 4 and y1 = 4, so only columns 1..3 of rows 0..2
    // stay. Column 0 is greyed too, because x0 itself counts as outside.
    d.CutFieldExtImage(img, 10, 0, 50, 0, 50, 0, 0, true, 200, 100, false);
    EXPECT_EQ(At(img, 2, 2), Grey(100));
    // Grey 100 keeps grey value 100, since the weights 0.3 + 0.59 + 0.11 sum to 1; 20 lower gives
    // 80.
    EXPECT_EQ(At(img, 4, 2), Grey(80));
    EXPECT_EQ(At(img, 0, 2), Grey(80));
    EXPECT_EQ(At(img, 2, 3), Grey(80));
    EXPECT_EQ(At(img, 2, 4), Grey(80));
}

TEST(DrawingCutFieldExtImage, SwitchedOffLeavesTheBitmap)
{
    QImage img = MakeRamp(5, 5);
    const QImage before = img;
    TDrawCurrentImage d;
    // A first argument of 0 disables the greying.
    d.CutFieldExtImage(img, 0, 1, 3, 1, 3, 0, 0, true, 200, 100, false);
    // A value of 1 in the slot that holds 200 elsewhere also disables it.
    d.CutFieldExtImage(img, 10, 1, 3, 1, 3, 0, 0, true, 1, 100, false);
    EXPECT_EQ(img, before);
}

TEST(DrawingCutFieldExtImage, FrameOutsideTheBitmapGreysEverythingSafely)
{
    QImage img = MakeBgr(4, 3, Grey(100));
    TDrawCurrentImage d;
    // x0 and x1 lie left of the bitmap and y0 and y1 below it, so the inside is empty and every
    // pixel is greyed.
    d.CutFieldExtImage(img, 10, -20, -10, 30, 40, 0, 0, true, 200, 100, false);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(img, x, y), Grey(80));
}

// ---- quarter turns -----------------------------------------------------------------------------

namespace {

// Blue values 1 to 6, with green and red at 0, make each pixel's origin readable after a turn.
const Px A{1, 0, 0}, B{2, 0, 0}, C{3, 0, 0}, D{4, 0, 0}, E{5, 0, 0}, F{6, 0, 0};

QImage Grid(std::initializer_list<std::initializer_list<Px>> rows)
{
    const int h = int(rows.size());
    // The width comes from the first row; every row is given that length here.
    const int w = int(rows.begin()->size());
    QImage img(w, h, QImage::Format_BGR888);
    int y = 0;
    for (const auto& row : rows) {
        int x = 0;
        for (const Px& p : row)
            Set(img, x++, y, p);
        ++y;
    }
    return img;
}

}  // namespace

TEST(DrawingImageRotate, KnownAnswersOnThreeByTwo)
{
    // A B C
    // D E F
    const QImage src = Grid({{A, B, C}, {D, E, F}});
    // Angle 90 turns counterclockwise, so the right column C F becomes the top row. Angles other
    // than 0, 90, 180 and 270, including 45 and -90, leave the bitmap unturned.
    const std::pair<int, QImage> cases[] = {
        {0, src},
        {90, Grid({{C, F}, {B, E}, {A, D}})},  // a quarter turn to the left
        {180, Grid({{F, E, D}, {C, B, A}})},
        {270, Grid({{D, A}, {E, B}, {F, C}})},  // a quarter turn to the right
        {45, src},                              // other angles: unturned
        {-90, src},
    };
    TDrawCurrentImage d;
    for (const auto& [angle, expected] : cases) {
        QImage img = src;
        d.ImageRotate(img, angle);
        ASSERT_EQ(img.size(), expected.size()) << angle;
        EXPECT_EQ(img.format(), QImage::Format_BGR888) << angle;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                EXPECT_EQ(At(img, x, y), At(expected, x, y)) << angle;
    }
}

TEST(DrawingImageRotate, TurnsComposeToIdentityAndKeepFormatAndResolution)
{
    QImage ramp = MakeRamp(7, 4);
    // 11811 dots per metre is 300 dots per inch; the turns must carry it over.
    ramp.setDotsPerMeterX(11811);
    ramp.setDotsPerMeterY(11811);
    QImage argb = ramp.convertToFormat(QImage::Format_RGB32);
    TDrawCurrentImage d;
    // The same turns run on the BGR888 ramp and on an RGB32 copy, so both formats must come back
    // unchanged.
    for (const QImage& start : {ramp, argb}) {
        QImage img = start;
        d.ImageRotate(img, 90);
        d.ImageRotate(img, 270);
        EXPECT_EQ(img, start);
        d.ImageRotate(img, 180);
        d.ImageRotate(img, 180);
        EXPECT_EQ(img, start);
        for (int i = 0; i < 4; ++i)
            d.ImageRotate(img, 90);
        EXPECT_EQ(img, start);
        d.ImageRotate(img, 90);
        EXPECT_EQ(img.format(), start.format());
        // After one more 90-degree turn, the 7 x 4 ramp is 4 wide and 7 high.
        EXPECT_EQ(img.size(), QSize(4, 7));
        EXPECT_EQ(img.dotsPerMeterX(), 11811);
    }
}

// ---- cutting -----------------------------------------------------------------------------------

TEST(DrawingGetOnlyRealImage, CopiesTheSubRectangleInItsOwnFormat)
{
    const QImage ramp = MakeRamp(6, 4);
    TDrawCurrentImage d;
    QImage img = ramp;
    // After the leading 0 come the half-open column range 1..4 and row range 1..3, which give a 3
    // x 2 cut.
    d.GetOnlyRealImage(img, 0, 1, 4, 1, 3, 0, 0, false, 0, 100);
    ASSERT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.format(), QImage::Format_BGR888);
    // Cut pixel (0, 0) is ramp pixel (1, 1), so the cut starts at x0, y0 with no offset.
    EXPECT_EQ(At(img, 0, 0), At(ramp, 1, 1));
    EXPECT_EQ(At(img, 2, 1), At(ramp, 3, 2));

    QImage rgb32 = ramp.convertToFormat(QImage::Format_RGB32);
    d.GetOnlyRealImage(rgb32, 0, 0, 2, 0, 2, 0, 0, false, 0, 100);
    EXPECT_EQ(rgb32.format(), QImage::Format_RGB32);
    EXPECT_EQ(rgb32.size(), QSize(2, 2));
}

TEST(DrawingGetOnlyRealImage, RectangleIsClippedToTheBitmap)
{
    TDrawCurrentImage d;
    QImage img = MakeRamp(6, 4);
    // Columns 4 up to 60 clip to 4..5 and rows 2 up to 40 clip to 2..3, leaving a 2 x 2 cut.
    d.GetOnlyRealImage(img, 0, 4, 60, 2, 40, 0, 0, false, 0, 100);
    EXPECT_EQ(img.size(), QSize(2, 2));
    QImage none = MakeRamp(6, 4);
    // Columns from 10 onward lie past the 6-wide bitmap, so the result is a null image.
    d.GetOnlyRealImage(none, 0, 10, 20, 0, 4, 0, 0, false, 0, 100);
    EXPECT_TRUE(none.isNull());
}

// ---- watermark ---------------------------------------------------------------------------------

namespace {

const Px kRed{0, 0, 255};
// Red sits in the low byte, so the pixel drawn is Px{0, 0, 255} (blue, green, red).
constexpr int kRedColour = 0x0000FF;  // colour number 0x00BBGGRR

// Tiles have a white background, so every pixel that is not white counts as drawn line.
std::set<std::pair<int, int>> Coloured(const QImage& tile)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x)
            if (At(tile, x, y) != Grey(255))
                out.insert({x, y});
    return out;
}

}  // namespace

// side = Round(size * 10 * scale / 100), with halves rounded to even. Size 1 at 25 gives 2.5 -> 2,
// at 35 it gives 3.5 -> 4, and size 0 gives an empty tile.
struct TileCase {
    int size;
    long double scale;
    int side;
};

class WaterMarkTileSize : public ::testing::TestWithParam<TileCase> {};

TEST_P(WaterMarkTileSize, SideIsSizeTimesTenAtTheZoom)
{
    QImage tile;
    TDrawCurrentImage d;
    d.CreateWaterMark(tile, GetParam().size, kRedColour, wmkQuatro, GetParam().scale);
    EXPECT_EQ(tile.width(), GetParam().side);
    EXPECT_EQ(tile.height(), GetParam().side);
}

INSTANTIATE_TEST_SUITE_P(Drawing, WaterMarkTileSize,
                         ::testing::Values(TileCase{2, 100, 20}, TileCase{2, 50, 10}, TileCase{3, 250, 75},
                                           TileCase{1, 25, 2},  // 2.5 -> 2
                                           TileCase{1, 35, 4},  // 3.5 -> 4
                                           TileCase{0, 100, 0}));

TEST(DrawingCreateWaterMark, StylesDrawTheirLinesInTheColour)
{
    TDrawCurrentImage d;
    QImage tile;
    // Cross: both diagonals, end points excluded as in GDI.
    d.CreateWaterMark(tile, 2, kRedColour, wmkQuatro, 100);
    // The tile is 24 bit and 20 x 20 for size 2 at scale 100.
    ASSERT_EQ(tile.format(), QImage::Format_BGR888);
    std::set<std::pair<int, int>> cross;
    // The main diagonal, from (0, 0) to (19, 19), including both corners.
    for (int i = 0; i < 20; ++i)
        cross.insert({i, i});
    // The anti-diagonal is the pixels (20 - i, i) for i from 1 to 19, that is (19, 1) through (1,
    // 19).
    for (int i = 1; i < 20; ++i)
        cross.insert({20 - i, i});
    EXPECT_EQ(Coloured(tile), cross);
    EXPECT_EQ(At(tile, 0, 0), kRed);

    // Plus: (1,10)->(18,10) and (10,1)->(10,18), ends excluded.
    d.CreateWaterMark(tile, 2, 0x00FF00, wmkPlus, 100);
    std::set<std::pair<int, int>> plus;
    // i runs only to 17, because the end points (18, 10) and (10, 18) are not drawn.
    for (int i = 1; i < 18; ++i) {
        plus.insert({i, 10});
        plus.insert({10, i});
    }
    EXPECT_EQ(Coloured(tile), plus);
    EXPECT_EQ(At(tile, 1, 10), (Px{0, 255, 0}));

    // Diagonal: from (1,1) to the bottom-right corner and beyond.
    d.CreateWaterMark(tile, 2, kRedColour, wmkDioganal, 100);
    // The diagonal runs from (1, 1) to (19, 19); unlike in the cross, (0, 0) stays white.
    std::set<std::pair<int, int>> diag;
    for (int i = 1; i < 20; ++i)
        diag.insert({i, i});
    EXPECT_EQ(Coloured(tile), diag);

    // Tick: (1,2) -> (10,18) -> (18,1).
    d.CreateWaterMark(tile, 2, kRedColour, wmkVictory, 100);
    // Only the corners of the tick and one pixel near its last stroke are checked, so the exact
    // raster of the slanted strokes is left open.
    const auto tick = Coloured(tile);
    EXPECT_TRUE(tick.count({1, 2}));
    EXPECT_TRUE(tick.count({10, 18}));
    // (18, 1) is the end point of the last stroke and is not drawn.
    EXPECT_FALSE(tick.count({18, 1}));
    // Either pixel is accepted where the last stroke passes x = 17.
    EXPECT_TRUE(tick.count({17, 3}) || tick.count({17, 2}));
}

TEST(DrawingAlphaBlend, TableAndOverlap)
{
    TDrawCurrentImage d;
    QImage src = MakeBgr(4, 4, Px{200, 0, 100});
    const QImage wm = MakeBgr(2, 2, Px{0, 255, 100});
    // w + floor(190 * (s - w) / 256): 0 + 148, 255 + floor(-189.3) = 65, 100 + 0
    EXPECT_TRUE(d.Alpha_Blend(src, wm, 3, -1, 190));
    // The 2 x 2 watermark placed at (3, -1) overlaps src only at (3, 0), which holds its own pixel
    // (0, 1). The neighbours at (2, 0) and (3, 1) keep the source colour.
    EXPECT_EQ(At(src, 3, 0), (Px{148, 65, 100}));
    EXPECT_EQ(At(src, 2, 0), (Px{200, 0, 100}));
    EXPECT_EQ(At(src, 3, 1), (Px{200, 0, 100}));

    QImage zero = MakeBgr(2, 2, Grey(9));
    EXPECT_TRUE(d.Alpha_Blend(zero, wm, 0, 0, 0));  // alpha 0: the watermark colour
    EXPECT_EQ(At(zero, 1, 1), (Px{0, 255, 100}));

    QImage untouched = MakeRamp(4, 4);
    const QImage before = untouched;
    // The result is false when the watermark does not overlap the bitmap; here it starts at column
    // 4 of a 4-wide bitmap.
    EXPECT_FALSE(d.Alpha_Blend(untouched, wm, 4, 0, 100));
    // Columns -2 and -1 end before column 0.
    EXPECT_FALSE(d.Alpha_Blend(untouched, wm, -2, 1, 100));
    // Row 4 lies below the 4-high bitmap.
    EXPECT_FALSE(d.Alpha_Blend(untouched, wm, 0, 4, 100));
    EXPECT_EQ(untouched, before);
}

TEST(DrawingAlphaBlend, TransparentColourIsTheBottomLeftPixel)
{
    TDrawCurrentImage d;
    QImage src = MakeBgr(2, 2, Grey(100));
    QImage wm = MakeBgr(2, 2, Grey(255));
    Set(wm, 1, 0, Px{0, 0, 0});
    // With the last argument true, the bottom-left watermark pixel (0, 1), white here, is the
    // transparent colour. White pixels leave the source alone, while the black pixel at (1, 0) is
    // copied at alpha 0.
    EXPECT_TRUE(d.Alpha_Blend(src, wm, 0, 0, 0, true));
    EXPECT_EQ(At(src, 0, 0), Grey(100));
    EXPECT_EQ(At(src, 1, 0), Grey(0));
}

TEST(DrawingAlphaBlend, RejectsBitmapsThatAreNot24Bit)
{
    TDrawCurrentImage d;
    QImage src(2, 2, QImage::Format_RGB32);
    const QImage wm = MakeBgr(2, 2, Grey(0));
    QImage src24 = MakeBgr(2, 2, Grey(0));
    const QImage wm32(2, 2, QImage::Format_ARGB32);
    // Each call makes one of the two bitmaps 32 bit; either way the same runtime_error text must
    // come out.
    for (auto call : {std::function<void()>([&] { d.Alpha_Blend(src, wm, 0, 0, 1); }),
                      std::function<void()>([&] { d.Alpha_Blend(src24, wm32, 0, 0, 1); })}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Bitmaps must be 24 bit");
        }
    }
}

TEST(DrawingWaterMark, OffLeavesTheBitmapUntouched)
{
    TDrawCurrentImage d;
    QImage img = MakeRamp(50, 40);
    const QImage before = img;
    // After the rectangle come scale 100, size 2, colour and style; the flag before the alpha is
    // false, so no watermark is drawn.
    d.WaterMark(img, 0, 50, 0, 40, 100, 2, kRedColour, wmkQuatro, false, 0);
    EXPECT_EQ(img, before);
}

TEST(DrawingWaterMark, PatternInsideTheRectangleAndNoneOnItsThreePixelBorder)
{
    TDrawCurrentImage d;
    QImage img = MakeBgr(120, 110, Grey(200));
    // 100 x 100 rectangle at (10, 5), alpha 0 so pattern pixels take the pen colour.
    d.WaterMark(img, 10, 110, 5, 105, 100, 2, kRedColour, wmkQuatro, true, 0);
    // Counting the drawn pixels makes the test also catch the case where no pattern appears at
    // all.
    int red = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 120; ++x) {
            const Px p = At(img, x, y);
            // The rectangle spans columns 10..109 and rows 5..104. The three outermost pixels on
            // each side stay untouched, which leaves 13..106 by 8..101.
            const bool inner = x >= 13 && x < 107 && y >= 8 && y < 102;
            if (!inner) {
                EXPECT_EQ(p, Grey(200)) << x << "," << y;
                continue;
            }
            // Tiles start at the rectangle's corner: tile pixel ((x-10) % 20, (y-5) % 20).
            const int tx = (x - 10) % 20, ty = (y - 5) % 20;
            // This matches the cross tile: tx == ty is the main diagonal and tx + ty == 20 is the
            // anti-diagonal for tx from 1 to 19.
            const bool onCross = tx == ty || tx + ty == 20;
            EXPECT_EQ(p, onCross ? kRed : Grey(200)) << x << "," << y;
            red += onCross;
        }
    EXPECT_GT(red, 100);
}

TEST(DrawingWaterMark, BlendsWithTheTransparencyAndKeepsTheFormat)
{
    TDrawCurrentImage d;
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 200));  // blue 200
    // Alpha 190 is applied to an RGB32 bitmap, and the result must come back in RGB32.
    d.WaterMark(img, 0, 40, 0, 40, 100, 2, kRedColour, wmkQuatro, true, 190);
    ASSERT_EQ(img.format(), QImage::Format_RGB32);
    // Pixel (4, 4) lies on the cross: red = 255 + floor(190*(0-255)/256) = 65, blue = floor(190*200/256) = 148.
    EXPECT_EQ(QColor(img.pixel(4, 4)), QColor(65, 0, 148));
    // (5, 4) is off the cross and keeps blue 200.
    EXPECT_EQ(QColor(img.pixel(5, 4)), QColor(0, 0, 200));
    // (1, 1) lies on a tile diagonal, but within the three-pixel border, so it is not drawn.
    EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(0, 0, 200));
}

// ---- fitting -----------------------------------------------------------------------------------

struct FitCase {
    // cur_dpi is the source resolution, s_dpi the target resolution and s_width a cap on the
    // output width in pixels.
    int w, h, cur_dpi, s_dpi, s_width;
    int outW, outH;
};

class FitToSizeSizes : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToSizeSizes, SizeAndTheImageFillsIt)
{
    const FitCase& c = GetParam();
    const QImage src = MakeBgr(c.w, c.h, Px{10, 20, 30});
    QImage out;
    TDrawCurrentImage d;
    // The third argument is true and out starts empty; the test expects an RGB32 result.
    d.FitToSize(src, out, true, c.s_dpi, c.cur_dpi, c.s_width, false, QString());
    ASSERT_EQ(out.size(), QSize(c.outW, c.outH));
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    // Corners and centre must all keep the source colour: Px{10, 20, 30} reads as red 30, green
    // 20, blue 10.
    for (const QPoint& pt : {QPoint(0, 0), QPoint(c.outW - 1, c.outH - 1), QPoint(c.outW / 2, c.outH / 2)})
        EXPECT_EQ(QColor(out.pixel(pt)), QColor(30, 20, 10));
}

// The width is Round(w * s_dpi / cur_dpi) unless that exceeds s_width; then the width is s_width
// and the height is Round(h * s_width / w). Example: 2480 x 3508 at 300 -> 200 gives 1653.3 ->
// 1653 and 2338.7 -> 2339. cur_dpi 1 also reads as 96, since taken literally 96 * 192 would pass
// the 1000 cap and give 1000 x 500.
INSTANTIATE_TEST_SUITE_P(
    Drawing, FitToSizeSizes,
    ::testing::Values(FitCase{1000, 2000, 100, 200, 1500, 1500, 3000},  // limited by s_width
                      FitCase{1000, 2000, 100, 200, 5000, 2000, 4000}, FitCase{2480, 3508, 300, 200, 1700, 1653, 2339},
                      FitCase{3000, 1000, 300, 300, 2000, 2000, 667},  // Hs = Round(1000 * 2000 / 3000)
                      FitCase{5, 7, 200, 100, 100, 2, 4},              // 2.5 -> 2, 3.5 -> 4
                      FitCase{96, 48, 0, 96, 1000, 96, 48},            // no resolution reads as 96
                      FitCase{96, 48, 1, 192, 1000, 192, 96}));

TEST(DrawingFitToSize, KeepsTheTargetsFormat)
{
    const QImage src = MakeBgr(20, 10, Grey(50));
    QImage out(1, 1, QImage::Format_BGR888);
    TDrawCurrentImage d;
    // With false, the existing BGR888 target keeps its format, and equal resolutions keep the size
    // at 20 x 10.
    d.FitToSize(src, out, false, 100, 100, 1000, false, QString());
    EXPECT_EQ(out.format(), QImage::Format_BGR888);
    EXPECT_EQ(out.size(), QSize(20, 10));
}

struct OcrCase {
    int w, h, cur_dpi, outW, outH;
};

TEST(DrawingFitToSizeOCR, ResamplesTo200Dpi)
{
    // Every case here lands on 200 dpi whatever the 600 and 10 arguments say. 3 x 5 at 400 gives
    // 1.5 -> 2 and 2.5 -> 2; 150 with no resolution reads as 96 and gives 312.5 -> 312.
    const OcrCase cases[] = {
        {2480, 3508, 300, 1653, 2339}, {100, 50, 100, 200, 100}, {3, 5, 400, 2, 2}, {150, 150, 0, 312, 312}};
    TDrawCurrentImage d;
    for (const OcrCase& c : cases) {
        QImage out;
        d.FitToSizeOCR(MakeBgr(c.w, c.h, Grey(77)), out, true, 600, c.cur_dpi, 10, true, "ignored");
        EXPECT_EQ(out.size(), QSize(c.outW, c.outH)) << c.w << "x" << c.h << "@" << c.cur_dpi;
        EXPECT_EQ(QColor(out.pixel(0, 0)), QColor(77, 77, 77));
    }
}

// ---- initial crop frame from numbers ----------------------------------------------------------

TEST(DrawingGetCurrentLogIniBorderNoPath, FrameTable)
{
    struct Case {
        int w, h, dpiH, dpiV, border;
        long double x0, x1, y1;
    };
    // Coordinates are in millimetres: pixels / dpi * 25.4. A border of 30 insets all four sides by
    // 2.54 mm, even in the third case where the vertical resolution is 600. A resolution of 0 or 1
    // reads as 96.
    const Case cases[] = {
        {2480, 3508, 300, 300, 0, 0, 2480 / 300.0L * 25.4L, 3508 / 300.0L * 25.4L},
        {2480, 3508, 300, 300, 30, 2.54L, 2480 / 300.0L * 25.4L - 2.54L, 3508 / 300.0L * 25.4L - 2.54L},
        {2480, 3508, 300, 600, 30, 2.54L, 2480 / 300.0L * 25.4L - 2.54L, 3508 / 600.0L * 25.4L - 2.54L},
        {96, 192, 0, 1, 0, 0, 25.4L, 50.8L},  // no resolution reads as 96
    };
    TDrawCurrentImage d;
    for (const Case& c : cases) {
        TBorderPoint prev;
        prev.dpi = 123;
        // The arguments are width, height, horizontal dpi, vertical dpi, border and the previous
        // frame.
        const TBorderPoint r = d.GetCurrentLogIniBorderNoPath(c.w, c.h, c.dpiH, c.dpiV, c.border, prev);
        EXPECT_NEAR(double(r.p0.X), double(c.x0), 1e-9);
        // p0.Y is compared with x0 as well, because the inset on the top equals the inset on the
        // left.
        EXPECT_NEAR(double(r.p0.Y), double(c.x0), 1e-9);
        EXPECT_NEAR(double(r.p1.X), double(c.x1), 1e-9);
        EXPECT_NEAR(double(r.p1.Y), double(c.y1), 1e-9);
        // The previous frame's dpi passes through unchanged.
        EXPECT_EQ(r.dpi, 123);
    }
}

// ---- the output chain's 32-bit steps ----------------------------------------------------------

TEST(DrawingTurnCutInto, EqualsTurningTheWholePageThenCutting)
{
    // The page is RGB32 at 300 dpi horizontally, and the test expects TurnCutInto to keep that
    // resolution.
    QImage ramp = MakeRamp(9, 6).convertToFormat(QImage::Format_RGB32);
    ramp.setDotsPerMeterX(11811);
    // Each area fits inside both the 9 x 6 page and its 6 x 9 turn.
    const QRect areas[] = {{0, 0, 6, 6}, {1, 2, 3, 4}, {0, 0, 1, 1}, {2, 0, 4, 6}};
    QImage into;
    for (const int angle : {0, 90, 180, 270, 45}) {
        // The reference result: the whole page turned, then cut with QImage::copy.
        const QImage turned = kolba::workspace::RotateCounterClockwise(ramp, angle);
        for (const QRect& area : areas) {
            // into is reused across every call, so nothing left from an earlier size or angle may
            // show in the result.
            kolba::workspace::TurnCutInto(ramp, angle, area, into);
            EXPECT_EQ(into, turned.copy(area)) << angle << " " << area.x() << "," << area.y();
            EXPECT_EQ(into.dotsPerMeterX(), 11811);
        }
        // The whole turned page, with a buffer kept from the call before.
        kolba::workspace::TurnCutInto(ramp, angle, turned.rect(), into);
        EXPECT_EQ(into, turned) << angle;
    }
    // A 9 x 6 area does not fit the 6 x 9 page produced by a 90-degree turn, so it throws
    // invalid_argument.
    EXPECT_THROW(kolba::workspace::TurnCutInto(ramp, 90, QRect(0, 0, 9, 6), into), std::invalid_argument);
    // MakeRamp gives a 24-bit bitmap, and with a 1 x 1 area that fits, the source format alone
    // leads to invalid_argument.
    EXPECT_THROW(kolba::workspace::TurnCutInto(MakeRamp(3, 3), 90, QRect(0, 0, 1, 1), into), std::invalid_argument);
}

TEST(DrawingTurnCutInto, ReusesAFittingBuffer)
{
    const QImage ramp = MakeRamp(8, 5).convertToFormat(QImage::Format_RGB32);
    QImage into;
    kolba::workspace::TurnCutInto(ramp, 90, QRect(0, 0, 5, 8), into);
    // Turning the 8 x 5 page by 90 or by 270 gives 5 x 8, so the test checks that the second call
    // writes into the same pixel memory.
    const uchar* first = into.constBits();
    kolba::workspace::TurnCutInto(ramp, 270, QRect(0, 0, 5, 8), into);
    EXPECT_EQ(into.constBits(), first);
    EXPECT_EQ(into, kolba::workspace::RotateCounterClockwise(ramp, 270));
}

TEST(DrawingBrightContrast32, SameBytesAsThe24BitAdjustment)
{
    const std::pair<int, int> cases[] = {{15, 10}, {0, -30}, {-100, 5}, {100, 100}, {-37, 0}};
    for (const auto& [contrast, brightness] : cases) {
        QImage bgr = MakeRamp(23, 17);
        QImage rgb = bgr.convertToFormat(QImage::Format_RGB32);
        // The 24-bit call gets the whole bitmap, local false and mode 4. The 32-bit call takes no
        // rectangle and must match it byte for byte, including the contrast extremes -100 and 100.
        kolba::workspace::BrightContrast24(bgr, 0, bgr.width(), 0, bgr.height(), contrast, brightness, false, 4);
        kolba::workspace::BrightContrast32(rgb, contrast, brightness);
        EXPECT_EQ(rgb.format(), QImage::Format_RGB32);
        EXPECT_EQ(rgb.convertToFormat(QImage::Format_BGR888), bgr) << contrast << " " << brightness;
    }
}
