// JPEG pages.
#include "workspace/opening/decode/JpegPage.h"

#include "platform/Failure.h"
#include "workspace/JpegDecode.h"
#include "workspace/opening/decode/PageTail.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <exception>

namespace kolba::workspace::decode {

namespace {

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
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x00) {
            at += 2;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            onSegment(marker, at, size_t(0));
            at += 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n || marker == 0xDA)
            break;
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

// The start-of-frame markers (every coding process), which give the sample precision.
bool IsFrameHeader(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// libjpeg itself, which tells a file that ends early; false for the JPEGs of four
// channels, which FreeImage takes. A page libjpeg stops on is refused.
bool ThroughLibjpeg(const TPageRequest& request, int sizeHint, QImage& out)
{
    const TJpeg& jpeg = request.jpeg;
    bool decoded = false, cut = false;
    try {
        decoded = DecodeJpeg(reinterpret_cast<const unsigned char*>(jpeg.bytes.constData()), size_t(jpeg.bytes.size()),
                             sizeHint, Wide32(request.layout), out, cut);
    } catch (const TFailure& e) {
        if (e.Kind() == TFailureKind::NoMemory)
            throw;
        Refuse(request.info, "Cannot read the image: " + request.path.toStdString());
    } catch (const std::exception&) {
        Refuse(request.info, "Cannot read the image: " + request.path.toStdString());
    }
    if (decoded && out.format() == QImage::Format_Grayscale8 && !KeepsGrey(request.layout))
        out.convertTo(Wide32(request.layout) ? QImage::Format_RGB32 : QImage::Format_BGR888);
    if (decoded && out.isNull())
        kolba::ThrowNoMemory();
    if (request.cut)
        *request.cut = cut;
    return decoded;
}

// The resolution of a JPEG that FreeImage read as `dib` (null: none): the JFIF
// header's as FreeImage reads it, the Exif block's before it.
void JpegResolution(const TJpeg& jpeg, FIBITMAP* dib, TStoredPage& stored)
{
    if (dib && jpeg.density) {
        stored.dpmX = FreeImage_GetDotsPerMeterX(dib);
        stored.dpmY = FreeImage_GetDotsPerMeterY(dib);
    }
    JpegDotsPerMeter(jpeg, stored.dpmX, stored.dpmY);
}

}  // namespace

void JpegDotsPerMeter(const TJpeg& jpeg, unsigned& dpmX, unsigned& dpmY)
{
    if (PlausibleDotsPerMeter(jpeg.exifDpmX) || PlausibleDotsPerMeter(jpeg.exifDpmY)) {
        dpmX = jpeg.exifDpmX;
        dpmY = jpeg.exifDpmY;
    } else if (!jpeg.density) {
        dpmX = dpmY = 0;
    }
}

bool ReadJpeg(const QString& path, TJpeg& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray in = f.readAll();
    const auto* p = reinterpret_cast<const uchar*>(in.constData());
    const size_t n = size_t(in.size());
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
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
        if (IsFrameHeader(marker) && !out.precision && length >= 3)
            out.precision = p[at + 4];
        if (marker < 0xE1 || marker > 0xEF || marker == 0xEE)
            out.bytes.append(in.constData() + at, qsizetype(length == 0 ? 2 : 2 + length));
    });
    // The scan: the rest is entropy-coded data.
    if (end + 4 <= n && p[end] == 0xFF && p[end + 1] == 0xDA)
        out.bytes.append(in.constData() + end, qsizetype(n - end));
    return true;
}

DibPtr LoadJpeg(const TJpeg& jpeg, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.bytes.constData())),
                                            DWORD(jpeg.bytes.size()));
    if (!memory)
        return DibPtr();
    DibPtr dib(FreeImage_LoadFromMemory(FIF_JPEG, memory, flags));
    FreeImage_CloseMemory(memory);
    return dib;
}

void DecodeJpegFile(const TPageRequest& request, QImage& out, TStoredPage& stored)
{
    TJpeg& jpeg = request.jpeg;
    int flags = 0;
    if (request.minSide > 0)
        flags |= std::min(request.minSide, 0xFFFF) << 16;  // the size hint
    if (jpeg.bytes.isEmpty() && !ReadJpeg(request.path, jpeg))
        Refuse(request.info, "Cannot read the image: " + request.path.toStdString());
    const bool decoded = ThroughLibjpeg(request, flags >> 16, out);
    const DibPtr dib(LoadJpeg(jpeg, decoded ? (flags | FIF_LOAD_NOPIXELS) : flags));
    if (!decoded)
        DibToPage(request, dib.get(), out);
    JpegResolution(jpeg, dib.get(), stored);
}

}  // namespace kolba::workspace::decode
