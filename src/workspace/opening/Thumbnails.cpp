// The record thumbnails: box filtering, the formats thumbnails keep, streamed rows.
#include "workspace/opening/Thumbnails.h"

#include "platform/Rounding.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#include "workspace/PngDecode.h"
#include "workspace/TiffPages.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace kolba::workspace {

// Bounds of n boxes over `from` source pixels: box i is [b[i], b[i + 1]).
std::vector<int> BoxBounds(int from, int n)
{
    std::vector<int> b(size_t(n) + 1);
    for (int i = 0; i <= n; ++i)
        b[size_t(i)] = int(int64_t(i) * from / n);
    return b;
}

namespace {

// The page in one of the formats the box filter reads: Grayscale8, RGB888, BGR888,
// RGB32, ARGB32 or ARGB32_Premultiplied. Those are returned as they are.
QImage ReducibleFormat(const QImage& page)
{
    switch (page.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied: return page;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale16:
        if (page.allGray())
            return page.convertToFormat(QImage::Format_Grayscale8);
        break;
    default: break;
    }
    return page.convertToFormat(page.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// The format of a thumbnail of a page in a reducible format: grey stays grey, 24-bit
// stays 24-bit, 32-bit pages (transparency flattened on white) give RGB32.
QImage::Format ThumbnailFormat(QImage::Format page)
{
    switch (page) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888: return page;
    default: return QImage::Format_RGB32;
    }
}

// Averages src over the boxes of a dw x dh grid into dst (dw x dh pixels of the
// thumbnail format, rows dstStride bytes apart). C: bytes per source pixel;
// Alpha: 32-bit source whose pixels are flattened on white (Premultiplied: already
// multiplied by their alpha). Every box holds at least one pixel: src is at least
// dw x dh.
template <int C, bool Alpha, bool Premultiplied>
void BoxReduce(const QImage& src, uchar* dst, qsizetype dstStride, int dw, int dh)
{
    constexpr int kOut = C == 4 ? 4 : C;  // RGB32 out for 32-bit sources
    constexpr int kAcc = Alpha ? 4 : (C == 4 ? 3 : C);
    const std::vector<int> xb = BoxBounds(src.width(), dw);
    const std::vector<int> yb = BoxBounds(src.height(), dh);
    std::vector<uint64_t> acc(size_t(dw) * kAcc);
    for (int oy = 0; oy < dh; ++oy) {
        std::fill(acc.begin(), acc.end(), 0);
        for (int sy = yb[size_t(oy)]; sy < yb[size_t(oy) + 1]; ++sy) {
            const uchar* row = src.constScanLine(sy);
            uint64_t* a = acc.data();
            for (int ox = 0; ox < dw; ++ox, a += kAcc) {
                const int x1 = xb[size_t(ox) + 1];
                uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int sx = xb[size_t(ox)]; sx < x1; ++sx) {
                    const uchar* p = row + size_t(sx) * C;
                    if constexpr (C == 1) {
                        s0 += p[0];
                    } else if constexpr (C == 3) {
                        s0 += p[0];
                        s1 += p[1];
                        s2 += p[2];
                    } else {
                        const QRgb px = *reinterpret_cast<const QRgb*>(p);
                        if constexpr (Alpha) {
                            const uint32_t al = qAlpha(px);
                            const uint32_t m = Premultiplied ? 255u : al;
                            s0 += qRed(px) * m;
                            s1 += qGreen(px) * m;
                            s2 += qBlue(px) * m;
                            s3 += al;
                        } else {
                            s0 += qRed(px);
                            s1 += qGreen(px);
                            s2 += qBlue(px);
                        }
                    }
                }
                a[0] += s0;
                if constexpr (kAcc > 1) {
                    a[1] += s1;
                    a[2] += s2;
                }
                if constexpr (kAcc > 3)
                    a[3] += s3;
            }
        }
        uchar* out = dst + qsizetype(oy) * dstStride;
        const uint64_t rows = uint64_t(yb[size_t(oy) + 1] - yb[size_t(oy)]);
        const uint64_t* a = acc.data();
        for (int ox = 0; ox < dw; ++ox, a += kAcc, out += kOut) {
            const uint64_t area = rows * uint64_t(xb[size_t(ox) + 1] - xb[size_t(ox)]);
            const auto mean = [area](uint64_t sum) { return uchar((sum + area / 2) / area); };
            if constexpr (C == 1) {
                out[0] = mean(a[0]);
            } else if constexpr (C == 3) {
                out[0] = mean(a[0]);
                out[1] = mean(a[1]);
                out[2] = mean(a[2]);
            } else if constexpr (Alpha) {
                // Over white: colour * alpha / 255 + 255 - alpha, summed over the box.
                const uint64_t white = 255 * area - a[3];
                const auto flat = [&](uint64_t sum) { return uchar((sum / 255 + white + area / 2) / area); };
                *reinterpret_cast<QRgb*>(out) = qRgb(flat(a[0]), flat(a[1]), flat(a[2]));
            } else {
                *reinterpret_cast<QRgb*>(out) = qRgb(mean(a[0]), mean(a[1]), mean(a[2]));
            }
        }
    }
}

// Draws src (a reducible format) reduced to the rectangle r of dst (the thumbnail
// format of src): box filtering where src has at least twice the pixels of r in both
// directions, smooth scaling otherwise.
void DrawReduced(const QImage& src, QImage& dst, const QRect& r)
{
    const int C = src.depth() / 8;
    uchar* at = dst.scanLine(r.y()) + qsizetype(r.x()) * (dst.depth() / 8);
    const qsizetype stride = dst.bytesPerLine();
    if (src.width() >= 2 * r.width() && src.height() >= 2 * r.height()) {
        switch (src.format()) {
        case QImage::Format_ARGB32: BoxReduce<4, true, false>(src, at, stride, r.width(), r.height()); return;
        case QImage::Format_ARGB32_Premultiplied:
            BoxReduce<4, true, true>(src, at, stride, r.width(), r.height());
            return;
        default:
            if (C == 1)
                BoxReduce<1, false, false>(src, at, stride, r.width(), r.height());
            else if (C == 3)
                BoxReduce<3, false, false>(src, at, stride, r.width(), r.height());
            else
                BoxReduce<4, false, false>(src, at, stride, r.width(), r.height());
            return;
        }
    }
    // Small pages: few pixels, Qt's smooth scaling, flattened on white.
    QImage scaled = src.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.hasAlphaChannel()) {
        QImage flat(scaled.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter p(&flat);
        p.drawImage(0, 0, scaled);
        p.end();
        scaled = flat;
    }
    scaled.convertTo(dst.format());
    const size_t bytes = size_t(r.width()) * size_t(dst.depth() / 8);
    for (int y = 0; y < r.height(); ++y)
        std::copy_n(scaled.constScanLine(y), bytes, at + y * stride);
}

}  // namespace

QImage PdfPageThumbnail(const QImage& page, int side)
{
    const int w = page.width(), h = page.height();
    const QRect r = RecordThumbnailRect(w, h, side);
    // The box filter sums each channel alike in either layout: the thumbnail is
    // made from the 32-bit pixels and stored as the 24-bit page gives it.
    if (!r.isEmpty() && w >= 2 * r.width() && h >= 2 * r.height())
        return DrawRecordThumbnail(page, w, h, side).convertToFormat(QImage::Format_BGR888);
    return DrawRecordThumbnail(page.convertToFormat(QImage::Format_BGR888), w, h, side);
}

QImage LoadPagePreview(const QString& path, int page, int side, int64_t maxPixels, bool* cut)
{
    // The decoder reads the header and refuses a page larger than maxPixels itself.
    const ImageFileType type = DetectImageFileType(path);
    return LoadImagePageNative(path, type == ImageFileType::TIFF ? page : 0, maxPixels, side, cut);
}

QRect RecordThumbnailRect(int w, int h, int side)
{
    if (w <= 0 || h <= 0)
        return {};
    if (w < h) {
        const int width = int(kolba::RoundHalfEven(static_cast<long double>(side) * w / h));
        return {int((side - static_cast<long double>(side) * w / h) / 2), 0, std::max(width, 1), side};
    }
    const int height = int(kolba::RoundHalfEven(static_cast<long double>(side) * h / w));
    return {0, 0, side, std::max(height, 1)};
}

QImage ReducePage(const QImage& page, const QSize& size)
{
    if (page.isNull() || size.isEmpty())
        return {};
    const QImage src = ReducibleFormat(page);
    QImage out(size, ThumbnailFormat(src.format()));
    if (out.isNull())
        return {};
    DrawReduced(src, out, out.rect());
    return out;
}

QImage DrawRecordThumbnail(const QImage& page, int w, int h, int side)
{
    const QImage src = page.isNull() ? page : ReducibleFormat(page);
    QImage thumb(side, side, page.isNull() ? QImage::Format_RGB32 : ThumbnailFormat(src.format()));
    thumb.fill(Qt::white);
    // A page turned by its file's orientation against the recorded size keeps its own shape.
    if (!src.isNull() && std::abs(int64_t(src.width()) * w - int64_t(src.height()) * h) <
                             std::abs(int64_t(src.width()) * h - int64_t(src.height()) * w))
        std::swap(w, h);
    const QRect r = RecordThumbnailRect(w, h, side);
    if (!r.isEmpty() && !src.isNull())
        DrawReduced(src, thumb, r & thumb.rect());
    return thumb;
}

namespace {

// The record thumbnail from rows handed by read(start, onRow), as ReadPngRows and
// ReadTiffRows hand them: what DrawRecordThumbnail gives of the whole page where it
// box filters it, else null.
template <class Read> QImage StreamedThumbnail(int side, QSize size, const Read& read)
{
    QImage thumb;
    QRect r;
    int channels = 1, oy = 0;
    std::vector<int> xb, yb;
    std::vector<uint64_t> acc;
    const auto start = [&](int w, int h, int c) {
        if (QSize(w, h) != size)
            return false;
        r = RecordThumbnailRect(w, h, side);
        // Only where DrawRecordThumbnail box filters the page.
        if (r.isEmpty() || w < 2 * r.width() || h < 2 * r.height())
            return false;
        channels = c;
        thumb = QImage(side, side, c == 1 ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
        if (thumb.isNull())
            return false;
        thumb.fill(Qt::white);
        xb = BoxBounds(w, r.width());
        yb = BoxBounds(h, r.height());
        acc.assign(size_t(r.width()) * size_t(c), 0);
        return true;
    };
    // The sums and means of BoxReduce, one source row at a time.
    const auto onRow = [&](const unsigned char* row, int y) {
        const int dw = r.width();
        uint64_t* a = acc.data();
        if (channels == 1) {
            for (int ox = 0; ox < dw; ++ox, ++a) {
                const unsigned char* p = row + xb[size_t(ox)];
                const unsigned char* end = row + xb[size_t(ox) + 1];
                uint32_t s0 = 0;  // a box's row: under 2^24 pixels wide
                for (; p < end; ++p)
                    s0 += *p;
                a[0] += s0;
            }
        } else {
            for (int ox = 0; ox < dw; ++ox, a += 3) {
                const int x1 = xb[size_t(ox) + 1];
                uint64_t s0 = 0, s1 = 0, s2 = 0;
                for (int sx = xb[size_t(ox)]; sx < x1; ++sx) {
                    const unsigned char* p = row + size_t(sx) * 3;
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                }
                a[0] += s0;
                a[1] += s1;
                a[2] += s2;
            }
        }
        if (y + 1 != yb[size_t(oy) + 1])
            return;
        const uint64_t rows = uint64_t(yb[size_t(oy) + 1] - yb[size_t(oy)]);
        uchar* out = thumb.scanLine(r.y() + oy) + qsizetype(r.x()) * channels;
        a = acc.data();
        for (int ox = 0; ox < dw; ++ox, a += channels, out += channels) {
            const uint64_t area = rows * uint64_t(xb[size_t(ox) + 1] - xb[size_t(ox)]);
            for (int c = 0; c < channels; ++c)
                out[c] = uchar((a[c] + area / 2) / area);
        }
        std::fill(acc.begin(), acc.end(), 0);
        ++oy;
    };
    if (!read(start, onRow) || oy != r.height())
        return {};
    return thumb;
}

}  // namespace

namespace {

// read(start, onRow) with the rows also going into `bands` when given.
template <class Read> QImage StreamedThumbnailAndBands(int side, QSize size, TPageBands* bands, const Read& read)
{
    if (!bands)
        return StreamedThumbnail(side, size, read);
    TPageBands::TBuilder builder(*bands, size, true);
    bool handed = false;
    QImage thumb = StreamedThumbnail(side, size, [&](const auto& start, const auto& onRow) {
        handed = read(
            [&](int w, int h, int c) {
                if (!start(w, h, c))
                    return false;
                builder.Start(w, h, c);  // a page not held is still thumbnailed
                return true;
            },
            [&](const unsigned char* row, int y) {
                onRow(row, y);
                builder.Row(row, y);
            });
        return handed;
    });
    builder.Finish(handed && !thumb.isNull());
    return thumb;
}

}  // namespace

QImage StreamedPngThumbnail(const QString& path, int side, int64_t maxPixels, QSize size, TPageBands* bands)
{
    if (PngExifOrientation(path) != 1)
        return {};  // the rows come as stored, not turned
    return StreamedThumbnailAndBands(side, size, bands, [&](const auto& start, const auto& onRow) {
        return ReadPngRows(path, maxPixels, start, onRow);
    });
}

QImage StreamedTiffThumbnail(const QString& path, int page, int side, int64_t maxPixels, QSize size, TPageBands* bands)
{
    return StreamedThumbnailAndBands(side, size, bands, [&](const auto& start, const auto& onRow) {
        return ReadTiffRows(path, page, maxPixels, start, onRow);
    });
}

}  // namespace kolba::workspace
