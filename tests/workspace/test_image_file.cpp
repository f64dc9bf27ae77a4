// Pages decoded as they are stored (thumbnails, recognition), turned as their file
// says, and TIFF pages with transparency or CMYK with alpha, against ImageMagick.
#include "TestEnv.h"

#include "platform/Failure.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace ws = kolba::workspace;

namespace {

// A picture with something in every corner: a turn or a mirror changes it.
QImage picture(int w, int h, bool grey)
{
    // Grey pictures are stored one byte per pixel, written straight into the scanline; colour
    // pictures are 32-bit RGB without alpha.
    QImage img(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The red ramp runs along x and the green ramp down y, from 0 to 255 at the far edge:
            // with w = 40, x = 39 gives 39 * 255 / 39 = 255. max(1, w - 1) keeps a one-pixel-wide
            // picture from dividing by zero.
            const int r = (x * 255) / std::max(1, w - 1), g = (y * 255) / std::max(1, h - 1);
            // Blue alternates between 20 and 230 in 16-pixel squares, so the picture has sharp
            // edges as well as smooth ramps.
            const int b = ((x / 16 + y / 16) % 2) ? 230 : 20;
            // A grey pixel takes the mean of the three channels. For example, r = 255, g = 0, b =
            // 20 gives 91.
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
    // When this is set, samples must count the extra sample too; the alpha test sets samples to
    // colours + 1.
    int extra = -1;  // the one extra sample's kind, none when -1
    int orientation = ORIENTATION_TOPLEFT;
    int compression = COMPRESSION_LZW;
    float xres = 150, yres = 150;  // dots per inch
    // Gives sample s of pixel (x, y) at the page's own depth. writeTiff keeps the low 16 or 8
    // bits, and for 1-bit pages any non-zero value sets the bit.
    std::function<unsigned(int x, int y, int s)> sample;
};

// Writes one page and one directory. Returns false when the file cannot be opened or any row or
// the directory fails to write, and closes the file whenever it was opened.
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
    // Seven rows per strip means most heights end in a short strip: 18 rows are stored as strips
    // of 7, 7 and 4.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.yres);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, t.orientation);
    // The ink set tag is written only for separated pages, so the four samples are read as CMYK.
    if (t.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // The extra-samples tag is left out entirely when extra is -1, so the page carries no alpha.
    if (t.extra >= 0) {
        const uint16_t kinds[1] = {uint16_t(t.extra)};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    bool ok = true;
    for (int y = 0; y < t.h && ok; ++y) {
        // Row bytes are rounded up to whole bytes: 40 pixels at 1 bit take 5 bytes, and 24 pixels
        // of 4 samples at 16 bits take 192. The row starts zeroed because 1-bit samples only set
        // bits.
        std::vector<unsigned char> row(size_t((t.w * t.samples * t.bits + 7) / 8), 0);
        for (int x = 0; x < t.w; ++x)
            for (int s = 0; s < t.samples; ++s) {
                const unsigned v = t.sample(x, y, s);
                const int i = x * t.samples + s;
                if (t.bits == 16) {
                    const uint16_t v16 = uint16_t(v);
                    // The 16-bit sample is copied in the machine's byte order, which is the order
                    // libtiff gives a file opened with "w".
                    std::memcpy(&row[size_t(i) * 2], &v16, 2);
                } else if (t.bits == 8) {
                    row[size_t(i)] = uchar(v);
                } else if (v) {
                    // Bits are packed first sample in the high bit. Sample index i = 10 lands in
                    // byte 1 under mask 0x80 >> 2 = 0x20.
                    row[size_t(i / 8)] |= uchar(0x80 >> (i % 8));
                }
            }
        // Rows must go out in order from 0. A failed row stops the loop, and the directory is then
        // not written.
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// The picture's grey or colour samples as a TIFF page.
TTiff tiffOf(const QImage& img)
{
    // The defaults describe one 8-bit min-is-black sample, LZW-compressed, which is the Grayscale8
    // case below.
    TTiff t;
    t.w = img.width();
    t.h = img.height();
    // Mono pictures become 1-bit min-is-white pages with Group 4 compression. A dark pixel (grey
    // below 128) is written as 1, so black stays black.
    if (img.format() == QImage::Format_Mono) {
        t.bits = 1;
        t.photometric = PHOTOMETRIC_MINISWHITE;
        t.compression = COMPRESSION_CCITTFAX4;
        // Each lambda captures the image by value, so the returned TTiff stays usable after the
        // caller's image is gone.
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

// The JPEG with an EXIF segment that gives only its Orientation.
QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0", 14);
    // The orientation must fit in one byte, because it is placed as a single byte in the one
    // entry.
    const unsigned char ifd[] = {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uchar(orientation), 0, 0, 0, 0, 0, 0, 0};
    exif.append(reinterpret_cast<const char*>(ifd), sizeof ifd);
    QByteArray segment("\xFF\xE1", 2);
    // The big-endian segment length counts its own two bytes plus the block but not the marker, so
    // a 32-byte block gives 34.
    segment.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xFF)).append(exif);
    // The segment goes straight after the two bytes that open the JPEG, ahead of everything the
    // encoder wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The PNG with an eXIf chunk after its header that gives only its Orientation;
// withPrefix writes the block as a JPEG's segment holds it ("Exif\0\0" first).
QByteArray pngWithOrientation(const QByteArray& png, int orientation, bool withPrefix = false)
{
    // The prefixed form is 6 bytes longer (14 against 8), so the chunk's length differs between
    // the two forms.
    QByteArray exif(withPrefix ? "Exif\0\0MM\0*\0\0\0\x08" : "MM\0*\0\0\0\x08", withPrefix ? 14 : 8);
    const unsigned char ifd[] = {0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uchar(orientation), 0, 0, 0, 0, 0, 0};
    exif.append(reinterpret_cast<const char*>(ifd), sizeof ifd);
    QByteArray chunk;
    // The chunk's length is big-endian and counts only the data, not the type or the CRC.
    for (int i = 0; i < 4; ++i)
        chunk.append(char(uint32_t(exif.size()) >> (24 - 8 * i)));
    const QByteArray body = "eXIf" + exif;
    // As PNG requires, the CRC covers the chunk type and data but not the length.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    chunk.append(body);
    for (int i = 0; i < 4; ++i)
        chunk.append(char(crc >> (24 - 8 * i)));
    // The 25 bytes are IHDR's 4-byte length, 4-byte type, 13-byte body and 4-byte CRC. IHDR always
    // comes first, so the new chunk lands straight after it.
    constexpr int kAfterHeader = 8 + 25;  // signature, IHDR
    return png.left(kAfterHeader) + chunk + png.mid(kAfterHeader);
}

bool writeFile(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    // Returns false when the file cannot be opened or fewer bytes are written than given.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What ImageMagick's convert makes of the file with the given options, as RGB32; null
// when convert is missing or fails.
QImage magick(const QString& file, const QStringList& options, const QString& out)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        return {};
    QProcess p;
    // The "png:" prefix makes convert write PNG whatever out is named; the result is then read
    // back from out.
    p.start(convert, QStringList{file} + options + QStringList{"png:" + out});
    // A run longer than 30 seconds, a crash or a non-zero exit all give a null image.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    // When out cannot be read, the image is null and stays null after the conversion.
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a colour channel between two images of one size, and the mean.
struct TDiff {
    int max = 0;
    double mean = 0;
};
// Both images must have one size: b is read at a's coordinates. Alpha is not compared.
TDiff difference(const QImage& a, const QImage& b)
{
    TDiff d;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            for (int v : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                d.max = std::max(d.max, std::abs(v));
                sum += std::abs(v);
            }
        }
    // The mean is taken over every channel of every pixel, so a 40 x 30 image divides by 3600.
    // max(1, …) keeps an empty image at 0 instead of dividing by zero.
    d.mean = sum / (3.0 * std::max(1, x.width() * x.height()));
    return d;
}

class ImageFile : public ::testing::Test {
protected:
    // Every file a test writes lives under the test environment's root.
    QString path(const QString& name) const { return env.root() + "/" + name; }
    kolba::test::TestEnv env;
};

// Each kind of page comes back in the format it is stored in, with the pixels the
// 24-bit decoding gives.
TEST_F(ImageFile, NativePagesKeepTheirStoredKind)
{
    const QImage grey = picture(40, 30, true), colour = picture(40, 30, false);
    // A single half-clear pixel gives the PNG an alpha channel, so it must come back as ARGB32.
    QImage alpha = colour.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 4, qRgba(10, 20, 30, 128));
    // The bilevel picture goes through tiffOf as a 1-bit Group 4 page, yet it is expected back as
    // Grayscale8.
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
        // TIFF pages are written through libtiff; every other kind goes through Qt's writer.
        if (QByteArray(c.format) == "TIFF")
            ASSERT_TRUE(writeTiff(path(c.name), tiffOf(c.image)));
        else
            ASSERT_TRUE(c.image.save(path(c.name), c.format));
        const QImage native = ws::LoadImagePageNative(path(c.name));
        EXPECT_EQ(native.format(), c.native);
        const QImage wide = ws::LoadImagePage(path(c.name));
        ASSERT_EQ(native.size(), wide.size());
        // Converted to the format of the 24-bit decoding, the native page must match it pixel for
        // pixel, so the two decodings never drift apart.
        EXPECT_EQ(native.convertToFormat(wide.format()), wide);
        EXPECT_EQ(native.dotsPerMeterX(), wide.dotsPerMeterX());
    }
}

// A JPEG is decoded reduced, no smaller than asked; other types at full size.
TEST_F(ImageFile, NativeJpegIsDecodedReducedToTheSideAsked)
{
    // Both files are 1600 x 1200, so halving three times gives 800 x 600, 400 x 300 and 200 x 150.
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
    // A PNG ignores the side asked for and always comes back at full size.
    EXPECT_EQ(ws::LoadImagePageNative(path("big.png"), 0, ws::kDefaultMaxPixels, 200).size(), QSize(1600, 1200));
    // The pixel limit applies even after reduction: 1/8 is still 200 x 150 = 30000 pixels, above
    // 1000, so loading throws.
    EXPECT_THROW(ws::LoadImagePageNative(path("big.jpg"), 0, 1000, 200), std::runtime_error);
    EXPECT_THROW(ws::LoadImagePageNative(path("missing.jpg")), std::runtime_error);
}

// The page on white, as the assembly and the viewer draw it.
QImage onWhite(const QImage& page)
{
    // The canvas starts opaque white, and the painter blends the page's alpha over it.
    QImage out(page.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, page);
    return out;
}

// TIFF pages with transparency, from layout programs and scanners, drawn on white
// with the colours ImageMagick shows; associated alpha is applied once.
TEST_F(ImageFile, TiffPagesWithAlphaAreDrawnOnWhiteAsImageMagickShowsThem)
{
    if (QStandardPaths::findExecutable("convert").isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    constexpr int W = 24, H = 18;
    // Straight colour samples of 16 bits and an alpha running from clear to opaque.
    auto colour = [](int x, int y, int s) { return unsigned((x * 2711 + y * 1409 + s * 9973) % 65536); };
    // Alpha grows with the pixel's index in reading order: index 0 is 0, and from index W * H - 8
    // = 424 on it is clipped to 65535, so the last 8 pixels are opaque.
    auto alpha = [](int x, int y) { return unsigned(std::min(65535, (x + y * W) * 65535 / (W * H - 8))); };
    struct Case {
        const char* name;
        int bits;
        int photometric;
        int colours;
        int extra;
    };
    const Case cases[] = {
        {"cmyk8", 8, PHOTOMETRIC_SEPARATED, 4, EXTRASAMPLE_UNASSALPHA},
        {"cmyk16", 16, PHOTOMETRIC_SEPARATED, 4, EXTRASAMPLE_UNASSALPHA},
        {"grey8", 8, PHOTOMETRIC_MINISBLACK, 1, EXTRASAMPLE_UNASSALPHA},
        {"grey16", 16, PHOTOMETRIC_MINISBLACK, 1, EXTRASAMPLE_UNASSALPHA},
        {"rgb8", 8, PHOTOMETRIC_RGB, 3, EXTRASAMPLE_UNASSALPHA},
        {"rgb16", 16, PHOTOMETRIC_RGB, 3, EXTRASAMPLE_UNASSALPHA},
        {"rgb8 associated", 8, PHOTOMETRIC_RGB, 3, EXTRASAMPLE_ASSOCALPHA},
        {"rgb16 associated", 16, PHOTOMETRIC_RGB, 3, EXTRASAMPLE_ASSOCALPHA},
        {"grey8 associated", 8, PHOTOMETRIC_MINISBLACK, 1, EXTRASAMPLE_ASSOCALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files of a case are built from the same colour and alpha; only the extra sample's
        // kind changes.
        auto tiff = [&](int extra) {
            TTiff t;
            t.w = W;
            t.h = H;
            t.bits = c.bits;
            t.samples = c.colours + 1;
            t.photometric = c.photometric;
            t.extra = extra;
            const bool associated = extra == EXTRASAMPLE_ASSOCALPHA;
            t.sample = [=](int x, int y, int s) {
                const unsigned a = alpha(x, y);
                unsigned v = s == c.colours ? a : colour(x, y, s);
                if (associated && s < c.colours)
                    v = unsigned((uint64_t(v) * a + 32767) / 65535);
                // Eight-bit pages scale down by 257 with rounding: 65535 gives 255, and 32768
                // gives 128.
                return c.bits == 8 ? (v + 128) / 257 : v;
            };
            return t;
        };
        const QString file = path("alpha.tif"), straight = path("straight.tif");
        ASSERT_TRUE(writeTiff(file, tiff(c.extra)));
        // The reference always comes from the straight file, so an associated page must look the
        // same as the straight one once drawn on white.
        ASSERT_TRUE(writeTiff(straight, tiff(EXTRASAMPLE_UNASSALPHA)));
        // ImageMagick flattens the straight page onto white and gives 8-bit sRGB, which stands for
        // what a viewer shows.
        const QImage expected =
            magick(straight,
                   {"-colorspace", "sRGB", "-background", "white", "-alpha", "remove", "-alpha", "off", "-depth", "8"},
                   path("expected.png"));
        ASSERT_EQ(expected.size(), QSize(W, H));
        QImage page;
        // A page that throws counts as a failure of this case, and the loop goes on with the next
        // case.
        try {
            page = ws::LoadImagePage(file);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_EQ(page.size(), QSize(W, H));
        EXPECT_EQ(page.format(), QImage::Format_ARGB32);
        // Associated alpha keeps fewer bits of colour where the page is nearly clear.
        const TDiff d = difference(onWhite(page), expected);
        // Associated 8-bit pages keep fewer colour levels where alpha is low, hence one level more
        // of tolerance.
        EXPECT_LE(d.max, c.extra == EXTRASAMPLE_ASSOCALPHA && c.bits == 8 ? 3 : 2);
        EXPECT_LE(d.mean, 1.0);
        QImage into;
        ws::LoadImagePageInto(into, file);
        // Each reading of an alpha page must give the same ARGB32 image.
        EXPECT_EQ(into, page);
        EXPECT_EQ(ws::LoadImagePageNative(file), page);
        ws::ImageInfo info;
        ASSERT_TRUE(ws::ReadImageInfo(file, 0, info));
        EXPECT_EQ(QSize(info.Width, info.Height), QSize(W, H));
        // The dpi is writeTiff's default of 150.
        EXPECT_NEAR(info.DpiX, 150, 0.5);
        // The same page in tiles and in separate planes, as tiffcp stores it.
        const QString tiffcp = QStandardPaths::findExecutable("tiffcp");
        if (tiffcp.isEmpty())
            continue;
        // Tiles of 16 x 16 on a 24 x 18 page give four tiles, those at the right and bottom only
        // partly filled. "-p separate" stores each sample in its own plane.
        const QStringList layouts[] = {{"-t", "-w", "16", "-l", "16"}, {"-p", "separate"}};
        for (const QStringList& layout : layouts) {
            if (layout.contains("separate") && c.bits != 8)
                continue;  // tiffcp splits only 8-bit samples
            SCOPED_TRACE(layout.join(' ').toStdString());
            // The old copy is removed first, so a failed tiffcp cannot leave an earlier copy to be
            // read.
            QFile::remove(path("copy.tif"));
            ASSERT_EQ(QProcess::execute(tiffcp, layout + QStringList{file, path("copy.tif")}), 0);
            EXPECT_EQ(ws::LoadImagePage(path("copy.tif")), page);
        }
    }
}

// A photo's EXIF orientation and a TIFF's Orientation tag turn the page as
// ImageMagick's -auto-orient does, in every decoding and in the size recorded;
// the turned page's resolutions then bring it to square pixels on its width.
TEST_F(ImageFile, PagesAreTurnedAsTheirFileSays)
{
    if (QStandardPaths::findExecutable("convert").isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QImage stored = picture(64, 40, false);
    // Different dpi on each axis make the turn visible in the resolution as well as in the pixels.
    ws::SetImageDpi(stored, 150, 300);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(stored.save(&buffer, "JPEG", 95));
    }
    QByteArray storedPng;
    {
        QBuffer buffer(&storedPng);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(stored.save(&buffer, "PNG"));
    }
    // Orientations 5 to 8 swap the page's axes; 1 to 4 keep them.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const bool quarter = o >= 5;
        // 150 x 300 dpi stored: turned a quarter the page is 300 dpi wide and 150 high.
        const QSize turned = quarter ? QSize(40, 128) : QSize(64, 20);
        const QString jpg = path(QString("o%1.jpg").arg(o)), tif = path(QString("o%1.tif").arg(o));
        ASSERT_TRUE(writeFile(jpg, withOrientation(jpeg, o)));
        TTiff t = tiffOf(stored);
        t.orientation = o;
        // The TIFF's x resolution stays at the default 150, so its pair matches the JPEG's stored
        // 150 x 300.
        t.yres = 300;
        ASSERT_TRUE(writeTiff(tif, t));
        // A PNG's eXIf orientation turns it as the TIFF's tag does, pixel for pixel.
        const QString png = path(QString("o%1.png").arg(o));
        // Orientation 7 is written with the "Exif\0\0" prefix, so both forms of the eXIf chunk are
        // read.
        ASSERT_TRUE(writeFile(png, pngWithOrientation(storedPng, o, o == 7)));
        EXPECT_EQ(ws::PngExifOrientation(png), o);
        for (const QString& file : {jpg, tif, png}) {
            SCOPED_TRACE(file.toStdString());
            // ImageMagick turns JPEG and TIFF pages; the PNG is held against the TIFF.
            const QImage oriented = file == png ? QImage() : magick(file, {"-auto-orient"}, path("expected.png"));
            if (file != png) {
                ASSERT_EQ(oriented.size(), quarter ? QSize(40, 64) : QSize(64, 40));
            }
            const QImage expected =
                file == png ? QImage() : oriented.scaled(turned, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            ws::ImageInfo info;
            ASSERT_TRUE(ws::ReadImageInfo(file, 0, info));
            EXPECT_EQ(QSize(info.Width, info.Height), turned);
            EXPECT_NEAR(info.DpiX, quarter ? 300 : 150, 0.5);
            // After the turn the pixels are square, so both resolutions match.
            EXPECT_NEAR(info.DpiY, info.DpiX, 0.01);
            const QImage page = ws::LoadImagePage(file);
            ASSERT_EQ(page.size(), turned);
            EXPECT_NEAR(ws::ImageDpiX(page), info.DpiX, 0.5);
            EXPECT_NEAR(ws::ImageDpiY(page), info.DpiX, 0.5);
            const TDiff d = file == png ? TDiff{} : difference(page, expected);
            if (file == png) {
                // No ImageMagick reference is used for the PNG; it must equal the TIFF page with
                // the same orientation exactly.
                EXPECT_EQ(page, ws::LoadImagePage(tif));
            } else if (file == tif) {
                // The TIFF page is stored without loss, so any difference from the reference
                // fails.
                EXPECT_EQ(d.max, 0);
            } else {
                // Two JPEG decoders differ at the sharp colour edges; a wrong turn is
                // some 60 levels apart on average.
                EXPECT_LE(d.mean, 8.0);
            }
            // The native and the RGB32 readings must agree with the turned 24-bit page, pixel for
            // pixel.
            EXPECT_EQ(ws::LoadImagePageNative(file).convertToFormat(QImage::Format_RGB32),
                      page.convertToFormat(QImage::Format_RGB32));
            QImage into;
            ws::LoadImagePageInto(into, file);
            EXPECT_EQ(into, page.convertToFormat(QImage::Format_RGB32));
            TPageChain chain;
            chain.Load(file, 0);
            EXPECT_EQ(chain.TurnedSize(0), turned);
        }
    }
}

// A JPEG whose Exif block names more entries than it holds (FreeImage's own
// metadata reader ends the process on it) opens without its metadata, as stored.
TEST_F(ImageFile, AJpegWhoseExifDoesNotHoldTogetherOpensWithoutIt)
{
    // The fixture is found through KOLBA_SOURCE_DIR, so the test needs that variable set.
    const QString file = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/tests/fixtures/exif-ifd-past-end.jpg";
    ASSERT_TRUE(QFile::exists(file));
    ws::ImageInfo info;
    // The info, the 24-bit, the native and the in-place readings must all give the stored 16 x 8.
    ASSERT_TRUE(ws::ReadImageInfo(file, 0, info));
    EXPECT_EQ(QSize(info.Width, info.Height), QSize(16, 8));
    EXPECT_EQ(ws::LoadImagePage(file).size(), QSize(16, 8));
    EXPECT_EQ(ws::LoadImagePageNative(file).size(), QSize(16, 8));
    QImage into;
    ws::LoadImagePageInto(into, file);
    EXPECT_EQ(into.size(), QSize(16, 8));
}

// A page that cannot be read fails with the kind of its reason, in the reader's
// own words (what logs and standard error show), in every layout.
TEST_F(ImageFile, UnreadablePagesFailWithTheirKindInTheReadersWords)
{
    const QString fixtures = qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/tests/fixtures/";
    ASSERT_TRUE(picture(40, 30, false).save(path("whole.png"), "PNG"));
    QFile whole(path("whole.png"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(path("cut.png")), text(path("text.png"));
    // Keeping two thirds of the PNG's bytes leaves a header that reads but pixel data that is cut
    // off.
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly) && cut.write(bytes.left(bytes.size() * 2 / 3)) > 0);
    // The text file opens like any file, but no reader recognises it as an image.
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("no image\n") > 0);
    cut.close();
    text.close();
    // 100 x 100 is 10000 pixels, above the limit of 1000 given to this case.
    ASSERT_TRUE(picture(100, 100, false).save(path("large.jpg"), "JPEG"));
    const struct {
        QString file;
        int page;
        int64_t maxPixels;
        kolba::TFailureKind kind;
        const char* words;
    } cases[] = {
        {path("text.png"), 0, ws::kDefaultMaxPixels, kolba::TFailureKind::UnknownFormat, "Unknown image format: "},
        {path("cut.png"), 0, ws::kDefaultMaxPixels, kolba::TFailureKind::NotImage, "Cannot read the image: "},
        {path("large.jpg"), 0, 1000, kolba::TFailureKind::ImageTooLarge, "Image size not supported: "},
        {fixtures + "jpeg-12bit.jpg", 0, ws::kDefaultMaxPixels, kolba::TFailureKind::Jpeg12Bit,
         "JPEG samples of 12 bits are not read"},
        {fixtures + "tiff-strip-past-end.tif", 2, ws::kDefaultMaxPixels, kolba::TFailureKind::PageDataDamaged,
         "the page's image data cannot be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ASSERT_TRUE(QFile::exists(c.file));
        // Every one of the four ways of reading must throw a TFailure with the case's kind and
        // words.
        const std::function<void()> layouts[] = {
            [&] { (void)ws::LoadImagePage(c.file, c.page, c.maxPixels); },
            [&] { (void)ws::LoadImagePageNative(c.file, c.page, c.maxPixels, 64); },
            [&] {
                // The image starts non-null, so the check after the throw proves that a failed
                // read leaves it null.
                QImage into(8, 8, QImage::Format_RGB32);
                try {
                    ws::LoadImagePageInto(into, c.file, c.page, c.maxPixels);
                } catch (...) {
                    EXPECT_TRUE(into.isNull());
                    throw;
                }
            },
            [&] {
                QImage into;
                ws::LoadImagePageIntoKeepingGrey(into, c.file, c.page, c.maxPixels);
            },
        };
        for (const auto& load : layouts) {
            try {
                load();
                ADD_FAILURE() << "the page was read";
            } catch (const kolba::TFailure& e) {
                EXPECT_EQ(e.Kind(), c.kind) << e.what();
                // rfind(words, 0) == 0 holds only when the message begins with the words.
                EXPECT_EQ(std::string(e.what()).rfind(c.words, 0), 0u) << e.what();
            } catch (const std::exception& e) {
                // An exception of any other type means the failure carried no kind.
                ADD_FAILURE() << "no kind: " << e.what();
            }
        }
    }
}

}  // namespace

namespace {

// FreeImage's own reading of a file (flags: a JPEG's size hint), top row first:
// Grayscale8 for grey files, BGR888 for colour.
QImage freeImageJpeg(const QString& file, int flags, FREE_IMAGE_FORMAT fif = FIF_JPEG)
{
    // Returns a null image when FreeImage cannot load the file.
    FIBITMAP* dib = FreeImage_Load(fif, QFile::encodeName(file).constData(), flags);
    if (!dib)
        return {};
    const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
    const unsigned bpp = FreeImage_GetBPP(dib);
    // 8-bit bitmaps are copied as grey, with no look at a palette; everything else goes through
    // FreeImage's 24-bit conversion.
    FIBITMAP* colour = bpp == 8 ? nullptr : FreeImage_ConvertTo24Bits(dib);
    QImage out(w, h, bpp == 8 ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
    // FreeImage keeps the bottom row first, hence row h - 1 - y. Its 24-bit rows hold blue first
    // on little-endian machines, matching BGR888, and only w pixels are copied, not the row
    // padding.
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), FreeImage_GetScanLine(colour ? colour : dib, h - 1 - y),
                    size_t(w) * (bpp == 8 ? 1 : 3));
    if (colour)
        FreeImage_Unload(colour);
    FreeImage_Unload(dib);
    return out;
}

bool samePixels(const QImage& a, const QImage& b)
{
    // Images differing in format count as different, even if they would convert to equal pixels.
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    // Only the pixel bytes of each row are compared, never the padding: a BGR888 row 1001 wide is
    // 3003 bytes out of a 3004-byte scanline.
    const size_t bytes = size_t(a.width()) * size_t(a.depth() / 8);
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), bytes) != 0)
            return false;
    return true;
}

}  // namespace

// JPEG pages, whole and reduced for thumbnails, come with FreeImage's pixels in
// every layout: grey, the chroma subsamplings, progressive, odd sizes, CMYK.
TEST_F(ImageFile, JpegPagesHaveFreeImagesPixels)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "needs ImageMagick";
    const QString source = path("source.png");
    // Odd sides (1001 x 703) make subsampled chroma and every reduced scale round at the edges.
    ASSERT_TRUE(picture(1001, 703, false).save(source));
    struct Case {
        const char* name;
        QStringList options;
    };
    const Case cases[] = {
        {"s420.jpg", {"-sampling-factor", "2x2"}}, {"s422.jpg", {"-sampling-factor", "2x1"}},
        {"s444.jpg", {"-sampling-factor", "1x1"}}, {"grey.jpg", {"-colorspace", "Gray"}},
        {"prog.jpg", {"-interlace", "JPEG"}},      {"cmyk.jpg", {"-colorspace", "CMYK"}},
        {"small.jpg", {"-resize", "37x23!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        QProcess p;
        p.start(convert, QStringList{source} + c.options + QStringList{"-quality", "85", file});
        // A run longer than 60 seconds or a non-zero exit stops the case.
        ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
        for (const int side : {0, 200, 60}) {
            SCOPED_TRACE(side);
            // The side goes into the size hint's upper 16 bits: 200 gives 200 << 16 = 13107200. A
            // side of 0 loads at full size.
            QImage expected = freeImageJpeg(file, side << 16);
            ASSERT_FALSE(expected.isNull());
            if (std::string(c.name) == "cmyk.jpg")
                expected.convertTo(QImage::Format_BGR888);
            EXPECT_TRUE(samePixels(ws::LoadImagePageNative(file, 0, ws::kDefaultMaxPixels, side), expected));
            // Reduced sizes are checked on the native reading only; the other readings are checked
            // at full size.
            if (side != 0)
                continue;
            const QImage colour = expected.convertToFormat(QImage::Format_BGR888);
            EXPECT_TRUE(samePixels(ws::LoadImagePage(file), colour));
            QImage into;
            ws::LoadImagePageInto(into, file);
            EXPECT_TRUE(samePixels(into, colour.convertToFormat(QImage::Format_RGB32)));
            // Keeping grey gives Grayscale8 for grey files and RGB32 for colour, as the expected
            // image below chooses.
            ws::LoadImagePageIntoKeepingGrey(into, file);
            EXPECT_TRUE(samePixels(into, expected.format() == QImage::Format_Grayscale8
                                             ? expected
                                             : colour.convertToFormat(QImage::Format_RGB32)));
        }
    }
}

namespace {

// The PNG at path with a gAMA chunk of `gamma` (in 1/100000) after its header.
bool addGamma(const QString& path, quint32 gamma)
{
    QFile f(path);
    // The file is opened for reading and writing, so the longer data can be written back over it.
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray d = f.readAll();
    QByteArray chunk("gAMA");
    // The gamma value is written big-endian. 45455 is the value PNG uses for a gamma of 1/2.2.
    for (int i = 3; i >= 0; --i)
        chunk.append(char((gamma >> (8 * i)) & 0xFF));
    // As PNG requires, the CRC covers the chunk type and the four gamma bytes, not the length.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size())));
    QByteArray whole("\x00\x00\x00\x04", 4);
    whole += chunk;
    for (int i = 3; i >= 0; --i)
        whole.append(char((crc >> (8 * i)) & 0xFF));
    // The new chunk adds 16 bytes: 4 of length, 4 of type, 4 of data and 4 of CRC.
    d.insert(8 + 25, whole);  // after the signature and IHDR
    // Writing the longer data from the start grows the file, so nothing of the old tail is left
    // over.
    return f.seek(0) && f.write(d) == d.size();
}

}  // namespace

// Grey PNG pages come with FreeImage's levels in every layout, with and without a
// gamma, with a pHYs, and as palette grey.
TEST_F(ImageFile, GreyPngPagesHaveFreeImagesPixels)
{
    const QImage grey = picture(777, 555, true);
    struct Case {
        const char* name;
        quint32 gamma;  // 0: none
        QImage::Format stored;
    };
    // The three gamma cases cover no gamma, the usual 1/2.2 and a linear gamma of 1.
    const Case cases[] = {{"plain.png", 0, QImage::Format_Grayscale8},
                          {"gamma-045455.png", 45455, QImage::Format_Grayscale8},
                          {"gamma-1.png", 100000, QImage::Format_Grayscale8},
                          {"palette.png", 0, QImage::Format_Indexed8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        QImage stored = grey.convertToFormat(c.stored);
        // 11811 dots per metre is 300 dpi (11811 × 0.0254 ≈ 300), which the checks below expect
        // within 0.01.
        stored.setDotsPerMeterX(11811);
        stored.setDotsPerMeterY(11811);
        ASSERT_TRUE(stored.save(file, "PNG"));
        if (c.gamma) {
            ASSERT_TRUE(addGamma(file, c.gamma));
        }
        // FreeImage's own reading of the PNG is the reference for every other reading.
        const QImage expected = freeImageJpeg(file, 0, FIF_PNG);
        ASSERT_FALSE(expected.isNull());
        const QImage native = ws::LoadImagePageNative(file);
        EXPECT_TRUE(samePixels(native, expected));
        EXPECT_NEAR(ws::ImageDpiX(native), 300, 0.01);
        const QImage colour = expected.convertToFormat(QImage::Format_BGR888);
        EXPECT_TRUE(samePixels(ws::LoadImagePage(file), colour));
        QImage into;
        ws::LoadImagePageInto(into, file);
        EXPECT_TRUE(samePixels(into, colour.convertToFormat(QImage::Format_RGB32)));
        ws::LoadImagePageIntoKeepingGrey(into, file);
        // Keeping grey must give back the grey levels FreeImage reads, as Grayscale8 and with the
        // same dpi.
        EXPECT_TRUE(samePixels(into, expected));
        EXPECT_NEAR(ws::ImageDpiX(into), 300, 0.01);
    }
}
