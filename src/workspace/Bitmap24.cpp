// Scan-line work on 24-bit BGR bitmaps.
#include "workspace/Bitmap24.h"

#include "platform/Failure.h"
#include "platform/Rounding.h"

#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kolba::workspace {

namespace {

// Clamps any wide intermediate to a byte, so sums and differences in the tables never wrap.
uint8_t Clip255(long long v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

bool Is24(const QImage& image)
{
    return image.format() == QImage::Format_BGR888;
}

}  // namespace

// A null image stays null; any other format is converted in place, which may reallocate the pixel
// buffer.
void MakeBgr888(QImage& image)
{
    if (!image.isNull() && !Is24(image))
        image.convertTo(QImage::Format_BGR888);
}

namespace {

// One table per channel: contrast about the pivot, then brightness.
std::array<std::array<uint8_t, 256>, 3> BrightContrastLut(int contrast, int brightness, const int pivot[3])
{
    // The brightness step is a table of its own, applied after the contrast step. With brightness
    // 30, 240 maps to 255 and 10 maps to 40.
    std::array<uint8_t, 256> bright{};
    for (int v = 0; v < 256; ++v)
        bright[size_t(v)] = Clip255(v + brightness);
    // The contrast factor is 1 + c/10 for positive c, so 50 gives 6. Otherwise it is 1 -
    // sqrt(-c)/10: -25 gives 0.5, -100 gives 0, which flattens every value to the pivot, and 0
    // gives 1, which changes nothing.
    const long double k = contrast > 0 ? contrast / 10.0L + 1 : 1 - std::sqrt((long double)-contrast) / 10.0L;
    std::array<std::array<uint8_t, 256>, 3> lut{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            // For example, pivot 128, k 0.5 and v 127 give -0.5, truncated to 0, so the value
            // becomes 128. The contrast result is clipped before it indexes the brightness table.
            const long long t = (long long)((v - pivot[c]) * k);  // truncates towards zero
            lut[size_t(c)][size_t(v)] = bright[Clip255(t + pivot[c])];
        }
    return lut;
}

// Bytes blue, green, red at the start of every `Step`-byte pixel (BGR888, and
// RGB32/ARGB32 in little-endian memory order).
template <int Step>
void ApplyLut(QImage& image, int first, int last, int y0, int y1, const std::array<std::array<uint8_t, 256>, 3>& lut)
{
    // Columns first..last are inclusive and rows y0..y1-1. Nothing is clipped here, so callers
    // must pass ranges inside the image.
    for (int y = y0; y < y1; ++y) {
        uchar* p = image.scanLine(y) + size_t(first) * Step;
        for (int x = first; x <= last; ++x, p += Step) {
            p[0] = lut[0][p[0]];
            p[1] = lut[1][p[1]];
            p[2] = lut[2][p[2]];
        }
    }
}

void ApplyLut24(QImage& image, int first, int last, int y0, int y1, const std::array<std::array<uint8_t, 256>, 3>& lut)
{
    ApplyLut<3>(image, first, last, y0, y1, lut);
}

}  // namespace

// Does nothing unless the image is BGR888 and mode is 2, 3 or 4. Right and bottom are exclusive
// and are clipped to the image, left and top to 0. A rectangle left empty after clipping is not
// touched.
void BrightContrast24(QImage& image, int x0, int x1, int y0, int y1, int contrast, int brightness, bool local, int mode)
{
    if (!Is24(image) || (mode != 2 && mode != 3 && mode != 4))
        return;
    x1 = std::min(x1, image.width());
    y1 = std::min(y1, image.height());
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x1 <= x0 || y1 <= y0)
        return;

    int pivot[3] = {128, 128, 128};  // blue, green, red
    // Only the non-local case measures the rectangle; the local case keeps 128 for all three
    // channels.
    if (!local)
        ChannelMeans(image, x0, x1, y0, y1, pivot);
    const auto lut = BrightContrastLut(contrast, brightness, pivot);

    const int w = x1 - x0 - 1;
    // m splits the columns with halves rounded to even. For x0 0 and x1 10: w is 9, 4.5 rounds to
    // 4, so m is 4. Mode 2 then covers columns 4..9 and mode 3 covers 0..4; column m belongs to
    // both parts.
    const int m = int(kolba::RoundHalfEven(w / 2.0L)) + x0;
    int first = x0, last = x1 - 1;
    if (mode == 2)
        first = m;
    if (mode == 3)
        last = m;
    ApplyLut24(image, first, last, y0, y1, lut);
}

void ChannelMeans(const QImage& image, int x0, int x1, int y0, int y1, int mean[3])
{
    // The means are set to 128 before clipping, so an empty rectangle still returns 128 per
    // channel.
    mean[0] = mean[1] = mean[2] = 128;
    x1 = std::min(x1, image.width());
    y1 = std::min(y1, image.height());
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x1 <= x0 || y1 <= y0)
        return;
    // Sums are 64-bit so that large pages cannot overflow them.
    long long sum[3] = {0, 0, 0};
    const QImage::Format f = image.format();
    if (f == QImage::Format_BGR888) {
        for (int y = y0; y < y1; ++y) {
            const uchar* p = image.constScanLine(y) + size_t(x0) * 3;
            for (int x = x0; x < x1; ++x, p += 3) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            }
        }
    } else if (f == QImage::Format_Grayscale8) {
        for (int y = y0; y < y1; ++y) {
            const uchar* p = image.constScanLine(y) + x0;
            long long row = 0;
            for (int x = x0; x < x1; ++x)
                row += p[x - x0];
            sum[0] += row;
        }
        // A grey page has one value per pixel, so all three means are equal.
        sum[1] = sum[2] = sum[0];
    } else if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32) {
        for (int y = y0; y < y1; ++y) {
            // The alpha byte of ARGB32 is ignored; only the colour bytes are summed.
            const QRgb* p = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + x0;
            for (int x = x0; x < x1; ++x, ++p) {
                sum[0] += qBlue(*p);
                sum[1] += qGreen(*p);
                sum[2] += qRed(*p);
            }
        }
    } else {
        // Row by row, so no second copy of a large page is made.
        for (int y = y0; y < y1; ++y) {
            // Any other format is converted one row at a time into a temporary BGR888 row.
            const QImage row = image.copy(x0, y, x1 - x0, 1).convertToFormat(QImage::Format_BGR888);
            const uchar* p = row.constScanLine(0);
            for (int x = x0; x < x1; ++x, p += 3) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            }
        }
    }
    const long long n = (long long)(x1 - x0) * (y1 - y0);
    for (int c = 0; c < 3; ++c)
        mean[c] = int(sum[c] / n);
}

void ApplyBrightContrast24(QImage& image, int first, int last, int y0, int y1, int contrast, int brightness,
                           const int pivot[3])
{
    if (!Is24(image))
        return;
    first = std::max(first, 0);
    // last is inclusive, so it is clipped to width - 1, not to width.
    last = std::min(last, image.width() - 1);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, image.height());
    if (last < first || y1 <= y0)
        return;
    ApplyLut24(image, first, last, y0, y1, BrightContrastLut(contrast, brightness, pivot));
}

void GreyOutside24(QImage& image, int x0, int x1, int y0, int y1, bool whiten)
{
    if (!Is24(image))
        return;
    const int W = image.width();
    const int H = image.height();
    // Only the right and bottom are pulled in; x0 and y0 are used as given.
    if (x1 > W - 1)
        x1 = W - 1;
    if (y1 > H - 1)
        y1 = H - 1;

    std::array<long double, 256> r{}, g{}, b{};
    std::array<uint8_t, 256> minus20{};
    for (int v = 0; v < 256; ++v) {
        // These are the luminance weights, indexed by red, green and blue respectively. Red is
        // p[2] in BGR byte order.
        r[size_t(v)] = 0.3L * v;
        g[size_t(v)] = 0.59L * v;
        b[size_t(v)] = 0.11L * v;
        minus20[size_t(v)] = Clip255(v - 20);
    }
    auto treat = [&](uchar* p) {
        if (whiten) {
            p[0] = p[1] = p[2] = 255;
            return;
        }
        // The grey value is rounded and then darkened by 20. White 255 becomes 235, and anything
        // at 20 or below becomes 0.
        const uint8_t grey = Clip255(kolba::RoundHalfEven(r[p[2]] + g[p[1]] + b[p[0]]));
        p[0] = p[1] = p[2] = minus20[grey];
    };
    for (int y = 0; y < H; ++y) {
        uchar* row = image.scanLine(y);
        // Rows above y0 and from y1 - 1 down are treated across their full width.
        if (y < y0 || y >= y1 - 1) {
            for (int x = 0; x < W; ++x)
                treat(row + size_t(x) * 3);
            continue;
        }
        // Rows of the frame: columns up to x0 and from x1 on.
        const int leftEnd = std::min(x0, W - 1);
        for (int x = 0; x <= leftEnd; ++x)
            treat(row + size_t(x) * 3);
        // Starting after leftEnd keeps a pixel from being treated twice when x1 <= x0, which would
        // darken it by 40. The 0 bound covers a negative x0.
        for (int x = std::max({x1, leftEnd + 1, 0}); x < W; ++x)
            treat(row + size_t(x) * 3);
    }
}

bool AlphaBlend24(QImage& src, const QImage& watermark, int x, int y, int alpha, bool transparent, Bgr transparentColor)
{
    // The table is indexed by s - w + 255. With alpha 128 and d -1, the shift gives -1 (floor).
    // Alpha 256 keeps the source pixel and alpha 0 copies the watermark.
    std::array<int, 511> table{};
    for (int d = -255; d <= 255; ++d)
        table[size_t(d + 255)] = (alpha * d) >> 8;  // floor(alpha * d / 256)

    // The overlap is computed with inclusive right and bottom. Watermark coordinates are offset by
    // (x, y), so a negative x starts the watermark at column -x.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + watermark.width() - 1, src.width() - 1);
    const int bottom = std::min(y + watermark.height() - 1, src.height() - 1);
    if (left > right || top > bottom)
        return false;

    for (int iy = top; iy <= bottom; ++iy) {
        uchar* s = src.scanLine(iy) + size_t(left) * 3;
        const uchar* w = watermark.constScanLine(iy - y) + size_t(left - x) * 3;
        for (int ix = left; ix <= right; ++ix, s += 3, w += 3) {
            // A pixel matching the key colour in all three bytes is skipped and the source is left
            // as it was.
            if (transparent && w[0] == transparentColor.B && w[1] == transparentColor.G && w[2] == transparentColor.R)
                continue;
            for (int c = 0; c < 3; ++c)
                s[c] = uint8_t(w[c] + table[size_t(s[c] - w[c] + 255)]);
        }
    }
    return true;
}

void DrawLine24(QImage& image, int x0, int y0, int x1, int y1, Bgr color)
{
    if (!Is24(image))
        return;
    const int W = image.width();
    const int H = image.height();
    // Distances and the error term are 64-bit, so extreme coordinates do not overflow.
    const long long dx = std::llabs((long long)x1 - x0), dy = std::llabs((long long)y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // A zero-length line draws nothing. For (0,0) to (3,1) the pixels drawn are (0,0), (1,0) and
    // (2,1).
    const long long steps = std::max(dx, dy);  // the end point is not drawn
    long long err = dx - dy;
    long long x = x0, y = y0;
    for (long long i = 0; i < steps; ++i) {
        // Points off the image are skipped, but the walk goes on, so a line that enters the image
        // keeps its slope.
        if (x >= 0 && x < W && y >= 0 && y < H) {
            uchar* p = image.scanLine(int(y)) + size_t(x) * 3;
            p[0] = color.B;
            p[1] = color.G;
            p[2] = color.R;
        }
        const long long e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

void FillPattern24(QImage& image, int x0, int x1, int y0, int y1, const QImage& tile)
{
    if (!Is24(image) || !Is24(tile) || tile.isNull())
        return;
    const int tw = tile.width(), th = tile.height();
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width());
    y1 = std::min(y1, image.height());
    for (int y = y0; y < y1; ++y) {
        // The tile is anchored at the image origin, not at the rectangle's corner. With a tile
        // width of 4, column 5 takes tile column 1.
        const uchar* t = tile.constScanLine(y % th);
        uchar* p = image.scanLine(y) + size_t(x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3)
            std::memcpy(p, t + size_t(x % tw) * 3, 3);
    }
}

void BrightContrast32(QImage& image, int contrast, int brightness)
{
    // ApplyLut<4> changes bytes 0..2 of each 4-byte pixel as blue, green and red and leaves the
    // fourth byte alone. That mapping holds only in little-endian memory.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 bytes are taken as blue, green, red");
    if (image.format() != QImage::Format_RGB32 || image.isNull())
        return;
    int pivot[3];
    ChannelMeans(image, 0, image.width(), 0, image.height(), pivot);
    ApplyLut<4>(image, 0, image.width() - 1, 0, image.height(), BrightContrastLut(contrast, brightness, pivot));
}

void BrightContrastGrey8(QImage& image, int contrast, int brightness)
{
    if (image.format() != QImage::Format_Grayscale8 || image.isNull())
        return;
    int pivot[3];
    ChannelMeans(image, 0, image.width(), 0, image.height(), pivot);
    const auto lut = BrightContrastLut(contrast, brightness, pivot);
    // Grey means are equal in all three channels, so the three tables are the same and the first
    // is enough.
    const std::array<uint8_t, 256>& grey = lut[0];
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            p[x] = grey[p[x]];
    }
}

void TurnCutInto(const QImage& src, int degrees, const QRect& area, QImage& into)
{
    if (src.depth() != 32)
        throw std::invalid_argument("TurnCutInto: not a 32-bit image");
    const bool across = degrees == 90 || degrees == 270;
    const QSize turned = across ? src.size().transposed() : src.size();
    if (!QRect(QPoint(0, 0), turned).contains(area) || area.isEmpty())
        throw std::invalid_argument("TurnCutInto: the area is not inside the turned image");
    const int W = src.width(), H = src.height();
    const int x0 = area.x(), y0 = area.y(), w = area.width(), h = area.height();
    // The stride is counted in 32-bit pixels, so the padding at the end of each line is included.
    const qsizetype stride = src.bytesPerLine() / 4;
    // The source pixel of output pixel (ox, oy) is base + ox * dx + oy * dy.
    qsizetype base = 0, dx = 1, dy = stride;
    switch (degrees) {
    // At 90 degrees, output (ox, oy) reads source row x0 + ox, column W - 1 - y0 - oy. For area
    // (0, 0) on a 100-wide source, output (0, 0) is the source's top-right pixel.
    case 90: base = qsizetype(x0) * stride + (W - 1 - y0), dx = stride, dy = -1; break;
    case 180: base = qsizetype(H - 1 - y0) * stride + (W - 1 - x0), dx = -1, dy = -stride; break;
    case 270: base = qsizetype(H - 1 - x0) * stride + y0, dx = -stride, dy = 1; break;
    default: base = qsizetype(y0) * stride + x0; break;
    }
    // The buffer is reused only when it is unshared (detached), so writing cannot change other
    // copies. Resetting it first lets go of the old buffer before the new one is allocated.
    if (into.width() != w || into.height() != h || into.format() != src.format() || !into.isDetached()) {
        into = QImage();
        into = QImage(w, h, src.format());
    }
    // A null image after allocation means the memory was not available.
    if (into.isNull())
        kolba::ThrowNoMemory();
    const auto* s = reinterpret_cast<const quint32*>(src.constBits());
    // Blocks of 64 x 64 keep the source lines of a column walk in the cache.
    constexpr int kBlock = 64;
    for (int by = 0; by < h; by += kBlock) {
        const int ey = std::min(h, by + kBlock);
        for (int bx = 0; bx < w; bx += kBlock) {
            const int ex = std::min(w, bx + kBlock);
            for (int oy = by; oy < ey; ++oy) {
                auto* d = reinterpret_cast<quint32*>(into.scanLine(oy));
                // p starts at column bx of output row oy and then moves by dx per output pixel.
                const quint32* p = s + base + qsizetype(oy) * dy + qsizetype(bx) * dx;
                for (int ox = bx; ox < ex; ++ox, p += dx)
                    d[ox] = *p;
            }
        }
    }
    into.setDotsPerMeterX(src.dotsPerMeterX());
    into.setDotsPerMeterY(src.dotsPerMeterY());
}

QImage RotateCounterClockwise(const QImage& image, int degrees)
{
    if (degrees != 90 && degrees != 180 && degrees != 270)
        return image;
    // QTransform turns clockwise on screen for positive angles.
    QImage turned = image.transformed(QTransform().rotate(360 - degrees));
    // The resolution is copied from the source, not left to the transform.
    turned.setDotsPerMeterX(image.dotsPerMeterX());
    turned.setDotsPerMeterY(image.dotsPerMeterY());
    return turned;
}

}  // namespace kolba::workspace
