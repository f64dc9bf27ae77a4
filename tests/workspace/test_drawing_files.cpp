// File queries and page drawing of the image drawing object on real files
// written in a temporary folder (by hand for PNG, through FreeImage otherwise).
#include "drawing_fixtures.h"

#include "TestEnv.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"

#include <FreeImage.h>

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include <zlib.h>

using namespace kolba::test;

namespace {

// Every test gets a fresh fixture, so it has its own TestEnv folder and its own TDrawCurrentImage.
// Files written by one test cannot reach another.
class DrawingFiles : public ::testing::Test {
protected:
    // Joins a bare file name to the folder root with a forward slash. Qt file classes accept this
    // separator on every platform.
    QString path(const QString& name) const { return env.root() + "/" + name; }
    TestEnv env;
    TDrawCurrentImage d;
};

}  // namespace

TEST_F(DrawingFiles, CheckFileJudgesByContent)
{
    // The picture is 8 x 6, and every file the cases accept must report exactly these dimensions.
    const QImage img = MakeRamp(8, 6);
    // This file holds PNG bytes under a .jpg name, so only its content, not its extension, can
    // make CheckFile accept it.
    ASSERT_TRUE(WritePng(path("really-png.jpg"), img, std::nullopt));
    ASSERT_TRUE(WriteWithFreeImage(path("a.bmp"), {img}, 0, 0));
    ASSERT_TRUE(WriteWithFreeImage(path("a.tif"), {img}, 0, 0));
    ASSERT_TRUE(WriteWithFreeImage(path("a.jpg"), {img}, 0, 0));
    // The GIF is saved directly through FreeImage from an 8-bit bitmap. The table expects
    // CheckFile to refuse it while CheckCurrentImage still reads it.
    FIBITMAP* dib = FreeImage_Allocate(8, 6, 8);
    ASSERT_TRUE(FreeImage_Save(FIF_GIF, dib, QFile::encodeName(path("a.gif")).constData(), 0));
    FreeImage_Unload(dib);
    // A text file with a .png name shows that the extension alone does not let a file pass.
    QFile text(path("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some text, not an image\n");
    text.close();

    // checkFile is what CheckFile and the CheckImage flag of GetCurrentImageDPI must both return.
    // readable is what CheckCurrentImage must return. missing.png is never written, which covers a
    // file that does not exist.
    const struct {
        const char* name;
        bool checkFile, readable;
    } cases[] = {
        {"really-png.jpg", true, true}, {"a.bmp", true, true},  {"a.tif", true, true},
        {"a.jpg", true, true},          {"a.gif", false, true}, {"notes.png", false, false},
        {"missing.png", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.CheckFile(path(c.name)), c.checkFile) << c.name;
        EXPECT_EQ(d.CheckCurrentImage(path(c.name)), c.readable) << c.name;
        const TCurImgParamsPoint p = d.GetCurrentImageDPI(path(c.name));
        EXPECT_EQ(p.CheckImage, c.checkFile) << c.name;
        // Sizes are compared only for accepted files, since the test does not fix what a rejected
        // file reports.
        if (c.checkFile) {
            EXPECT_EQ(p.Width, 8) << c.name;
            EXPECT_EQ(p.Height, 6) << c.name;
        }
    }
}

// One row of the resolution table: a file name, how it is written, the dots per metre it stores,
// and the horizontal dpi expected back.
struct DpiCase {
    const char* name;  // file name; the extension picks the writer
    int kind;          // 0 FreeImage, 1 PNG without pHYs, 2 PNG with pHYs, 3 TIFF without
                       // resolution tags, 4 FreeImage JPEG with JFIF density unit 0,
                       // 5 BMP with a version 5 header
    unsigned dpmX, dpmY;
    int dpi;  // expected horizontal dpi
};

class ResolutionRules : public ::testing::TestWithParam<DpiCase> {};

TEST_P(ResolutionRules, DpiSizeAndFrame)
{
    // This suite does not use the DrawingFiles fixture, so each row makes its own TestEnv folder
    // and its own drawing object.
    const DpiCase& c = GetParam();
    TestEnv env;
    const QString file = env.root() + "/" + c.name;
    // The page is 600 x 300, so the expected millimetre sizes follow directly from the dpi. At the
    // 96 default it measures 600 / 96 * 25.4 = 158.75 mm across and 79.375 mm down.
    const QImage img = MakeRamp(600, 300);
    // Kind 4 has no branch of its own. It falls to the final FreeImage write followed by
    // SetJfifUnits(file, 0), and the && makes the row fail if either step fails.
    const bool written = c.kind == 0   ? WriteWithFreeImage(file, {img}, c.dpmX, c.dpmY)
                         : c.kind == 1 ? WritePng(file, img, std::nullopt)
                         : c.kind == 2 ? WritePng(file, img, c.dpmX)
                         : c.kind == 3 ? WriteBareTiff(file, img)
                         : c.kind == 5 ? WriteBmpV5(file, img, c.dpmX)
                                       : WriteWithFreeImage(file, {img}, c.dpmX, c.dpmY) && SetJfifUnits(file, 0);
    ASSERT_TRUE(written);

    TDrawCurrentImage d;
    const TCurImgParamsPoint p = d.GetCurrentImageDPI(file);
    ASSERT_TRUE(p.CheckImage);
    // Dots per metre times 0.0254, rounded, gives the dpi. 394 gives 10.0076 and is kept as 10,
    // 7874 gives 199.99 and becomes 200, and 393 gives 9.98, which is below 10 and reads as the 96
    // default.
    EXPECT_EQ(p.DPI, c.dpi);
    EXPECT_EQ(p.Width, 600);

    const TFloatPoint size = d.GetCurrentLogSize(file);
    EXPECT_NEAR(double(size.X), 600.0 / c.dpi * 25.4, 1e-9);
    EXPECT_NEAR(double(size.Y), 300.0 / c.dpi * 25.4, 1e-9);  // horizontal resolution for both axes

    // The target is a tenth of the page in each direction. Drawing into it must report the same
    // dpi as the query, and a FileSize of 0.
    QImage target(60, 30, QImage::Format_RGB32);
    target.fill(Qt::white);
    const TCurImgParamsPoint drawn = d.GetCurrentImage(60, 30, target, file, 0);
    EXPECT_TRUE(drawn.CheckImage);
    EXPECT_EQ(drawn.DPI, c.dpi);
    EXPECT_EQ(drawn.FileSize, 0);
}

// Rows where FreeImage reports a resolution the file does not hold (v5 BMP, PNG without pHYs, bare
// TIFF, JFIF unit 0) sit beside rows it reads correctly. In every row the expected dpi follows
// what the file stores.
INSTANTIATE_TEST_SUITE_P(
    Drawing, ResolutionRules,
    ::testing::Values(DpiCase{"zero.bmp", 0, 0, 0, 96},       // stores none
                      DpiCase{"one.bmp", 0, 39, 39, 96},      // 0.99 dpi counts as none
                      DpiCase{"nine.bmp", 0, 393, 393, 96},   // 9.98 dpi
                      DpiCase{"ten.bmp", 0, 394, 394, 10},    // 10.0 dpi is kept
                      DpiCase{"v5.bmp", 5, 7874, 7874, 200},  // FreeImage says 0 for this header
                      DpiCase{"v5zero.bmp", 5, 0, 0, 96},
                      DpiCase{"nophys.png", 1, 0, 0, 96},        // FreeImage says 72; the file says nothing
                      DpiCase{"phys72.png", 2, 2835, 2835, 72},  // a real 72 dpi PNG
                      DpiCase{"phys300.png", 2, 11811, 11811, 300}, DpiCase{"d300.tif", 0, 11811, 11811, 300},
                      DpiCase{"zero.tif", 0, 0, 0, 96},
                      DpiCase{"bare.tif", 3, 0, 0, 96},  // FreeImage says 300; the file says nothing
                      DpiCase{"zero.jpg", 0, 0, 0, 96}, DpiCase{"d200.jpg", 0, 7874, 7874, 200},
                      DpiCase{"aspect.jpg", 4, 11811, 11811, 96}),  // density unit 0: FreeImage says 72
    [](const auto& info) {
        // GoogleTest parameter names may contain only letters, digits and underscores, so each dot
        // becomes an underscore; zero.bmp turns into zero_bmp.
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '.')
                ch = '_';
        return n;
    });

TEST_F(DrawingFiles, LogSizeAndIniBorderUseTheStoredResolutions)
{
    // 300 dpi across, 600 dpi down: read with square pixels at 300 dpi (600 x 450), so
    // the size and the frame both give the page's shape, 2 x 1.5 inches.
    ASSERT_TRUE(WriteWithFreeImage(path("a.tif"), {MakeRamp(600, 900)}, 11811, 23622));
    // Converted to millimetres, the page's 2 x 1.5 inches give 2 * 25.4 = 50.8 and 1.5 * 25.4 =
    // 38.1.
    const TFloatPoint size = d.GetCurrentLogSize(path("a.tif"));
    EXPECT_NEAR(double(size.X), 50.8, 1e-9);
    EXPECT_NEAR(double(size.Y), 38.1, 1e-9);

    // No file here stores 77 dpi, so b0.dpi equal to 77 shows the frame keeps the caller's dpi
    // rather than the file's.
    TBorderPoint prev;
    prev.dpi = 77;
    const TBorderPoint b0 = d.GetCurrentLogIniBorder(path("a.tif"), 0, prev);
    EXPECT_NEAR(double(b0.p0.X), 0, 1e-12);
    EXPECT_NEAR(double(b0.p1.X), 50.8, 1e-9);
    EXPECT_NEAR(double(b0.p1.Y), 38.1, 1e-9);
    EXPECT_EQ(b0.dpi, 77);
    // A border of 30 at the read 300 dpi comes to 30 / 300 * 25.4 = 2.54 mm, taken off each side
    // of the 50.8 x 38.1 frame.
    const TBorderPoint b30 = d.GetCurrentLogIniBorder(path("a.tif"), 30, prev);
    EXPECT_NEAR(double(b30.p0.X), 2.54, 1e-9);
    EXPECT_NEAR(double(b30.p0.Y), 2.54, 1e-9);
    EXPECT_NEAR(double(b30.p1.X), 50.8 - 2.54, 1e-9);
    EXPECT_NEAR(double(b30.p1.Y), 38.1 - 2.54, 1e-9);
}

TEST_F(DrawingFiles, UnreadableFilesLeaveTheCallersValues)
{
    // A hundred 'x' bytes match no image signature. This covers a file that exists but cannot be
    // read, next to missing.tif, which does not exist.
    QFile junk(path("junk.bin"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(100, 'x'));
    junk.close();
    const TFloatPoint prevSize{1.5L, 2.5L};
    TBorderPoint prevBorder;
    prevBorder.p1 = TFloatPoint{3, 4};
    prevBorder.dpi = 5;
    for (const QString& f : {path("junk.bin"), path("missing.tif")}) {
        // For an unreadable file both queries must hand back the caller's previous values
        // unchanged instead of zeros or a default.
        EXPECT_EQ(d.GetCurrentLogSize(f, prevSize), prevSize);
        EXPECT_EQ(d.GetCurrentLogIniBorder(f, 10, prevBorder), prevBorder);
        QImage target(10, 10, QImage::Format_RGB32);
        target.fill(Qt::white);
        // The copy keeps the original pixels once target is written to, so comparing against it
        // catches any pixel the failed draw touched.
        const QImage before = target;
        const TCurImgParamsPoint p = d.GetCurrentImage(10, 10, target, f, 0);
        EXPECT_FALSE(p.CheckImage);
        EXPECT_EQ(target, before);
    }
}

TEST_F(DrawingFiles, DrawsTheChosenPageOfAMultiPageTiff)
{
    // The three pages differ in size and in colour, so a page mix-up shows in both the reported
    // size and the drawn pixels.
    const std::vector<QImage> pages = {MakeBgr(40, 20, Px{0, 0, 255}), MakeBgr(30, 60, Px{0, 255, 0}),
                                       MakeBgr(10, 10, Px{255, 0, 0})};
    ASSERT_TRUE(WriteWithFreeImage(path("multi.tif"), pages, 7874, 7874));

    const struct {
        int page;
        QSize size;
        QColor colour;
    } cases[] = {{0, {40, 20}, QColor(255, 0, 0)}, {1, {30, 60}, QColor(0, 255, 0)}, {2, {10, 10}, QColor(0, 0, 255)}};
    for (const auto& c : cases) {
        QImage target(16, 12, QImage::Format_BGR888);
        target.fill(Qt::white);
        // In the 16 x 12 target both the centre (8, 6) and the far corner (15, 11) must carry the
        // page colour. Every page, whatever its shape, therefore covers the whole target.
        const TCurImgParamsPoint p = d.GetCurrentImage(16, 12, target, path("multi.tif"), c.page);
        EXPECT_TRUE(p.CheckImage);
        EXPECT_EQ(QSize(p.Width, p.Height), c.size) << c.page;
        // The 7874 dots per metre written for all pages read back as 200 dpi on each page.
        EXPECT_EQ(p.DPI, 200);
        EXPECT_EQ(QColor(target.pixel(8, 6)), c.colour) << c.page;
        EXPECT_EQ(QColor(target.pixel(15, 11)), c.colour) << c.page;
    }
    // The size queries read the first page.
    const TCurImgParamsPoint first = d.GetCurrentImageDPI(path("multi.tif"));
    EXPECT_EQ(QSize(first.Width, first.Height), QSize(40, 20));
    kolba::workspace::ImageInfo info;
    // Index 2 is the last of the three pages, so it succeeds. Index 3 is past the end:
    // ReadImageInfo returns false and GetCurrentImage throws.
    ASSERT_TRUE(kolba::workspace::ReadImageInfo(path("multi.tif"), 2, info));
    EXPECT_EQ(info.PageCount, 3);
    EXPECT_FALSE(kolba::workspace::ReadImageInfo(path("multi.tif"), 3, info));
    QImage target(4, 4, QImage::Format_RGB32);
    EXPECT_THROW(d.GetCurrentImage(4, 4, target, path("multi.tif"), 3), std::runtime_error);
}

TEST_F(DrawingFiles, DecodesThePixelsExactly)
{
    // At 7 pixels a 24-bit row is 21 bytes. BMP pads it to 24, so the decoder must drop the
    // padding for the pixels to match.
    const QImage ramp = MakeRamp(7, 5);
    ASSERT_TRUE(WritePng(path("r.png"), ramp, 11811));
    ASSERT_TRUE(WriteWithFreeImage(path("r.bmp"), {ramp}, 3780, 3780));
    ASSERT_TRUE(WriteWithFreeImage(path("r.tif"), {ramp}, 3780, 3780));
    ASSERT_TRUE(WriteBmpV5(path("r5.bmp"), ramp, 3780));  // FreeImage refuses this header
    for (const char* name : {"r.png", "r.bmp", "r.tif", "r5.bmp"}) {
        // Every path must give Format_BGR888 with byte-exact pixels, so no colour or gamma
        // conversion may change a value.
        const QImage img = kolba::workspace::LoadImagePage(path(name));
        ASSERT_EQ(img.format(), QImage::Format_BGR888) << name;
        ASSERT_EQ(img.size(), ramp.size()) << name;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(At(img, x, y), At(ramp, x, y)) << name << " " << x << "," << y;
    }
    // 11811 dots per metre is 299.9994 dpi, which is why the check allows 0.01 around 300.
    EXPECT_NEAR(kolba::workspace::ImageDpiX(kolba::workspace::LoadImagePage(path("r.png"))), 300, 0.01);
}

// A cut BMP that only Qt's reader takes: the rows the file lacks are white, whatever
// the memory held before, in both loaders.
TEST_F(DrawingFiles, RowsACutBmpLacksAreWhite)
{
    const QImage ramp = MakeRamp(40, 6);
    ASSERT_TRUE(WriteBmpV5(path("cut.bmp"), ramp, 3780));  // FreeImage refuses this header
    // BMP rows are padded to a multiple of four bytes. Here 40 * 3 = 120 already is one, so stride
    // is 120.
    const int stride = (40 * 3 + 3) & ~3;
    QFile f(path("cut.bmp"));
    // The file keeps its 14-byte file header, its 124-byte version 5 info header and 240 bytes of
    // pixels. BMP stores rows bottom-up, so the two rows kept are y = 5 and y = 4, which the check
    // expects from the ramp.
    ASSERT_TRUE(f.resize(14 + 124 + 2 * stride));  // the two bottom rows stay
    const auto load = [&](bool chain) {
        {
            // A 40 x 6 buffer filled with 0x123456 is freed just before loading, so a decoder that
            // left missing rows uninitialised could show that value instead of white.
            QImage junk(40, 6, QImage::Format_RGB32);
            junk.fill(0x123456);
        }  // memory the decoder may get
        QImage img;
        // The pixel limit of 1 << 30 is far above the 240 pixels of this page, so the limit plays
        // no part here.
        if (chain)
            kolba::workspace::LoadImagePageInto(img, path("cut.bmp"), 0, int64_t(1) << 30);
        else
            img = kolba::workspace::LoadImagePage(path("cut.bmp"));
        // Both results are converted to RGB32, so white can be compared as 0xFFFFFFFF whatever
        // format each loader returns.
        return img.convertToFormat(QImage::Format_RGB32);
    };
    for (const bool chain : {false, true}) {
        const QImage img = load(chain);
        ASSERT_EQ(img.size(), ramp.size()) << chain;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 40; ++x)
                EXPECT_EQ(img.pixel(x, y),
                          y >= 4 ? ramp.convertToFormat(QImage::Format_RGB32).pixel(x, y) : 0xFFFFFFFFu)
                    << chain << " " << x << "," << y;
    }
}

TEST_F(DrawingFiles, BrokenAcceptedFilesRaiseErrors)
{
    // A PNG signature followed by garbage passes CheckFile but cannot be decoded.
    QFile broken(path("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\x7f'));
    broken.close();
    // CheckFile accepts the file on its signature alone, while decoding the garbage fails:
    // CheckCurrentImage returns false and GetCurrentImage throws.
    EXPECT_TRUE(d.CheckFile(path("broken.png")));
    EXPECT_FALSE(d.CheckCurrentImage(path("broken.png")));
    QImage target(4, 4, QImage::Format_RGB32);
    EXPECT_THROW(d.GetCurrentImage(4, 4, target, path("broken.png"), 0), std::runtime_error);

    // Pages above the pixel limit are refused before decoding.
    ASSERT_TRUE(WritePng(path("big.png"), MakeRamp(64, 64), std::nullopt));
    // 64 x 64 is 4096 pixels. A limit of 1000 refuses the page and a limit of exactly 4096 accepts
    // it, so a page equal to the limit passes.
    EXPECT_THROW(kolba::workspace::LoadImagePage(path("big.png"), 0, 1000), std::runtime_error);
    EXPECT_NO_THROW(kolba::workspace::LoadImagePage(path("big.png"), 0, 4096));
}

namespace {

// The file's bytes with one chunk inserted right after the IHDR chunk of a PNG.
bool InsertPngChunk(const QString& path, const char* type, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = f.readAll();
    f.close();
    QByteArray chunk;
    // The chunk length comes first as four bytes, highest byte first.
    for (int i = 3; i >= 0; --i)
        chunk.append(char((data.size() >> (8 * i)) & 0xFF));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    // The CRC covers the type and the data but not the length. zlib's crc32 started from 0 is the
    // CRC that PNG uses.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    for (int i = 3; i >= 0; --i)
        chunk.append(char((crc >> (8 * i)) & 0xFF));
    // Offset 33 is the 8 signature bytes plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC). Because every insert lands at this spot, a later chunk ends up before an earlier one.
    bytes.insert(8 + 25, chunk);
    // The file is reopened with Truncate so the longer byte string replaces the old content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What the 24-bit loader gives, in the 32-bit loader's format.
QImage As32(const QImage& page)
{
    // The alpha check mirrors the 32-bit loader, which gives ARGB32 only for pages that have alpha
    // and RGB32 otherwise.
    return page.convertToFormat(page.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

TEST_F(DrawingFiles, LoadingInto32BitGivesTheSamePagesAndKeepsTheBuffer)
{
    // At 37 pixels a 24-bit row is 111 bytes, not a multiple of four, so row padding is exercised.
    const QImage ramp = MakeRamp(37, 23);
    ASSERT_TRUE(WritePng(path("plain.png"), ramp, 11811));
    ASSERT_TRUE(WritePng(path("nophys.png"), ramp, std::nullopt));
    ASSERT_TRUE(WritePng(path("gamma.png"), ramp, 11811));
    ASSERT_TRUE(InsertPngChunk(path("gamma.png"), "gAMA", QByteArray("\x00\x00\xAF\xC8", 4)));  // 0.45
    ASSERT_TRUE(WritePng(path("gamma1.png"), ramp, 11811));  // FreeImage corrects this one
    ASSERT_TRUE(InsertPngChunk(path("gamma1.png"), "gAMA", QByteArray("\x00\x01\x86\xA0", 4)));
    ASSERT_TRUE(WritePng(path("srgb.png"), ramp, 11811));
    ASSERT_TRUE(InsertPngChunk(path("srgb.png"), "sRGB", QByteArray(1, '\0')));
    ASSERT_TRUE(InsertPngChunk(path("srgb.png"), "bKGD", QByteArray("\x00\xFF\x00\xFF\x00\xFF", 6)));
    ASSERT_TRUE(WritePng(path("trns.png"), ramp, 3780));
    ASSERT_TRUE(InsertPngChunk(path("trns.png"), "tRNS", QByteArray("\x00\x00\x00\x64\x00\xC8", 6)));
    ASSERT_TRUE(WriteWithFreeImage(path("r.bmp"), {ramp}, 3780, 3780));
    // Page 0 of the TIFF is a 5 x 5 page, so loading page 1 must really pick the second page,
    // which holds the ramp.
    ASSERT_TRUE(WriteWithFreeImage(path("r.tif"), {MakeRamp(5, 5), ramp}, 11811, 11811));
    ASSERT_TRUE(WriteWithFreeImage(path("r.jpg"), {ramp}, 11811, 11811));
    ASSERT_TRUE(WriteBmpV5(path("r5.bmp"), ramp, 3780));
    QImage alpha = ramp.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 4, qRgba(10, 20, 30, 40));
    // Qt writes this file itself with one half-transparent pixel, which drives the ARGB32 path.
    ASSERT_TRUE(alpha.save(path("alpha.png")));
    const std::pair<const char*, int> files[] = {
        {"plain.png", 0}, {"nophys.png", 0}, {"gamma.png", 0}, {"gamma1.png", 0}, {"srgb.png", 0}, {"trns.png", 0},
        {"r.bmp", 0},     {"r.tif", 1},      {"r.jpg", 0},     {"r5.bmp", 0},     {"alpha.png", 0}};
    QImage into;
    for (const auto& [name, page] : files) {
        // The expectation comes from the 24-bit loader converted by As32, so both loaders must
        // agree on pixels, format and resolution.
        const QImage expected = As32(kolba::workspace::LoadImagePage(path(name), page));
        kolba::workspace::LoadImagePageInto(into, path(name), page);
        EXPECT_EQ(into, expected) << name;
        EXPECT_EQ(into.format(), expected.format()) << name;
        EXPECT_EQ(into.dotsPerMeterX(), expected.dotsPerMeterX()) << name;
        EXPECT_EQ(into.dotsPerMeterY(), expected.dotsPerMeterY()) << name;
        // The next page of the same size and format lands in the same buffer
        // (not with Qt's reader of the BMP headers FreeImage refuses).
        const uchar* buffer = into.constBits();
        kolba::workspace::LoadImagePageInto(into, path(name), page);
        if (std::string(name) != "r5.bmp") {
            EXPECT_EQ(into.constBits(), buffer) << name;
        }
        EXPECT_EQ(into, expected) << name;
    }
    // Errors leave a null page.
    QFile broken(path("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    QFile plain(path("plain.png"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    // 12 + 9 is the pHYs chunk with its nine data bytes, and 8 is the IDAT length and type. The 40
    // filler bytes then stand for compressed data that stops early.
    broken.write(plain.read(8 + 25 + 12 + 9 + 8) + QByteArray(40, '\x55'));  // IHDR, pHYs, a cut IDAT
    broken.close();
    EXPECT_THROW(kolba::workspace::LoadImagePageInto(into, path("broken.png")), std::runtime_error);
    // After a failed load the target must be null, not still holding the previous page.
    EXPECT_TRUE(into.isNull());
    // r.tif has only pages 0 and 1, so page 2 throws.
    EXPECT_THROW(kolba::workspace::LoadImagePageInto(into, path("r.tif"), 2), std::runtime_error);
}

TEST_F(DrawingFiles, PageChainGivesThePixelsOfTheSingleSteps)
{
    // The page is 41 x 29, not square, so quarter turns swap its size and a wrong turn shows in
    // the result's size.
    const QImage ramp = MakeRamp(41, 29);
    ASSERT_TRUE(WritePng(path("p.png"), ramp, 11811));
    QImage alpha = ramp.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(1, 2, 3, 4));
    ASSERT_TRUE(alpha.save(path("a.png")));
    struct Cut {
        int x0, y0, w, h;
    };
    // Cuts are x0, y0, width, height. {28, 40, 5, 5} meets only the turned 29 x 41 page, as its
    // one-pixel corner; on the unturned 41 x 29 page it lies below, and the result is null.
    const Cut cuts[] = {{0, 0, 1000, 1000}, {3, 5, 20, 11}, {0, 2, 29, 1}, {28, 40, 5, 5}};
    const std::pair<int, int> adjustments[] = {{0, 0}, {15, 10}, {-100, 3}};
    TPageChain chain;
    for (const char* name : {"p.png", "a.png"})
        for (const int angle : {0, 90, 180, 270})
            for (const Cut& c : cuts)
                for (const auto& [contrast, brightness] : adjustments) {
                    // The reference is built from the single steps. GetOnlyRealImage takes edges
                    // (x0, x1, y0, y1), hence c.x0 + c.w and c.y0 + c.h.
                    QImage expected = kolba::workspace::LoadImagePage(path(name));
                    d.ImageRotate(expected, angle);
                    d.GetOnlyRealImage(expected, 0, c.x0, c.x0 + c.w, c.y0, c.y0 + c.h, 0, 0, false, 0, 100);
                    d.ImageBrightContrast(expected, 0, expected.width(), 0, expected.height(), contrast, brightness,
                                          false, 4);
                    // One chain object serves every combination, so each Load must drop the
                    // previous turn, cut and adjustment.
                    chain.Load(path(name), 0);
                    EXPECT_EQ(chain.TurnedSize(angle), angle % 180 ? QSize(29, 41) : QSize(41, 29));
                    chain.TurnAndCut(angle, c.x0, c.y0, c.w, c.h);
                    chain.Adjust(contrast, brightness);
                    const QImage& got = chain.Page();
                    const auto where = ::testing::Message() << name << " " << angle << " " << c.x0 << "," << c.y0 << " "
                                                            << contrast << "/" << brightness;
                    ASSERT_EQ(got.size(), expected.size()) << where;
                    // The chain's page is converted to the steps' format before comparing, so only
                    // the pixels have to agree.
                    EXPECT_EQ(got.convertToFormat(expected.format()), expected) << where;
                    EXPECT_EQ(got.dotsPerMeterX(), expected.dotsPerMeterX()) << where;
                    if (std::string(name) == "p.png" && !expected.isNull()) {
                        EXPECT_EQ(got.format(), QImage::Format_RGB32) << where;
                    }
                }
    chain.Load(path("p.png"), 0);
    // x0 = 50 lies past the page's 41-pixel width, so nothing is left.
    chain.TurnAndCut(0, 50, 0, 5, 5);  // outside the page
    EXPECT_TRUE(chain.Page().isNull());
}

TEST_F(DrawingFiles, PageChainFitsAsTheSingleStepsFit)
{
    // Below and above the size from which the chain fits from 32 bits.
    const QSize sizes[] = {{300, 200}, {1500, 1450}};
    TPageChain chain;
    for (const QSize& size : sizes) {
        // 300 x 200 is 60 000 pixels and 1500 x 1450 is 2 175 000, one on each side of
        // kFitFrom32Bits.
        ASSERT_TRUE(WritePng(path("f.png"), MakeRamp(size.width(), size.height()), 11811));
        for (const auto& [sDpi, curDpi] : {std::pair{200, 300}, std::pair{300, 200}}) {
            QImage steps = kolba::workspace::LoadImagePage(path("f.png"));
            d.ImageRotate(steps, 90);
            // The cut works on the turned page, whose width is the original height. For 300 x 200
            // the turned page is 200 x 300, and the cut keeps x 3..197 and y 2..298.
            d.GetOnlyRealImage(steps, 0, 3, size.height() - 3, 2, size.width() - 2, 0, 0, false, 0, 100);
            d.ImageBrightContrast(steps, 0, steps.width(), 0, steps.height(), 15, 10, false, 4);
            // FitToSize writes into a separate target that starts as 1 x 1, so its result is
            // whatever the fit produces.
            QImage expected(1, 1, QImage::Format_RGB32);
            d.FitToSize(steps, expected, false, sDpi, curDpi, 100000, false, QString());

            chain.Load(path("f.png"), 0);
            // The same cut given as sizes: 200 - 6 = 194 wide and 300 - 4 = 296 high for the
            // smaller page.
            chain.TurnAndCut(90, 3, 2, size.height() - 6, size.width() - 4);
            chain.Adjust(15, 10);
            QImage fitted(1, 1, QImage::Format_RGB32);
            // FitSource is what the chain hands to FitToSize, and the fitted result must equal the
            // single-step result pixel for pixel.
            d.FitToSize(chain.FitSource(), fitted, false, sDpi, curDpi, 100000, false, QString());
            EXPECT_EQ(fitted, expected) << size.width() << " " << sDpi << "/" << curDpi;
            // The expected format depends on the area of the original page, not of the cut.
            EXPECT_EQ(chain.Page().format(), qint64(size.width()) * size.height() < TPageChain::kFitFrom32Bits
                                                 ? QImage::Format_BGR888
                                                 : QImage::Format_RGB32);
        }
    }
}
