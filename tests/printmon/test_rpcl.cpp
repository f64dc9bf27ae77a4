// Raster interpreter: geometry, rows, positions, rectangles, page counting,
// one-file mode, cancel, start of the main program and hostile input.
#include "PclTestSupport.h"
#include "TestEnv.h"

#include "platform/spooler/SpoolerHost.h"
#include "printmon/Monitor.h"
#include "printmon/rpcl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

using namespace std::string_literals;

using namespace kolba::test;
using kolba::printmon::TRasterInterpreter;

namespace {

// Drives TRasterInterpreter through the test helpers. Each test builds a raster PCL stream with
// Pcl and writes it as a job's spool file, through Convert or start_convert. It then checks the
// page files in a TempDir and the calls a RecordingHost logged. Geometry and colours are read back
// from BMP pages with ReadBitmap; other formats are compared byte for byte with the BMP route or
// checked by file name. Parameterised tables cover page sizes, row lengths, rectangles, page
// counts, job bounds, program start and malformed commands. The last tests use the module's global
// job state and a spooler host table of C callbacks. kBmp and kPng are the format codes whose
// pages end in .bmp and .png.
constexpr int kBmp = 3;
constexpr int kPng = 2;

// One row of the PageSize table, whose name becomes the test's name; width and height are the
// bitmap size in pixels expected for that resolution and orientation.
struct SizeCase {
    const char* name;
    int dpi;
    bool landscape;
    int width, height;  // 0 x 0: no page written
};

class PageSize : public ::testing::TestWithParam<SizeCase> {};

// Sends one black row at the case's resolution, in a portrait frame or in landscape. It then
// checks the BMP's size, its stored resolution and that PageNo went from 1 to 2 once a file was
// written.
TEST_P(PageSize, FollowsResolutionAndFrame)
{
    const SizeCase& c = GetParam();
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(c.dpi);
    if (c.landscape)
        pcl.landscape();
    else
        pcl.frame();
    // The row is needed because a page with nothing drawn writes no file at all.
    pcl.rowOf(4, 0, 0, 0).endPage();
    auto r = Convert(interp, host, tmp, pcl.str(), kBmp);
    // The page is counted as done even in the cases where no file results.
    EXPECT_EQ(r.done, 1);
    Bitmap bmp;
    // 150 and 0 dpi leave no image file; PageNo stays at 1, the number the next file would take.
    if (c.width == 0) {
        EXPECT_FALSE(FileExists(tmp.path("image1.bmp")));
        EXPECT_EQ(r.job.PageNo, 1);
        return;
    }
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    EXPECT_EQ(bmp.width, c.width);
    EXPECT_EQ(bmp.height, c.height);
    // rows padded to 32-bit words, as the header says
    EXPECT_EQ(ReadFile(tmp.path("image1.bmp")).size(), 62 + std::size_t(c.width * 3 + 3) / 4 * 4 * c.height);
    // BMP keeps resolution in pixels per metre; converting back must land on the exact dpi sent.
    EXPECT_EQ(kolba::printmon::PixelsPerMetreToDpi(bmp.ppmX), c.dpi);
    EXPECT_EQ(kolba::printmon::PixelsPerMetreToDpi(bmp.ppmY), c.dpi);
    EXPECT_EQ(r.job.PageNo, 2);
}

// The landscape sizes at 100 and 200 dpi (1168 x 827, 2336 x 1653) are not the portrait sizes
// swapped, so each is listed on its own.
INSTANTIATE_TEST_SUITE_P(
    Table, PageSize,
    ::testing::Values(SizeCase{"dpi100", 100, false, 827, 1170}, SizeCase{"dpi200", 200, false, 1653, 2339},
                      SizeCase{"dpi300", 300, false, 2480, 3508}, SizeCase{"dpi600", 600, false, 4960, 7017},
                      SizeCase{"landscape300", 300, true, 3508, 2480}, SizeCase{"landscape200", 200, true, 2336, 1653},
                      SizeCase{"landscape100", 100, true, 1168, 827}, SizeCase{"dpi150", 150, false, 0, 0},
                      SizeCase{"dpi0", 0, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With no resolution or frame command before them, rows draw nothing: both pages count as done,
// but the folder holds only the spool file.
TEST(Rpcl, NoFrameWritesNoPage)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    auto r = Convert(interp, host, tmp, Pcl().rowOf(4, 0, 0, 0).endPage().endPage().str(), kBmp);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{"spool"});
}

// bytes is the length of a plain row sent at 300 dpi, where a page row is 2480 pixels or 7440
// bytes; drawn says whether its pixels must reach the bitmap.
struct RowCase {
    const char* name;
    std::size_t bytes;
    bool drawn;
};
class RowLength : public ::testing::TestWithParam<RowCase> {};

// An all-black row is drawn on row 1 only when it is strictly shorter than the page row. 7437
// bytes (2479 pixels) is drawn; exactly 7440 bytes and 9000 bytes are skipped.
TEST_P(RowLength, RowShorterThanPageWidthIsDrawn)
{
    const RowCase& c = GetParam();
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    std::string rgb(c.bytes, '\0');
    auto r = Convert(interp, host, tmp, Pcl().res(300).frame().row(rgb).rowOf(1, 0, 0, 0).endPage().str(), kBmp);
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    EXPECT_EQ(bmp.at(0, 1)[0], c.drawn ? 0 : 255);
    // The last column the row would cover, clipped to the page: 7437 / 3 - 1 = 2478, and for 9000
    // bytes min(3000, 2480) - 1 = 2479.
    EXPECT_EQ(bmp.at(std::min(int(c.bytes / 3), 2480) - 1, 1)[0], c.drawn ? 0 : 255);
    // the row's bytes are consumed either way: the next row lands on row 2
    EXPECT_EQ(bmp.at(0, 2)[0], 0);
    EXPECT_EQ(bmp.at(1, 2)[0], 255);
}

INSTANTIATE_TEST_SUITE_P(Table, RowLength,
                         ::testing::Values(RowCase{"fullWidth7440", 7440, false}, RowCase{"short7437", 7437, true},
                                           RowCase{"beyond9000", 9000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A compressed row may fill the page's whole width, to its last column; a plain row
// of that length is still not drawn.
TEST(Rpcl, CompressedRowOfThePageWidthReachesTheLastColumn)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    // 827 pixels at 100 dpi: 2481 bytes, 19 runs of 128 and one of 46 black bytes, then
    // the last pixel red
    std::string packed;
    // PackBits: control byte 0x81 is -127, so the next byte repeats 1 + 127 = 128 times, and 19
    // runs give 2432 zero bytes.
    for (int i = 0; i < 19; ++i)
        packed += "\x81\x00"s;
    // 0xd3 is -45, giving 46 more: 2478 zero bytes, which is 826 black pixels.
    packed += "\xd3\x00"s;                          // 46 bytes
    packed += "\x02\xff\x00\x00"s;                  // a literal of 3: red
    // In a delta row the command byte holds the count less one in its top three bits and the
    // offset in its low five. For 0x40 that is (0x40 >> 5) + 1 = 3 bytes at offset 0, so only
    // pixel 0 changes from the row above.
    const std::string delta = "\x40\x00\x00\xff"s;  // at 0: one blue pixel, the rest kept
    // ESC * b # m sets the row compression (2 PackBits, 3 delta row, 0 none), and ESC * b # W then
    // sends that many data bytes.
    auto r = Convert(interp, host, tmp,
                     Pcl()
                         .res(100)
                         .frame()
                         .raw("\x1b*b2m" + std::to_string(packed.size()) + "W" + packed)
                         .raw("\x1b*b3m" + std::to_string(delta.size()) + "W" + delta)
                         .raw("\x1b*b0m2481W" + std::string(827 * 3, '\0'))  // plain: not drawn
                         .endPage()
                         .str(),
                     kBmp);
    EXPECT_EQ(r.done, 1);
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    // BMP stores each pixel as blue, green, red; px returns it as red, green, blue.
    auto px = [&](int x, int y) {
        const auto* p = bmp.at(x, y);
        return std::vector<int>{p[2], p[1], p[0]};
    };
    // Row 1 holds the PackBits row, row 2 the delta row over it, and row 3 stays white because the
    // plain full-width row is skipped.
    EXPECT_EQ(px(0, 1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(825, 1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(826, 1), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(0, 2), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(px(826, 2), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(0, 3), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(px(826, 3), (std::vector<int>{255, 255, 255}));
}

// Each row draws at the current row and then moves down one. Positions are scaled by dpi / 600, so
// y 1200 at 300 dpi is row 600. Without a position the first row lands on row 1, as the white
// px(0, 0) shows.
TEST(Rpcl, RowsAndPositions)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(300)
        .frame()
        .rowOf(2, 255, 0, 0)  // row 1, red
        .rowOf(2, 0, 255, 0)  // row 2, green
        .y(1200)
        .rowOf(3, 0, 0, 255)  // row 600, blue
        .rowOf(1, 0, 0, 0)    // row 601
        .y(7014 * 2)
        .rowOf(1, 0, 0, 0)  // below the page: dropped
        .y(-4)
        .rowOf(1, 0, 0, 0)  // above the page: dropped
        .endPage();
    Convert(interp, host, tmp, pcl.str(), kBmp);
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    auto px = [&](int x, int y) {
        const auto* p = bmp.at(x, y);
        return std::vector<int>{p[2], p[1], p[0]};
    };
    const std::vector<int> white{255, 255, 255};
    EXPECT_EQ(px(0, 0), white);
    EXPECT_EQ(px(1, 1), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(2, 1), white);
    EXPECT_EQ(px(1, 2), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(px(2, 600), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(px(0, 601), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(0, 599), white);
    EXPECT_EQ(px(0, 602), white);
}

// Two rows on the same spot keep whichever channel is darker: magenta then yellow leave pure red.
// y 6 at 100 dpi is row 1.
TEST(Rpcl, DarkDotsOverprint)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Convert(interp, host, tmp,
            Pcl().res(100).frame().y(6).rowOf(1, 255, 0, 255).y(6).rowOf(1, 255, 255, 0).endPage().str(), kBmp);
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    EXPECT_EQ(bmp.at(0, 1)[2], 255);  // red survives both
    EXPECT_EQ(bmp.at(0, 1)[1], 0);
    EXPECT_EQ(bmp.at(0, 1)[0], 0);
}

// A row of `pixels` pixels mixing white runs, colours on either side of the 1-bit
// threshold and black.
std::string MixedRow(std::size_t pixels, unsigned seed)
{
    // Entries 1 and 2 differ only by one in green; 0, 6 and 7 are white, so rows carry white runs
    // between colours.
    static const std::uint8_t colours[][3] = {{255, 255, 255}, {128, 127, 127}, {128, 128, 127}, {0, 0, 0},
                                              {255, 0, 255},   {200, 100, 90},  {255, 255, 255}, {255, 255, 255}};
    std::string rgb;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Pixels come in runs of 1 + seed % 5, and the seed shifts the starting colour. For seed
        // 6: runs of 2 pixels, with colours 6, 7, 0 (all white) and then colour 1 from pixel 6.
        const unsigned k = (unsigned(i) / (1 + seed % 5) + seed) % 8;
        for (int c = 0; c < 3; ++c)
            rgb.push_back(char(colours[k][c]));
    }
    return rgb;
}

// CCITT pages from the interpreter are the files its BMP pages give through the
// 1-bit reduction and the TIFF writer: rows drawn once and twice, rectangles over
// drawn rows and over rows nothing was drawn on, rows over rectangles, and pages
// on the rows of the pages before them. The job opens with a page that is black
// all over, so nothing of a later page may rely on the buffer being white.
// Rows sent compressed (TIFF PackBits, delta row) draw what the same rows sent as
// they are draw, on 24-bit and on CCITT pages.
TEST(Rpcl, CompressedRowsDrawAsPlainRows)
{
    const std::string black5(15, '\0');
    const std::string red3 = "\xff\0\0\xff\0\0\xff\0\0"s;
    // Five black pixels and then three red ones.
    const std::string first = black5 + red3;  // 8 pixels
    std::string second = first;
    second.replace(3, 3, "\0\xff\0"s);                                                       // pixel 1 green
    // Pads with white 0xff bytes up to byte 300 and sets pixel 100 there, which is what the delta
    // row at offset 300 must produce when it writes past the row's end.
    std::string third = second + std::string(300 - second.size(), '\xff') + "\x10\x20\x30";  // and pixel 100
    // 20 x 128 = 2560 bytes, longer than the 2481 bytes of an 827-pixel row at 100 dpi.
    std::string runs;
    for (int i = 0; i < 20; ++i)
        runs += "\x81\x01"s;  // 20 runs of 128 bytes
    Pcl packed, plain;
    // First command: 0xf2 is -14, giving 15 zero bytes. 0x80 is skipped. 0x08 copies 9 literal
    // bytes. That makes 2 + 1 + 1 + 9 = 13 data bytes, drawing the row first. The 0x43 delta
    // writes 3 bytes at offset 3, which is pixel 1 (second). The 0x5f delta takes offset 31,
    // extended by 255 and 14.
    packed.res(100)
        .frame()
        .y(60)
        .raw("\x1b*b2m13W"
             "\xf2\x00"
             "\x80"
             "\x08"s +
             red3)  // run, no-op, literal
        .raw("\x1b*b3m4W"
             "\x43"
             "\0\xff\0"s)  // three bytes at 3
        .raw("\x1b*b3m6W"
             "\x5f\xff\x0e"
             "\x10\x20\x30"s)  // offset 31 + 255 + 14 = 300 past the row
        .raw("\x1b*b3m0W")     // the row again
        .raw("\x1b*b2M")
        .raw("\x1b*b2W"
             "\xed\x00"s)         // method alone (a row too): 20 black bytes
        .raw("\x1b*b40W" + runs)  // 2560 bytes: longer than a page row
        .raw("\x1b*b3m4W"
             "\x40"
             "\0\0\0"s)  // after a row not drawn: from white
        .endPage()
        .y(60)
        .raw("\x1b*b6W"
             "\0\0\0\0\0\0"s)  // after the page end: as it is
        .raw("\x1b*b3m4W"
             "\x42"
             "\x7f\x7f\x7f"s)
        .endPage()
        .y(60)
        .raw("\x1b*b3m4W"
             "\x42"
             "\x7f\x7f\x7f"s)  // no row before it on the page
        .endPage();
    // The same pages sent uncompressed. An empty ESC * b 0 W stands for each row that advances the
    // position but draws nothing: the row made by the bare method command, and the over-long row.
    plain.res(100)
        .frame()
        .y(60)
        .row(first)
        .row(second)
        .row(third)
        .row(third)
        .raw("\x1b*b0W")
        .row(std::string(20, '\0'))
        .raw("\x1b*b0W")  // the row too long: a row, nothing drawn
        .row("\0\0\0"s)
        .endPage()
        .y(60)
        .row("\0\0\0\0\0\0"s)
        .row("\0\0\x7f\x7f\x7f\0"s)
        .endPage()
        .y(60)
        .row("\xff\xff\x7f\x7f\x7f"s)
        .endPage();
    // Compression 0 compares 24-bit BMP pages (with compression 5 passed); compression 4 uses
    // format 1 and compares CCITT TIFF pages.
    for (int compression : {0, 4}) {
        SCOPED_TRACE(compression);
        TempDir a, b;
        RecordingHost ha, hb;
        TRasterInterpreter ia, ib;
        const int format = compression ? 1 : kBmp;
        ASSERT_EQ(Convert(ia, ha, a, packed.str(), format, compression ? compression : 5).done, 3);
        ASSERT_EQ(Convert(ib, hb, b, plain.str(), format, compression ? compression : 5).done, 3);
        const std::string ext = compression ? ".tif" : ".bmp";
        // Each page must exist and match byte for byte; the emptiness check keeps two missing
        // files from comparing equal.
        for (const std::string page : {"image1", "image2", "image3"}) {
            const std::string pa = ReadFile(a.path(page + ext)), pb = ReadFile(b.path(page + ext));
            EXPECT_FALSE(pa.empty()) << page;
            EXPECT_TRUE(pa == pb) << page;
        }
    }
    Bitmap bmp;
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Convert(interp, host, tmp, packed.str(), kBmp);
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    auto px = [&](int x, int y) {
        const auto* p = bmp.at(x, y);
        return std::vector<int>{p[2], p[1], p[0]};
    };
    // Row 10 (y 60) holds first, 11 second, 12 and 13 third, 14 the bare method command, 15 the
    // twenty black bytes, 16 the over-long row and 17 the delta over white. On the second and
    // third pages, the page end resets both the compression mode and the row the delta works from.
    EXPECT_EQ(px(4, 10), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(5, 10), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(1, 11), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(px(100, 12), (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ(px(100, 13), (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ(px(50, 12), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(px(0, 14), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(px(5, 15), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(0, 16), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(px(0, 17), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(1, 17), (std::vector<int>{255, 255, 255}));
}

TEST(Rpcl, CcittPagesMatchTheBmpRoute)
{
    Pcl secondPage;  // drawn on a page of its own it must give the same page
    secondPage.y(60)
        .row(MixedRow(200, 6))  // on rows of the pages before
        .y(156)
        .row(MixedRow(700, 7))
        .x(1200)
        .y(300)
        .rect(120, 120, 0, 1)  // white over nothing drawn
        .endPage();
    Pcl pcl;
    pcl.res(100)
        .frame()
        .x(0)
        .y(0)
        .rect(4788, 6594, 0, 0)
        .endPage()  // 798 x 1099 black
        .y(60)
        .row(MixedRow(400, 1))
        .y(60)
        .row(MixedRow(300, 2))  // the same row again: overprinted
        .row(MixedRow(799, 3))  // next row, a full one
        .x(600)
        .y(120)
        .rect(600, 60, 0, 0)  // black over rows 20..29
        .y(150)
        .row(MixedRow(500, 4))  // a row over the rectangle
        .x(0)
        .y(60)
        .rect(300, 18, 50, 2)  // grey 127 over the drawn rows 10..12
        .y(600)
        .row(MixedRow(64, 5))
        .y(600)
        .row(MixedRow(700, 2))  // again, longer than the first
        .x(1800)
        .y(606)
        .rect(300, 6, 0, 0)  // black over part of a row not drawn yet
        .y(606)
        .row(MixedRow(500, 6))
        .y(606)
        .row(MixedRow(520, 7))
        .y(240)
        .row(MixedRow(392, 3) + std::string(12, '\0'))  // ends in four dark pixels
        .endPage()
        .raw(secondPage.str());
    // The third page, drawn after a black page and a busy one, must equal the same commands drawn
    // as the only page of a new job.
    TempDir viaBmp, alone;
    RecordingHost bmpHost;
    TRasterInterpreter bmpInterp;
    ASSERT_EQ(Convert(bmpInterp, bmpHost, viaBmp, pcl.str(), kBmp).done, 3);
    // bmpInterp and bmpHost are reused here, so the comparison also covers a second job run on the
    // same interpreter.
    ASSERT_EQ(Convert(bmpInterp, bmpHost, alone, Pcl().res(100).frame().raw(secondPage.str()).str(), kBmp).done, 1);
    EXPECT_TRUE(ReadFile(viaBmp.path("image3.bmp")) == ReadFile(alone.path("image1.bmp")))
        << "earlier pages show through";
    // Format 1 with compressions 3 and 4 gives TIFF pages straight from the interpreter. Each must
    // equal its BMP page reduced by convert_bitmap_to_monochrome and written by start_toTiff,
    // which adds .tif to the name it is given.
    for (int compression : {3, 4}) {
        SCOPED_TRACE(compression);
        TempDir direct;
        RecordingHost host;
        TRasterInterpreter interp;
        ASSERT_EQ(Convert(interp, host, direct, pcl.str(), 1, compression).done, 3);
        for (int page : {1, 2, 3}) {
            const std::string n = std::to_string(page);
            const std::string mono = viaBmp.path("mono" + n + "_" + std::to_string(compression));
            ASSERT_TRUE(kolba::printmon::convert_bitmap_to_monochrome(viaBmp.path("image" + n + ".bmp"), mono, true));
            ASSERT_EQ(kolba::printmon::start_toTiff(mono, compression), 0);
            const std::string a = ReadFile(mono + ".tif"), b = ReadFile(direct.path("image" + n + ".tif"));
            EXPECT_FALSE(a.empty());
            EXPECT_TRUE(a == b) << "page " << page << " differs";
        }
    }
}

// x and y place the cursor; a and b are width and height in position units, halved at 300 dpi (100
// x 50 fills 50 x 25 pixels). g and p pick the fill whose grey level value the table expects at
// the box's corners.
struct RectCase {
    const char* name;
    bool landscape;
    long x, y, a, b, g, p;
    int col, row, w, h, value;  // w == 0: nothing drawn
};
class Rectangle : public ::testing::TestWithParam<RectCase> {};

// Counts every non-white pixel on the page, so any pixel painted outside the expected box, or any
// pixel missing from it, changes the total.
TEST_P(Rectangle, FillsInsideThePageOnly)
{
    const RectCase& c = GetParam();
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(300);
    if (c.landscape)
        pcl.landscape();
    else
        pcl.frame();
    pcl.x(c.x).y(c.y).rect(c.a, c.b, c.g, c.p).endPage();
    Convert(interp, host, tmp, pcl.str(), kBmp);
    if (c.w == 0) {  // nothing drawn: no page file
        EXPECT_FALSE(FileExists(tmp.path("image1.bmp")));
        return;
    }
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    int painted = 0;
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) {
            const auto* q = bmp.at(x, y);
            if (q[0] != 255 || q[1] != 255 || q[2] != 255)
                ++painted;
        }
    EXPECT_EQ(painted, c.w * c.h);
    if (c.w == 0)
        return;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bmp.at(c.col, c.row)[i], c.value);
        EXPECT_EQ(bmp.at(c.col + c.w - 1, c.row + c.h - 1)[i], c.value);
    }
}

// At 300 dpi x 600 is column 300 and y 200 is row 100. rightEdge covers columns 2450 to 2499 of
// 2480, and bottomEdge rows 3500 to 3524 of 3508. Both overlap the page only in part, and the
// table expects no pixel from either. huge passes sizes beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, Rectangle,
                         ::testing::Values(RectCase{"pattern25", false, 600, 0, 100, 50, 25, 2, 300, 0, 50, 25, 63},
                                           RectCase{"black", false, 600, 200, 100, 50, 0, 0, 300, 100, 50, 25, 0},
                                           RectCase{"grey", false, 600, 200, 100, 50, 0, 7, 300, 100, 50, 25, 128},
                                           RectCase{"landscapeOffset", true, 605, 0, 100, 50, 0, 0, 200, 0, 50, 25, 0},
                                           RectCase{"rightEdge", false, 4900, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0},
                                           RectCase{"bottomEdge", false, 0, 7000, 100, 50, 0, 0, 0, 0, 0, 0, 0},
                                           RectCase{"negativeColumn", true, 100, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0},
                                           RectCase{"huge", false, 0, 0, 99999999999999, 99999999999999, 0, 0, 0, 0, 0,
                                                    0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
    const char* name;
    std::string bytes;
    int pages;
};
class PageCount : public ::testing::TestWithParam<CountCase> {};

// read_all_pages counts, into int_all_pr, each 'r' directly followed by 'C' or 'B' and then a form
// feed, as ReferenceCount below spells out.
TEST_P(PageCount, CountsEndRasterFollowedByFormFeed)
{
    TempDir tmp;
    TRasterInterpreter interp;
    WriteFile(tmp.path("spool"), GetParam().bytes);
    interp.read_all_pages(tmp.path("spool"));
    EXPECT_EQ(interp.int_all_pr, GetParam().pages);
}

// gapBeforeFormFeed shows the three bytes must be adjacent, and firstByteSkipped shows byte 0 is
// never read. In consumedByteNotReexamined the second 'r' is read as the letter after the first
// 'r'; it fails the C or B test and is not tried again as the start of a match.
INSTANTIATE_TEST_SUITE_P(Table, PageCount,
                         ::testing::Values(CountCase{"endC", "\x1b*rC\f", 1}, CountCase{"endB", "\x1b*rB\f", 1},
                                           CountCase{"three", "\x1b*rC\f..\x1b*rB\f\x1b*rC\f", 3},
                                           CountCase{"plainFormFeed", "\x1b*r\f\f\f", 0},
                                           CountCase{"gapBeforeFormFeed", "\x1b*rC \f", 0},
                                           CountCase{"firstByteSkipped", "rC\f", 0},
                                           CountCase{"consumedByteNotReexamined", "xrrC\f", 0},
                                           CountCase{"empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare form feed ends a page the count never saw. The host begins with a total of 0, and its
// single step reports 1 done of 0.
TEST(Rpcl, ZeroCountedPagesReportsOneOfZero)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Convert(interp, host, tmp, Pcl().res(100).frame().raw("\f").str(), kBmp);
    ASSERT_EQ(host.begun, std::vector<int>{0});
    ASSERT_EQ(host.steps.size(), 1u);
    EXPECT_EQ(host.steps[0].done, 1);
    EXPECT_EQ(host.steps[0].total, 0);
    EXPECT_EQ(host.ended, 1);
}

// The count as the byte-at-a-time reading defines it.
int ReferenceCount(const std::string& d)
{
    // i starts at 1, so byte 0 is skipped. The bytes read for the C/B check and the form-feed
    // check are consumed, so a failed candidate is never re-read as a new 'r'.
    int pages = 0;
    std::size_t i = 1;
    // Returns -1 past the end, which ends the loop even in the middle of a match.
    auto get = [&]() { return i < d.size() ? int(static_cast<unsigned char>(d[i++])) : -1; };
    for (int c = get(); c != -1; c = get()) {
        if (c != 'r')
            continue;
        c = get();
        if (c != 'C' && c != 'B')
            continue;
        c = get();
        if (c == 0x0C)
            ++pages;
    }
    return pages;
}

// Counting over large blocks, from the file and while the data is spooled in
// pieces of any size, matches the byte-at-a-time count, matches split at every
// kind of place included.
TEST(Rpcl, PageCountOverBlocksMatchesByteReading)
{
    std::string data = "r\f";  // the first byte is never looked at
    unsigned seed = 5;
    // A fixed linear congruential step keeps the data the same on every run; bits 16 to 30 of the
    // seed serve as the random value.
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // Near misses ('rCr\f', 'rCC\f', 'rA\f') and halves of a match ('rB' and '\f' drawn
    // separately) let neighbouring pieces complete or break matches. The random filler letters are
    // lowercase, so they can add an 'r' but never a 'C' or 'B'.
    const char* pieces[] = {"rC\f", "rB\f", "rrC\f", "rCr\f", "rCC\f", "r\f", "rA\f", "\x1b*rC\f", "rB", "\f"};
    // At least three reading blocks, so matches fall across block borders.
    while (data.size() < 3 * kolba::printmon::IfStream::kBlock) {
        if (rnd() % 8 == 0)
            data += pieces[rnd() % 10];
        else
            data.append(std::size_t(rnd() % 3000), char('a' + rnd() % 26));
    }
    TempDir tmp;
    WriteFile(tmp.path("spool"), data);
    const int expected = ReferenceCount(data);
    // Guards against data so sparse that agreement would prove little.
    ASSERT_GT(expected, 100);
    EXPECT_EQ(kolba::printmon::CountSpoolPages(tmp.path("spool")), expected);
    // Chunks of 1, 2 and 3 bytes split every three-byte match at each inner position, while 4093
    // and 65536 split at irregular places. The counter must carry a partial match from one feed
    // call to the next.
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4093), std::size_t(65536)}) {
        kolba::printmon::SpoolPageCounter counter;
        for (std::size_t at = 0; at < data.size(); at += chunk)
            counter.feed(reinterpret_cast<const std::uint8_t*>(data.data()) + at, std::min(chunk, data.size() - at));
        EXPECT_EQ(counter.pages(), expected) << chunk;
    }
    // A spool file that does not exist counts as zero pages.
    EXPECT_EQ(kolba::printmon::CountSpoolPages(tmp.path("missing")), 0);
}

// A job of several MiB, whose rows and commands straddle the reading blocks, draws
// every row where it belongs; pages counted while spooling stand in for the count.
TEST(Rpcl, LargeSpoolAcrossBlocksDrawsEveryRow)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(100).frame();
    // 1170 rows fill a portrait page at 100 dpi.
    const int rows = 1170;
    for (int page = 0; page < 2; ++page) {
        for (int y = 0; y < rows; ++y) {
            std::string rgb;
            // Rows run from 700 to 798 pixels, so they end at different columns and their bytes
            // cross block borders at shifting offsets; the rest of each 827-pixel row must stay
            // white.
            const int n = 700 + (y * 37) % 99;
            for (int x = 0; x < n; ++x) {
                rgb.push_back(char((x + y + page) & 0xFF));
                rgb.push_back(char((x * 3) & 0xFF));
                rgb.push_back(char((y * 5 + page) & 0xFF));
            }
            // y * 6 is row y at 100 dpi; setting it explicitly puts the first row on row 0 rather
            // than row 1.
            pcl.y(y * 6).row(rgb);
        }
        pcl.endPage();
    }
    ASSERT_GT(pcl.str().size(), 2 * kolba::printmon::IfStream::kBlock);
    WriteFile(tmp.path("spool"), pcl.str());
    kolba::printmon::TConvertJob job;
    job.NameTempFile = tmp.path("spool");
    job.NamePrintFile = tmp.path("image");
    // The progress total comes from spooledPages rather than a count of the file, as the expected
    // host.begun of {2} shows.
    job.spooledPages = 2;
    EXPECT_EQ(interp.start_convert(job, host, kBmp, 5, "none", true), 2);
    EXPECT_EQ(host.begun, std::vector<int>{2});
    for (int page = 0; page < 2; ++page) {
        Bitmap bmp;
        ASSERT_TRUE(ReadBitmap(tmp.path("image" + std::to_string(page + 1) + ".bmp"), bmp));
        ASSERT_EQ(bmp.height, rows);
        bool same = true;
        for (int y = 0; y < rows && same; ++y) {
            const int n = 700 + (y * 37) % 99;
            for (int x = 0; x < 827 && same; ++x) {
                const std::uint8_t* p = bmp.at(x, y);
                if (x < n)
                    same = p[2] == std::uint8_t(x + y + page) && p[1] == std::uint8_t(x * 3) &&
                           p[0] == std::uint8_t(y * 5 + page);
                else
                    same = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
                if (!same)
                    ADD_FAILURE() << "page " << page + 1 << " pixel " << x << "," << y;
            }
        }
    }
}

TEST(Rpcl, SecondResolutionChangesNothing)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    // The 600 dpi frame after the first one is ignored: the page keeps the 100 dpi size of 827 x
    // 1170.
    Convert(interp, host, tmp, Pcl().res(100).frame().res(600).frame().rowOf(1, 0, 0, 0).endPage().str(), kBmp);
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    EXPECT_EQ(bmp.width, 827);
    EXPECT_EQ(bmp.height, 1170);
}

TEST(Rpcl, PagesNumberedFromPageNo)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    // the fourth page has nothing drawn on it: counted, but no file
    pcl.res(100)
        .frame()
        .rowOf(1, 0, 0, 0)
        .endPage()
        .rowOf(2, 0, 0, 0)
        .endPage()
        .y(600)
        .rowOf(1, 0, 0, 0)
        .endPage()
        .endPage();
    // Four pages are done, but only three files exist, so PageNo ends at 4, the number the next
    // file would take.
    auto r = Convert(interp, host, tmp, pcl.str(), kBmp);
    EXPECT_EQ(r.done, 4);
    EXPECT_EQ(r.job.PageNo, 4);
    EXPECT_EQ(tmp.files(), (std::vector<std::string>{"image1.bmp", "image2.bmp", "image3.bmp", "spool"}));
    // PagesDone is called once for each page, the blank fourth included.
    EXPECT_EQ(host.pagesDone, (std::vector<int>{1, 2, 3, 4}));
    Bitmap b1, b2, b3;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), b1));
    ASSERT_TRUE(ReadBitmap(tmp.path("image2.bmp"), b2));
    ASSERT_TRUE(ReadBitmap(tmp.path("image3.bmp"), b3));
    // the buffer is white again and rows restart at the top after each page
    EXPECT_EQ(b1.at(0, 1)[0], 0);
    EXPECT_EQ(b1.at(1, 1)[0], 255);
    EXPECT_EQ(b2.at(1, 1)[0], 0);
    EXPECT_EQ(b3.at(0, 1)[0], 255);
    EXPECT_EQ(b3.at(0, 100)[0], 0);
    ASSERT_EQ(host.steps.size(), 4u);
    // Steps report pages done out of the total counted before conversion, here page 3 of 4.
    EXPECT_EQ(host.steps[2].done, 3);
    EXPECT_EQ(host.steps[2].total, 4);
}

TEST(Rpcl, OneFileStacksCountedPages)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(200).frame();
    for (int i = 0; i < 3; ++i)
        pcl.y(0).rowOf(std::size_t(i + 1), 0, 0, 0).endPage();
    // One-file mode stacks the counted pages top to bottom in image1.bmp: three 200 dpi pages give
    // 1653 x (3 x 2339) pixels.
    auto r = Convert(interp, host, tmp, pcl.str(), kBmp, 5, true);
    EXPECT_EQ(r.done, 3);
    EXPECT_EQ(tmp.files(), (std::vector<std::string>{"image1.bmp", "spool"}));
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("image1.bmp"), bmp));
    EXPECT_EQ(bmp.width, 1653);
    EXPECT_EQ(bmp.height, 3 * 2339);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(bmp.at(page, 2339 * page)[0], 0) << page;
        EXPECT_EQ(bmp.at(page + 1, 2339 * page)[0], 255) << page;
    }
}

TEST(Rpcl, OneFileWithoutCountedPagesWritesNothing)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    // Form feeds without end-raster commands leave the count at zero, so one-file mode writes no
    // image even though a row was drawn.
    Convert(interp, host, tmp, Pcl().res(200).frame().rowOf(1, 0, 0, 0).raw("\f\f").str(), kBmp, 5, true);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{"spool"});
}

// Over the memory bound of one image, each page gets a file of its own.
TEST(Rpcl, OneFileOverMemoryLimitFallsBackToOneFilePerPage)
{
    // The registry names the program to start; even after falling back to one file per page, the
    // job must start it once and not be marked failed.
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(100).frame();
    for (int i = 0; i < 3; ++i)
        pcl.rowOf(1, 0, 0, 0).endPage();  // 3 x 2.6 MB > 4 MiB
    // The last argument lowers the one-file memory bound to 4 MiB, so three small pages already
    // exceed it.
    auto r = Convert(interp, host, tmp, pcl.str(), kBmp, 5, true, true, "kolba", 4 << 20);
    EXPECT_EQ(r.done, 3);
    EXPECT_TRUE(host.boxes.empty());
    ASSERT_EQ(host.infos.size(), 1u);
    // The reason reaches the user as an information message, not as an error box.
    EXPECT_NE(host.infos[0].text.find("too large"), std::string::npos) << host.infos[0].text;
    EXPECT_EQ(tmp.files(), (std::vector<std::string>{"image1.bmp", "image2.bmp", "image3.bmp", "spool"}));
    Bitmap b3;
    ASSERT_TRUE(ReadBitmap(tmp.path("image3.bmp"), b3));
    EXPECT_EQ(b3.height, 1170);
    EXPECT_EQ(b3.at(0, 1)[0], 0);
    EXPECT_FALSE(interp.failed);
    EXPECT_EQ(host.started.size(), 1u);
}

// Taller than a JPEG can hold (60 pages at 100 dpi make 70,200 rows): each page gets a
// JPEG or PDF file of its own, and the user is told why.
TEST(Rpcl, OneFileTallerThanAJpegFallsBackToOneFilePerPage)
{
    // Formats 0 and 4 give .jpg and .pdf pages. 60 x 1170 = 70,200 rows exceeds the 65,535 rows a
    // JPEG image can hold.
    for (const int format : {0, 4}) {
        SCOPED_TRACE(format);
        kolba::test::TestEnv env;
        env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
        TempDir tmp;
        RecordingHost host;
        TRasterInterpreter interp;
        Pcl pcl;
        pcl.res(100).frame();
        for (int i = 0; i < 60; ++i)
            pcl.rowOf(1, 0, 0, 0).endPage();
        auto r = Convert(interp, host, tmp, pcl.str(), format, 5, true, true, "kolba");
        EXPECT_EQ(r.done, 60);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        ASSERT_EQ(host.infos.size(), 1u);
        EXPECT_NE(host.infos[0].text.find("too tall"), std::string::npos) << host.infos[0].text;
        // Sixty page files plus the spool file.
        EXPECT_EQ(tmp.files().size(), 61u);
        EXPECT_TRUE(FileExists(tmp.path(std::string("image60") + (format == 4 ? ".pdf" : ".jpg"))));
        EXPECT_FALSE(interp.failed);
        EXPECT_EQ(host.started.size(), 1u);
    }
    // 55 pages (64,350 rows) still make one image.
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(100).frame();
    for (int i = 0; i < 55; ++i)
        pcl.rowOf(1, 0, 0, 0).endPage();
    Convert(interp, host, tmp, pcl.str(), 0, 5, true);
    EXPECT_TRUE(host.infos.empty());
    EXPECT_EQ(tmp.files(), (std::vector<std::string>{"image1.jpg", "spool"}));
}

// Form feeds with nothing drawn (noise, raw data) write nothing and clear nothing.
TEST(Rpcl, BlankPagesOfNoiseWriteNoFiles)
{
    // 2000 form feeds around noise at 600 dpi with nothing drawn: each counts as done, PageNo
    // stays at 1, no file appears and the job does not fail.
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(600).frame();
    for (int i = 0; i < 2000; ++i)
        pcl.raw("noise\f");
    auto r = Convert(interp, host, tmp, pcl.str(), kPng, 5, false, false);
    EXPECT_EQ(r.done, 2000);
    EXPECT_EQ(r.job.PageNo, 1);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{"spool"});
    EXPECT_FALSE(interp.failed);
}

// maxPages and reserve go to Convert as the page bound and the disk space to keep free. files is
// the folder expected afterwards, and message is a part of the error box text.
struct BoundCase {
    const char* name;
    int maxPages;
    std::uint64_t reserve;
    std::vector<std::string> files;
    const char* message;
};
class JobBound : public ::testing::TestWithParam<BoundCase> {};

// A job stops with an error at its page bound or when the disk would fill: the pages
// written stay, nothing is started, the job is marked failed.
TEST_P(JobBound, StopsTheJob)
{
    const BoundCase& c = GetParam();
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(100).frame();
    for (int i = 0; i < 3; ++i)
        pcl.rowOf(1, 0, 0, 0).endPage();
    Convert(interp, host, tmp, pcl.str(), kBmp, 5, false, false, "kolba", kolba::printmon::kOneFileMemoryLimit,
            c.maxPages, c.reserve);
    EXPECT_EQ(tmp.files(), c.files);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find(c.message), std::string::npos) << host.boxes[0].text;
    EXPECT_TRUE(interp.failed);
    EXPECT_TRUE(host.started.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, JobBound,
    ::testing::Values(BoundCase{"pages", 2, 0, {"image1.bmp", "image2.bmp", "spool"}, "more than 2 pages"},
                      BoundCase{"disk", 1000, std::uint64_t(1) << 62, {"spool"}, "Not enough disk space"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page file that cannot be written fails the job with the file and the reason.
TEST(Rpcl, PageThatCannotBeWrittenFailsTheJob)
{
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    // A directory stands where page 2's file goes, so writing it fails. The box must show the path
    // and the system's reason, and page 3 must never be written.
    for (int format : {kBmp, kPng}) {
        SCOPED_TRACE(format);
        TempDir tmp;
        RecordingHost host;
        TRasterInterpreter interp;
        // A folder in the place of page 2's file.
        const std::string blocked = tmp.path(format == kBmp ? "image2.bmp" : "image2.png");
        ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
        Pcl pcl;
        pcl.res(100).frame();
        for (int i = 0; i < 3; ++i)
            pcl.rowOf(1, 0, 0, 0).endPage();
        Convert(interp, host, tmp, pcl.str(), format, 5, false, false, "kolba");
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, blocked + " : ERROR Write File: Is a directory");
        EXPECT_TRUE(interp.failed);
        EXPECT_TRUE(host.started.empty());
        EXPECT_FALSE(FileExists(tmp.path(format == kBmp ? "image3.bmp" : "image3.png")));
        EXPECT_FALSE(FileExists(tmp.path("image2")));  // no intermediate left behind
        ::rmdir(blocked.c_str());
    }
}

// A cancelled job keeps none of its pages, also those written before the cancel.
TEST(Rpcl, CancelKeepsNoPagesAndStartsNothing)
{
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    TempDir tmp;
    RecordingHost host;
    // The host reports a cancel at its second step, so two pages are done. The files already
    // written are removed, and the progress is still ended once.
    host.cancelAtStep = 2;
    TRasterInterpreter interp;
    Pcl pcl;
    pcl.res(100).frame();
    for (int i = 0; i < 5; ++i)
        pcl.rowOf(1, 0, 0, 0).endPage();
    auto r = Convert(interp, host, tmp, pcl.str(), 1, 5, false, true, "kolba");
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(tmp.files(), (std::vector<std::string>{"spool"}));
    EXPECT_TRUE(host.started.empty());
    EXPECT_EQ(host.ended, 1);
}

// ext_app is passed to the conversion, and registry is the settings text written first. started
// says whether the registry's ext_app program must be launched.
struct StartCase {
    const char* name;
    std::string ext_app;
    std::string registry;
    int format;
    bool started;
};
class StartProgram : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartProgram, StartsRegistryProgramWithFolders)
{
    const StartCase& c = GetParam();
    kolba::test::TestEnv env;
    env.writeRegistry(QString::fromStdString(c.registry));
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    // one page with something on it: a job without a page file starts nothing
    Convert(interp, host, tmp, Pcl().res(100).frame().rowOf(1, 0, 0, 0).endPage().str(), c.format, 5, false, false,
            c.ext_app);
    if (!c.started) {
        EXPECT_TRUE(host.started.empty());
        return;
    }
    ASSERT_EQ(host.started.size(), 1u);
    // The program launched is always the registry's, whatever ext_app holds. The arguments pair 1
    // with the config folder and 2 with the data folder.
    EXPECT_EQ(host.started[0].program, "/opt/kolba/kolba");
    const std::vector<std::string> args{"1", env.configHome().toStdString() + "/Kolba/", "2",
                                        env.dataHome().toStdString() + "/Kolba/"};
    EXPECT_EQ(host.started[0].args, args);
}

const std::string kKey = "[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n";
// 'NONE' and an empty ext_app start nothing, and so do a missing key or a key without ext_app.
// 'C:\\other.exe' and 'x' still launch the registry program.
INSTANTIATE_TEST_SUITE_P(Table, StartProgram,
                         ::testing::Values(StartCase{"png", "C:\\other.exe", kKey, 2, true},
                                           StartCase{"raw", "x", kKey, 5, true},
                                           StartCase{"none", "NONE", kKey, 2, false},
                                           StartCase{"empty", "", kKey, 2, false},
                                           StartCase{"noKey", "kolba", "[SOFTWARE\\Other]\next_app=/bin/x\n", 2, false},
                                           StartCase{"noValue", "kolba", "[SOFTWARE\\Kolba]\npath=/tmp\n", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No page, nothing started: a job without pages has nothing to show.
TEST(Rpcl, MissingSpoolFileReadsAsEmpty)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QString::fromStdString(kKey));
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    kolba::printmon::TConvertJob job;
    job.NameTempFile = tmp.path("missing");
    job.NamePrintFile = tmp.path("image");
    // Format 2, compression 5: the missing file reads as an empty job, which returns 0 pages,
    // writes nothing and starts nothing.
    EXPECT_EQ(interp.start_convert(job, host, 2, 5, "kolba", true), 0);
    EXPECT_TRUE(tmp.files().empty());
    EXPECT_TRUE(host.started.empty());
}

TEST(Rpcl, RawFormatReadsNothing)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    // Format 5 converts nothing: 0 pages, no progress begun and no file beside the spool.
    auto r = Convert(interp, host, tmp, Pcl().res(100).frame().endPage().str(), 5, 5, true, true);
    EXPECT_EQ(r.done, 0);
    EXPECT_TRUE(host.begun.empty());
    EXPECT_EQ(tmp.files(), std::vector<std::string>{"spool"});
}

struct HostileCase {
    const char* name;
    std::string bytes;
};
class Hostile : public ::testing::TestWithParam<HostileCase> {};

// Every case follows a valid frame and only requires that each file left is the spool or begins
// with 'image'. The run must also finish for the test to get that far.
TEST_P(Hostile, StaysInsideThePageAndTheFolder)
{
    TempDir tmp;
    RecordingHost host;
    TRasterInterpreter interp;
    // (a row that runs to the end of the data swallows the page end)
    Convert(interp, host, tmp, Pcl().res(100).frame().raw(GetParam().bytes).endPage().str(), kBmp);
    for (const auto& f : tmp.files())
        EXPECT_TRUE(f == "spool" || f.rfind("image", 0) == 0) << f;
}

// Counts beyond 32 bits, positions far off the page on either side, an out-of-range pattern value,
// and a row whose byte count runs past the data. Also letters where digits belong, and a lone '*'
// at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, Hostile,
    ::testing::Values(HostileCase{"hugeRowCount", "\x1b*b9999999999999999W\x01\x02"s},
                      HostileCase{"hugePosition", "\x1b*p99999999Y\x1b*b3W\0\0\0"s},
                      HostileCase{"negativePosition", "\x1b*p-9999Y\x1b*b3W\0\0\0"s},
                      HostileCase{"hugeRect", "\x1b*p-999X\x1b*c9999999999999999A\x1b*c9999999999999999B\x1b*c1P"s},
                      HostileCase{"hugePattern", "\x1b*c9999999999999999G\x1b*c10A\x1b*c10B\x1b*c2P"s},
                      HostileCase{"truncatedRow", "\x1b*b2000W\x01"s},
                      HostileCase{"portraitBeforeRows", "\x1b*pPORTRAITx0\x1b*b3W\0\0\0"s},
                      HostileCase{"landscapeCommand", "\x1b*pCC90x0Y"s}, HostileCase{"starAtEnd", "*"s}),
    [](const auto& info) { return std::string(info.param.name); });

// The monitor's own entry: job state from the module, user contact through the
// installed spooler host.
namespace hostcalls {
// Each callback appends one line to log, so the order of all calls can be checked against a single
// vector.
std::vector<std::string> log;
void begin(void*, int total)
{
    log.push_back("begin " + std::to_string(total));
}
void step(void*, int done, int total)
{
    log.push_back("step " + std::to_string(done) + "/" + std::to_string(total));
}
void end(void*)
{
    log.push_back("end");
}
// Never cancels, so the job runs to its end.
KBOOL cancelled(void*)
{
    return KFALSE;
}
// Logs the caption and the text, and answers as if OK were pressed.
int box(void*, const char* text, const char* caption, uint32_t)
{
    log.push_back(std::string("box ") + caption + ": " + text);
    return KOLBA_IDOK;
}
// argv ends with a null pointer, which the loop relies on.
KBOOL start(void*, const char* program, const char* const* argv)
{
    std::string s = std::string("start ") + program;
    for (; *argv; ++argv)
        s += std::string(" ") + *argv;
    log.push_back(s);
    return KTRUE;
}
}  // namespace hostcalls

TEST(Rpcl, ModuleEntryUsesJobStateAndSpoolerHost)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QString::fromStdString(kKey));
    TempDir tmp;
    // Value-initialised, so callbacks not set below are null; size holds the table's own size.
    KolbaSpoolerHost table{};
    table.size = sizeof table;
    table.ProgressBegin = hostcalls::begin;
    table.ProgressStep = hostcalls::step;
    table.ProgressEnd = hostcalls::end;
    table.IsCancelled = hostcalls::cancelled;
    table.MessageBox = hostcalls::box;
    table.StartProgram = hostcalls::start;
    // Installed just for the call and removed right after, so no later test reaches these
    // callbacks.
    kolba::spooler::InstallHost(&table);
    hostcalls::log.clear();

    namespace pm = kolba::printmon;
    WriteFile(tmp.path("spool"), Pcl().res(100).frame().rowOf(1, 0, 0, 0).endPage().rowOf(1, 0, 0, 0).endPage().str());
    // start_convert without a job object reads these module globals; after two pages PageNo is 3,
    // the next file number.
    pm::NameTempFile = tmp.path("spool");
    pm::NamePrintFile = tmp.path("doc");
    pm::onefile = false;
    pm::multipage_tiff = true;
    pm::qjpg = 80;
    pm::PageNo = 1;
    // Format 1, compression 4 with multipage_tiff puts both pages into one doc1.tiff, and the call
    // returns 2.
    EXPECT_EQ(pm::start_convert(1, 4, "kolba", true), 2);
    kolba::spooler::InstallHost(nullptr);

    EXPECT_EQ(pm::PageNo, 3);
    EXPECT_EQ(tmp.files(), (std::vector<std::string>{"doc1.tiff", "spool"}));
    const std::string start = "start /opt/kolba/kolba 1 " + env.configHome().toStdString() + "/Kolba/ 2 " +
                              env.dataHome().toStdString() + "/Kolba/";
    // Begin with the total, one step for each page, the program start, then end.
    EXPECT_EQ(hostcalls::log, (std::vector<std::string>{"begin 2", "step 1/2", "step 2/2", start, "end"}));
}

}  // namespace

namespace {

// Notes what the job's folder shows, by name, at each page and at the program's start.
class FolderLookingHost : public RecordingHost {
public:
    // Holds a reference to tmp, which must outlive the host; a cancelAtPage of 0 never cancels.
    FolderLookingHost(const TempDir& tmp, int cancelAtPage) : m_tmp(tmp), m_cancelAt(cancelAtPage) {}
    // Records every named file visible after each page, and raises the inherited cancel flag once
    // pages reaches the chosen page.
    void PagesDone(int pages) override
    {
        RecordingHost::PagesDone(pages);
        for (const std::string& n : named())
            seenDuring.push_back(n);
        if (m_cancelAt > 0 && pages >= m_cancelAt)
            cancel = true;
    }
    // Takes the folder's snapshot before delegating, so atStart is what the program would find.
    bool StartProgram(const std::string& program, const std::vector<std::string>& args) override
    {
        atStart = named();
        return RecordingHost::StartProgram(program, args);
    }
    // The page files under their own names (not the spool file, not the printer's hidden stage).
    std::vector<std::string> named() const
    {
        std::vector<std::string> out;
        for (const std::string& n : m_tmp.files())
            if (n != "spool" && n.rfind(".kolba", 0) != 0)
                out.push_back(n);
        return out;
    }
    // The test expects seenDuring to stay empty; atStart is filled only when a program is started.
    std::vector<std::string> seenDuring, atStart;

private:
    const TempDir& m_tmp;
    int m_cancelAt;
};

// format and compression go to start_convert, and onefile and multipage set the job's options.
// pages lists the files expected when the program starts.
struct StageCase {
    const char* name;
    int format;
    int compression;
    bool onefile;
    bool multipage;
    std::vector<std::string> pages;
};

class PagesTakeTheirNamesAtTheEnd : public ::testing::TestWithParam<StageCase> {};

}  // namespace

// Whatever the options, a job's page files have no name in the folder while it runs;
// all take theirs before the program starts. A cancelled job leaves no file and no stage.
TEST_P(PagesTakeTheirNamesAtTheEnd, WhateverTheOptions)
{
    const StageCase& c = GetParam();
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    Pcl pcl;
    pcl.res(100).frame();
    for (int i = 0; i < 3; ++i)
        pcl.rowOf(1, 0, 0, 0).endPage();
    // cancelAt 0 runs the job to its end; cancelAt 2 cancels after the second page, and then
    // neither files nor stage may remain.
    for (const int cancelAt : {0, 2}) {
        SCOPED_TRACE(cancelAt);
        TempDir tmp;
        FolderLookingHost host(tmp, cancelAt);
        TRasterInterpreter interp;
        kolba::printmon::TConvertJob job;
        job.NameTempFile = tmp.path("spool");
        job.NamePrintFile = tmp.path("image");
        job.onefile = c.onefile;
        job.multipage_tiff = c.multipage;
        WriteFile(job.NameTempFile, pcl.str());
        interp.start_convert(job, host, c.format, c.compression, "kolba", false);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_TRUE(host.seenDuring.empty()) << host.seenDuring.front();
        if (cancelAt == 0) {
            EXPECT_EQ(host.atStart, c.pages);
            EXPECT_EQ(tmp.files().size(), c.pages.size() + 1);  // and the spool file
        } else {
            EXPECT_TRUE(host.started.empty());
            EXPECT_EQ(tmp.files(), std::vector<std::string>{"spool"});
        }
    }
}

// OneFile stacks the three pages into image1.png. MultipageTiff (format 1, compression 4) gives a
// single image1.tiff, while per-page TIFF files elsewhere end in .tif.
INSTANTIATE_TEST_SUITE_P(
    Table, PagesTakeTheirNamesAtTheEnd,
    ::testing::Values(StageCase{"Png", kPng, 5, false, false, {"image1.png", "image2.png", "image3.png"}},
                      StageCase{"Bmp", kBmp, 5, false, false, {"image1.bmp", "image2.bmp", "image3.bmp"}},
                      StageCase{"Pdf", 4, 5, false, false, {"image1.pdf", "image2.pdf", "image3.pdf"}},
                      StageCase{"OneFile", kPng, 5, true, false, {"image1.png"}},
                      StageCase{"MultipageTiff", 1, 4, false, true, {"image1.tiff"}}),
    [](const auto& info) { return std::string(info.param.name); });
