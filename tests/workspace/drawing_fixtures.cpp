// Fixture builders for the drawing tests.
#include "drawing_fixtures.h"

#include <FreeImage.h>
#include <zlib.h>

#include <QFile>

#include <cstring>

namespace kolba::test {

// The image stores three bytes per pixel, which At and Set address directly.
QImage MakeBgr(int w, int h, Px fill)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Set(img, x, y, fill);
    return img;
}

// Each channel varies with position, so moved or flipped pixels differ. uint8_t wraps the values:
// the first channel at x 5, y 30 is 305 - 256 = 49.
QImage MakeRamp(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Set(img, x, y, Px{uint8_t(x + 10 * y), uint8_t(100 + x), uint8_t(200 - y)});
    return img;
}

Px At(const QImage& image, int x, int y)
{
    // Pixel x starts at byte 3x of its row; x and y must lie inside the image.
    const uchar* p = image.constScanLine(y) + x * 3;
    return Px{p[0], p[1], p[2]};
}

void Set(QImage& image, int x, int y, Px p)
{
    uchar* d = image.scanLine(y) + x * 3;
    d[0] = p.B;
    d[1] = p.G;
    d[2] = p.R;
}

namespace {

// Big-endian, as PNG lengths, sizes and CRCs are.
void Put32(QByteArray& out, uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// The length counts the data only, and the CRC-32 covers the type and the data but not the length.
void Chunk(QByteArray& out, const char* type, const QByteArray& data)
{
    Put32(out, uint32_t(data.size()));
    QByteArray body(type, 4);
    body.append(data);
    out.append(body);
    Put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

}  // namespace

// Builds the PNG byte by byte, so a test decides whether a pHYs chunk is present.
bool WritePng(const QString& path, const QImage& bgr, std::optional<unsigned> physDotsPerMeter)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    Put32(ihdr, uint32_t(bgr.width()));
    Put32(ihdr, uint32_t(bgr.height()));
    // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace method all 0.
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    Chunk(png, "IHDR", ihdr);
    if (physDotsPerMeter) {
        QByteArray phys;
        Put32(phys, *physDotsPerMeter);
        Put32(phys, *physDotsPerMeter);
        // Unit 1: the density is given per metre.
        phys.append(char(1));
        Chunk(png, "pHYs", phys);
    }
    QByteArray raw;
    for (int y = 0; y < bgr.height(); ++y) {
        // Each row starts with filter type 0 (none); the pixels follow as R, G, B.
        raw.append(char(0));
        for (int x = 0; x < bgr.width(); ++x) {
            const Px p = At(bgr, x, y);
            raw.append(char(p.R)).append(char(p.G)).append(char(p.B));
        }
    }
    // z is sized to the worst case, then shrunk to the length compress2 reports.
    uLongf len = compressBound(uLong(raw.size()));
    QByteArray z(int(len), '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.constData()),
                  uLong(raw.size()), 6) != Z_OK)
        return false;
    z.resize(int(len));
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", QByteArray());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(png) == png.size();
}

namespace {

// FreeImage keeps rows bottom-up, so image row y goes to scanline height - 1 - y, with the bytes
// copied as stored.
FIBITMAP* ToDib(const QImage& bgr, unsigned dpmX, unsigned dpmY)
{
    FIBITMAP* dib = FreeImage_Allocate(bgr.width(), bgr.height(), 24);
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(FreeImage_GetScanLine(dib, bgr.height() - 1 - y), bgr.constScanLine(y), size_t(bgr.width()) * 3);
    FreeImage_SetDotsPerMeterX(dib, dpmX);
    FreeImage_SetDotsPerMeterY(dib, dpmY);
    return dib;
}

}  // namespace

bool WriteWithFreeImage(const QString& path, const std::vector<QImage>& pages, unsigned dpmX, unsigned dpmY)
{
    const QByteArray name = QFile::encodeName(path);
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(name.constData());
    // More than one page is always written as a multi-page TIFF, whatever the extension; a single
    // page uses the format guessed from the file name.
    if (pages.size() > 1) {
        FIMULTIBITMAP* multi = FreeImage_OpenMultiBitmap(FIF_TIFF, name.constData(), TRUE, FALSE, FALSE, 0);
        if (!multi)
            return false;
        for (const QImage& page : pages) {
            FIBITMAP* dib = ToDib(page, dpmX, dpmY);
            FreeImage_AppendPage(multi, dib);
            FreeImage_Unload(dib);
        }
        return FreeImage_CloseMultiBitmap(multi, 0);
    }
    FIBITMAP* dib = ToDib(pages.front(), dpmX, dpmY);
    const bool ok = FreeImage_Save(fif, dib, name.constData(), 0);
    FreeImage_Unload(dib);
    return ok;
}

namespace {

// Little-endian, as the "II" TIFF and BMP headers require.
void Le16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xFF)).append(char(v >> 8));
}

void Le32(QByteArray& out, uint32_t v)
{
    Le16(out, uint16_t(v & 0xFFFF));
    Le16(out, uint16_t(v >> 16));
}

}  // namespace

bool WriteBareTiff(const QString& path, const QImage& bgr)
{
    QByteArray pixels;
    for (int y = 0; y < bgr.height(); ++y)
        for (int x = 0; x < bgr.width(); ++x) {
            const Px p = At(bgr, x, y);
            pixels.append(char(p.R)).append(char(p.G)).append(char(p.B));
        }
    // The layout is an 8-byte header, three BitsPerSample values at 8..13, two padding bytes,
    // pixels from byte 16, then the IFD. For a 2x2 image the pixels take 12 bytes and the IFD
    // starts at 28.
    const uint32_t bitsOffset = 8, pixelOffset = 16, ifdOffset = pixelOffset + uint32_t(pixels.size());
    QByteArray t("II");
    Le16(t, 42);
    Le32(t, ifdOffset);
    for (int i = 0; i < 3; ++i)
        Le16(t, 8);  // BitsPerSample values at offset 8
    // Padding so that the pixels start at byte 16: 8 + 6 + 2.
    Le16(t, 0);
    t.append(pixels);
    // Each entry is a tag, a type (3 short, 4 long), a count, and a value or offset.
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {{256, 4, 1, uint32_t(bgr.width())},
                   {257, 4, 1, uint32_t(bgr.height())},
                   {258, 3, 3, bitsOffset},
                   {259, 3, 1, 1},
                   {262, 3, 1, 2},
                   {273, 4, 1, pixelOffset},
                   {277, 3, 1, 3},
                   {278, 4, 1, uint32_t(bgr.height())},
                   {279, 4, 1, uint32_t(pixels.size())}};
    Le16(t, uint16_t(std::size(entries)));
    for (const auto& e : entries) {
        Le16(t, e.tag);
        Le16(t, e.type);
        Le32(t, e.count);
        // A single SHORT sits in the first half of the 4-byte field, followed by a zero half.
        // BitsPerSample has three shorts, so its field holds the offset 8 instead.
        if (e.type == 3 && e.count == 1) {
            Le16(t, uint16_t(e.value));
            Le16(t, 0);
        } else {
            Le32(t, e.value);
        }
    }
    // A next-IFD offset of 0 ends the chain after one image.
    Le32(t, 0);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(t) == t.size();
}

bool WriteBmpV5(const QString& path, const QImage& bgr, unsigned dotsPerMeter)
{
    // Rows are padded to a multiple of 4 bytes; a width of 5 gives 15 bytes and a stride of 16.
    const int stride = (bgr.width() * 3 + 3) & ~3;
    QByteArray pixels;
    // Rows are written bottom-up, as a positive height means in BMP.
    for (int y = bgr.height() - 1; y >= 0; --y) {
        QByteArray row(reinterpret_cast<const char*>(bgr.constScanLine(y)), bgr.width() * 3);
        row.append(QByteArray(stride - row.size(), '\0'));
        pixels.append(row);
    }
    // A 14-byte file header plus a 124-byte V5 info header.
    constexpr uint32_t kHeaders = 14 + 124;
    QByteArray b("BM");
    Le32(b, kHeaders + uint32_t(pixels.size()));
    Le32(b, 0);
    Le32(b, kHeaders);
    Le32(b, 124);
    Le32(b, uint32_t(bgr.width()));
    Le32(b, uint32_t(bgr.height()));
    Le16(b, 1);
    Le16(b, 24);
    // Compression 0: uncompressed pixels.
    Le32(b, 0);
    Le32(b, uint32_t(pixels.size()));
    Le32(b, dotsPerMeter);
    Le32(b, dotsPerMeter);
    // The rest of the V5 header up to byte 138 stays zero.
    b.append(QByteArray(int(kHeaders) - b.size(), '\0'));
    b.append(pixels);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

// Patches the density-units byte of a JFIF file in place.
bool SetJfifUnits(const QString& path, uint8_t units)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray d = f.readAll();
    // The bytes before 6 are SOI, the APP0 marker and its length; "JFIF\0" takes 6..10 and the
    // version 11..12, so the units byte is 13.
    if (d.size() < 20 || d.mid(6, 5) != QByteArray("JFIF\0", 5))
        return false;
    d[13] = char(units);
    return f.seek(0) && f.write(d) == d.size();
}

}  // namespace kolba::test
