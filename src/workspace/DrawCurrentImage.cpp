// The image drawing object: file queries, page drawing, bitmap edits, fitting.
#include "workspace/DrawCurrentImage.h"

#include "platform/Failure.h"
#include "platform/Rounding.h"
#include "workspace/Bitmap24.h"
#include "workspace/GreyReduce.h"
#include "workspace/ImageFile.h"
#include "workspace/PngDecode.h"
#include "workspace/TiffPages.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <zstd.h>

using kolba::RoundHalfEven;
using namespace kolba::workspace;

namespace {

// Millimetres per inch, the factor of every pixel-to-millimetre conversion below.
constexpr long double kMmPerInch = 25.4L;

long double PixelsToMm(long long pixels, int dpi)
{
    // The division runs in long double, so nothing is truncated: 2480 pixels at 300 dpi give 2480
    // / 300 * 25.4 = 209.97 mm. dpi is the divisor, so callers pass a value already taken through
    // RoundedDpi or EffectiveDpi.
    return static_cast<long double>(pixels) / dpi * kMmPerInch;
}

int RoundedDpi(double dpi)
{
    // Rounding is half to even before EffectiveDpi sees the value: 72.5 becomes 72 and 73.5
    // becomes 74.
    return EffectiveDpi(int(RoundHalfEven(static_cast<long double>(dpi))));
}

// Round(size * numerator / denominator) with the product in 64-bit integers; at least 1.
int ScaledSide(int size, int numerator, int denominator)
{
    // Multiplying in 64-bit keeps large sides at high resolutions from overflowing int. For
    // example, 2480 * 200 / 300 = 1653.33 gives 1653. The clamp to 1..0x3FFFFFFF means a tiny
    // scale still gives a 1-pixel side and a huge one stays within int.
    const long long product = (long long)size * numerator;
    const long long v = RoundHalfEven(static_cast<long double>(product) / denominator);
    return int(std::clamp<long long>(v, 1, 0x3FFFFFFF));
}

// A new white image of the given size in the format of `like` (Format_RGB32 when null).
QImage NewTarget(const QImage& like, int w, int h)
{
    // A null `like` gives Format_RGB32, the same fallback ScaledOpaque uses, so both fitting paths
    // produce one format.
    const QImage::Format fmt = like.isNull() ? QImage::Format_RGB32 : like.format();
    QImage out(w, h, fmt);
    // Qt gives a null image when the allocation fails; that is turned into a no-memory failure
    // rather than painting into a null image.
    if (out.isNull())
        kolba::ThrowNoMemory();
    // The white fill is what shows wherever the drawn image does not reach, such as the
    // organisation strip of FitToSize.
    out.fill(Qt::white);
    return out;
}

void DrawScaled(QImage& target, const QImage& image, int w, int h)
{
    // A non-positive side draws nothing. FitToSize can ask for this when the fitted page is
    // narrower than its strip reduction g.
    if (w <= 0 || h <= 0)
        return;
    // Both sides are already chosen by the caller, so the aspect ratio is ignored and the image
    // fills exactly w x h.
    const QImage scaled = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&target);
    p.drawImage(QPoint(0, 0), scaled);
}

// An opaque image scaled over the whole of a white target is the target: the
// scaled image itself becomes it (in its format), no second page is drawn.
// False, with target untouched, for an image with alpha.
bool ScaledOpaque(const QImage& image, QImage& target, int w, int h, int dpi)
{
    // An image with alpha would have to be composited over white, so the caller falls back to
    // NewTarget and DrawScaled.
    if (image.hasAlphaChannel())
        return false;
    // The format is taken before `target` is overwritten, because the scaled result replaces it.
    const QImage::Format fmt = target.isNull() ? QImage::Format_RGB32 : target.format();
    target = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (target.isNull())
        kolba::ThrowNoMemory();
    // The scaled image is converted so that this path yields the same format as the drawn path
    // would.
    if (target.format() != fmt)
        target.convertTo(fmt);
    SetImageDpi(target, dpi, dpi);
    return true;
}

Bgr FromTColor(int color)
{
    // A colour number 0x00BBGGRR is split into bits 16..23, 8..15 and 0..7, in the blue, green,
    // red order of a Format_BGR888 pixel.
    return Bgr{uint8_t((color >> 16) & 0xFF), uint8_t((color >> 8) & 0xFF), uint8_t(color & 0xFF)};
}

Bgr BottomLeft(const QImage& image)
{
    // The first three bytes of the last scanline are the bottom-left pixel. This needs a non-null
    // 24-bit image, which Alpha_Blend checks before calling.
    const uchar* p = image.constScanLine(image.height() - 1);
    return Bgr{p[0], p[1], p[2]};
}

bool IsAcceptedType(ImageFileType t)
{
    // Only these four types pass; GIF and ICO are additionally allowed by CheckCurrentImage alone.
    return t == ImageFileType::BMP || t == ImageFileType::JPEG || t == ImageFileType::PNG || t == ImageFileType::TIFF;
}

}  // namespace

bool TDrawCurrentImage::CheckFile(const QString& f)
{
    return IsAcceptedType(DetectImageFileType(f));
}

bool TDrawCurrentImage::CheckCurrentImage(const QString& image_path)
{
    const ImageFileType t = DetectImageFileType(image_path);
    // Unlike CheckFile, GIF and ICO are also allowed here. The header of the first page must then
    // read with a non-zero width.
    if (!IsAcceptedType(t) && t != ImageFileType::GIF && t != ImageFileType::ICO)
        return false;
    ImageInfo info;
    return ReadImageInfo(image_path, 0, info) && info.Width != 0;
}

TCurImgParamsPoint TDrawCurrentImage::GetCurrentImageDPI(const QString& image_path)
{
    TCurImgParamsPoint r;
    // A rejected file returns the default-constructed result untouched.
    if (!CheckFile(image_path))
        return r;
    ImageInfo info;
    // A file of an accepted type whose header cannot be read throws, instead of returning as
    // unchecked.
    if (!ReadImageInfo(image_path, 0, info))
        throw kolba::TFailure(kolba::TFailureKind::NotImage, "Cannot read the image: " + image_path.toStdString());
    r.Width = info.Width;
    r.Height = info.Height;
    // Only the horizontal resolution is reported.
    r.DPI = RoundedDpi(info.DpiX);
    r.CheckImage = true;
    return r;
}

QImage TDrawCurrentImage::LoadCurrentImage(const QString& image_path, int MultiPageIndex, TCurImgParamsPoint& params)
{
    // `params` is reset first, so the rejected return leaves every field at its default.
    params = TCurImgParamsPoint{};
    const ImageFileType t = DetectImageFileType(image_path);
    if (!IsAcceptedType(t))
        return QImage();
    // Only TIFF uses the page index; any other type always decodes page 0.
    QImage page = LoadImagePage(image_path, t == ImageFileType::TIFF ? MultiPageIndex : 0);
    params.Width = page.width();
    params.Height = page.height();
    // The resolution is read back from the decoded page, not from the header.
    params.DPI = RoundedDpi(ImageDpiX(page));
    params.CheckImage = true;
    return page;
}

QImage TDrawCurrentImage::LoadCurrentImageKeepingGrey(const QString& image_path, int MultiPageIndex,
                                                      TCurImgParamsPoint& params, qint64 greyFrom, TPageBands* bands)
{
    // The bands are cleared up front, so a page held from an earlier file never stands for this
    // one.
    params = TCurImgParamsPoint{};
    if (bands)
        bands->Clear();
    const ImageFileType t = DetectImageFileType(image_path);
    if (!IsAcceptedType(t))
        return QImage();
    const int pageIndex = t == ImageFileType::TIFF ? MultiPageIndex : 0;
    ImageInfo info;
    // An unreadable header, or a page below greyFrom pixels, takes the ordinary load. For example,
    // with greyFrom = 16777216, a 4000 x 3000 page (12 million) does. The product is in qint64 so
    // huge sides cannot overflow.
    if (!ReadImageInfo(image_path, pageIndex, info) || qint64(info.Width) * info.Height < greyFrom)
        return LoadCurrentImage(image_path, MultiPageIndex, params);
    // When the bands take the page, no QImage is decoded: params come from the header and the
    // image returned is null. The caller must look at `bands`, not the image. When Read fails, the
    // page is decoded natively below.
    if (bands && bands->Read(image_path, pageIndex, QSize(info.Width, info.Height), kDefaultMaxPixels, true)) {
        params.Width = info.Width;
        params.Height = info.Height;
        params.DPI = RoundedDpi(info.DpiX);
        params.CheckImage = true;
        return QImage();
    }
    QImage page = LoadImagePageNative(image_path, pageIndex);
    params.Width = page.width();
    params.Height = page.height();
    params.DPI = RoundedDpi(ImageDpiX(page));
    params.CheckImage = true;
    return page;
}

TCurImgParamsPoint TDrawCurrentImage::GetCurrentImage(int SWidth, int SHeight, QPaintDevice& handle,
                                                      const QString& image_path, int MultiPageIndex)
{
    TCurImgParamsPoint r;
    const QImage page = LoadCurrentImage(image_path, MultiPageIndex, r);
    // For a rejected file, nothing is drawn and the cleared parameters are returned.
    if (!r.CheckImage)
        return r;
    // Non-positive target sides skip the drawing, but the page's parameters are still returned.
    if (SWidth > 0 && SHeight > 0) {
        const QImage scaled = page.scaled(SWidth, SHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter p(&handle);
        p.drawImage(QPoint(0, 0), scaled);
    }
    return r;
}

TFloatPoint TDrawCurrentImage::GetCurrentLogSize(const QString& image_path, TFloatPoint previous)
{
    ImageInfo info;
    // A zero width counts as no image, just like an unreadable header.
    if (!ReadImageInfo(image_path, 0, info) || info.Width == 0)
        return previous;
    // One rounded horizontal resolution serves both axes.
    const int dpi = RoundedDpi(info.DpiX);
    return TFloatPoint{PixelsToMm(info.Width, dpi), PixelsToMm(info.Height, dpi)};
}

TBorderPoint TDrawCurrentImage::GetCurrentLogIniBorder(const QString& image_path, int border, TBorderPoint previous)
{
    ImageInfo info;
    if (!ReadImageInfo(image_path, 0, info) || info.Width == 0)
        return previous;
    return GetCurrentLogIniBorderNoPath(info.Width, info.Height, RoundedDpi(info.DpiX), RoundedDpi(info.DpiY), border,
                                        previous);
}

TBorderPoint TDrawCurrentImage::GetCurrentLogIniBorderNoPath(int width, int height, int dpi_h, int dpi_v, int border,
                                                             TBorderPoint previous)
{
    const int dh = EffectiveDpi(dpi_h);
    const int dv = EffectiveDpi(dpi_v);
    // The border is converted at the horizontal resolution and taken off all four sides. Width
    // 2480 at 300 dpi with border 30 gives b = 2.54 mm and p1.x = 209.97 - 2.54 = 207.43 mm.
    const long double b = PixelsToMm(border, dh);
    previous.p0 = TFloatPoint{b, b};
    // Only p0 and p1 are overwritten; every other field of `previous` is returned as passed.
    previous.p1 = TFloatPoint{PixelsToMm(width, dh) - b, PixelsToMm(height, dv) - b};
    return previous;
}

void TDrawCurrentImage::GetOnlyRealImage(QImage& BitmapGG, int /*Value*/, int x0, int x1, int y0, int y1,
                                         int /*SWidth*/, int /*SHeight*/, bool /*Local*/, int /*var_12*/,
                                         long double /*Scale*/)
{
    // Taking x1 - 1 and y1 - 1 as QRect's inclusive corner makes right and bottom exclusive. For
    // example, x0 = 10 and x1 = 20 give a width of 10. x1 <= x0 gives an empty rect.
    const QRect area = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(BitmapGG.rect());
    BitmapGG = area.isEmpty() ? QImage() : BitmapGG.copy(area);
}

void TDrawCurrentImage::CutFieldExtImage(QImage& BitmapGG, int Value, int x0, int x1, int y0, int y1, int /*SWidth*/,
                                         int /*SHeight*/, bool /*Local*/, int var_12, long double /*Scale*/,
                                         bool ShowOnlyImage)
{
    // These tests come before the conversion, so a call with nothing to do leaves the bitmap's
    // format as it was.
    if (Value == 0 || var_12 == 1 || BitmapGG.isNull())
        return;
    MakeBgr888(BitmapGG);
    GreyOutside24(BitmapGG, x0, x1, y0, y1, ShowOnlyImage);
}

void TDrawCurrentImage::CreateWaterMark(QImage& Image, int WaterMarkSize, int WaterMarkColor,
                                        TWaterMarkStyle WaterMarkStyle, long double Scale)
{
    // For example, WaterMarkSize 20 at Scale 1.5 gives a 30-pixel side. A side of zero or less, or
    // above 32767, leaves a null tile.
    const long long S = RoundHalfEven(static_cast<long double>(WaterMarkSize) * 10 * Scale / 100);
    if (S <= 0 || S > 0x7FFF) {
        Image = QImage();
        return;
    }
    const int s = int(S);
    Image = QImage(s, s, QImage::Format_BGR888);
    // An allocation failure here leaves Image null without throwing.
    if (Image.isNull())
        return;
    Image.fill(Qt::white);
    const Bgr pen = FromTColor(WaterMarkColor);
    // at(n) is n tenths of the side, rounded: with s = 30, at(5) = 15 and at(9) = 27.
    auto at = [s](int n) { return int(RoundHalfEven(static_cast<long double>(s) * n / 10)); };
    // A style not listed leaves the tile plain white.
    switch (WaterMarkStyle) {
    case wmkVictory:
        DrawLine24(Image, 1, 2, at(5), at(9), pen);
        DrawLine24(Image, at(5), at(9), at(9), 1, pen);
        break;
    case wmkDioganal: DrawLine24(Image, 1, 1, at(45), at(45), pen); break;
    case wmkPlus:
        DrawLine24(Image, 1, at(5), at(9), at(5), pen);
        DrawLine24(Image, at(5), 1, at(5), at(9), pen);
        break;
    case wmkQuatro:
        // wmkQuatro draws both full diagonals, corner to corner.
        DrawLine24(Image, 0, 0, s, s, pen);
        DrawLine24(Image, s, 0, 0, s, pen);
        break;
    }
}

bool TDrawCurrentImage::Alpha_Blend(QImage& Src, const QImage& Watermark, int X, int Y, int Alpha,
                                    bool WatermarkTransparent)
{
    // Both images must already be 24-bit; converting is the caller's work, as WaterMark does.
    if (Src.format() != QImage::Format_BGR888 || Watermark.format() != QImage::Format_BGR888)
        throw std::runtime_error("Bitmaps must be 24 bit");
    // The key colour is only read when transparency is asked and the watermark has pixels;
    // otherwise the default Bgr passed is not used as a key.
    const Bgr key = WatermarkTransparent && !Watermark.isNull() ? BottomLeft(Watermark) : Bgr{};
    return AlphaBlend24(Src, Watermark, X, Y, Alpha, WatermarkTransparent, key);
}

void TDrawCurrentImage::WaterMark(QImage& BitmapGG, int x0, int x1, int y0, int y1, long double Scale,
                                  int WaterMarkSize, int WaterMarkColor, TWaterMarkStyle WaterMarkStyle,
                                  bool WaterMarkShow, int WaterMarkTransponent)
{
    if (!WaterMarkShow || BitmapGG.isNull())
        return;
    // Right and bottom are exclusive, so these are the pixel counts of the rectangle.
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (w <= 0 || h <= 0)
        return;
    QImage tile;
    CreateWaterMark(tile, WaterMarkSize, WaterMarkColor, WaterMarkStyle, Scale);

    // The overlay's bottom-left pixel lies in the 3-pixel border FillPattern24 leaves white. White
    // therefore becomes the transparent key, and only the tile's lines blend into the bitmap.
    QImage overlay(w, h, QImage::Format_BGR888);
    if (overlay.isNull())
        kolba::ThrowNoMemory();
    overlay.fill(Qt::white);
    FillPattern24(overlay, 3, w - 3, 3, h - 3, tile);

    const QImage::Format original = BitmapGG.format();
    // A 24-bit bitmap is blended in place. Any other format is blended on a 24-bit copy, which is
    // then converted back to the original format.
    if (original == QImage::Format_BGR888) {
        Alpha_Blend(BitmapGG, overlay, x0, y0, WaterMarkTransponent, true);
        return;
    }
    QImage copy = BitmapGG.convertToFormat(QImage::Format_BGR888);
    Alpha_Blend(copy, overlay, x0, y0, WaterMarkTransponent, true);
    BitmapGG = copy.convertToFormat(original);
}

void TDrawCurrentImage::ImageBrightContrast(QImage& BitmapGG, int x0, int x1, int y0, int y1, int Value, int Brightness,
                                            bool Local, int var_12)
{
    // These tests come before the conversion, so a call with nothing to do keeps the format.
    if ((Value == 0 && Brightness == 0) || var_12 == 1 || BitmapGG.isNull())
        return;
    MakeBgr888(BitmapGG);
    BrightContrast24(BitmapGG, x0, x1, y0, y1, Value, Brightness, Local, var_12);
}

void TDrawCurrentImage::ImageRotate(QImage& BitmapGG, int var_rotate)
{
    if (BitmapGG.isNull())
        return;
    // RotateCounterClockwise returns a new image, which replaces the bitmap.
    BitmapGG = RotateCounterClockwise(BitmapGG, var_rotate);
}

void TDrawCurrentImage::FitToSize(const QImage& Image, QImage& FBmpRes, bool /*d_proporc*/, int s_dpi, int cur_DPI,
                                  int s_width, bool OrgAdd, const QString& OrgName)
{
    if (Image.isNull())
        throw std::invalid_argument("FitToSize: no image");
    // Checked before anything is computed, so a refused call leaves FBmpRes untouched.
    if (OrgAdd && !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::logic_error("FitToSize: the organisation line needs a QGuiApplication");
    const int cur = EffectiveDpi(cur_DPI);
    const int W = ScaledSide(Image.width(), s_dpi, cur);
    // For example, 2480 x 3508 at cur_DPI 300 for s_dpi 150 gives 1240 x 1754.
    const int H = ScaledSide(Image.height(), s_dpi, cur);
    // g is the width that matches 15 rows at the page's proportions: 15 * 1240 / 1754 = 10.6 gives
    // 11. H is at least 1, so the division is safe.
    const int g = int(RoundHalfEven(15.0L * W / H));

    // With s_width 1000 and W 1240, the page becomes 1000 wide and Round(1754 * 1000 / 1240) =
    // 1415 high. An s_width of 0 or less always limits, giving a 1-pixel width.
    const bool limited = W > s_width;
    const int outW = limited ? std::max(s_width, 1) : W;
    const int outH = limited ? ScaledSide(H, std::max(s_width, 1), W) : H;
    // Without the organisation line, an opaque image takes the single-scaling path.
    if (!OrgAdd && ScaledOpaque(Image, FBmpRes, outW, outH, EffectiveDpi(s_dpi)))
        return;
    FBmpRes = NewTarget(FBmpRes, outW, outH);
    SetImageDpi(FBmpRes, EffectiveDpi(s_dpi), EffectiveDpi(s_dpi));

    if (!OrgAdd) {
        DrawScaled(FBmpRes, Image, outW, outH);
        return;
    }
    // The image is shrunk by g and 15 so that it keeps its proportions and leaves a white 15-row
    // strip at the bottom. In the example, 1240 x 1754 is drawn as 1229 x 1739 at the top left.
    DrawScaled(FBmpRes, Image, outW - g, outH - 15);
    QPainter p(&FBmpRes);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::Serif);
    p.setFont(font);
    p.setPen(Qt::black);
    // The text box starts at outH - 14 and holds one left-aligned line.
    const int top = outH - 14;
    p.drawText(QRect(0, top, outW, 15), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, OrgName);
}

QSize TDrawCurrentImage::SizeOCR(QSize size, int cur_DPI)
{
    const int cur = EffectiveDpi(cur_DPI);
    // A fixed 200 dpi: 2480 x 3508 at 300 dpi gives 1653 x 2339.
    return QSize(ScaledSide(size.width(), 200, cur), ScaledSide(size.height(), 200, cur));
}

void TDrawCurrentImage::FitToSizeOCR(const QImage& Image, QImage& FBmpRes, bool /*d_proporc*/, int /*s_dpi*/,
                                     int cur_DPI, int /*s_width*/, bool /*OrgAdd*/, const QString& /*OrgName*/)
{
    if (Image.isNull())
        throw std::invalid_argument("FitToSizeOCR: no image");
    const QSize size = SizeOCR(Image.size(), cur_DPI);
    const int W = size.width();
    const int H = size.height();
    // First a grey reduction, with null meaning it does not apply; then the opaque single scaling;
    // then drawing over a white target.
    if (QImage grey = ReduceGrey(Image, W, H); !grey.isNull()) {
        FBmpRes = std::move(grey);
        SetImageDpi(FBmpRes, 200, 200);
        return;
    }
    if (ScaledOpaque(Image, FBmpRes, W, H, 200))
        return;
    FBmpRes = NewTarget(FBmpRes, W, H);
    SetImageDpi(FBmpRes, 200, 200);
    DrawScaled(FBmpRes, Image, W, H);
}

void TPageChain::Load(const QString& image_path, int MultiPageIndex, int64_t maxPixels)
{
    // m_page may wrap m_loaded's pixels, so it is dropped before the decoder refills that buffer.
    m_page = QImage();
    // A negative page index is read as page 0.
    LoadImagePageInto(m_loaded, image_path, std::max(MultiPageIndex, 0), maxPixels);
}

void TPageChain::LoadKeepingGrey(const QString& image_path, int MultiPageIndex, int64_t maxPixels)
{
    m_page = QImage();
    LoadImagePageIntoKeepingGrey(m_loaded, image_path, std::max(MultiPageIndex, 0), maxPixels);
}

QSize TPageChain::TurnedSize(int var_rotate) const
{
    // Only 90 and 270 swap the sides; any other angle keeps the loaded size.
    return var_rotate == 90 || var_rotate == 270 ? m_loaded.size().transposed() : m_loaded.size();
}

void TPageChain::TurnAndCut(int var_rotate, int x0, int y0, int w, int h)
{
    // The page is cleared first, so every early return leaves a null page.
    m_page = QImage();
    if (m_loaded.isNull() || w <= 0 || h <= 0)
        return;
    // The rectangle is in the turned page's pixels and is clipped to the turned size.
    const QRect area = QRect(x0, y0, w, h).intersected(QRect(QPoint(0, 0), TurnedSize(var_rotate)));
    if (area.isEmpty())
        return;
    const bool turn = var_rotate == 90 || var_rotate == 180 || var_rotate == 270;
    // A 32-bit page is turned and cut in one pass into m_turned, a buffer reused across pages.
    // m_page only wraps its pixels, so it stays valid until the next TurnAndCut or Load rewrites
    // them.
    if (turn && m_loaded.depth() == 32) {
        TurnCutInto(m_loaded, var_rotate, area, m_turned);
        m_page =
            QImage(m_turned.bits(), m_turned.width(), m_turned.height(), m_turned.bytesPerLine(), m_turned.format());
    } else if (turn) {
        // Other depths are turned whole and then cut, which copies.
        m_page = RotateCounterClockwise(m_loaded, var_rotate).copy(area);
    } else if (area == m_loaded.rect()) {
        // A full, unturned cut is the decoded page itself, wrapped without a copy.
        m_page =
            QImage(m_loaded.bits(), m_loaded.width(), m_loaded.height(), m_loaded.bytesPerLine(), m_loaded.format());
    } else {
        // A view of the cut: the rows of the decoded page from the cut's corner.
        const int bpp = m_loaded.depth() / 8;
        // The offset is rows times the stride plus x times bytes per pixel. For a 24-bit page with
        // a 7440-byte stride and the cut at (10, 5), that is 5 * 7440 + 30. The view keeps the
        // decoded stride, so each of its rows starts one full decoded row later.
        uchar* corner = m_loaded.bits() + qsizetype(area.y()) * m_loaded.bytesPerLine() + qsizetype(area.x()) * bpp;
        m_page = QImage(corner, area.width(), area.height(), m_loaded.bytesPerLine(), m_loaded.format());
    }
    if (m_page.isNull())
        kolba::ThrowNoMemory();
    // Set on every branch, so views and copies all carry the decoded page's resolution.
    m_page.setDotsPerMeterX(m_loaded.dotsPerMeterX());
    m_page.setDotsPerMeterY(m_loaded.dotsPerMeterY());
}

void TPageChain::Adjust(int Value, int Brightness)
{
    if ((Value == 0 && Brightness == 0) || m_page.isNull())
        return;
    // RGB32 and Grayscale8 pages are adjusted in their own format. Any other format goes through
    // ImageBrightContrast in mode 4 with the rectangle's means, which turns it 24-bit.
    if (m_page.format() == QImage::Format_RGB32)
        BrightContrast32(m_page, Value, Brightness);
    else if (m_page.format() == QImage::Format_Grayscale8)
        BrightContrastGrey8(m_page, Value, Brightness);
    else
        TDrawCurrentImage().ImageBrightContrast(m_page, 0, m_page.width(), 0, m_page.height(), Value, Brightness, false,
                                                4);
}

const QImage& TPageChain::FitSource()
{
    // Qt scales a grey page as the RGB32 page of its grey levels.
    const bool wide = m_page.format() == QImage::Format_RGB32 || m_page.format() == QImage::Format_Grayscale8;
    // 1000 x 1000 = 1,000,000 pixels is below 2,097,152 and is converted; 2000 x 1500 stays. The
    // conversion is a copy, so m_page is then no longer a view into the chain's buffers.
    if (wide && qint64(m_page.width()) * m_page.height() < kFitFrom32Bits)
        m_page = m_page.convertToFormat(QImage::Format_BGR888);
    return m_page;
}

// ---- TPageBands ----

namespace {

// Bytes mapped for the time of one read or one look at the bands, given back to
// the system when dropped (the heap would keep them).
class TMapped {
public:
    TMapped() = default;
    explicit TMapped(size_t bytes) : m_size(bytes)
    {
        // An anonymous private mapping: the system hands out zeroed pages, and a refusal becomes a
        // no-memory failure.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            kolba::ThrowNoMemory();
        m_data = static_cast<uchar*>(p);
    }
    // The source is left empty, so only one destructor unmaps the region.
    TMapped(TMapped&& o) noexcept : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
    // Swapping hands the old mapping to the source, which unmaps it when it dies.
    TMapped& operator=(TMapped&& o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        return *this;
    }
    ~TMapped()
    {
        // A default or moved-from object holds no mapping and unmaps nothing.
        if (m_data)
            munmap(m_data, m_size);
    }
    uchar* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uchar* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace

// The rows of the bands, the last two bands used kept inflated.
class TPageBands::TRows {
public:
    explicit TRows(const TPageBands& page) : m_page(page) {}

    const uchar* Row(int y)
    {
        const int band = y / kBandRows;
        // A band found in either cached slot is used as it is; only a miss loads and inflates it.
        TCached& c = m_cached[0].band == band ? m_cached[0] : m_cached[1].band == band ? m_cached[1] : Load(band);
        return c.rows.data() + size_t(y % kBandRows) * m_page.rowBytes();
    }

private:
    struct TCached {
        int band = -1;
        TMapped rows;
    };

    TCached& Load(int band)
    {
        // After the swap, m_cached[0] is the slot loaded earlier of the two and is refilled. The
        // newest load always sits in [0], and a cache hit does not reorder the slots.
        std::swap(m_cached[0], m_cached[1]);  // the older one goes
        TCached& c = m_cached[0];
        const TBand& b = m_page.m_bands[size_t(band)];
        // The last band may be shorter: a 1000-row page has 1000 - 768 = 232 rows in band 3.
        const int rows = std::min(kBandRows, m_page.m_height - band * kBandRows);
        const size_t length = size_t(rows) * m_page.rowBytes();
        // A buffer is reused when it is big enough. It is always mapped at full band size, so any
        // later band fits.
        if (c.rows.size() < length)
            c.rows = TMapped(size_t(kBandRows) * m_page.rowBytes());
        c.band = band;
        if (!b.compressed) {
            std::memcpy(c.rows.data(), b.bytes.constData(), length);
        } else if (ZSTD_decompress(c.rows.data(), length, b.bytes.constData(), size_t(b.bytes.size())) != length) {
            throw kolba::TFailure(kolba::TFailureKind::NotImage,
                                  "Cannot read the image: a band of the page is damaged in memory");
        }
        return c;
    }

    const TPageBands& m_page;
    TCached m_cached[2];
};

// Bands are compressed on other threads while the next are decoded, each in a
// slot of its own; a slot's buffers serve band after band.
struct TPageBands::TBuilder::TState {
    struct TSlot {
        TMapped rows, out;
        std::future<size_t> job;  // the compressed length; 0 when compressing failed
        // band is the index of the band in the slot; bytes is the number of its row bytes.
        size_t band = 0, bytes = 0;
    };
    QSize size;
    bool colour = false;
    std::vector<TSlot> pool;
    // The index of the slot taking rows; slots are filled in turn.
    size_t filling = 0;
    bool started = false;
    bool failed = false;
    // The next row expected: rows must come 0, 1, 2 and so on.
    int rowsRead = 0;
};

TPageBands::TBuilder::TBuilder(TPageBands& into, QSize size, bool colour) : m_page(into), m_state(new TState)
{
    // Cleared at construction, so a start or read that fails leaves nothing held.
    m_page.Clear();
    m_state->size = size;
    m_state->colour = colour;
}

// The compression lambdas hold references into the slots, so the wait must come before TState is
// freed.
TPageBands::TBuilder::~TBuilder()
{
    // Jobs still running write into the slots: they end before the slots go.
    for (TState::TSlot& slot : m_state->pool)
        if (slot.job.valid())
            slot.job.wait();
}

bool TPageBands::TBuilder::Start(int w, int h, int channels)
{
    TState& st = *m_state;
    // Refused: a second Start, channel counts other than 1 (or 3 when colour pages are allowed),
    // and a size that differs from the header's.
    if (st.started || !(channels == 1 || (channels == 3 && st.colour)) || QSize(w, h) != st.size)
        return false;
    try {
        // Two to four slots; a reported concurrency of 0 gives 2.
        st.pool.resize(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
        m_page.m_width = w;
        m_page.m_height = h;
        m_page.m_channels = channels;
        // The band count rounds up: 1000 rows give 4 bands.
        const size_t bands = size_t((h + kBandRows - 1) / kBandRows);
        m_page.m_bands.resize(bands);
        // One zeroed 16-bit sum for each column and channel of each band, so the jobs of different
        // bands add into disjoint ranges.
        m_page.m_columnSums.assign(bands * size_t(w) * size_t(channels), 0);
        const size_t bytes = size_t(kBandRows) * size_t(w) * size_t(channels);
        for (TState::TSlot& slot : st.pool) {
            slot.rows = TMapped(bytes);
            // The output is sized to zstd's compression bound, so compressing into it cannot run
            // out of room.
            slot.out = TMapped(ZSTD_compressBound(bytes));
        }
    } catch (const std::exception&) {
        // A failed allocation marks the build failed; Finish then clears the page.
        st.failed = true;
        return false;
    }
    st.started = true;
    return true;
}

namespace {

// get() waits for the job and rethrows anything it threw. The band is kept compressed only when
// that is smaller than the raw rows. A failed compression (length 0) stores the raw rows copied
// out of the slot, so the slot can take the next band.
void FinishSlot(auto& slot, auto& bands)
{
    if (!slot.job.valid())
        return;
    const size_t length = slot.job.get();
    auto& band = bands[slot.band];
    const bool compressed = length > 0 && length < slot.bytes;
    band.bytes = compressed ? QByteArray(reinterpret_cast<const char*>(slot.out.data()), qsizetype(length))
                            : QByteArray(reinterpret_cast<const char*>(slot.rows.data()), qsizetype(slot.bytes));
    band.compressed = compressed;
}

}  // namespace

void TPageBands::TBuilder::Row(const unsigned char* row, int y)
{
    TState& st = *m_state;
    // A row before Start, or out of order, fails the build for good; every later row is ignored.
    if (!st.started || st.failed || y != st.rowsRead) {
        st.failed = true;
        return;
    }
    ++st.rowsRead;
    const size_t n = size_t(m_page.m_width) * size_t(m_page.m_channels);
    TState::TSlot& slot = st.pool[st.filling];
    try {
        // At a band's first row, the previous band in this slot must be collected before its rows
        // buffer is overwritten.
        if (y % kBandRows == 0)
            FinishSlot(slot, m_page.m_bands);
    } catch (const std::exception&) {
        st.failed = true;
        return;
    }
    std::memcpy(slot.rows.data() + size_t(y % kBandRows) * n, row, n);
    // Nothing more happens until the last row of a band or of the page.
    if (y % kBandRows != kBandRows - 1 && y != m_page.m_height - 1)
        return;
    slot.band = size_t(y / kBandRows);
    // The bytes this band holds, for example 232 * n for the short last band of a 1000-row page.
    slot.bytes = size_t(y % kBandRows + 1) * n;
    // The band's column sums and its compression off the decoding thread; each band
    // has its own sums.
    quint16* sums = m_page.m_columnSums.data() + slot.band * n;
    try {
        // The slot is captured by reference; it lives until Finish or the destructor has waited
        // for this job.
        slot.job = std::async(std::launch::async, [&slot, sums, n] {
            for (size_t r = 0; r < slot.bytes; r += n) {
                const uchar* p = slot.rows.data() + r;
                for (size_t x = 0; x < n; ++x)
                    sums[x] = quint16(sums[x] + p[x]);
            }
            // Level 1 compression; an error returns 0 so that FinishSlot keeps the raw rows.
            const size_t length = ZSTD_compress(slot.out.data(), slot.out.size(), slot.rows.data(), slot.bytes, 1);
            return ZSTD_isError(length) ? size_t(0) : length;
        });
    } catch (const std::exception&) {
        st.failed = true;
    }
    // Moving to the next slot lets up to pool-size bands compress while decoding goes on.
    st.filling = (st.filling + 1) % st.pool.size();
}

bool TPageBands::TBuilder::Finish(bool read)
{
    TState& st = *m_state;
    // Every slot is collected even after a failure, so no job still runs once the pool is cleared.
    for (TState::TSlot& slot : st.pool) {
        try {
            FinishSlot(slot, m_page.m_bands);
        } catch (const std::exception&) {
            st.failed = true;
        }
    }
    st.pool.clear();
    // A reader that stopped, a missing start, any failure, too few rows or an empty page all leave
    // the bands empty.
    if (!read || !st.started || st.failed || st.rowsRead != m_page.m_height || m_page.m_height == 0) {
        m_page.Clear();
        return false;
    }
    return true;
}

bool TPageBands::Read(const QString& image_path, int MultiPageIndex, QSize size, int64_t maxPixels, bool colour)
{
    Clear();
    const ImageFileType t = DetectImageFileType(image_path);
    // Only PNG and TIFF have row readers here.
    if (t != ImageFileType::PNG && t != ImageFileType::TIFF)
        return false;
    // The rows come as stored: a PNG its eXIf turns is read whole, turned.
    if (t == ImageFileType::PNG && PngExifOrientation(image_path) != 1)
        return false;
    TBuilder builder(*this, size, colour);
    // The reader's callbacks forward straight to the builder.
    const auto start = [&](int w, int h, int channels) { return builder.Start(w, h, channels); };
    const auto onRow = [&](const unsigned char* row, int y) { builder.Row(row, y); };
    bool read = false;
    // An exception from a reader counts as a stopped read; Finish then clears the bands.
    try {
        read = t == ImageFileType::PNG ? ReadPngRows(image_path, maxPixels, start, onRow)
                                       : ReadTiffRows(image_path, MultiPageIndex, maxPixels, start, onRow);
    } catch (const std::exception&) {
        read = false;
    }
    return builder.Finish(read);
}

namespace {

// part(k) for k = 0 .. parts - 1, the first here and the others on threads of their
// own (here too when no thread can be had); the first exception is rethrown once all ended.
void RunParts(int parts, const std::function<void(int)>& part)
{
    std::vector<std::future<void>> others;
    try {
        // std::async throws std::system_error when no thread can be had. The parts not yet started
        // then run here one after another, before part 0.
        for (int k = 1; k < parts; ++k)
            others.push_back(std::async(std::launch::async, part, k));
    } catch (const std::system_error&) {
        // No thread for them: the rest run here.
        for (int k = int(others.size()) + 1; k < parts; ++k)
            part(k);
    }
    // Only the first error is kept, and every future is waited on first, so no part outlives what
    // the lambda refers to.
    std::exception_ptr error;
    try {
        part(0);
    } catch (...) {
        error = std::current_exception();
    }
    for (std::future<void>& f : others) {
        try {
            f.get();
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace

QImage TPageBands::Copy(const QRect& r) const
{
    const QRect area = r.intersected(rect());
    if (area.isEmpty())
        return QImage();
    // The output format follows the channel count.
    QImage out(area.size(), m_channels == 3 ? QImage::Format_BGR888 : QImage::Format_Grayscale8);
    if (out.isNull())
        kolba::ThrowNoMemory();
    const size_t c = size_t(m_channels);
    // Whole bands to each part, each inflating its own: up to 4 parts of 4 bands or more.
    const int first = area.top() / kBandRows, bands = area.bottom() / kBandRows - first + 1;
    // For example, 5 bands give 1 part; 20 bands on 8 threads give min(5, 8) = 5, clamped to 4.
    const int parts = std::clamp(std::min(bands / 4, int(std::thread::hardware_concurrency())), 1, 4);
    RunParts(parts, [&](int k) {
        // Each part has its own TRows cache, because a cache is not shared between threads.
        TRows rows(*this);
        // Parts split at band boundaries. With first = 1, 20 bands and 4 parts, they start at
        // bands 1, 6, 11 and 16; the first starts at the area's top and the last ends below its
        // bottom.
        const int y0 = k == 0 ? area.top() : (first + bands * k / parts) * kBandRows;
        const int y1 = k == parts - 1 ? area.bottom() + 1 : (first + bands * (k + 1) / parts) * kBandRows;
        for (int y = y0; y < y1; ++y)
            std::memcpy(out.scanLine(y - area.top()), rows.Row(y) + size_t(area.x()) * c, size_t(area.width()) * c);
    });
    return out;
}

void TPageBands::Means(int x0, int x1, int y0, int y1, int mean[3]) const
{
    // An empty or fully clipped area leaves all three means at 128.
    mean[0] = mean[1] = mean[2] = 128;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width), y1 = std::min(y1, m_height);
    if (x1 <= x0 || y1 <= y0)
        return;
    const int c = m_channels;
    long long sum[3] = {0, 0, 0};
    TRows rows(*this);
    for (int y = y0; y < y1;) {
        const int band = y / kBandRows;
        const int end = std::min((band + 1) * kBandRows, m_height);
        // A band lying wholly inside the rows uses its precomputed column sums; partial bands are
        // inflated row by row below.
        if (y == band * kBandRows && end <= y1) {
            // A whole band: its column sums.
            const quint16* sums = m_columnSums.data() + size_t(band) * rowBytes();
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < c; ++k)
                    sum[k] += sums[size_t(x) * c + k];
            y = end;
            continue;
        }
        for (; y < std::min(end, y1); ++y) {
            const uchar* p = rows.Row(y);
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < c; ++k)
                    sum[k] += p[size_t(x) * c + k];
        }
    }
    const long long n = (long long)(x1 - x0) * (y1 - y0);
    for (int k = 0; k < 3; ++k)
        mean[k] = int(sum[c == 3 ? k : 0] / n);
}

QImage TPageBands::Reduce(int w, int h) const
{
    // Null unless both sides shrink.
    if (isNull() || w <= 0 || h <= 0 || w >= m_width || h >= m_height)
        return QImage();
    // Qt's scaling from halving on is not matched here; fit sizes are far below.
    if (m_channels == 3 && (2 * qint64(w) >= m_width || 2 * qint64(h) >= m_height))
        return QImage();
    QImage out(w, h, m_channels == 3 ? QImage::Format_BGR888 : QImage::Format_Grayscale8);
    if (out.isNull())
        kolba::ThrowNoMemory();
    if (m_channels == 1) {  // as ReduceGreyRows leaves them
        out.setDotsPerMeterX(0);
        out.setDotsPerMeterY(0);
    }
    // Parts of the rows on several threads, each inflating its own bands: one a
    // 32 million pixels of the page.
    const qint64 byPixels = (qint64(m_width) * m_height) >> 25;
    const int parts = int(std::clamp<qint64>(
        std::min<qint64>({byPixels, qint64(std::thread::hardware_concurrency()), qint64(h / 16)}), 1, 4));
    RunParts(parts, [&](int k) {
        TRows rows(*this);
        // Part k fills output rows h*k/parts up to h*(k+1)/parts; h = 1000 with 4 parts starts
        // them at 0, 250, 500 and 750. Each part pulls source rows through its own cache.
        ReduceRowsInto(size(), out, h * k / parts, h * (k + 1) / parts, [&rows](int y) { return rows.Row(y); });
    });
    return out;
}

qint64 TPageBands::HeldBytes() const
{
    // This counts the sums and the band payloads only, not the containers' spare capacity.
    qint64 bytes = qint64(m_columnSums.size() * sizeof(quint16));
    for (const TBand& b : m_bands)
        bytes += b.bytes.size();
    return bytes;
}

void TPageBands::Clear()
{
    // The page reads as null after this; shrink_to_fit asks for the memory itself to be released.
    m_width = m_height = 0;
    m_channels = 1;
    m_bands.clear();
    m_bands.shrink_to_fit();
    m_columnSums.clear();
    m_columnSums.shrink_to_fit();
}
