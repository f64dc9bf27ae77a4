// Pages whose files give their resolution in the ways scanners, fax programs and
// cameras write it: a fax TIFF of two resolutions, a PNG with any pHYs values, a
// JPEG whose resolution stands only in its Exif block, a TIFF of 2-bit samples.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace resolutiontest {

// A page with black marks on white: a bar every 40 rows and a frame at the edges.
inline bool inked(int x, int y, int w, int h)
{
    return x < 4 || y < 4 || x >= w - 4 || y >= h - 4 || y % 40 < 3;
}

// A bilevel fax page (CCITT Group 3, min-is-white) of w x h at xres x yres dpi,
// or, with bits 2, a grey page of 2-bit samples (levels 0..3 across the page).
inline bool writeTiff(const QString& path, int w, int h, float xres, float yres, int bits = 1)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX3 : COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, yres);
    bool ok = true;
    std::vector<unsigned char> row(size_t((w * bits + 7) / 8));
    for (int y = 0; y < h && ok; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) {
            if (bits == 1) {
                if (inked(x, y, w, h))
                    row[size_t(x / 8)] |= uchar(0x80 >> (x % 8));
            } else {
                const unsigned level = unsigned(x * 4 / w);  // 0..3 from left to right
                row[size_t(x / 4)] |= uchar(level << (6 - 2 * (x % 4)));
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

inline uint32_t crc32Of(const QByteArray& bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline void putBig32(QByteArray& b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

// A w x h PNG of the page's marks whose pHYs chunk gives dpmX x dpmY dots per metre
// (any 32-bit values).
inline bool writePng(const QString& path, int w, int h, uint32_t dpmX, uint32_t dpmY)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, inked(x, y, w, h) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "PNG"))
        return false;
    const qsizetype at = png.indexOf("pHYs");
    if (at < 4)
        return false;
    putBig32(png, at + 4, dpmX);
    putBig32(png, at + 8, dpmY);
    putBig32(png, at + 13, crc32Of(png.mid(at, 13)));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(png) == png.size();
}

// A w x h JPEG without a JFIF segment whose Exif block gives xres x yres in `unit`
// (2 inches, 3 centimetres). With jfifDpi > 0 the JFIF segment stays, at that density.
inline bool writeExifJpeg(const QString& path, int w, int h, uint32_t xres, uint32_t yres, uint16_t unit,
                          int jfifDpi = 0)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, inked(x, y, w, h) ? qRgb(0, 0, 0) : qRgb(250, 250, 250));
    const int dpm = int(jfifDpi > 0 ? jfifDpi / 0.0254 + 0.5 : 2835);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "JPEG", 90) || jpeg.size() < 20 || uchar(jpeg[2]) != 0xFF || uchar(jpeg[3]) != 0xE0)
        return false;
    const int app0 = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));  // its end
    // Exif, little-endian: IFD0 at 8 with XResolution, YResolution and ResolutionUnit,
    // the two rationals after it at 50 and 58.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto le16 = [&](uint16_t v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto le32 = [&](uint32_t v) {
        le16(uint16_t(v & 0xFFFF));
        le16(uint16_t(v >> 16));
    };
    le16(3);
    le16(0x011A), le16(5), le32(1), le32(50);
    le16(0x011B), le16(5), le32(1), le32(58);
    le16(0x0128), le16(3), le32(1), le32(unit);
    le32(0);
    le32(xres), le32(1), le32(yres), le32(1);
    const QByteArray data = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((data.size() + 2) >> 8)).append(char((data.size() + 2) & 0xFF)).append(data);
    const QByteArray out =
        jfifDpi > 0 ? jpeg.left(app0) + segment + jpeg.mid(app0) : jpeg.left(2) + segment + jpeg.mid(app0);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

}  // namespace resolutiontest
