// Page writers and the TIFF joiner, files read back with libtiff, libpng,
// libjpeg and Poppler's tools.
#include "PclTestSupport.h"

#include "printmon/JobStage.h"
#include "printmon/PageEncoders.h"
#include "printmon/PageFormat.h"
#include "printmon/bmpf.h"
#include "printmon/p2jpg.h"
#include "printmon/p2png.h"
#include "printmon/tiffcp.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>

using namespace kolba::test;
using namespace kolba::printmon;

namespace {

// Deleter for TiffPtr: it closes through TIFFClose and skips null, so a failed TIFFOpen can still
// be held and then checked with ASSERT_TRUE.
struct TiffCloser {
    void operator()(TIFF* t) const
    {
        if (t)
            TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// A small page: white with a red, a green, a blue and a black pixel on row 1.
Page ColourPage(int w = 40, int h = 30)
{
    // Pixels x 0 to 3 of row 1 are set and the rest of the page stays white. The RGB cases expect
    // these exact bytes back, and the 1-bit cases expect all four pixels as set bits, 0xF0.
    Page p(w, h);
    p.set(0, 1, 255, 0, 0);
    p.set(1, 1, 0, 255, 0);
    p.set(2, 1, 0, 0, 255);
    p.set(3, 1, 0, 0, 0);
    return p;
}

// Runs a shell command through popen and returns everything it wrote to standard output; the
// unique_ptr deleter calls pclose. A failed popen gives an empty string, which the callers' find
// checks then report.
std::string RunCommand(const std::string& cmd)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

TEST(BmpSave, HeaderRowsAndResolution)
{
    TempDir tmp;
    Page page(2480, 3507);
    page.set(5, 3506, 10, 20, 30);  // bottom row
    ASSERT_EQ(bmp_save(tmp.path("p.bmp"), page.info, 300), 0);
    const std::string s = ReadFile(tmp.path("p.bmp"));
    // 2480 pixels of 3 bytes make 7440-byte rows, already a multiple of 4, so no row is padded.
    // 7440 x 3507 = 26,092,080 pixel bytes, plus the 62-byte header that the offsets below also
    // use, gives 26,092,142.
    ASSERT_EQ(s.size(), 26092142u);
    Bitmap bmp;
    ASSERT_TRUE(ReadBitmap(tmp.path("p.bmp"), bmp));
    EXPECT_EQ(bmp.width, 2480);
    EXPECT_EQ(bmp.height, 3507);
    EXPECT_EQ(bmp.bits, 24);
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, stored as 11811.
    EXPECT_EQ(bmp.ppmX, 11811);
    EXPECT_EQ(PixelsPerMetreToDpi(bmp.ppmY), 300);
    // the first row stored is the page's bottom row
    EXPECT_EQ(std::uint8_t(s[62 + 15]), 30);
    // Byte 62 + 15 starts pixel x = 5, at 3 bytes per pixel. Its bytes are kept blue, green, red,
    // so 30, 20, 10 come back in that order.
    EXPECT_EQ(std::uint8_t(s[62 + 16]), 20);
    EXPECT_EQ(std::uint8_t(s[62 + 17]), 10);
}

// p.bmp is already a symbolic link to victim, so bmp_save must fail with -1 rather than write
// through the link.
TEST(BmpSave, DoesNotFollowSymbolicLinks)
{
    TempDir tmp;
    WriteFile(tmp.path("victim"), "keep");
    ASSERT_EQ(::symlink(tmp.path("victim").c_str(), tmp.path("p.bmp").c_str()), 0);
    Page page(8, 8);
    EXPECT_EQ(bmp_save(tmp.path("p.bmp"), page.info, 300), -1);
    EXPECT_EQ(ReadFile(tmp.path("victim")), "keep");
    // the other writers refuse the same way
    ASSERT_EQ(bmp_save(tmp.path("q"), page.info, 300), 0);
    ASSERT_EQ(::symlink(tmp.path("victim").c_str(), tmp.path("q.png").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.path("victim").c_str(), tmp.path("q.tif").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.path("victim").c_str(), tmp.path("q.jpg").c_str()), 0);
    EXPECT_FALSE(start_toPNG(tmp.path("q")));
    EXPECT_NE(start_toTiff(tmp.path("q"), 5), 0);
    EXPECT_NE(start_toJPG(tmp.path("q"), false, 75), 0);
    EXPECT_EQ(ReadFile(tmp.path("victim")), "keep");
}

struct TiffCase {
    const char* name;
    int compression;
    uint16_t photometric, bps, spp;
};
class TiffPage : public ::testing::TestWithParam<TiffCase> {};

// Writes a 40 x 30 page at 200 dpi, then reads the tags and the first two rows back with libtiff.
// TIFF compression 5 is LZW on RGB; 4 and 3 are CCITT G4 and G3, which first need the BMP
// converted to 1 bit in place.
TEST_P(TiffPage, TagsPixelsAndResolution)
{
    const TiffCase& c = GetParam();
    TempDir tmp;
    Page page = ColourPage();
    const std::string name = tmp.path("p");
    ASSERT_EQ(bmp_save(name, page.info, 200), 0);
    if (c.compression != 5) {
        ASSERT_TRUE(convert_bitmap_to_monochrome(name, name, true));
    }
    ASSERT_EQ(start_toTiff(name, c.compression), 0);
    TiffPtr t(TIFFOpen((name + ".tif").c_str(), "r"));
    ASSERT_TRUE(t);
    uint32_t w = 0, h = 0;
    uint16_t comp = 0, photo = 0, bps = 0, spp = 0, planar = 0, unit = 0;
    float xres = 0, yres = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t.get(), TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
    EXPECT_EQ(comp, c.compression);
    EXPECT_EQ(photo, c.photometric);
    EXPECT_EQ(bps, c.bps);
    EXPECT_EQ(spp, c.spp);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    ASSERT_TRUE(TIFFGetField(t.get(), TIFFTAG_XRESOLUTION, &xres));
    ASSERT_TRUE(TIFFGetField(t.get(), TIFFTAG_YRESOLUTION, &yres));
    TIFFGetField(t.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_FLOAT_EQ(xres, 200);
    EXPECT_FLOAT_EQ(yres, 200);
    EXPECT_EQ(unit, RESUNIT_INCH);
    // TIFFScanlineSize is 120 bytes for 40 RGB pixels and 5 bytes for 40 one-bit pixels.
    std::vector<uint8_t> row(std::size_t(TIFFScanlineSize(t.get())));
    if (c.compression == 5) {
        uint16_t pred = 0;
        TIFFGetField(t.get(), TIFFTAG_PREDICTOR, &pred);
        EXPECT_EQ(pred, PREDICTOR_HORIZONTAL);
        ASSERT_EQ(TIFFReadScanline(t.get(), row.data(), 0, 0), 1);
        ASSERT_EQ(TIFFReadScanline(t.get(), row.data(), 1, 0), 1);
        // Row 1's first five pixels at 3 bytes each: red, green, blue, black, then white from the
        // untouched x = 4.
        const std::vector<uint8_t> rgb(row.begin(), row.begin() + 15);
        EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255}));
    } else {
        // MinIsWhite: white is 0 bits, every dark pixel a set bit; the green
        // pixel is nearer to black than to white
        ASSERT_EQ(TIFFReadScanline(t.get(), row.data(), 0, 0), 1);
        for (uint8_t b : row)
            EXPECT_EQ(b, 0);
        ASSERT_EQ(TIFFReadScanline(t.get(), row.data(), 1, 0), 1);
        // Pixels 0 to 3 are dark, so the four high bits are set. Pixels 8 to 15 are white, so the
        // second byte is 0.
        EXPECT_EQ(row[0], 0xF0);
        EXPECT_EQ(row[1], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TiffPage,
                         ::testing::Values(TiffCase{"lzw", 5, PHOTOMETRIC_RGB, 8, 3},
                                           TiffCase{"g4", 4, PHOTOMETRIC_MINISWHITE, 1, 1},
                                           TiffCase{"g3", 3, PHOTOMETRIC_MINISWHITE, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A blank page sent through the G4 path must decode to zero bytes only. Each strip is checked up
// to n, the size TIFFReadEncodedStrip decoded, so only decoded bytes are examined.
TEST(TiffPage, WhiteG4PageDecodesToZeroBits)
{
    TempDir tmp;
    Page page(2480, 64);
    const std::string name = tmp.path("w");
    ASSERT_EQ(bmp_save(name, page.info, 300), 0);
    ASSERT_TRUE(convert_bitmap_to_monochrome(name, name, true));
    ASSERT_EQ(start_toTiff(name, 4), 0);
    TiffPtr t(TIFFOpen((name + ".tif").c_str(), "r"));
    ASSERT_TRUE(t);
    std::vector<uint8_t> strip(std::size_t(TIFFStripSize(t.get())));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t.get()); ++s) {
        const tsize_t n = TIFFReadEncodedStrip(t.get(), s, strip.data(), tsize_t(strip.size()));
        ASSERT_GT(n, 0);
        for (tsize_t i = 0; i < n; ++i)
            ASSERT_EQ(strip[std::size_t(i)], 0) << i;
    }
}

TEST(PngPage, ColourTypeChannelsAndResolution)
{
    TempDir tmp;
    Page page = ColourPage();
    const std::string name = tmp.path("p");
    ASSERT_EQ(bmp_save(name, page.info, 300), 0);
    // start_toPNG reads the BMP named p and writes p.png. The simplified png_image reader then
    // checks the size and the four set pixels of row 1.
    ASSERT_TRUE(start_toPNG(name));
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (name + ".png").c_str()));
    EXPECT_EQ(img.width, 40u);
    EXPECT_EQ(img.height, 30u);
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
    const std::size_t row1 = 40 * 3;
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + row1, px.begin() + row1 + 12),
              (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));

    // header fields and pHYs through the classic reader
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen((name + ".png").c_str(), "rb"), std::fclose);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a read error by longjmp back to this point. setjmp returns 0 on the first
    // pass and nonzero after an error, which fails the assertion and ends the test.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f.get());
    png_read_info(png, info);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    ASSERT_TRUE(png_get_pHYs(png, info, &rx, &ry, &unit));
    EXPECT_EQ(rx, 11811u);
    EXPECT_EQ(ry, 11811u);
    EXPECT_EQ(unit, PNG_RESOLUTION_METER);
    png_destroy_read_struct(&png, &info, nullptr);
}

// What ReadJpeg fills in: the size, the JFIF density unit and values, whether the file is
// progressive, and the decoded pixels as packed RGB rows.
struct JpegRead {
    int width = 0, height = 0, unit = 0, xd = 0, yd = 0;
    bool progressive = true;
    std::vector<uint8_t> rgb;
};

// Decodes a JPEG with libjpeg into r, asking for RGB output. Only a file that cannot be opened
// returns false; the handler from jpeg_std_error exits the process on a fatal decoding error.
bool ReadJpeg(const std::string& path, JpegRead& r)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f.get());
    jpeg_read_header(&cinfo, TRUE);
    r.unit = cinfo.density_unit;
    r.xd = cinfo.X_density;
    r.yd = cinfo.Y_density;
    r.progressive = cinfo.progressive_mode;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    r.width = int(cinfo.output_width);
    r.height = int(cinfo.output_height);
    r.rgb.resize(std::size_t(r.width) * r.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each call decodes one scanline straight into its place, output_scanline rows of width x
        // 3 bytes into r.rgb.
        JSAMPROW row = r.rgb.data() + std::size_t(cinfo.output_scanline) * r.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// At quality 0, 75 and 100 the writer must keep the size, a JFIF density of 300 with unit 1 (dots
// per inch), and baseline rather than progressive coding.
TEST(JpegPage, SizeDensityAndColours)
{
    for (int quality : {75, 0, 100}) {
        TempDir tmp;
        Page page(64, 48);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                page.set(x, y, 255, 0, 0);  // red block, top left
        const std::string name = tmp.path("p");
        ASSERT_EQ(bmp_save(name, page.info, 300), 0);
        ASSERT_EQ(start_toJPG(name, false, quality), 0);
        JpegRead r;
        ASSERT_TRUE(ReadJpeg(name + ".jpg", r));
        EXPECT_EQ(r.width, 64);
        EXPECT_EQ(r.height, 48);
        EXPECT_EQ(r.unit, 1);
        EXPECT_EQ(r.xd, 300);
        EXPECT_EQ(r.yd, 300);
        EXPECT_FALSE(r.progressive);
        const uint8_t* red = r.rgb.data() + (4 * 64 + 4) * 3;
        const uint8_t* white = r.rgb.data() + (40 * 64 + 40) * 3;
        // Colours are checked only from quality 75 up: (4, 4) lies inside the 16 x 16 red block
        // and (40, 40) lies outside it.
        if (quality >= 75) {
            EXPECT_GT(red[0], 200) << quality;
            EXPECT_LT(red[2], 60) << quality;
            EXPECT_GT(white[2], 200) << quality;
        }
    }
}

// Two damaged copies of a valid BMP: one cut to half its length, one with its first two bytes
// replaced. Bmp2Jpg must return -2 for both, and no writer may leave an output file behind.
TEST(JpegPage, BadBmpLeavesNoFile)
{
    TempDir tmp;
    Page page(16, 16);
    ASSERT_EQ(bmp_save(tmp.path("p"), page.info, 300), 0);
    std::string s = ReadFile(tmp.path("p"));
    WriteFile(tmp.path("short"), s.substr(0, s.size() / 2));
    WriteFile(tmp.path("notbmp"), "XX" + s.substr(2));
    for (const char* bad : {"short", "notbmp"}) {
        EXPECT_EQ(Bmp2Jpg(tmp.path(bad), tmp.path(bad) + ".jpg", 75), -2) << bad;
        EXPECT_FALSE(FileExists(tmp.path(bad) + ".jpg")) << bad;
        EXPECT_FALSE(start_toPNG(tmp.path(bad))) << bad;
        EXPECT_FALSE(FileExists(tmp.path(bad) + ".png")) << bad;
        EXPECT_NE(start_toTiff(tmp.path(bad), 5), 0) << bad;
        EXPECT_FALSE(FileExists(tmp.path(bad) + ".tif")) << bad;
    }
    // A file that does not exist gives -1, which tells it apart from a malformed one.
    EXPECT_EQ(Bmp2Jpg(tmp.path("missing"), tmp.path("m.jpg"), 75), -1);
}

// A 2480 x 3507 page at 300 dpi becomes a page of pixels / 300 x 72 points: 595.2 and 841.68,
// written as 595 and 842.
TEST(PdfPage, SizedByResolutionAndReadByPoppler)
{
    TempDir tmp;
    Page page(2480, 3507);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            page.set(x, y, 0, 0, 255);  // blue block, top left
    const std::string name = tmp.path("image1");
    ASSERT_EQ(bmp_save(name, page.info, 300), 0);
    ASSERT_EQ(start_toJPG(name, true, 75), 0);
    EXPECT_FALSE(FileExists(name + "_"));
    const std::string pdf = ReadFile(name + ".pdf");
    EXPECT_EQ(pdf.rfind("%PDF-1.2\n1 0 obj\n", 0), 0u);  // object 1 at offset 9
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 595 842 ]"), std::string::npos);
    EXPECT_NE(pdf.find("/Width 2480\n/Height 3507\n"), std::string::npos);
    EXPECT_NE(pdf.find("stream\nq\n595 0 0 842 0 0 cm\n/Im0 Do\nQ\nendstream"), std::string::npos);
    EXPECT_NE(pdf.find("6 0 obj\n31\nendobj"), std::string::npos);  // 2 + 19 + 8 + 2
    // The cross-reference entry for object 1 gives its offset as ten digits; 9 is the length of
    // the %PDF-1.2 line with its newline.
    EXPECT_NE(pdf.find("0000000009 00000 n \n"), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

    // Poppler's pdfinfo must read the file with no error text, report the A4 size in points and
    // count one page.
    const std::string info = RunCommand("pdfinfo '" + name + ".pdf' 2>&1");
    EXPECT_NE(info.find(" 595 x 842 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    // rendered at 72 dpi: 595 x 842 pixels, blue top left, white elsewhere
    RunCommand("pdftoppm -r 72 -singlefile '" + name + ".pdf' '" + tmp.path("render") + "' 2>&1");
    // At 72 dpi one point is one pixel, so the 400-pixel blue block shrinks to 400 x 72 / 300 = 96
    // pixels. (30, 30) lies inside it and (400, 500) lies well outside.
    const std::string ppm = ReadFile(tmp.path("render.ppm"));
    ASSERT_EQ(ppm.rfind("P6\n595 842\n255\n", 0), 0u);
    const std::size_t body = std::string("P6\n595 842\n255\n").size();
    // Pixel (x, y) of the binary P6 body starts (y x 595 + x) x 3 bytes after the header.
    const uint8_t* blue = reinterpret_cast<const uint8_t*>(ppm.data() + body + (30 * 595 + 30) * 3);
    const uint8_t* white = reinterpret_cast<const uint8_t*>(ppm.data() + body + (500 * 595 + 400) * 3);
    EXPECT_LT(blue[0], 60);
    EXPECT_GT(blue[2], 200);
    EXPECT_GT(white[0], 230);
    EXPECT_GT(white[1], 230);
}

// The three pages differ in width (56, 64, 72), resolution (100, 200, 300 dpi) and the x = n of
// one black pixel on row 0. That lets each directory of the joined file be matched to its page,
// first as RGB LZW and then as 1-bit G4.
TEST(Split, JoinsPagesInOrderWithTheirTags)
{
    for (int compression : {5, 4}) {
        TempDir tmp;
        const std::string base = tmp.path("image");
        for (int n = 1; n <= 3; ++n) {
            Page page(48 + 8 * n, 20);
            page.set(n, 0, 0, 0, 0);
            const std::string name = base + std::to_string(n);
            ASSERT_EQ(bmp_save(name, page.info, 100 * n), 0);
            if (compression == 4) {
                ASSERT_TRUE(convert_bitmap_to_monochrome(name, name, true));
            }
            // Each page's BMP is deleted once its TIFF exists, so only image1.tif to image3.tif
            // remain for split.
            ASSERT_EQ(start_toTiff(name, compression), 0);
            ::unlink(name.c_str());
        }
        // split(1, 4, base) joins pages 1 to 3 into image1.tiff, the end number being one past the
        // last page. It also removes the per-page .tif files, as the folder listing shows.
        ASSERT_EQ(split(1, 4, base), 0);
        EXPECT_EQ(tmp.files(), std::vector<std::string>{"image1.tiff"});
        TiffPtr t(TIFFOpen((base + "1.tiff").c_str(), "r"));
        ASSERT_TRUE(t);
        EXPECT_EQ(TIFFNumberOfDirectories(t.get()), 3);
        for (int n = 1; n <= 3; ++n) {
            ASSERT_TRUE(TIFFSetDirectory(t.get(), tdir_t(n - 1)));
            uint32_t w = 0;
            uint16_t comp = 0, photo = 0, pred = 0;
            float xres = 0;
            TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &comp);
            TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photo);
            TIFFGetField(t.get(), TIFFTAG_XRESOLUTION, &xres);
            EXPECT_EQ(w, uint32_t(48 + 8 * n));
            EXPECT_EQ(comp, compression);
            EXPECT_EQ(photo, compression == 5 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
            EXPECT_FLOAT_EQ(xres, float(100 * n));
            // pred is only scratch here; the false return shows that no page-number tag is
            // written.
            EXPECT_FALSE(TIFFGetField(t.get(), TIFFTAG_PAGENUMBER, &pred, &pred));
            if (compression == 5) {
                TIFFGetField(t.get(), TIFFTAG_PREDICTOR, &pred);
                EXPECT_EQ(pred, PREDICTOR_HORIZONTAL);
            }
            std::vector<uint8_t> row(std::size_t(TIFFScanlineSize(t.get())));
            ASSERT_EQ(TIFFReadScanline(t.get(), row.data(), 0, 0), 1);
            if (compression == 5) {
                // In RGB, byte 3n is the red of the black pixel at x = n, and byte 3n - 3 is the
                // red of the white pixel before it.
                EXPECT_EQ(row[std::size_t(3 * n)], 0);
                EXPECT_EQ(row[std::size_t(3 * n - 3)], 255);
            } else {
                // In 1 bit, x = n is bit 7 - n of the first byte: for page 1, 0x80 >> 1 = 0x40.
                EXPECT_EQ(row[0], uint8_t(0x80 >> n));
            }
        }
    }
}

TEST(Split, OnePageAndFailures)
{
    TempDir tmp;
    const std::string base = tmp.path("image");
    Page page(16, 16);
    ASSERT_EQ(bmp_save(base + "1", page.info, 300), 0);
    ASSERT_EQ(start_toTiff(base + "1", 5), 0);
    // With a single page, the range 1 to 2 still gives a one-directory image1.tiff and removes
    // image1.tif.
    ASSERT_EQ(split(1, 2, base), 0);
    EXPECT_FALSE(FileExists(base + "1.tif"));
    TiffPtr t(TIFFOpen((base + "1.tiff").c_str(), "r"));
    ASSERT_TRUE(t);
    EXPECT_EQ(TIFFNumberOfDirectories(t.get()), 1);
    t.reset();

    EXPECT_EQ(split(1, 3, tmp.path("none")), -3);              // page 1 missing
    // -2 means the joined file could not be created, here because its folder does not exist.
    EXPECT_EQ(split(1, 2, tmp.path("no/such/folder/x")), -2);  // joined file not created
    // A file that begins with the little-endian TIFF signature but holds garbage gives -3, the
    // same as a missing page.
    WriteFile(tmp.path("bad1.tif"), "II*\0garbage");
    EXPECT_EQ(split(1, 2, tmp.path("bad")), -3);
}

}  // namespace

namespace {

// A page with every kind of pixel the writers see: white, black, greys near the
// 1-bit threshold, colours; `w` need not be a multiple of 8.
Page MixedPage(int w, int h)
{
    // Builds a page from a fixed-seed linear congruential generator, so every run sees the same
    // pixels. Every fifth row stays white. Elsewhere each pixel is black, grey, a random colour,
    // or, half the time, left white.
    Page p(w, h);
    unsigned seed = 11;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int y = 0; y < h; ++y) {
        if (y % 5 == 4)
            continue;  // some rows stay white
        for (int x = 0; x < w; ++x) {
            switch (rnd() % 6) {
            case 0: p.set(x, y, 0, 0, 0); break;
            case 1: {
                // Greys of 126 to 129 sum to 378, 381, 384 or 387, so they fall on both sides of
                // 382.
                const std::uint8_t v = std::uint8_t(126 + rnd() % 4);
                p.set(x, y, v, v, v);
                break;
            }
            case 2: p.set(x, y, std::uint8_t(rnd()), std::uint8_t(rnd()), std::uint8_t(rnd())); break;
            default: break;
            }
        }
    }
    return p;
}

// One output kind for PageInMemory; ext is the extension that both paths must produce.
struct MemoryCase {
    const char* name;
    int format;       // 1 TIFF, 0 JPEG, 4 PDF, 2 PNG
    int compression;  // TIFF only
    const char* ext;
};

class PageInMemory : public ::testing::TestWithParam<MemoryCase> {};

// The page handed over in memory gives the very file its BMP converted by the
// file writers gives.
TEST_P(PageInMemory, SameFileAsThroughTheBmp)
{
    const MemoryCase& c = GetParam();
    // 1001 / 4 * 4 is 1000 by integer division. Every width is a multiple of 4, and 36 is not a
    // multiple of 8, so a 1-bit row ends part-way through a byte.
    for (int w : {36, 40, 1001 / 4 * 4}) {
        SCOPED_TRACE(w);
        TempDir tmp;
        Page page = MixedPage(w, 23);
        const std::string viaBmp = tmp.path("a"), direct = tmp.path("b");
        ASSERT_EQ(bmp_save(viaBmp, page.info, 300), 0);
        switch (c.format) {
        case 1:
            if (c.compression != 5) {
                ASSERT_TRUE(convert_bitmap_to_monochrome(viaBmp, viaBmp, true));
            }
            ASSERT_EQ(start_toTiff(viaBmp, c.compression), 0);
            ASSERT_EQ(WritePageTiff(direct + ".tif", page.info, 300, c.compression), 0);
            break;
        case 2:
            ASSERT_TRUE(start_toPNG(viaBmp));
            ASSERT_TRUE(WritePagePng(direct + ".png", page.info, 300));
            break;
        default:
            ASSERT_EQ(start_toJPG(viaBmp, c.format == 4, 75), 0);
            ASSERT_EQ(WritePageJpg(direct, page.info, 300, c.format == 4, 75), 0);
            break;
        }
        // WritePageTiff and WritePagePng were given the full name. WritePageJpg, like start_toJPG,
        // adds .jpg or .pdf itself, so both files are read with c.ext.
        const std::string a = ReadFile(viaBmp + c.ext), b = ReadFile(direct + c.ext);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << "files differ";
        EXPECT_FALSE(FileExists(direct + "_"));  // the PDF's JPEG never reaches the disk
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PageInMemory,
                         ::testing::Values(MemoryCase{"G4", 1, 4, ".tif"}, MemoryCase{"G3", 1, 3, ".tif"},
                                           MemoryCase{"LZW", 1, 5, ".tif"}, MemoryCase{"PNG", 2, 0, ".png"},
                                           MemoryCase{"JPEG", 0, 0, ".jpg"}, MemoryCase{"PDF", 4, 0, ".pdf"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows flagged as not drawn on are taken as white without being looked at.
TEST(PageInMemory, UndrawnRowsAreWhiteInG4)
{
    TempDir tmp;
    Page page = MixedPage(40, 12);
    // One flag per row. Rows 0, 3, 4 and 11 are flagged 0 and also overwritten with white, so the
    // output with flags must equal the output without them.
    std::vector<std::uint8_t> drawn(12, 1);
    Page white(40, 12);
    for (int y : {0, 3, 4, 11}) {
        drawn[std::size_t(y)] = 0;
        std::memcpy(page.buf.data() + std::size_t(y) * 40 * 3, white.buf.data(), 40 * 3);
    }
    ASSERT_EQ(WritePageTiff(tmp.path("all.tif"), page.info, 200, 4), 0);
    ASSERT_EQ(WritePageTiff(tmp.path("flags.tif"), page.info, 200, 4, drawn.data()), 0);
    EXPECT_EQ(ReadFile(tmp.path("all.tif")), ReadFile(tmp.path("flags.tif")));
}

TEST(PageInMemory, PageTooLargeForABmpWritesNothing)
{
    TempDir tmp;
    std::uint8_t pixel[3] = {0, 0, 0};
    BMPINFO huge;
    huge.data = pixel;  // never read: refused by its size first
    // 40000 x 40000 x 3 = 4,800,000,000 pixel bytes, more than 4,294,967,295, the largest unsigned
    // 32-bit value. Every writer must refuse and leave the folder empty.
    huge.width = 40000;
    huge.height = 40000;
    EXPECT_NE(WritePageTiff(tmp.path("h.tif"), huge, 300, 5), 0);
    EXPECT_FALSE(WritePagePng(tmp.path("h.png"), huge, 300));
    EXPECT_NE(WritePageJpg(tmp.path("h"), huge, 300, false, 75), 0);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{});
}

// A page taller than a JPEG can be is refused with libjpeg's reason, and no file stays.
TEST(PageInMemory, PageTallerThanAJpegSaysWhy)
{
    TempDir tmp;
    // 65501 rows is one more than libjpeg's 65500 limit on a dimension. Both JPEG and PDF output
    // must fail and put that limit into why.
    Page tall(8, 65501);
    for (bool pdf : {false, true}) {
        std::string why;
        errno = 0;
        EXPECT_NE(WritePageJpg(tmp.path("t"), tall.info, 300, pdf, 75, nullptr, &why), 0);
        EXPECT_NE(why.find("65500"), std::string::npos) << why;
    }
    EXPECT_EQ(tmp.files(), std::vector<std::string>{});
}

}  // namespace

namespace {

// Every pixel is light exactly when its three bytes sum to more than 382, in
// every position of a row and with either polarity.
TEST(PackMonoRow, ThresholdAtEveryPosition)
{
    unsigned seed = 3;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // Widths 1, 7, 8 and 9 fall around one output byte; 36 and 1000 cover longer rows.
    for (int width : {1, 7, 8, 9, 36, 1000}) {
        std::vector<std::uint8_t> row(std::size_t(width) * 3);
        for (int round = 0; round < 20; ++round) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                const unsigned k = rnd() % 4;
                // About a quarter of the bytes are 255 and a quarter are 127 to 129. Sums then
                // land on the line: 127 + 127 + 128 = 382 is dark and 127 + 128 + 128 = 383 is
                // light.
                row[i] = std::uint8_t(k == 0 ? 0xFF : k == 1 ? 127 + rnd() % 3 : rnd());
            }
            for (bool invert : {false, true}) {
                // Filled with 0xAA, so every bit PackMonoRow must write, padding past the last
                // pixel included, starts out wrong.
                std::vector<std::uint8_t> out((std::size_t(width) + 7) / 8, 0xAA);
                PackMonoRow(row.data(), width, out.data(), invert);
                for (int x = 0; x < ((width + 7) / 8) * 8; ++x) {
                    const bool set = (out[std::size_t(x / 8)] >> (7 - x % 8)) & 1;
                    const std::uint8_t* p = row.data() + 3 * x;
                    // Bits past the width must be 0. Within the width a bit is set when the pixel
                    // is light and invert is false, or dark and invert is true.
                    const bool expected = x < width && ((unsigned(p[0]) + p[1] + p[2] > 382) != invert);
                    ASSERT_EQ(set, expected) << "width " << width << " pixel " << x << " invert " << invert;
                }
            }
        }
    }
}

}  // namespace

// A stop gives up the pages being encoded at once: a cancelled job's encoders do not
// finish pages nobody wants, and leave no file of them.
TEST(PageEncoders, AStopGivesUpThePagesBeingEncoded)
{
    struct Case {
        const char* name;
        int format, compression;
        const char* ext;
    };
    for (const Case& c : {Case{"PNG", kFormatPng, 0, ".png"}, Case{"LZW", kFormatTiff, 5, ".tif"}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        TPageEncoders encoders(1);
        // Noise at 600 dpi A4: seconds of deflate or LZW for one page.
        const std::int32_t w = 4960, h = 7017;
        // 4960 x 3 x 7017 = 104,412,960 bytes, taken from the encoders' buffer through Take.
        const std::size_t bytes = std::size_t(w) * 3 * std::size_t(h);
        TPageEncoders::Page page;
        page.file = tmp.path("page") + c.ext;
        page.format = c.format;
        page.compression = c.compression;
        page.dpi = 600;
        page.width = w;
        page.height = h;
        page.pixels = encoders.Take(bytes);
        page.bytes = bytes;
        unsigned seed = 7;
        for (std::size_t i = 0; i < bytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            page.pixels.get()[i] = std::uint8_t(seed >> 23);
        }
        // Every row is flagged drawn, so none is taken as white unseen, and each extent is w x 3 =
        // 14880.
        page.drawn.assign(std::size_t(h), 1);
        page.extent.assign(std::size_t(h), std::uint32_t(w) * 3);
        const int n = encoders.Submit(std::move(page));
        // Once its file is there the page is being encoded.
        for (int i = 0; i < 30000 && !FileExists(tmp.path("page") + c.ext); ++i)
            ::usleep(1000);
        // The wait above lasts at most 30000 x 1 ms = 30 seconds.
        ASSERT_TRUE(FileExists(tmp.path("page") + c.ext));
        // Stop comes while the page is still encoding. Wait for its number must then return false,
        // and the part-written file must be gone.
        encoders.Stop();
        EXPECT_FALSE(encoders.Wait(n));
        EXPECT_EQ(tmp.files(), std::vector<std::string>{});
    }
}

// A later job removes the stages that killed jobs left, and only those: a stage of a
// running process and other hidden files stay; a link in a stage goes, its target stays.
TEST(JobStage, StagesOfProcessesThatAreGoneAreRemoved)
{
    TempDir tmp;
    // A child that exits at once and is then reaped leaves a pid with no process, which stands for
    // a killed job.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string prefix = TJobStage::kPrefix;
    const std::string dead = tmp.path(prefix + std::to_string(gone) + "-a1");
    // pid 1 always exists on a running system, so its stage must stay, as must the test's own.
    const std::string alive = tmp.path(prefix + "1-b2");
    const std::string own = tmp.path(prefix + std::to_string(::getpid()) + "-c3");
    for (const std::string& d : {dead, alive, own}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        WriteFile(d + "/image1.png", "page");
    }
    WriteFile(tmp.path("kept.txt"), "mine");
    // The link points at kept.txt outside the stage; removing the stage must delete the link
    // without following it.
    ASSERT_EQ(::symlink(tmp.path("kept.txt").c_str(), (dead + "/link").c_str()), 0);
    RemoveStaleStages(tmp.dir);
    EXPECT_FALSE(FileExists(dead));
    EXPECT_TRUE(FileExists(alive + "/image1.png"));
    EXPECT_TRUE(FileExists(own + "/image1.png"));
    EXPECT_EQ(ReadFile(tmp.path("kept.txt")), "mine");
    // The live stages are removed by hand, so only kept.txt remains at the end.
    for (const std::string& d : {alive, own})
        RemoveStageFolder(d);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{"kept.txt"});
}
