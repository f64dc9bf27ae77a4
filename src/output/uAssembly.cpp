// The preparation of one assembled page and the single-page entry points; the
// run over the ticked records is in assembly/.
#include "output/uAssembly.h"

#include "output/uPageWriter.h"
#include "platform/DialogService.h"
#include "platform/Failure.h"
#include "platform/Rounding.h"
#include "platform/vcl/MemData.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/FreeBitmap.h"
#include "workspace/ImageFile.h"
#include "workspace/uPageJobs.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kolba::output {

using kolba::workspace::TFreeWinBitmap;

namespace {

QString textOr(const TKolbaWorkValue& wv, const QString& key, const QString& builtIn)
{
    const QString t = wv.Text(key);
    return t.isEmpty() ? builtIn : t;
}

// The work value's text of a key, else the program's current one.
QString textOf(const TKolbaWorkValue& wv, const QString& key)
{
    return textOr(wv, key, TextOf(key));
}

int pixel(long double mm, int dpi)
{
    return int(RoundHalfEven(mm / 25.4L * dpi));
}

TCropRect clampCrop(int x0, int y0, int w, int h, int imageW, int imageH)
{
    w = std::min(w, imageW);
    h = std::min(h, imageH);
    x0 = std::clamp(x0, 0, imageW);
    y0 = std::clamp(y0, 0, imageH);
    return {x0, y0, std::min(w, imageW - x0), std::min(h, imageH - y0)};
}

// `wide` as an RGB32 image of the grey page's size, its buffer reused when it has it.
void wideLike(const QImage& grey, QImage& wide)
{
    if (wide.size() != grey.size() || wide.format() != QImage::Format_RGB32 || !wide.isDetached()) {
        wide = QImage();
        wide = QImage(grey.size(), QImage::Format_RGB32);
        if (wide.isNull())
            kolba::ThrowNoMemory();
    }
    wide.setDotsPerMeterX(grey.dotsPerMeterX());
    wide.setDotsPerMeterY(grey.dotsPerMeterY());
}

void widenRow(const QImage& grey, QImage& wide, int y)
{
    const uchar* s = grey.constScanLine(y);
    auto* d = reinterpret_cast<QRgb*>(wide.scanLine(y));
    for (int x = 0, w = grey.width(); x < w; ++x)
        d[x] = 0xFF000000u | (QRgb(s[x]) * 0x010101u);
}

// A grey page as RGB32 in `wide`, whose buffer is reused when it has the page's size.
const QImage& widened(const QImage& grey, QImage& wide)
{
    wideLike(grey, wide);
    for (int y = 0; y < grey.height(); ++y)
        widenRow(grey, wide, y);
    return wide;
}

// The thumbnail's place on its side x side square, as AssemblyThumbnail draws it.
QRectF thumbnailTarget(const QSize& crop, int side)
{
    const long double W = crop.width(), H = crop.height();
    if (W < H)
        return QRectF(double((side - W * side / H) / 2), 0, double(RoundHalfEven(W * side / H)), side);
    return QRectF(0, 0, side, double(RoundHalfEven(H * side / W)));
}

// Load, turn, crop and adjustment shared by all page kinds, in the chain's
// buffers; false (with the message in `message`) when the page is skipped.
bool prepareCrop(TPageChain& chain, const TPageJob& job, const TPageSettings& s, bool qvl, QImage* thumb,
                 QString& message, QImage* wide = nullptr)
{
    try {
        // The recognition page is grey: a grey page stays 8-bit up to the fit.
        if (s.ocrPage && !qvl)
            chain.LoadKeepingGrey(job.path, std::max(job.multiIndex, 0));
        else
            chain.Load(job.path, std::max(job.multiIndex, 0));
    } catch (const std::exception& e) {
        // Out of memory is not the page's fault: the page work runs it again.
        if (kolba::IsOutOfMemory(e))
            throw;
        message = s.imageNotReadText.arg(job.path, QString::fromUtf8(e.what()));
        return false;
    }
    // The frame is in the coordinates of the turned page, as the viewer shows it.
    const QSize turned = chain.TurnedSize(job.rotate);
    // The inset is 0: the assembly sets Otstup_Default to 0 before it cuts.
    const TCropRect r = qvl ? CropPixelsQvl(job.p0, job.p1, job.imgDpi, turned.width(), turned.height())
                            : CropPixels(job.p0, job.p1, job.imgDpi, 0, turned.width(), turned.height());
    if (r.w <= 0 || r.h <= 0) {
        chain.Release();
        message = s.nothingToCutText.arg(job.path);
        return false;
    }
    chain.TurnAndCut(job.rotate, r.x0, r.y0, r.w, r.h);
    if (chain.Page().isNull())
        return false;
    if (thumb) {
        // Drawn from the RGB32 page of a grey page's levels: the thumbnail of the widened page.
        const QImage& crop = chain.Page();
        const int side = s.frame_width > 0 ? s.frame_width : 200;
        *thumb = crop.format() == QImage::Format_Grayscale8 && wide ? AssemblyThumbnailOfGrey(crop, side, *wide)
                                                                    : AssemblyThumbnail(crop, side);
    }
    chain.Adjust(job.contrast, job.bright);
    return true;
}

// The image's resolution, where it has one, on the bitmap.
void copyResolution(const QImage& image, FIBITMAP* dib)
{
    if (image.dotsPerMeterX() > 0)
        FreeImage_SetDotsPerMeterX(dib, unsigned(std::lround(image.dotsPerMeterX())));
    if (image.dotsPerMeterY() > 0)
        FreeImage_SetDotsPerMeterY(dib, unsigned(std::lround(image.dotsPerMeterY())));
}

// A bitmap of this size and depth, to be filled again.
bool reusable(const TFreeWinBitmap& dib, int w, int h, unsigned bpp)
{
    return dib && dib.GetWidth() == unsigned(w) && dib.GetHeight() == unsigned(h) && dib.GetBitsPerPixel() == bpp &&
           FreeImage_GetImageType(dib.get()) == FIT_BITMAP;
}

// The fitted page as a FreeImage bitmap in `dib`, whose bitmap is reused when
// it has the page's size and depth.
bool toFreeImageInto(const QImage& image, TFreeWinBitmap& dib)
{
    const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32 ||
                        image.format() == QImage::Format_BGR888;
    const QImage src = direct ? image : image.convertToFormat(QImage::Format_RGB32);
    const unsigned bpp = src.format() == QImage::Format_BGR888 ? 24 : 32;
    if (!reusable(dib, src.width(), src.height(), bpp)) {
        dib.reset();
        dib.reset(ToFreeImage(src));
        return dib.IsValid();
    }
    const size_t rowBytes = size_t(src.width()) * bpp / 8;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(FreeImage_GetScanLine(dib.get(), src.height() - 1 - y), src.constScanLine(y), rowBytes);
    copyResolution(src, dib.get());
    return true;
}

// An opaque 32-bit page as a 24-bit bitmap in `dib`. The PNG writer stores an opaque
// 32-bit bitmap as 8-bit RGB all the same, but first looks at every pixel's alpha through
// two library calls each. False, with `dib` unspecified, for other formats or a pixel
// that is not opaque.
bool opaqueInto24(const QImage& image, TFreeWinBitmap& dib)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return false;
    const int w = image.width(), h = image.height();
    if (!reusable(dib, w, h, 24)) {
        dib.reset();
        dib.reset(FreeImage_Allocate(w, h, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
        if (!dib.IsValid())
            return false;
    }
    for (int y = 0; y < h; ++y) {
        const uchar* src = image.constScanLine(y);  // B, G, R, A
        uchar* dst = FreeImage_GetScanLine(dib.get(), h - 1 - y);
        uchar alpha = 0xFF;
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            alpha &= src[3];
        }
        if (alpha != 0xFF)
            return false;
    }
    copyResolution(image, dib.get());
    return true;
}

// The fitted page as the 8-bit grey bitmap FreeImage_ConvertTo8Bits makes of its
// 32-bit bitmap (the same weights, rounded the same way), into `dib`, whose bitmap
// is reused when it has the page's size. False when no bitmap can be had.
bool greyInto8(const QImage& image, TFreeWinBitmap& dib)
{
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const QImage src = grey || image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    const int w = src.width(), h = src.height();
    if (!reusable(dib, w, h, 8)) {
        dib.reset();
        dib.reset(FreeImage_Allocate(w, h, 8));
        if (!dib.IsValid())
            return false;
    }
    RGBQUAD* pal = FreeImage_GetPalette(dib.get());
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    for (int y = 0; y < h; ++y) {
        BYTE* d = FreeImage_GetScanLine(dib.get(), h - 1 - y);
        if (grey) {
            std::memcpy(d, src.constScanLine(y), size_t(w));
            continue;
        }
        const auto* p = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = p[x];
            const int r = qRed(c), g = qGreen(c), b = qBlue(c);
            // A grey pixel keeps its level: the weights add up to 1 well within the rounding.
            d[x] =
                r == g && g == b ? BYTE(r) : BYTE(0.2126F * float(r) + 0.7152F * float(g) + 0.0722F * float(b) + 0.5F);
        }
    }
    return true;
}

}  // namespace

TCropRect CropPixels(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int otstup, int imageW, int imageH)
{
    const long double c = otstup / 96.0L * 25.4L / 2.0L;
    const int x0 = pixel(p0.X + c, img_dpi);
    const int y0 = pixel(p0.Y + c, img_dpi);
    const int x1 = pixel(p1.X - c, img_dpi);
    const int y1 = pixel(p1.Y - c, img_dpi);
    return clampCrop(x0, y0, x1 - x0, y1 - y0, imageW, imageH);
}

TCropRect CropPixelsQvl(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int imageW, int imageH)
{
    const int x0 = pixel(p0.X, img_dpi);
    const int y0 = pixel(p0.Y, img_dpi);
    return clampCrop(x0, y0, pixel(p1.X, img_dpi) - x0, pixel(p1.Y, img_dpi) - y0, imageW, imageH);
}

QImage AssemblyThumbnail(const QImage& crop, int side)
{
    QImage thumb(side, side, QImage::Format_RGB32);
    thumb.fill(Qt::white);
    if (crop.isNull())
        return thumb;
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(thumbnailTarget(crop.size(), side), crop);
    return thumb;
}

QImage AssemblyThumbnailOfGrey(const QImage& grey, int side, QImage& wide)
{
    if (grey.isNull())
        return AssemblyThumbnail(grey, side);
    wideLike(grey, wide);
    // The smooth drawing reads, for each row of the thumbnail, the two page rows
    // around the row's centre: those, with a row of margin each way, are widened.
    const int H = grey.height();
    const double rows = thumbnailTarget(grey.size(), side).height();
    const int last = std::max(0, int(std::ceil(rows)) - 1);
    int widenedTo = -1;
    for (int t = 0; t <= last; ++t) {
        const double centre = (t + 0.5) * H / rows - 0.5;
        const int from = std::max({0, int(std::floor(centre)) - 1, widenedTo + 1});
        const int to = std::min(H - 1, int(std::floor(centre)) + 2);
        for (int y = from; y <= to; ++y)
            widenRow(grey, wide, y);
        widenedTo = std::max(widenedTo, to);
    }
    return AssemblyThumbnail(wide, side);
}

FIBITMAP* ToFreeImage(const QImage& image)
{
    QImage src = image;
    if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32 &&
        src.format() != QImage::Format_BGR888)
        src = src.convertToFormat(QImage::Format_RGB32);
    const unsigned bpp = src.format() == QImage::Format_BGR888 ? 24 : 32;
    FIBITMAP* dib = FreeImage_Allocate(src.width(), src.height(), int(bpp), FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                       FI_RGBA_BLUE_MASK);
    if (!dib)
        return nullptr;
    const size_t rowBytes = size_t(src.width()) * bpp / 8;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(FreeImage_GetScanLine(dib, src.height() - 1 - y), src.constScanLine(y), rowBytes);
    copyResolution(src, dib);
    return dib;
}

TPageSettings TPageSettings::Of(const TKolbaWorkValue& wv, bool ocrPage)
{
    TPageSettings s;
    s.ocrPage = ocrPage;
    s.ap = wv.AssemblyParams;
    s.s_dpi = wv.s_dpi;
    s.s_width = wv.s_width;
    s.d_proporc = wv.d_proporc;
    s.OrgAdd = wv.OrgAdd;
    s.OrgName = wv.OrgName;
    s.WaterMarkShow = wv.WaterMarkShow;
    s.WaterMarkSize = wv.WaterMarkSize;
    s.WaterMarkColor = wv.WaterMarkColor;
    s.WaterMarkTransponent = wv.WaterMarkTransponent;
    s.WaterMarkStyle = wv.WaterMarkStyle;
    s.frame_width = wv.frame_width;
    s.Path_Assembly = wv.Path_Assembly;
    // The text is looked up only where the writer refuses pages.
    const bool refuses = s.ap.ImgFormat == 2 && TiffSaveFlag(s.ap.ImgFormatTiffPress) == TIFF_JPEG &&
                         (s.ap.ImgFormatTiffOutFormat == 2 || s.ap.ImgFormatTiffOutFormat == 3);
    if (!ocrPage && refuses)
        s.texts.refused = textOr(wv, QStringLiteral("msgFormatNotSupported"),
                                 QStringLiteral("The format is not supported. Change compression settings."));
    s.texts.notWritten = textOf(wv, QStringLiteral("msgPageFileNotWritten"));
    s.imageNotReadText = textOf(wv, QStringLiteral("msgAssemblyImageNotRead"));
    s.nothingToCutText = textOf(wv, QStringLiteral("msgAssemblyNothingToCut"));
    return s;
}

TPageOutcome MakePage(const TPageSettings& s, const TPageJob& job, TAssemblyBuffers& buffers)
{
    TPageOutcome out;
    TPageChain& chain = buffers.chain;
    QImage thumb;
    if (!prepareCrop(chain, job, s, false, &thumb, out.message, &buffers.wide))
        return out;
    QImage page(1, 1, QImage::Format_RGB32);  // the 32-bit fit target
    TDrawCurrentImage draw;
    if (!s.ocrPage) {
        draw.FitToSize(chain.FitSource(), page, s.d_proporc, s.s_dpi, job.imgDpi, s.s_width, s.OrgAdd, s.OrgName);
        chain.Release();
        draw.WaterMark(page, 0, page.width(), 0, page.height(), 100, s.WaterMarkSize, s.WaterMarkColor,
                       s.WaterMarkStyle, s.WaterMarkShow, s.WaterMarkTransponent);
        TFreeWinBitmap& fbitmap = buffers.page;
        const bool png = s.ap.ImgFormat == 0;
        const bool handedOver = (png && opaqueInto24(page, fbitmap)) || toFreeImageInto(page, fbitmap);
        page = QImage();
        if (!handedOver)
            kolba::ThrowNoMemory();
        out.page.width = int(fbitmap.GetWidth());
        out.page.height = int(fbitmap.GetHeight());
        out.write = WriteAssembledPage(s.ap, s.s_dpi, s.Path_Assembly, s.texts, fbitmap, 1, job.n);
        out.message = out.write.message;
        if (!out.write.written)
            return out;
    } else {
        // A grey page reduced on both sides stays grey. Otherwise Qt scales it through
        // a 32-bit copy of its own and back: the page is widened into the kept buffer
        // instead, which gives the same grey levels.
        const QImage& source = chain.FitSource();
        const QSize size = TDrawCurrentImage::SizeOCR(source.size(), job.imgDpi);
        const bool greySource = source.format() == QImage::Format_Grayscale8;
        const bool reduced = greySource && size.width() < source.width() && size.height() < source.height();
        const QImage& fit = greySource && !reduced ? widened(source, buffers.wide) : source;
        draw.FitToSizeOCR(fit, page, s.d_proporc, s.s_dpi, job.imgDpi, s.s_width, false, QString());
        chain.Release();
        TFreeWinBitmap& grey = buffers.page;
        const bool handedOver = greyInto8(page, grey);
        page = QImage();
        if (!handedOver)
            kolba::ThrowNoMemory();
        const unsigned dpm = unsigned(std::lround(200 / 0.0254));
        FreeImage_SetDotsPerMeterX(grey.get(), dpm);
        FreeImage_SetDotsPerMeterY(grey.get(), dpm);
        const QString name = QStringLiteral("Assembly_%1.tiff").arg(job.n);
        const QString path = s.Path_Assembly + name;
        if (const QString reason = WriteImageFile(grey.get(), FIF_TIFF, path, TIFF_NONE); !reason.isEmpty())
            throw std::runtime_error(QStringLiteral("Cannot write the file %1: %2").arg(path, reason).toStdString());
        out.page.width = int(grey.GetWidth());
        out.page.height = int(grey.GetHeight());
        out.write.written = true;
        out.write.ImgRESULT = name;
        out.write.SaveImgFilter = QStringLiteral("TXT(*.TXT");
        out.write.SaveImgDefaultExt = QStringLiteral("TXT");
    }
    out.page.name_file = out.write.ImgRESULT;
    out.page.BitMap = std::move(thumb);
    return out;
}

namespace {

TPageJob jobOf(const TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& path,
               int multiIndex, int imgDpi, int n)
{
    TPageJob job;
    job.p0 = p0;
    job.p1 = p1;
    job.path = path;
    job.multiIndex = multiIndex;
    job.imgDpi = imgDpi;
    job.rotate = wv.RotateImage();
    job.bright = wv.var_Bright();
    job.contrast = wv.var_Contrast();
    job.n = n;
    return job;
}

}  // namespace

void RecordPageWrite(TKolbaWorkValue& wv, const TPageOutcome& o)
{
    if (!o.message.isEmpty())
        kolba::platform::Dialogs().ShowMessage(o.message);
    if (o.write.written) {
        wv.AssemblyParams.ImgRESULT = o.write.ImgRESULT;
        wv.AssemblyParams.SaveImgFilter = o.write.SaveImgFilter;
        wv.AssemblyParams.SaveImgDefaultExt = o.write.SaveImgDefaultExt;
    }
}

namespace {

TResizeResult resizeOne(TKolbaWorkValue& wv, bool ocrPage, const TFloatPoint& p0, const TFloatPoint& p1,
                        const QString& path, int multiIndex, int imgDpi, int n, TAssemblyBuffers& buffers)
{
    wv.Otstup_Default = 0;
    TPageOutcome o = MakePage(TPageSettings::Of(wv, ocrPage), jobOf(wv, p0, p1, path, multiIndex, imgDpi, n), buffers);
    RecordPageWrite(wv, o);
    if (o.page.name_file.isEmpty())
        return {};
    return std::move(o.page);
}

}  // namespace

TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n)
{
    TAssemblyBuffers buffers;
    return ResizeImage(wv, p0, p1, ImgPath, ImgMultiIndex, img_dpi, n, buffers);
}

TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers)
{
    return resizeOne(wv, false, p0, p1, ImgPath, ImgMultiIndex, img_dpi, n, buffers);
}

TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                             int ImgMultiIndex, int img_dpi, int n)
{
    TAssemblyBuffers buffers;
    return ResizeImageOCR(wv, p0, p1, ImgPath, ImgMultiIndex, img_dpi, n, buffers);
}

TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                             int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers)
{
    return resizeOne(wv, true, p0, p1, ImgPath, ImgMultiIndex, img_dpi, n, buffers);
}

QImage ResizeImageQvl(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                      int ImgMultiIndex, int img_dpi, QString& message)
{
    wv.Otstup_Default = 0;
    TPageChain chain;
    message.clear();
    const bool ok = prepareCrop(chain, jobOf(wv, p0, p1, ImgPath, ImgMultiIndex, img_dpi, 0),
                                TPageSettings::Of(wv, false), true, nullptr, message);
    if (!ok)
        return {};
    return chain.Page().convertToFormat(QImage::Format_BGR888);
}

int AssemblyCountOfImage(TmdKolbaWorkValue& wv)
{
    TMemData& images = *wv.mdImages();
    images.Open();
    int count = 0;
    if (images.RecordCount() > 0) {
        const int keep = images.FieldByName("id").AsInteger();
        for (int r = 0; r < images.RecordCount(); ++r)
            if (images.ValueAt(r, "check_img").toBool())
                ++count;
        images.Locate("id", keep);
    }
    if (count == 0 && wv.dsImages())
        wv.dsImages()->SetDataSet(&images);
    return count;
}

void ShowNoChoiceObject(const TKolbaWorkValue& wv)
{
    kolba::platform::Dialogs().ShowMessage(
        textOr(wv, QStringLiteral("msgNoChoiceObject"),
               QStringLiteral("No object from the image gallery has been selected!")));
}

}  // namespace kolba::output
