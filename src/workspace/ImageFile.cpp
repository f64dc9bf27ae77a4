// Reading raster files through FreeImage.
#include "workspace/ImageFile.h"

#include "platform/Failure.h"
#include "platform/Rounding.h"
#include "workspace/JpegDecode.h"
#include "workspace/PngDecode.h"
#include "workspace/TiffMessages.h"
#include "workspace/TiffPages.h"

#include <FreeImage.h>

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#if FREEIMAGE_COLORORDER != FREEIMAGE_COLORORDER_BGR
#error "the pixel copies below expect FreeImage's BGR byte order"
#endif

namespace kolba::workspace {

namespace {

using kolba::TFailure;
using kolba::TFailureKind;

constexpr double kMetresPerInch = 0.0254;
// The start of the reason for a TIFF page whose strips or tiles libtiff cannot read.
constexpr const char* kTiffDataDamaged = "the page's image data cannot be read";

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using DibPtr = std::unique_ptr<FIBITMAP, DibDeleter>;

// A page of a multi-page TIFF, locked for as long as this object lives.
class LockedTiffPage {
public:
    LockedTiffPage(const QByteArray& path, int page, int flags)
    {
        m_multi = FreeImage_OpenMultiBitmap(FIF_TIFF, path.constData(), FALSE, TRUE, FALSE, flags);
        if (!m_multi) return;
        m_count = FreeImage_GetPageCount(m_multi);
        if (page >= 0 && page < m_count) m_dib = FreeImage_LockPage(m_multi, page);
    }
    ~LockedTiffPage()
    {
        if (m_dib) FreeImage_UnlockPage(m_multi, m_dib, FALSE);
        if (m_multi) FreeImage_CloseMultiBitmap(m_multi, 0);
    }
    LockedTiffPage(const LockedTiffPage&) = delete;
    LockedTiffPage& operator=(const LockedTiffPage&) = delete;

    FIBITMAP* dib() const { return m_dib; }
    int pageCount() const { return m_count; }

private:
    FIMULTIBITMAP* m_multi = nullptr;
    FIBITMAP* m_dib = nullptr;
    int m_count = 0;
};

FREE_IMAGE_FORMAT FormatOf(const QByteArray& path)
{
    return FreeImage_GetFileType(path.constData(), 0);
}

// Only the common raster types are handed to FreeImage's decoders.
bool Decodable(FREE_IMAGE_FORMAT fif)
{
    return fif == FIF_BMP || fif == FIF_JPEG || fif == FIF_PNG || fif == FIF_TIFF || fif == FIF_GIF ||
           fif == FIF_ICO;
}

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

enum class ChunkStep { Next, Yes, No };

// Walks the chunks of a PNG file in order: visit(type, length, file) sees each one
// with the file at its data, and either goes on or gives the answer.
template <class Visit> bool WalkPngChunks(const QString& path, Visit visit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    if (f.read(reinterpret_cast<char*>(head), 8) != 8 || std::memcmp(head, kSig, 8) != 0) return false;
    qint64 pos = 8;
    const qint64 size = f.size();
    while (pos + 8 <= size) {
        unsigned char ch[8];
        if (!f.seek(pos) || f.read(reinterpret_cast<char*>(ch), 8) != 8) return false;
        const uint32_t len = BigEndian32(ch);
        if (len > 0x7FFFFFFFu) return false;
        const ChunkStep step = visit(QByteArray(reinterpret_cast<const char*>(ch + 4), 4), len, f);
        if (step != ChunkStep::Next) return step == ChunkStep::Yes;
        pos += 12 + qint64(len);
    }
    return false;
}

// FreeImage reports 72 dpi for a PNG without a pHYs chunk, so the chunk is
// looked up here: true with the horizontal/vertical dots per metre when the
// file has one in metres before its image data.
bool PngPhysDotsPerMeter(const QString& path, unsigned& dpmX, unsigned& dpmY)
{
    return WalkPngChunks(path, [&](const QByteArray& type, uint32_t len, QFile& f) {
        if (type == "IDAT" || type == "IEND") return ChunkStep::No;
        if (type != "pHYs") return ChunkStep::Next;
        unsigned char d[9];
        if (len != 9 || f.read(reinterpret_cast<char*>(d), 9) != 9) return ChunkStep::No;
        if (d[8] != 1) return ChunkStep::No;   // aspect ratio only: no resolution
        dpmX = BigEndian32(d);
        dpmY = BigEndian32(d + 4);
        return ChunkStep::Yes;
    });
}

uint16_t Read16(const unsigned char* p, bool little)
{
    return little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

uint64_t ReadN(const unsigned char* p, int n, bool little)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
    return v;
}

// True when directory `page` of a TIFF (classic or BigTIFF) has an
// XResolution tag; FreeImage reads a TIFF without one as 300 dpi.
bool TiffPageHasResolution(const QString& path, int page)
{
    constexpr uint16_t kXResolution = 282;
    QFile f(path);
    if (page < 0 || !f.open(QIODevice::ReadOnly)) return false;
    unsigned char h[16];
    if (f.read(reinterpret_cast<char*>(h), 16) < 8) return false;
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M')) return false;
    const uint16_t magic = Read16(h + 2, little);
    if (magic != 42 && magic != 43) return false;
    const bool big = magic == 43;
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, offsetSize = big ? 8 : 4;
    uint64_t offset = big ? ReadN(h + 8, 8, little) : ReadN(h + 4, 4, little);
    for (int dir = 0;; ++dir) {
        unsigned char c[8];
        if (offset == 0 || offset > uint64_t(f.size()) || !f.seek(qint64(offset)) ||
            f.read(reinterpret_cast<char*>(c), countSize) != countSize)
            return false;
        const uint64_t count = ReadN(c, countSize, little);
        if (count > 0xFFFF) return false;
        if (dir == page) {
            const QByteArray entries = f.read(qint64(count) * entrySize);
            if (entries.size() != qint64(count) * entrySize) return false;
            const auto* e = reinterpret_cast<const unsigned char*>(entries.constData());
            for (uint64_t i = 0; i < count; ++i)
                if (Read16(e + i * entrySize, little) == kXResolution) return true;
            return false;
        }
        unsigned char next[8];
        if (!f.seek(qint64(offset) + countSize + qint64(count) * entrySize) ||
            f.read(reinterpret_cast<char*>(next), offsetSize) != offsetSize)
            return false;
        offset = ReadN(next, offsetSize, little);
    }
}

// The segments of a JPEG's bytes up to its scan, in order: onSegment(marker, at,
// length) with `at` the segment's marker and `length` its length field (markers
// without one give 0). Bytes between segments are passed over, as the decoder
// passes them. Returns where the scan's segment starts, or where the bytes stop
// holding together (a segment past the end, the end marker).
template <class F> size_t WalkJpegSegments(const unsigned char* p, size_t n, F onSegment)
{
    size_t at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xFF) {
            ++at;
            continue;
        }
        const unsigned char marker = p[at + 1];
        if (marker == 0xFF) {   // fill byte
            ++at;
            continue;
        }
        if (marker == 0x00) {
            at += 2;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {   // markers without a length
            onSegment(marker, at, size_t(0));
            at += 2;
            continue;
        }
        if (marker == 0xD9) break;
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n || marker == 0xDA) break;
        onSegment(marker, at, length);
        at += 2 + length;
    }
    return at;
}

// A JFIF segment (at `at`, of `length`) giving the density in dots per inch or per
// centimetre; FreeImage reads a JPEG without one (density unit 0 or no JFIF) as 72 dpi.
bool JfifDensity(const unsigned char* p, size_t at, size_t length)
{
    return length >= 16 && std::memcmp(p + at + 4, "JFIF\0", 5) == 0 && (p[at + 11] == 1 || p[at + 11] == 2);
}

// Resolution fields of a BMP info header (any version from 40 bytes on);
// FreeImage reads them as 0 from the version 4 and 5 headers.
bool BmpDotsPerMeter(const QString& path, unsigned& dpmX, unsigned& dpmY)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = f.read(46);
    if (h.size() < 46 || h[0] != 'B' || h[1] != 'M') return false;
    const auto* d = reinterpret_cast<const unsigned char*>(h.constData());
    if (ReadN(d + 14, 4, true) < 40) return false;   // OS/2 core header: no resolution
    const auto x = int32_t(ReadN(d + 38, 4, true)), y = int32_t(ReadN(d + 42, 4, true));
    dpmX = x > 0 ? unsigned(x) : 0u;
    dpmY = y > 0 ? unsigned(y) : 0u;
    return true;
}

// Stored dots per metre of a decoded page; 0 where the file stores none but
// FreeImage reports a default of its own (PNG, JPEG, TIFF, GIF, ICO).
// jpegDensity: a JPEG's JFIF segment gives its density (TJpeg).
void StoredDotsPerMeter(const QString& path, FREE_IMAGE_FORMAT fif, int page, FIBITMAP* dib, unsigned& dpmX,
                        unsigned& dpmY, bool jpegDensity = false)
{
    dpmX = dpmY = 0;
    switch (fif) {
    case FIF_PNG:
        if (!PngPhysDotsPerMeter(path, dpmX, dpmY)) dpmX = dpmY = 0;
        return;
    case FIF_JPEG:
        if (!jpegDensity) return;
        break;
    case FIF_TIFF:
        if (!TiffPageHasResolution(path, page)) return;
        break;
    case FIF_BMP:
        if (!BmpDotsPerMeter(path, dpmX, dpmY)) dpmX = dpmY = 0;
        return;
    default:
        return;
    }
    dpmX = FreeImage_GetDotsPerMeterX(dib);
    dpmY = FreeImage_GetDotsPerMeterY(dib);
}

bool PlausibleDotsPerMeter(unsigned dpm)
{
    const double dpi = dpm * kMetresPerInch;
    return dpi >= kMinStoredDpi && dpi <= kMaxStoredDpi;
}

// A stored pair of dots per metre after the one rule of record and page: an
// implausible value counts as none, and an axis without one takes the other's.
void PlausiblePair(unsigned& dpmX, unsigned& dpmY)
{
    if (!PlausibleDotsPerMeter(dpmX)) dpmX = 0;
    if (!PlausibleDotsPerMeter(dpmY)) dpmY = 0;
    if (dpmX == 0) dpmX = dpmY;
    if (dpmY == 0) dpmY = dpmX;
}

int DotsPerMeterForImage(unsigned dpm)
{
    // Keep the stored value when it counts; otherwise the default resolution.
    if (PlausibleDotsPerMeter(dpm)) return int(dpm);
    return int(kolba::RoundHalfEven(kDefaultDpi / static_cast<long double>(kMetresPerInch)));
}

// Pixels that are not square: the two resolutions differ by a whole dpi or more.
bool NotSquare(double dpiX, double dpiY)
{
    return kolba::RoundHalfEven(static_cast<long double>(dpiX)) != kolba::RoundHalfEven(static_cast<long double>(dpiY));
}

// The height of a page brought to square pixels at its horizontal resolution.
int SquaredHeight(int height, double dpiX, double dpiY)
{
    if (!NotSquare(dpiX, dpiY)) return height;
    const long double h = kolba::RoundHalfEven(static_cast<long double>(height) * dpiX / dpiY);
    return int(std::clamp<long double>(h, 1, 0x7FFFFFFF));
}

// The decoded page stretched (or shrunk) vertically to square pixels, in its own
// format; scaled as 32-bit pixels whatever the layout, so every layout gives the same page.
void SquarePixels(QImage& page, double dpiX, double dpiY)
{
    const int h = SquaredHeight(page.height(), dpiX, dpiY);
    if (h == page.height()) return;
    const QImage::Format format = page.format();
    const QImage wide =
        page.convertToFormat(page.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    QImage squared = wide.scaled(page.width(), h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!squared.isNull() && squared.format() != format) squared.convertTo(format);
    if (squared.isNull()) kolba::ThrowNoMemory();
    page = std::move(squared);
}

// `into` as a w x h image of format fmt, keeping its buffer when it fits.
void Reuse(QImage& into, int w, int h, QImage::Format fmt)
{
    if (into.width() != w || into.height() != h || into.format() != fmt || !into.isDetached()) {
        into = QImage();
        into = QImage(w, h, fmt);
    }
    if (into.isNull()) kolba::ThrowNoMemory();
}

// The layout of a decoded page: BGR888 (the 24-bit bitmaps of the edits), RGB32
// (the output chain) or as stored (Grayscale8 for grey pages, else BGR888), any
// one ARGB32 when the page has transparency.
enum class Layout { Bgr24, Rgb32, Native, Rgb32OrGrey };

// RGB32 unless the page has transparency.
bool Wide32(Layout layout)
{
    return layout == Layout::Rgb32 || layout == Layout::Rgb32OrGrey;
}

// Grey pages stay Grayscale8.
bool KeepsGrey(Layout layout)
{
    return layout == Layout::Native || layout == Layout::Rgb32OrGrey;
}

// The grey level of every palette entry, when all entries are grey.
bool GreyPalette(FIBITMAP* dib, unsigned bpp, uchar (&levels)[256])
{
    const RGBQUAD* pal = FreeImage_GetPalette(dib);
    const unsigned n = FreeImage_GetColorsUsed(dib);
    if (!pal || n == 0 || n > 256 || n < (1u << bpp)) return false;
    for (unsigned i = 0; i < n; ++i) {
        if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbRed != pal[i].rgbBlue) return false;
        levels[i] = pal[i].rgbRed;
    }
    return true;
}

// A 1-, 4- or 8-bit page with a grey palette into Format_Grayscale8; false for others.
bool GreyToQImage(FIBITMAP* dib, QImage& into)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    uchar levels[256];
    if ((bpp != 1 && bpp != 4 && bpp != 8) || FreeImage_IsTransparent(dib) || !GreyPalette(dib, bpp, levels))
        return false;
    const int w = int(FreeImage_GetWidth(dib));
    const int h = int(FreeImage_GetHeight(dib));
    Reuse(into, w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const BYTE* s = FreeImage_GetScanLine(dib, h - 1 - y);
        uchar* d = into.scanLine(y);
        if (bpp == 8) {
            for (int x = 0; x < w; ++x) d[x] = levels[s[x]];
        } else if (bpp == 4) {
            for (int x = 0; x < w; ++x) d[x] = levels[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        } else {
            for (int x = 0; x < w; ++x) d[x] = levels[(s[x >> 3] >> (7 - (x & 7))) & 1];
        }
    }
    return true;
}


// Copies a FreeImage bitmap into `into` (top row first), reusing its buffer.
void ToQImage(FIBITMAP* src, QImage& into, Layout layout)
{
    DibPtr converted;
    FIBITMAP* dib = src;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type == FIT_RGB16) {
        converted.reset(FreeImage_ConvertTo24Bits(dib));
    } else if (type == FIT_RGBA16) {
        converted.reset(FreeImage_ConvertTo32Bits(dib));
    } else if (type != FIT_BITMAP) {
        converted.reset(FreeImage_ConvertToStandardType(dib, TRUE));
    }
    if (converted) dib = converted.get();
    if (type != FIT_BITMAP && !converted) throw TFailure(TFailureKind::UnknownFormat, "Unsupported image data type");
    if (KeepsGrey(layout) && GreyToQImage(dib, into)) return;

    const unsigned bpp = FreeImage_GetBPP(dib);
    const bool alpha = FreeImage_IsTransparent(dib) && (bpp == 32 || bpp <= 8);
    DibPtr standard;
    if (alpha && bpp != 32) {
        standard.reset(FreeImage_ConvertTo32Bits(dib));
    } else if (!alpha && bpp != 24) {
        standard.reset(FreeImage_ConvertTo24Bits(dib));
    }
    const bool tried = (alpha && bpp != 32) || (!alpha && bpp != 24);
    if (tried && !standard) kolba::ThrowNoMemory();   // the conversion's bitmap
    if (standard) dib = standard.get();
    if ((alpha && FreeImage_GetBPP(dib) != 32) || (!alpha && FreeImage_GetBPP(dib) != 24))
        throw TFailure(TFailureKind::NotImage, "Cannot convert the image to 24 bit");

    const int w = int(FreeImage_GetWidth(dib));
    const int h = int(FreeImage_GetHeight(dib));
    const bool rgb32 = !alpha && Wide32(layout);
    Reuse(into, w, h, alpha ? QImage::Format_ARGB32 : rgb32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    if (rgb32) {
        for (int y = 0; y < h; ++y) {
            const BYTE* s = FreeImage_GetScanLine(dib, h - 1 - y);
            auto* d = reinterpret_cast<QRgb*>(into.scanLine(y));
            for (int x = 0; x < w; ++x, s += 3) d[x] = qRgb(s[FI_RGBA_RED], s[FI_RGBA_GREEN], s[FI_RGBA_BLUE]);
        }
        return;
    }
    const size_t rowBytes = size_t(w) * (alpha ? 4 : 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(into.scanLine(y), FreeImage_GetScanLine(dib, h - 1 - y), rowBytes);
}

// True for a PNG of 8-bit RGB samples whose chunks before the image data are
// only resolution, text, time, background, chromaticities, sRGB and a gamma
// of about 1/2.2: for those Qt's reader gives FreeImage's pixels (no
// transparency or palette to apply, and a gamma FreeImage's correction
// against 2.2 leaves alone) straight into RGB32.
bool PlainRgbPng(const QString& path)
{
    bool first = true;
    return WalkPngChunks(path, [&first](const QByteArray& type, uint32_t len, QFile& f) {
        if (std::exchange(first, false)) {
            unsigned char d[13];
            if (type != "IHDR" || len != 13 || f.read(reinterpret_cast<char*>(d), 13) != 13) return ChunkStep::No;
            if (d[8] != 8 || d[9] != 2) return ChunkStep::No;   // bit depth 8, colour type RGB
            return ChunkStep::Next;
        }
        if (type == "IDAT") return ChunkStep::Yes;
        if (type == "gAMA") {
            unsigned char g[4];
            if (len != 4 || f.read(reinterpret_cast<char*>(g), 4) != 4) return ChunkStep::No;
            const uint32_t gamma = BigEndian32(g);   // 45455 is 1/2.2
            return gamma < 45000 || gamma > 46000 ? ChunkStep::No : ChunkStep::Next;
        }
        const bool plain = type == "pHYs" || type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "tIME" ||
                           type == "bKGD" || type == "cHRM" || type == "sRGB";
        return plain ? ChunkStep::Next : ChunkStep::No;
    });
}

// FreeImage refuses BMP files with version 4 and 5 info headers (as written
// by many programs); Qt's BMP reader takes them.
bool QtBmpSize(const QString& path, QSize& size)
{
    QImageReader reader(path, "bmp");
    size = reader.size();
    return reader.canRead() && size.isValid();
}

void QtBmpDecode(const QString& path, QImage& into, Layout layout)
{
    QImageReader reader(path, "bmp");
    // Qt's reader leaves the rows a cut file lacks as the memory held them; in an
    // image handed to it they stay white (the first palette entry in a palette image).
    QImage img;
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (size.isValid() && format != QImage::Format_Invalid) {
        img = QImage(size, format);
        if (img.isNull()) kolba::ThrowNoMemory();
        if (img.depth() <= 8)
            img.fill(0);
        else
            img.fill(Qt::white);
    }
    if (!reader.read(&img) || img.isNull()) {
        // The reader also fails when its own copies find no memory.
        void* room = size.isValid() ? std::malloc(size_t(size.width()) * size_t(size.height()) * 8) : nullptr;
        if (size.isValid() && !room) kolba::ThrowNoMemory();
        std::free(room);
        throw TFailure(TFailureKind::NotImage, "Cannot read the image: " + path.toStdString());
    }
    const bool grey = KeepsGrey(layout) && !img.hasAlphaChannel() && img.isGrayscale();
    img.convertTo(img.hasAlphaChannel() ? QImage::Format_ARGB32
                  : grey                ? QImage::Format_Grayscale8
                  : Wide32(layout)      ? QImage::Format_RGB32
                                        : QImage::Format_BGR888);
    into = img;
}

// What a JPEG's Exif block (the APP1 segment's data after its "Exif\0\0") tells
// of the page: the Orientation tag (1 top-left .. 8 left-bottom; 1 without one)
// and XResolution, YResolution and ResolutionUnit (0 dots per metre without them).
// Whatever does not hold together within the block is taken as absent.
struct TExifPage {
    int orientation = 1;
    unsigned dpmX = 0, dpmY = 0;
};

TExifPage ReadExifBlock(const uchar* p, size_t size)
{
    TExifPage page;
    if (size < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return page;
    const bool little = p[0] == 'I';
    auto u16 = [&](size_t at) { return little ? unsigned(p[at] | p[at + 1] << 8) : unsigned(p[at] << 8 | p[at + 1]); };
    auto u32 = [&](size_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    if (u16(2) != 42) return page;
    const uint32_t ifd = u32(4);
    if (ifd > size - 2) return page;
    const unsigned entries = u16(ifd);
    if (size - ifd - 2 < size_t(entries) * 12) return page;
    bool oriented = false;
    double x = 0, y = 0;
    unsigned unit = 2;   // inches when the tag is absent
    // A RATIONAL value stands at the offset the entry gives.
    auto rational = [&](size_t e) {
        const uint32_t at = u32(e + 8);
        if (u16(e + 2) != 5 || u32(e + 4) < 1 || size < 8 || at > size - 8) return 0.0;
        const uint32_t num = u32(at), den = u32(at + 4);
        return den == 0 ? 0.0 : double(num) / den;
    };
    for (unsigned i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        const unsigned tag = u16(e);
        if (tag == 0x0112 && !oriented && u16(e + 2) == 3 && u32(e + 4) >= 1) {
            const unsigned o = u16(e + 8);
            page.orientation = o >= 1 && o <= 8 ? int(o) : 1;
            oriented = true;
        } else if (tag == 0x011A) {
            x = rational(e);
        } else if (tag == 0x011B) {
            y = rational(e);
        } else if (tag == 0x0128 && u16(e + 2) == 3 && u32(e + 4) >= 1) {
            unit = u16(e + 8);
        }
    }
    // Unit 1 gives an aspect ratio only; 2 inches, 3 centimetres.
    auto perMetre = [&](double v) {
        const double dpm = unit == 3 ? v * 100.0 : v / kMetresPerInch;
        return (unit == 2 || unit == 3) && dpm >= 0.5 && dpm < 4e9 ? unsigned(dpm + 0.5) : 0u;
    };
    page.dpmX = perMetre(x);
    page.dpmY = perMetre(y);
    return page;
}

// The orientation a PNG's eXIf chunk gives (its Exif block, before or after the
// image data); 1 without one. A block that starts with the "Exif\0\0" of a JPEG
// segment is read too.
int PngOrientation(const QString& path)
{
    constexpr uint32_t kLargestBlock = 1u << 20;
    int orientation = 1;
    WalkPngChunks(path, [&](const QByteArray& type, uint32_t len, QFile& f) {
        if (type == "IEND") return ChunkStep::No;
        if (type != "eXIf") return ChunkStep::Next;
        if (len > kLargestBlock) return ChunkStep::No;
        QByteArray block = f.read(qint64(len));
        if (block.size() != qsizetype(len)) return ChunkStep::No;
        if (block.startsWith(QByteArray("Exif\0\0", 6))) block.remove(0, 6);
        orientation = ReadExifBlock(reinterpret_cast<const uchar*>(block.constData()), size_t(block.size())).orientation;
        return ChunkStep::Yes;
    });
    return orientation;
}

// A JPEG as FreeImage is given it. FreeImage's readers of JPEG metadata (Exif with
// its maker notes, XMP, IPTC) read past the end of malformed blocks: the segments
// APP1 to APP13 and APP15 are left out (APP0 keeps the density, APP14 the Adobe
// colour transform), and the Exif orientation and resolution are read here. A
// segment that runs past the end of the file ends it.
struct TJpeg {
    QByteArray bytes;
    int orientation = 1;
    bool density = false;   // a JFIF segment gives the density
    unsigned exifDpmX = 0, exifDpmY = 0;   // the Exif resolution, for a JPEG without that density
    int precision = 0;   // bits of a sample, by the frame header (0 without one)
};

// A JPEG's resolution, with dpmX and dpmY holding its JFIF density (0 without one):
// the Exif block's where either of its values is plausible, as other readers take
// it, else that density.
void JpegDotsPerMeter(const TJpeg& jpeg, unsigned& dpmX, unsigned& dpmY)
{
    if (PlausibleDotsPerMeter(jpeg.exifDpmX) || PlausibleDotsPerMeter(jpeg.exifDpmY)) {
        dpmX = jpeg.exifDpmX;
        dpmY = jpeg.exifDpmY;
    } else if (!jpeg.density) {
        dpmX = dpmY = 0;
    }
}

// The start-of-frame markers (every coding process), which give the sample precision.
bool IsFrameHeader(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The reason for a JPEG of 12-bit samples, which the JPEG library here does not decode.
constexpr const char* kJpeg12Bit = "JPEG samples of 12 bits are not read";

bool ReadJpeg(const QString& path, TJpeg& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray in = f.readAll();
    const auto* p = reinterpret_cast<const uchar*>(in.constData());
    const size_t n = size_t(in.size());
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    out = TJpeg{};
    out.bytes.reserve(in.size());
    out.bytes.append(in.constData(), 2);
    bool orientationRead = false, densityRead = false;
    const size_t end = WalkJpegSegments(p, n, [&](unsigned char marker, size_t at, size_t length) {
        if (marker == 0xE0 && !densityRead && length >= 16 && std::memcmp(p + at + 4, "JFIF\0", 5) == 0) {
            out.density = JfifDensity(p, at, length);
            densityRead = true;
        }
        if (marker == 0xE1 && !orientationRead && length >= 8 && std::memcmp(p + at + 4, "Exif\0\0", 6) == 0) {
            const TExifPage exif = ReadExifBlock(p + at + 10, length - 8);
            out.orientation = exif.orientation;
            out.exifDpmX = exif.dpmX;
            out.exifDpmY = exif.dpmY;
            orientationRead = true;
        }
        if (IsFrameHeader(marker) && !out.precision && length >= 3) out.precision = p[at + 4];
        if (marker < 0xE1 || marker > 0xEF || marker == 0xEE)
            out.bytes.append(in.constData() + at, qsizetype(length == 0 ? 2 : 2 + length));
    });
    // The scan: the rest is entropy-coded data.
    if (end + 4 <= n && p[end] == 0xFF && p[end + 1] == 0xDA)
        out.bytes.append(in.constData() + end, qsizetype(n - end));
    return true;
}

// FreeImage's reading of a JPEG's bytes.
DibPtr LoadJpeg(const TJpeg& jpeg, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.bytes.constData())),
                                            DWORD(jpeg.bytes.size()));
    if (!memory) return DibPtr();
    DibPtr dib(FreeImage_LoadFromMemory(FIF_JPEG, memory, flags));
    FreeImage_CloseMemory(memory);
    return dib;
}

// True for the orientations that turn the page by a quarter (width and height swap).
bool QuarterTurn(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The stored page turned as its orientation says: 2 mirrored, 3 half a turn,
// 4 upside down, 5 transposed, 6 a quarter clockwise, 7 transversed, 8 a
// quarter counter-clockwise.
void Turn(QImage& image, int orientation)
{
    switch (orientation) {
    case 2: image = image.mirrored(true, false); break;
    case 3: image = image.mirrored(true, true); break;
    case 4: image = image.mirrored(false, true); break;
    case 5: image = image.transformed(QTransform().rotate(90)).mirrored(true, false); break;
    case 6: image = image.transformed(QTransform().rotate(90)); break;
    case 7: image = image.transformed(QTransform().rotate(90)).mirrored(false, true); break;
    case 8: image = image.transformed(QTransform().rotate(270)); break;
    default: return;
    }
    if (image.isNull()) kolba::ThrowNoMemory();
}

void SetInfoDpi(ImageInfo& info, unsigned dpmX, unsigned dpmY)
{
    PlausiblePair(dpmX, dpmY);
    info.DpiX = DpiFromDotsPerMeter(dpmX);
    info.DpiY = DpiFromDotsPerMeter(dpmY);
}

// ReadImageInfo of a file whose type is known: identifying a file asks every
// decoder of FreeImage in turn, so it is done once per operation.
// The sizes are those of the page turned by its orientation (given in `orientation`).
bool ReadInfoOf(const QString& path, const QByteArray& name, FREE_IMAGE_FORMAT fif, int page, ImageInfo& info,
                int* orientation = nullptr, TJpeg* jpegRead = nullptr)
{
    int turn = 1;
    const bool ok = [&] {
        if (!Decodable(fif)) return false;
    TJpeg jpeg;
    auto fill = [&](FIBITMAP* dib, int pages) {
        unsigned dpmX = 0, dpmY = 0;
        StoredDotsPerMeter(path, fif, page, dib, dpmX, dpmY, jpeg.density);
        if (fif == FIF_JPEG) JpegDotsPerMeter(jpeg, dpmX, dpmY);
        info.Width = int(FreeImage_GetWidth(dib));
        info.Height = int(FreeImage_GetHeight(dib));
        SetInfoDpi(info, dpmX, dpmY);
        info.PageCount = pages;
    };
    if (fif == FIF_TIFF) {
        TiffPageTags tags;
        const bool tagsRead = ReadTiffPageTags(path, page, tags);
        if (tagsRead) turn = tags.orientation;
        if (tagsRead && NeedsLibtiffDecoder(tags)) {
            // FreeImage reads some of these pages as no image: the tags give the page.
            info.Width = int(std::min<uint32_t>(tags.width, 0x7FFFFFFF));
            info.Height = int(std::min<uint32_t>(tags.height, 0x7FFFFFFF));
            SetInfoDpi(info, tags.hasResolution ? tags.dotsPerMeterX : 0, tags.hasResolution ? tags.dotsPerMeterY : 0);
            info.PageCount = tags.pageCount;
            return true;
        }
        LockedTiffPage locked(name, page, FIF_LOAD_NOPIXELS);
        if (!locked.dib() && tagsRead && page >= locked.pageCount()) {
            // FreeImage counts no further than a damaged directory before this page.
            info.Width = int(std::min<uint32_t>(tags.width, 0x7FFFFFFF));
            info.Height = int(std::min<uint32_t>(tags.height, 0x7FFFFFFF));
            info.DpiX = DpiFromDotsPerMeter(tags.hasResolution ? tags.dotsPerMeterX : 0);
            info.DpiY = DpiFromDotsPerMeter(tags.hasResolution ? tags.dotsPerMeterY : 0);
            info.PageCount = tags.pageCount;
            return true;
        }
        if (!locked.dib()) return false;
        fill(locked.dib(), locked.pageCount());
        return true;
    }
    if (page != 0) page = 0;
    const int flags = FreeImage_FIFSupportsNoPixels(fif) ? FIF_LOAD_NOPIXELS : 0;
    if (fif == FIF_JPEG && !ReadJpeg(path, jpeg)) return false;
    DibPtr dib(fif == FIF_JPEG ? LoadJpeg(jpeg, flags) : DibPtr(FreeImage_Load(fif, name.constData(), flags)));
    if (dib) {
        fill(dib.get(), 1);
        if (fif == FIF_JPEG) turn = jpeg.orientation;
        if (fif == FIF_PNG) turn = PngOrientation(path);
        if (fif == FIF_JPEG && jpegRead) *jpegRead = std::move(jpeg);   // the decoder reads the same bytes
        return true;
    }
    QSize size;
    if (fif != FIF_BMP || !QtBmpSize(path, size)) return false;
    unsigned dpmX = 0, dpmY = 0;
    BmpDotsPerMeter(path, dpmX, dpmY);
    info.Width = size.width();
    info.Height = size.height();
    SetInfoDpi(info, dpmX, dpmY);
    info.PageCount = 1;
    return true;
    }();
    if (!ok) return false;
    if (QuarterTurn(turn)) {
        std::swap(info.Width, info.Height);
        std::swap(info.DpiX, info.DpiY);
    }
    if (orientation) *orientation = turn;
    return true;
}


// FreeImage gives no bitmap both for a file it cannot read and when memory runs
// out: NoMemory when the page's pixels (at 4 bytes) and its 32-bit copy do not
// fit now, else NotImage in the words given.
[[noreturn]] void Refuse(const ImageInfo& info, const std::string& words)
{
    const size_t bytes = size_t(info.Width) * size_t(info.Height) * 8;
    void* room = std::malloc(bytes);
    if (!room) kolba::ThrowNoMemory();
    std::free(room);
    throw TFailure(TFailureKind::NotImage, words);
}

// Decodes the page into `out` in `layout`, turned by the file's orientation. With
// minSide > 0 a JPEG is decoded reduced to no less than minSide pixels on its
// longer side.
void LoadPage(const QString& path, int page, int64_t maxPixels, QImage& out, Layout layout, int minSide = 0,
              bool* cut = nullptr)
{
    const QByteArray name = QFile::encodeName(path);
    const FREE_IMAGE_FORMAT fif = FormatOf(name);
    if (!Decodable(fif))
        throw TFailure(TFailureKind::UnknownFormat, "Unknown image format: " + path.toStdString());
    ImageInfo info;
    int orientation = 1;
    TJpeg jpeg;
    if (!ReadInfoOf(path, name, fif, fif == FIF_TIFF ? page : 0, info, &orientation, &jpeg)) {
        if (fif == FIF_JPEG && JpegSamplePrecision(path) == 12) throw TFailure(TFailureKind::Jpeg12Bit, kJpeg12Bit);
        throw TFailure(TFailureKind::NotImage, "Cannot read the image: " + path.toStdString());
    }
    if (info.Width <= 0 || info.Height <= 0 || int64_t(info.Width) * info.Height > maxPixels ||
        int64_t(info.Width) * SquaredHeight(info.Height, info.DpiX, info.DpiY) > maxPixels)
        throw TFailure(TFailureKind::ImageTooLarge, "Image size not supported: " + path.toStdString());

    unsigned dpmX = 0, dpmY = 0;
    bool decoded = false;
    if (fif == FIF_PNG && DecodeGreyPng(path, maxPixels, out)) {
        // Grey straight into 8 bits; the other layouts take the levels as FreeImage's grey page gives them.
        if (!KeepsGrey(layout)) out.convertTo(Wide32(layout) ? QImage::Format_RGB32 : QImage::Format_BGR888);
        if (out.isNull()) kolba::ThrowNoMemory();
        StoredDotsPerMeter(path, fif, 0, nullptr, dpmX, dpmY);   // a PNG's comes from the file alone
        decoded = true;
    } else if (Wide32(layout) && fif == FIF_PNG && PlainRgbPng(path)) {
        QImageReader reader(path, "png");
        const QSize stored = QuarterTurn(orientation) ? QSize(info.Height, info.Width) : QSize(info.Width, info.Height);
        if (reader.read(&out) && out.format() == QImage::Format_RGB32 && out.size() == stored) {
            out.setColorSpace(QColorSpace());   // the pixels as stored, as FreeImage gives them
            if (!PngPhysDotsPerMeter(path, dpmX, dpmY)) dpmX = dpmY = 0;
            decoded = true;
        }
    }
    if (decoded) {
    } else if (fif == FIF_TIFF) {
        // The tags first: FreeImage's loader is not given a page it cannot take.
        TiffPageTags tags;
        QString why;
        if (!ReadTiffPageTags(path, page, tags, &why))
            throw TFailure(TFailureKind::NotImage, "Cannot read the image: " + path.toStdString() + ": " + why.toStdString());
        orientation = tags.orientation;
        // Whichever decoder reads the strips or tiles, an error of libtiff's on them
        // means pixels that are not the page's (FreeImage leaves them black).
        TTiffErrorLog errors;
        const auto pageRead = [&] {
            if (!errors.Empty()) throw TFailure(TFailureKind::PageDataDamaged, std::string(kTiffDataDamaged) + ": " + errors.First());
        };
        if (KeepsGrey(layout) && !NeedsLibtiffDecoder(tags) && DecodeGreyTiffPage(path, page, maxPixels, out)) {
            pageRead();
            if (tags.hasResolution) {
                dpmX = tags.dotsPerMeterX;
                dpmY = tags.dotsPerMeterY;
            }
        } else {
            const auto throughLibtiff = [&] {
                DecodeTiffPage(path, page, maxPixels, Wide32(layout), out);
                const bool grey = tags.samplesPerPixel == 1 && tags.photometric <= 1;   // min-is-white or -black
                if (KeepsGrey(layout) && grey && !out.hasAlphaChannel())
                    out.convertTo(QImage::Format_Grayscale8);
                if (tags.hasResolution) {
                    dpmX = tags.dotsPerMeterX;
                    dpmY = tags.dotsPerMeterY;
                }
            };
            if (NeedsLibtiffDecoder(tags)) {
                throughLibtiff();
                pageRead();
            } else {
                LockedTiffPage locked(name, page, 0);
                if (!locked.dib() && page >= locked.pageCount()) {
                    throughLibtiff();   // past a damaged directory, which FreeImage does not pass
                    pageRead();
                } else {
                    pageRead();
                    if (!locked.dib() || !FreeImage_HasPixels(locked.dib()))
                        Refuse(info, "Cannot read the image: " + path.toStdString());
                    ToQImage(locked.dib(), out, layout);
                    StoredDotsPerMeter(path, fif, page, locked.dib(), dpmX, dpmY);
                }
            }
        }
    } else {
        int flags = 0;
        if (fif == FIF_JPEG && minSide > 0) flags |= std::min(minSide, 0xFFFF) << 16;   // the size hint
        if (fif == FIF_JPEG && jpeg.bytes.isEmpty() && !ReadJpeg(path, jpeg))
            Refuse(info, "Cannot read the image: " + path.toStdString());
        bool jpegDecoded = false, jpegCut = false;
        if (fif == FIF_JPEG) {
            // libjpeg itself, which tells a file that ends early; FreeImage takes the
            // JPEGs of four channels.
            try {
                jpegDecoded = DecodeJpeg(reinterpret_cast<const unsigned char*>(jpeg.bytes.constData()),
                                         size_t(jpeg.bytes.size()), flags >> 16, Wide32(layout), out, jpegCut);
            } catch (const TFailure& e) {
                if (e.Kind() == TFailureKind::NoMemory) throw;
                Refuse(info, "Cannot read the image: " + path.toStdString());
            } catch (const std::exception&) {
                Refuse(info, "Cannot read the image: " + path.toStdString());
            }
            if (jpegDecoded && out.format() == QImage::Format_Grayscale8 && !KeepsGrey(layout))
                out.convertTo(Wide32(layout) ? QImage::Format_RGB32 : QImage::Format_BGR888);
            if (jpegDecoded && out.isNull()) kolba::ThrowNoMemory();
            if (cut) *cut = jpegCut;
        }
        DibPtr dib(fif == FIF_JPEG ? LoadJpeg(jpeg, jpegDecoded ? (flags | FIF_LOAD_NOPIXELS) : flags)
                                   : DibPtr(FreeImage_Load(fif, name.constData(), flags)));
        if (jpegDecoded) {
            // The JFIF header gives the resolution as FreeImage reads it, the Exif block before it.
            if (dib) StoredDotsPerMeter(path, fif, 0, dib.get(), dpmX, dpmY, jpeg.density);
            JpegDotsPerMeter(jpeg, dpmX, dpmY);
        } else if (!dib && fif == FIF_BMP) {
            QtBmpDecode(path, out, layout);
            BmpDotsPerMeter(path, dpmX, dpmY);
        } else {
            if (!dib || !FreeImage_HasPixels(dib.get()))
                Refuse(info, "Cannot read the image: " + path.toStdString());
            ToQImage(dib.get(), out, layout);
            StoredDotsPerMeter(path, fif, 0, dib.get(), dpmX, dpmY, jpeg.density);
            if (fif == FIF_JPEG) JpegDotsPerMeter(jpeg, dpmX, dpmY);
        }
    }
    if (orientation != 1) {
        Turn(out, orientation);
        if (QuarterTurn(orientation)) std::swap(dpmX, dpmY);
    }
    PlausiblePair(dpmX, dpmY);
    if (NotSquare(DpiFromDotsPerMeter(dpmX), DpiFromDotsPerMeter(dpmY))) {
        SquarePixels(out, DpiFromDotsPerMeter(dpmX), DpiFromDotsPerMeter(dpmY));
        dpmY = dpmX;
    }
    out.setDotsPerMeterX(DotsPerMeterForImage(dpmX));
    out.setDotsPerMeterY(DotsPerMeterForImage(dpmY));
}

}  // namespace

ImageFileType DetectImageFileType(const QString& path)
{
    switch (FormatOf(QFile::encodeName(path))) {
    case FIF_UNKNOWN: return ImageFileType::Unknown;
    case FIF_BMP: return ImageFileType::BMP;
    case FIF_JPEG: return ImageFileType::JPEG;
    case FIF_PNG: return ImageFileType::PNG;
    case FIF_TIFF: return ImageFileType::TIFF;
    case FIF_GIF: return ImageFileType::GIF;
    case FIF_ICO: return ImageFileType::ICO;
    default: return ImageFileType::Other;
    }
}

int PngExifOrientation(const QString& path)
{
    return FormatOf(QFile::encodeName(path)) == FIF_PNG ? PngOrientation(path) : 1;
}

int JpegSamplePrecision(const QString& path)
{
    TJpeg jpeg;
    return ReadJpeg(path, jpeg) ? jpeg.precision : 0;
}

std::string UnreadableReason(const QString& path)
{
    if (FormatOf(QFile::encodeName(path)) == FIF_JPEG && JpegSamplePrecision(path) == 12) return kJpeg12Bit;
    return {};
}

double DpiFromDotsPerMeter(unsigned dotsPerMeter)
{
    return PlausibleDotsPerMeter(dotsPerMeter) ? dotsPerMeter * kMetresPerInch : kDefaultDpi;
}

int EffectiveDpi(int dpi)
{
    return dpi < kMinStoredDpi || dpi > kMaxStoredDpi ? kDefaultDpi : dpi;
}

bool ReadImageInfo(const QString& path, int page, ImageInfo& info)
{
    const QByteArray name = QFile::encodeName(path);
    if (!ReadInfoOf(path, name, FormatOf(name), page, info)) return false;
    info.Height = SquaredHeight(info.Height, info.DpiX, info.DpiY);
    info.DpiY = NotSquare(info.DpiX, info.DpiY) ? info.DpiX : info.DpiY;
    return true;
}

QImage LoadImagePage(const QString& path, int page, int64_t maxPixels)
{
    QImage out;
    LoadPage(path, page, maxPixels, out, Layout::Bgr24);
    return out;
}

QImage LoadImagePageNative(const QString& path, int page, int64_t maxPixels, int minSide, bool* cut)
{
    QImage out;
    if (cut) *cut = false;
    LoadPage(path, page, maxPixels, out, Layout::Native, std::max(minSide, 0), cut);
    return out;
}

void LoadImagePageInto(QImage& into, const QString& path, int page, int64_t maxPixels)
{
    try {
        LoadPage(path, page, maxPixels, into, Layout::Rgb32);
    } catch (...) {
        into = QImage();
        throw;
    }
}

void LoadImagePageIntoKeepingGrey(QImage& into, const QString& path, int page, int64_t maxPixels)
{
    try {
        LoadPage(path, page, maxPixels, into, Layout::Rgb32OrGrey);
    } catch (...) {
        into = QImage();
        throw;
    }
}

double ImageDpiX(const QImage& image)
{
    return DpiFromDotsPerMeter(image.dotsPerMeterX() > 0 ? unsigned(image.dotsPerMeterX()) : 0u);
}

double ImageDpiY(const QImage& image)
{
    return DpiFromDotsPerMeter(image.dotsPerMeterY() > 0 ? unsigned(image.dotsPerMeterY()) : 0u);
}

void SetImageDpi(QImage& image, double dpiX, double dpiY)
{
    image.setDotsPerMeterX(int(kolba::RoundHalfEven(static_cast<long double>(dpiX) / kMetresPerInch)));
    image.setDotsPerMeterY(int(kolba::RoundHalfEven(static_cast<long double>(dpiY) / kMetresPerInch)));
}

}  // namespace kolba::workspace
