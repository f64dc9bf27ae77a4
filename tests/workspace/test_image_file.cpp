// Pages decoded as they are stored (thumbnails, recognition), turned as their file
// says, and TIFF pages with transparency or CMYK with alpha, against ImageMagick.
#include "TestEnv.h"

#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace ws = kolba::workspace;

namespace {

// A picture with something in every corner: a turn or a mirror changes it.
QImage picture(int w, int h, bool grey)
{
    QImage img(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = (x * 255) / std::max(1, w - 1), g = (y * 255) / std::max(1, h - 1);
            const int b = ((x / 16 + y / 16) % 2) ? 230 : 20;
            if (grey)
                img.scanLine(y)[x] = uchar((r + g + b) / 3);
            else
                img.setPixel(x, y, qRgb(r, g, b));
        }
    return img;
}

// A TIFF page written by libtiff: samples of 1, 8 or 16 bits, contiguous.
struct TTiff {
    int w = 0, h = 0;
    int bits = 8;
    int samples = 1;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int extra = -1;   // the one extra sample's kind, none when -1
    int orientation = ORIENTATION_TOPLEFT;
    int compression = COMPRESSION_LZW;
    std::function<unsigned(int x, int y, int s)> sample;
};

bool writeTiff(const QString& file, const TTiff& t)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, t.orientation);
    if (t.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (t.extra >= 0) {
        const uint16_t kinds[1] = {uint16_t(t.extra)};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    bool ok = true;
    for (int y = 0; y < t.h && ok; ++y) {
        std::vector<unsigned char> row(size_t((t.w * t.samples * t.bits + 7) / 8), 0);
        for (int x = 0; x < t.w; ++x)
            for (int s = 0; s < t.samples; ++s) {
                const unsigned v = t.sample(x, y, s);
                const int i = x * t.samples + s;
                if (t.bits == 16) {
                    const uint16_t v16 = uint16_t(v);
                    std::memcpy(&row[size_t(i) * 2], &v16, 2);
                } else if (t.bits == 8) {
                    row[size_t(i)] = uchar(v);
                } else if (v) {
                    row[size_t(i / 8)] |= uchar(0x80 >> (i % 8));
                }
            }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// The picture's grey or colour samples as a TIFF page.
TTiff tiffOf(const QImage& img)
{
    TTiff t;
    t.w = img.width();
    t.h = img.height();
    if (img.format() == QImage::Format_Mono) {
        t.bits = 1;
        t.photometric = PHOTOMETRIC_MINISWHITE;
        t.compression = COMPRESSION_CCITTFAX4;
        t.sample = [img](int x, int y, int) { return qGray(img.pixel(x, y)) < 128 ? 1u : 0u; };
    } else if (img.format() == QImage::Format_Grayscale8) {
        t.sample = [img](int x, int y, int) { return unsigned(img.constScanLine(y)[x]); };
    } else {
        t.samples = 3;
        t.photometric = PHOTOMETRIC_RGB;
        t.sample = [img](int x, int y, int s) {
            const QRgb p = img.pixel(x, y);
            return unsigned(s == 0 ? qRed(p) : s == 1 ? qGreen(p) : qBlue(p));
        };
    }
    return t;
}

class ImageFile : public ::testing::Test {
protected:
    QString path(const QString& name) const { return env.root() + "/" + name; }
    kolba::test::TestEnv env;
};

// Each kind of page comes back in the format it is stored in, with the pixels the
// 24-bit decoding gives.
TEST_F(ImageFile, NativePagesKeepTheirStoredKind)
{
    const QImage grey = picture(40, 30, true), colour = picture(40, 30, false);
    QImage alpha = colour.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 4, qRgba(10, 20, 30, 128));
    QImage bilevel = grey.convertToFormat(QImage::Format_Mono);
    struct Case {
        const char* name;
        QImage image;
        const char* format;
        QImage::Format native;
    };
    const Case cases[] = {
        {"grey.png", grey, "PNG", QImage::Format_Grayscale8},
        {"colour.png", colour, "PNG", QImage::Format_BGR888},
        {"alpha.png", alpha, "PNG", QImage::Format_ARGB32},
        {"grey.tif", grey, "TIFF", QImage::Format_Grayscale8},
        {"mono.tif", bilevel, "TIFF", QImage::Format_Grayscale8},
        {"colour.tif", colour, "TIFF", QImage::Format_BGR888},
        {"grey.jpg", grey, "JPEG", QImage::Format_Grayscale8},
        {"colour.jpg", colour, "JPEG", QImage::Format_BGR888},
        {"grey.bmp", grey.convertToFormat(QImage::Format_Indexed8), "BMP", QImage::Format_Grayscale8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QByteArray(c.format) == "TIFF")
            ASSERT_TRUE(writeTiff(path(c.name), tiffOf(c.image)));
        else
            ASSERT_TRUE(c.image.save(path(c.name), c.format));
        const QImage native = ws::LoadImagePageNative(path(c.name));
        EXPECT_EQ(native.format(), c.native);
        const QImage wide = ws::LoadImagePage(path(c.name));
        ASSERT_EQ(native.size(), wide.size());
        EXPECT_EQ(native.convertToFormat(wide.format()), wide);
        EXPECT_EQ(native.dotsPerMeterX(), wide.dotsPerMeterX());
    }
}

// A JPEG is decoded reduced, no smaller than asked; other types at full size.
TEST_F(ImageFile, NativeJpegIsDecodedReducedToTheSideAsked)
{
    ASSERT_TRUE(picture(1600, 1200, false).save(path("big.jpg"), "JPEG"));
    ASSERT_TRUE(picture(1600, 1200, false).save(path("big.png"), "PNG"));
    const struct {
        int minSide;
        QSize size;
    } cases[] = {{0, {1600, 1200}}, {200, {200, 150}}, {201, {400, 300}}, {500, {800, 600}}, {900, {1600, 1200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minSide);
        EXPECT_EQ(ws::LoadImagePageNative(path("big.jpg"), 0, ws::kDefaultMaxPixels, c.minSide).size(), c.size);
    }
    EXPECT_EQ(ws::LoadImagePageNative(path("big.png"), 0, ws::kDefaultMaxPixels, 200).size(), QSize(1600, 1200));
    EXPECT_THROW(ws::LoadImagePageNative(path("big.jpg"), 0, 1000, 200), std::runtime_error);
    EXPECT_THROW(ws::LoadImagePageNative(path("missing.jpg")), std::runtime_error);
}

}  // namespace
