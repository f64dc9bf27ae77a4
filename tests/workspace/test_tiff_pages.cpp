// TIFF pages of samples below 8 bits in separate planes, written by libtiff: FreeImage's
// loader aborts the process on some of them, so every reader of a user's TIFF (the
// drawing object, opening files and their thumbnails, the output chain of assembly)
// decodes them through libtiff, or refuses the page with its reason.
#include "gallery_fixture.h"

#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#include "workspace/TiffPages.h"
#include "workspace/uOpenFiles.h"
#include "workspace/uWorkspaceOperations.h"

#include <QFile>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <stdexcept>
#include <vector>

namespace ws = kolba::workspace;

namespace {

constexpr int kW = 6, kH = 6;

struct TPage {
    int bits = 1;
    int samples = 1;
    int planar = PLANARCONFIG_SEPARATE;
    int compression = COMPRESSION_CCITTFAX4;
    int photometric = PHOTOMETRIC_MINISWHITE;
    int w = kW, h = kH;
    int rowsPerStrip = 0;  // 0: the whole page in one strip
};

// The test picture: sample s of pixel (x, y), below 2^bits.
unsigned sampleAt(int x, int y, int s, int bits)
{
    return unsigned(x * 3 + y * 5 + s * 7) % (1u << bits);
}

// Writes the pages with libtiff, 200 dpi; false when libtiff refuses one.
bool writeTiff(const QString& path, const std::vector<TPage>& pages)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    bool ok = true;
    for (const TPage& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip > 0 ? p.rowsPerStrip : p.h);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
        const int perRow = p.planar == PLANARCONFIG_SEPARATE ? 1 : p.samples;
        for (int plane = 0; plane < planes && ok; ++plane)
            for (int y = 0; y < p.h && ok; ++y) {
                std::vector<unsigned char> row(size_t((p.w * perRow * p.bits + 7) / 8), 0);
                for (int x = 0; x < p.w; ++x)
                    for (int k = 0; k < perRow; ++k) {
                        const unsigned v = sampleAt(x, y, plane + k, p.bits);
                        const int bit = (x * perRow + k) * p.bits;  // most significant bits first
                        for (int b = 0; b < p.bits; ++b)
                            if (v & (1u << (p.bits - 1 - b)))
                                row[size_t((bit + b) / 8)] |= (unsigned char)(0x80 >> ((bit + b) % 8));
                    }
                ok = TIFFWriteScanline(t, row.data(), uint32_t(y), uint16_t(plane)) >= 0;
            }
        ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

class TiffPages : public ::testing::Test {
protected:
    QString path(const QString& name) const { return env.root() + "/" + name; }
    kolba::test::TestEnv env;
};

struct DecodeCase {
    const char* name;
    int bits;
    int compression;
    int photometric;
};

// Each page in separate planes decodes to the pixels of the same picture stored
// contiguous, which FreeImage reads, in every reader of the workspace.
TEST_F(TiffPages, SeparatePlanesOfFewBitsDecodeAsTheContiguousPage)
{
    const DecodeCase cases[] = {
        {"1-bit G4, the fuzzer's file", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
        {"1-bit uncompressed", 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK},
        {"1-bit LZW", 1, COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE},
        {"2-bit PackBits", 2, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK},
        {"4-bit uncompressed", 4, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE},
        {"4-bit LZW", 4, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPage separate{c.bits, 1, PLANARCONFIG_SEPARATE, c.compression, c.photometric};
        TPage contiguous = separate;
        contiguous.planar = PLANARCONFIG_CONTIG;
        ASSERT_TRUE(writeTiff(path("separate.tif"), {separate}));
        ASSERT_TRUE(writeTiff(path("contiguous.tif"), {contiguous}));
        if (c.compression == COMPRESSION_CCITTFAX4) {
            EXPECT_LT(QFile(path("separate.tif")).size(), 400);  // as small as the fuzzer's
        }

        ws::TiffPageTags tags;
        ASSERT_TRUE(ws::ReadTiffPageTags(path("separate.tif"), 0, tags));
        EXPECT_TRUE(ws::NeedsLibtiffDecoder(tags));
        ASSERT_TRUE(ws::ReadTiffPageTags(path("contiguous.tif"), 0, tags));
        // FreeImage reads no 2-bit page at all: libtiff reads those, widened to 8 bits.
        EXPECT_EQ(ws::NeedsLibtiffDecoder(tags), c.bits == 2);

        // The grey levels of the picture; FreeImage reads the contiguous page so too.
        QImage expected(kW, kH, QImage::Format_BGR888);
        const unsigned top = (1u << c.bits) - 1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const unsigned v = sampleAt(x, y, 0, c.bits);
                const int grey = int((c.photometric == PHOTOMETRIC_MINISWHITE ? top - v : v) * 255 / top);
                expected.setPixel(x, y, qRgb(grey, grey, grey));
            }
        ws::SetImageDpi(expected, 200, 200);
        EXPECT_EQ(ws::LoadImagePage(path("contiguous.tif")), expected);
        ws::ImageInfo stored;
        ASSERT_TRUE(ws::ReadImageInfo(path("contiguous.tif"), 0, stored));
        EXPECT_EQ(QSize(stored.Width, stored.Height), QSize(kW, kH));
        const QImage page = ws::LoadImagePage(path("separate.tif"));
        EXPECT_EQ(page.format(), QImage::Format_BGR888);
        EXPECT_EQ(page, expected);
        EXPECT_EQ(page.dotsPerMeterX(), expected.dotsPerMeterX());
        EXPECT_EQ(page.dotsPerMeterY(), expected.dotsPerMeterY());
        // The picture is not one colour: the comparison sees the pixels.
        EXPECT_NE(page.pixel(0, 0), page.pixel(1, 0));

        QImage into;
        ws::LoadImagePageInto(into, path("separate.tif"));
        EXPECT_EQ(into.format(), QImage::Format_RGB32);
        EXPECT_EQ(into, expected.convertToFormat(QImage::Format_RGB32));

        ws::ImageInfo info;
        ASSERT_TRUE(ws::ReadImageInfo(path("separate.tif"), 0, info));
        EXPECT_EQ(QSize(info.Width, info.Height), QSize(kW, kH));
        EXPECT_NEAR(info.DpiX, 200, 0.01);
        EXPECT_EQ(info.PageCount, 1);

        // The drawing object (viewer, image options), the output chain (assembly), the
        // page preview of opening and of the gallery's thumbnails, the 32-bit copy.
        TDrawCurrentImage d;
        EXPECT_TRUE(d.CheckFile(path("separate.tif")));
        EXPECT_TRUE(d.CheckCurrentImage(path("separate.tif")));
        TCurImgParamsPoint params;
        EXPECT_EQ(d.LoadCurrentImage(path("separate.tif"), 0, params), expected);
        EXPECT_EQ(params.DPI, 200);
        TPageChain chain;
        chain.Load(path("separate.tif"), 0);
        chain.TurnAndCut(0, 0, 0, kW, kH);
        EXPECT_EQ(chain.Page(), expected.convertToFormat(QImage::Format_RGB32));
        // The preview keeps the page as stored: grey.
        const QImage preview = ws::LoadPagePreview(path("separate.tif"), 0, 200, ws::kDefaultMaxPixels);
        EXPECT_EQ(preview.format(), QImage::Format_Grayscale8);
        EXPECT_EQ(preview.convertToFormat(QImage::Format_BGR888), expected);
        QImage bitmap;
        ASSERT_TRUE(ws::ConvertPageToBitmap(path("separate.tif"), 0, 96, bitmap));
        EXPECT_EQ(bitmap, expected.convertToFormat(QImage::Format_RGB32));
    }
}

// Pages libtiff cannot decode either are refused with the file and the reason; pages
// of 8 bits in separate planes stay with FreeImage, which reads them right.
TEST_F(TiffPages, OtherSeparatePagesAreReadOrRefusedWithTheReason)
{
    ASSERT_TRUE(writeTiff(path("rgb1.tif"), {{1, 3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, PHOTOMETRIC_RGB}}));
    try {
        (void)ws::LoadImagePage(path("rgb1.tif"));
        ADD_FAILURE() << "a 1-bit RGB page in planes was decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path("rgb1.tif").toStdString()), std::string::npos) << e.what();
    }
    QImage into;
    EXPECT_THROW(ws::LoadImagePageInto(into, path("rgb1.tif")), std::runtime_error);
    EXPECT_TRUE(into.isNull());
    QImage target(4, 4, QImage::Format_RGB32);
    EXPECT_THROW(TDrawCurrentImage().GetCurrentImage(4, 4, target, path("rgb1.tif"), 0), std::runtime_error);

    ASSERT_TRUE(writeTiff(path("rgb8.tif"), {{8, 3, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, PHOTOMETRIC_RGB}}));
    ws::TiffPageTags tags;
    ASSERT_TRUE(ws::ReadTiffPageTags(path("rgb8.tif"), 0, tags));
    EXPECT_FALSE(ws::NeedsLibtiffDecoder(tags));
    const QImage rgb = ws::LoadImagePage(path("rgb8.tif"));
    ASSERT_EQ(rgb.size(), QSize(kW, kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(rgb.pixel(x, y),
                      qRgb(int(sampleAt(x, y, 0, 8)), int(sampleAt(x, y, 1, 8)), int(sampleAt(x, y, 2, 8))));

    // A page of the file that does not exist, and a file that is no TIFF.
    EXPECT_THROW(ws::LoadImagePage(path("rgb8.tif"), 1), std::runtime_error);
    QString reason;
    EXPECT_FALSE(ws::ReadTiffPageTags(path("rgb8.tif"), 1, tags, &reason));
    EXPECT_FALSE(reason.isEmpty());
    QFile text(path("text.tif"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("II*\0 not a TIFF after all");
    text.close();
    EXPECT_FALSE(ws::ReadTiffPageTags(path("text.tif"), 0, tags, &reason));
}

// The page index picks the page also when only one page goes through libtiff.
TEST_F(TiffPages, MultiPageFileMixingBothDecoders)
{
    const TPage contiguous{8, 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 10, 4};
    const TPage separate{1, 1, PLANARCONFIG_SEPARATE, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE};
    ASSERT_TRUE(writeTiff(path("mixed.tif"), {contiguous, separate, contiguous}));
    for (int page = 0; page < 3; ++page) {
        ws::ImageInfo info;
        ASSERT_TRUE(ws::ReadImageInfo(path("mixed.tif"), page, info)) << page;
        EXPECT_EQ(info.PageCount, 3);
        const QImage img = ws::LoadImagePage(path("mixed.tif"), page);
        EXPECT_EQ(img.size(), page == 1 ? QSize(kW, kH) : QSize(10, 4)) << page;
        EXPECT_EQ(QSize(info.Width, info.Height), img.size()) << page;
    }
}

// 8-bit grey pages, which the grey readers decode through libtiff straight into
// their 8-bit image, give the levels and resolution FreeImage's loader gives.
TEST_F(TiffPages, EightBitGreyPagesGiveTheLevelsFreeImageGives)
{
    struct Case {
        const char* name;
        TPage page;
    };
    const Case cases[] = {
        {"plain", {8, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 12, 9}},
        {"odd width", {8, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 7, 9}},
        {"min-is-white", {8, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 7, 5}},
        {"lzw strips", {8, 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 13, 11, 4}},
        {"deflate strips", {8, 1, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISWHITE, 16, 7, 3}},
        {"packbits", {8, 1, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 9, 9, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".tif");
        const TPage other{1, 1, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE};
        ASSERT_TRUE(writeTiff(file, {other, c.page}));
        const QImage grey = ws::LoadImagePageNative(file, 1);
        const QImage viaFreeImage = ws::LoadImagePage(file, 1);  // 24-bit: FreeImage's loader
        ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(grey.size(), QSize(c.page.w, c.page.h));
        ASSERT_EQ(viaFreeImage.size(), grey.size());
        EXPECT_EQ(grey.dotsPerMeterX(), viaFreeImage.dotsPerMeterX());
        EXPECT_EQ(grey.dotsPerMeterY(), viaFreeImage.dotsPerMeterY());
        EXPECT_EQ(grey.dotsPerMeterX(), 7874);
        for (int y = 0; y < c.page.h; ++y)
            for (int x = 0; x < c.page.w; ++x) {
                const unsigned v = sampleAt(x, y, 0, 8);
                const int level = c.page.photometric == PHOTOMETRIC_MINISWHITE ? int(255 - v) : int(v);
                ASSERT_EQ(grey.constScanLine(y)[x], level) << x << "," << y;
                ASSERT_EQ(qGray(viaFreeImage.pixel(x, y)), level) << x << "," << y;
            }
        // Read again into the same buffer, as the assembly's workers do.
        QImage reused = grey;
        reused.detach();
        ws::LoadImagePageIntoKeepingGrey(reused, file, 1);
        EXPECT_EQ(reused, grey);
    }
}

// Opening: the page in planes becomes a record with its thumbnail; a page that cannot be
// read is refused with one message naming the file; the files after it still open.
TEST(TiffPagesOpening, FilesOpenOrAreSkippedWithAMessage)
{
    gallerytest::GalleryFixture fx;
    TWorkspaceOperations opening;
    fx.wv().SetWorkspaceOperations(&opening);
    fx.wv().Path_ScanDocs = fx.env.root() + "/scandocs/";
    QDir().mkpath(fx.wv().Path_ScanDocs);
    const QString g4 = fx.env.root() + "/g4.tif", rgb1 = fx.env.root() + "/rgb1.tif";
    ASSERT_TRUE(writeTiff(g4, {{}}));
    ASSERT_TRUE(writeTiff(rgb1, {{1, 3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, PHOTOMETRIC_RGB}}));
    const QString good = fx.env.root() + "/good.tif";
    ASSERT_TRUE(writeTiff(good, {{8, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK}}));
    fx.dialogs.QueueFileNames({g4, rgb1, good});
    fx.wv().OpenFiles(1);
    QStringList names, errors;
    for (int r = 0; r < fx.images().RecordCount(); ++r)
        names << fx.images().ValueAt(r, "name_img").toString();
    for (const auto& s : fx.dialogs.shown())
        if (s.kind == "MessageDlg")
            errors << s.text;
    EXPECT_EQ(names, QStringList({"g4.tif", "good.tif"}));
    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_TRUE(errors[0].contains(rgb1)) << errors[0].toStdString();
    ASSERT_GE(fx.images().RecordCount(), 1);
    EXPECT_EQ(fx.images().ValueAt(0, "img_width").toInt(), kW);
    EXPECT_EQ(fx.images().ValueAt(0, "img_dpi").toInt(), 200);
}

}  // namespace
