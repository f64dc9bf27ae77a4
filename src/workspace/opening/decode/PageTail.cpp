// The tail of every decoded page: orientation and resolution.
#include "workspace/opening/decode/PageTail.h"

#include "platform/Failure.h"
#include "platform/Rounding.h"

#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kolba::workspace::decode {

namespace {

// Always gives a usable resolution: the stored one when PlausibleDotsPerMeter accepts it, else
// kDefaultDpi converted; a default of 72 dpi would give 72 / 0.0254 = 2834.6, rounded to 2835.
int DotsPerMeterForImage(unsigned dpm)
{
    // Keep the stored value when it counts; otherwise the default resolution.
    if (PlausibleDotsPerMeter(dpm))
        return int(dpm);
    return int(kolba::RoundHalfEven(kDefaultDpi / static_cast<long double>(kMetresPerInch)));
}

// The decoded page stretched (or shrunk) vertically to square pixels, in its own
// format; scaled as 32-bit pixels whatever the layout, so every layout gives the same page.
void SquarePixels(QImage& page, double dpiX, double dpiY)
{
    // Example: 100 rows at 200 dpi across and 100 dpi down become 200 rows; when both round to the
    // same whole dpi the page is left untouched.
    const int h = SquaredHeight(page.height(), dpiX, dpiY);
    if (h == page.height())
        return;
    const QImage::Format format = page.format();
    // Scaling in 32 bits makes the smooth transformation the same for Grayscale8, BGR888 and ARGB
    // pages; alpha is premultiplied so transparent pixels do not bleed their colour into the
    // edges.
    const QImage wide =
        page.convertToFormat(page.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    QImage squared = wide.scaled(page.width(), h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Converted back so the page keeps the layout its decoder gave it.
    if (!squared.isNull() && squared.format() != format)
        squared.convertTo(format);
    if (squared.isNull())
        kolba::ThrowNoMemory();
    page = std::move(squared);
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
    // Orientations 5 to 8 start from a quarter turn clockwise; 5 and 7 then mirror, and 8 turns
    // three quarters instead.
    case 5: image = image.transformed(QTransform().rotate(90)).mirrored(true, false); break;
    case 6: image = image.transformed(QTransform().rotate(90)); break;
    case 7: image = image.transformed(QTransform().rotate(90)).mirrored(false, true); break;
    case 8: image = image.transformed(QTransform().rotate(270)); break;
    default: return;
    }
    // A failed transform leaves a null image, taken as out of memory.
    if (image.isNull())
        kolba::ThrowNoMemory();
}

}  // namespace

bool PlausibleDotsPerMeter(unsigned dpm)
{
    // dpm * 0.0254 is the dots per inch, e.g. 11811 dpm is 300 dpi; that value must lie within
    // kMinStoredDpi..kMaxStoredDpi.
    const double dpi = dpm * kMetresPerInch;
    return dpi >= kMinStoredDpi && dpi <= kMaxStoredDpi;
}

void PlausiblePair(unsigned& dpmX, unsigned& dpmY)
{
    if (!PlausibleDotsPerMeter(dpmX))
        dpmX = 0;
    if (!PlausibleDotsPerMeter(dpmY))
        dpmY = 0;
    // Example: X implausible and Y 11811 gives 11811 on both axes; when neither counts, both stay
    // 0.
    if (dpmX == 0)
        dpmX = dpmY;
    if (dpmY == 0)
        dpmY = dpmX;
}

bool NotSquare(double dpiX, double dpiY)
{
    // Compared as whole dpi after half-even rounding: 299.6 and 300.4 both round to 300 and count
    // as square.
    return kolba::RoundHalfEven(static_cast<long double>(dpiX)) != kolba::RoundHalfEven(static_cast<long double>(dpiY));
}

int SquaredHeight(int height, double dpiX, double dpiY)
{
    if (!NotSquare(dpiX, dpiY))
        return height;
    // E.g. 1000 rows at 300 dpi across and 150 dpi down give 2000; the clamp keeps the result
    // between 1 and INT_MAX.
    const long double h = kolba::RoundHalfEven(static_cast<long double>(height) * dpiX / dpiY);
    return int(std::clamp<long double>(h, 1, 0x7FFFFFFF));
}

bool QuarterTurn(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

TExifPage ReadExifBlock(const uchar* p, size_t size)
{
    TExifPage page;
    // The block must start as a TIFF header does: byte order II (little-endian) or MM
    // (big-endian), then 42, then the first directory's offset.
    if (size < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')))
        return page;
    const bool little = p[0] == 'I';
    auto u16 = [&](size_t at) { return little ? unsigned(p[at] | p[at + 1] << 8) : unsigned(p[at] << 8 | p[at + 1]); };
    auto u32 = [&](size_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16
                      : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return page;
    const uint32_t ifd = u32(4);
    // size is at least 8 here, so size - 2 cannot wrap; the directory's two-byte count must fit,
    // and then all of its 12-byte entries.
    if (ifd > size - 2)
        return page;
    const unsigned entries = u16(ifd);
    if (size - ifd - 2 < size_t(entries) * 12)
        return page;
    bool oriented = false;
    double x = 0, y = 0;
    unsigned unit = 2;  // inches when the tag is absent
    // A RATIONAL value stands at the offset the entry gives.
    auto rational = [&](size_t e) {
        const uint32_t at = u32(e + 8);
        // Type 5 is RATIONAL; the eight bytes of numerator and denominator must lie inside the
        // block, else the value reads as 0, as it does for a zero denominator.
        if (u16(e + 2) != 5 || u32(e + 4) < 1 || size < 8 || at > size - 8)
            return 0.0;
        const uint32_t num = u32(at), den = u32(at + 4);
        return den == 0 ? 0.0 : double(num) / den;
    };
    for (unsigned i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        const unsigned tag = u16(e);
        // Only the first Orientation entry of type SHORT (3) counts; its value sits in the entry's
        // value field, and a value outside 1..8 reads as 1.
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
        // Example: 72 per inch gives 72 / 0.0254 = 2834.6, rounded to 2835, and 28.35 per
        // centimetre gives 2835 too; values under 0.5 or too large for unsigned read as 0.
        const double dpm = unit == 3 ? v * 100.0 : v / kMetresPerInch;
        return (unit == 2 || unit == 3) && dpm >= 0.5 && dpm < 4e9 ? unsigned(dpm + 0.5) : 0u;
    };
    page.dpmX = perMetre(x);
    page.dpmY = perMetre(y);
    return page;
}

void FinishPage(QImage& out, TStoredPage stored)
{
    unsigned& dpmX = stored.dpmX;
    unsigned& dpmY = stored.dpmY;
    if (stored.orientation != 1) {
        Turn(out, stored.orientation);
        if (QuarterTurn(stored.orientation))
            std::swap(dpmX, dpmY);
    }
    PlausiblePair(dpmX, dpmY);
    if (NotSquare(DpiFromDotsPerMeter(dpmX), DpiFromDotsPerMeter(dpmY))) {
        SquarePixels(out, DpiFromDotsPerMeter(dpmX), DpiFromDotsPerMeter(dpmY));
        // After squaring, the rows are at the horizontal resolution, so both axes take it.
        dpmY = dpmX;
    }
    out.setDotsPerMeterX(DotsPerMeterForImage(dpmX));
    out.setDotsPerMeterY(DotsPerMeterForImage(dpmY));
}

}  // namespace kolba::workspace::decode
