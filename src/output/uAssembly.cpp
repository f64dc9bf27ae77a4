// The assembly run and the preparation of one page.
#include "output/uAssembly.h"

#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "output/uPageWriter.h"
#include "output/uRecognizePage.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/FreeBitmap.h"
#include "workspace/ImageFile.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kolba::output {

using kolba::workspace::TFreeWinBitmap;

namespace {

constexpr int kFooterProgressPanel = 4;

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

// Load, turn, crop and adjustment shared by all page kinds, in the chain's
// buffers; false (after a message) when the page is skipped.
bool prepareCrop(TKolbaWorkValue& wv, TPageChain& chain, const TFloatPoint& p0, const TFloatPoint& p1,
                 const QString& path, int multiIndex, int img_dpi, bool qvl, QImage* thumb)
{
    wv.Otstup_Default = 0;
    try {
        chain.Load(path, std::max(multiIndex, 0));
    } catch (const std::exception& e) {
        kolba::platform::Dialogs().ShowMessage(
            textOf(wv, QStringLiteral("msgAssemblyImageNotRead")).arg(path, QString::fromUtf8(e.what())));
        return false;
    }
    // The frame is in the coordinates of the turned page, as the viewer shows it.
    const int rotate = wv.RotateImage();
    const QSize turned = chain.TurnedSize(rotate);
    const TCropRect r = qvl ? CropPixelsQvl(p0, p1, img_dpi, turned.width(), turned.height())
                            : CropPixels(p0, p1, img_dpi, wv.Otstup_Default, turned.width(), turned.height());
    if (r.w <= 0 || r.h <= 0) {
        chain.Release();
        kolba::platform::Dialogs().ShowMessage(textOf(wv, QStringLiteral("msgAssemblyNothingToCut")).arg(path));
        return false;
    }
    chain.TurnAndCut(rotate, r.x0, r.y0, r.w, r.h);
    if (chain.Page().isNull())
        return false;
    if (thumb)
        *thumb = AssemblyThumbnail(chain.Page(), wv.frame_width > 0 ? wv.frame_width : 200);
    chain.Adjust(wv.var_Contrast(), wv.var_Bright());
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

void footerRepaint(TKolbaWorkValue& wv)
{
    if (wv.FooterPb)
        wv.FooterPb->repaint();
    if (wv.FooterStb)
        wv.FooterStb->repaint();
    AppMediator().Send<TFooterWindow_Refresh>();
}

void setProgressPanel(TKolbaWorkValue& wv, TStatusPanelStyle style)
{
    if (auto* bar = dynamic_cast<TFooterStatusBar*>(wv.FooterStb);
        bar && bar->PanelCount() > kFooterProgressPanel)
        bar->SetPanelStyle(kFooterProgressPanel, style);
}

void setRange(TKolbaWorkValue& wv, int count)
{
    if (wv.FooterPb)
        wv.FooterPb->setRange(0, count);
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

TCropRect CropPixels(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int otstup, int imageW,
                     int imageH)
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
    const long double W = crop.width(), H = crop.height();
    QRectF target;
    if (W < H)
        target = QRectF(double((side - W * side / H) / 2), 0, double(RoundHalfEven(W * side / H)), side);
    else
        target = QRectF(0, 0, side, double(RoundHalfEven(H * side / W)));
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, crop);
    return thumb;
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

TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n)
{
    TAssemblyBuffers buffers;
    return ResizeImage(wv, p0, p1, ImgPath, ImgMultiIndex, img_dpi, n, buffers);
}

TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers)
{
    TResizeResult result;
    TPageChain& chain = buffers.chain;
    if (!prepareCrop(wv, chain, p0, p1, ImgPath, ImgMultiIndex, img_dpi, false, &result.BitMap))
        return {};
    QImage page(1, 1, QImage::Format_RGB32);  // the 32-bit fit target
    TDrawCurrentImage draw;
    draw.FitToSize(chain.FitSource(), page, wv.d_proporc, wv.s_dpi, img_dpi, wv.s_width, wv.OrgAdd, wv.OrgName);
    chain.Release();
    draw.WaterMark(page, 0, page.width(), 0, page.height(), 100, wv.WaterMarkSize, wv.WaterMarkColor,
                   wv.WaterMarkStyle, wv.WaterMarkShow, wv.WaterMarkTransponent);
    TFreeWinBitmap& fbitmap = buffers.page;
    const bool png = wv.AssemblyParams.ImgFormat == 0;
    const bool handedOver = (png && opaqueInto24(page, fbitmap)) || toFreeImageInto(page, fbitmap);
    page = QImage();
    if (!handedOver)
        throw std::runtime_error("Out of memory");
    result.width = int(fbitmap.GetWidth());
    result.height = int(fbitmap.GetHeight());
    if (!FormatSkleyka1(wv, fbitmap, 1, n))
        return {};
    result.name_file = wv.AssemblyParams.ImgRESULT;
    return result;
}

TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1,
                             const QString& ImgPath, int ImgMultiIndex, int img_dpi, int n)
{
    TAssemblyBuffers buffers;
    return ResizeImageOCR(wv, p0, p1, ImgPath, ImgMultiIndex, img_dpi, n, buffers);
}

TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1,
                             const QString& ImgPath, int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers)
{
    TResizeResult result;
    TPageChain& chain = buffers.chain;
    if (!prepareCrop(wv, chain, p0, p1, ImgPath, ImgMultiIndex, img_dpi, false, &result.BitMap))
        return {};
    QImage page(1, 1, QImage::Format_RGB32);
    TDrawCurrentImage().FitToSizeOCR(chain.FitSource(), page, wv.d_proporc, wv.s_dpi, img_dpi, wv.s_width, false,
                                     QString());
    chain.Release();
    TFreeWinBitmap& colour = buffers.page;
    const bool handedOver = toFreeImageInto(page, colour);
    page = QImage();
    if (!handedOver)
        throw std::runtime_error("Out of memory");
    TFreeWinBitmap grey(FreeImage_ConvertTo8Bits(colour.get()));
    if (!grey)
        throw std::runtime_error("Out of memory");
    const unsigned dpm = unsigned(std::lround(200 / 0.0254));
    FreeImage_SetDotsPerMeterX(grey.get(), dpm);
    FreeImage_SetDotsPerMeterY(grey.get(), dpm);
    const QString name = QStringLiteral("Assembly_%1.tiff").arg(n);
    const QString path = wv.Path_Assembly + name;
    if (!FreeImage_Save(FIF_TIFF, grey.get(), QFile::encodeName(path).constData(), TIFF_NONE))
        throw std::runtime_error(QStringLiteral("Cannot write the file %1").arg(path).toStdString());
    result.width = int(grey.GetWidth());
    result.height = int(grey.GetHeight());
    wv.AssemblyParams.ImgRESULT = name;
    wv.AssemblyParams.SaveImgFilter = QStringLiteral("TXT(*.TXT");
    wv.AssemblyParams.SaveImgDefaultExt = QStringLiteral("TXT");
    result.name_file = name;
    return result;
}

QImage ResizeImageQvl(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                      int ImgMultiIndex, int img_dpi)
{
    TPageChain chain;
    if (!prepareCrop(wv, chain, p0, p1, ImgPath, ImgMultiIndex, img_dpi, true, nullptr))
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
    if (count == 0) {
        if (wv.dsImages())
            wv.dsImages()->SetDataSet(&images);
        kolba::platform::Dialogs().ShowMessage(
            textOr(wv, QStringLiteral("msgNoChoiceObject"),
                   QStringLiteral("No object from the image gallery has been selected!")));
    }
    return count;
}

void RunAssembly(TmdKolbaWorkValue& wv, bool OnlyOneRec, bool recognize)
{
    int count = AssemblyCountOfImage(wv);
    if (count == 0)
        return;
    TMemData& images = *wv.mdImages();
    TMemData& assembly = *wv.mdAssembly();
    TDataSource* ds = wv.dsImages();
    TMemData* const shownBefore = ds ? ds->DataSet() : nullptr;
    const bool ocrMode = wv.AssemblyOCRMode == 1 || !recognize;
    TAssemblyBuffers buffers;  // page buffers kept from page to page

    bool finished = false;
    bool controlsOff = false;
    bool footerOn = false;
    // Every way out gives the data source, the flag, the controls and the footer back.
    ScopeExit restore([&] {
        wv.no_change = false;
        if (controlsOff)
            assembly.EnableControls();
        if (footerOn) {
            if (wv.FooterPb) {
                wv.FooterPb->hide();
                wv.FooterPb->setValue(0);
            }
            setProgressPanel(wv, TStatusPanelStyle::Text);
            AppMediator().Send<TFooterWindow_Refresh>();
        }
        if (!finished && ds && !ds->DataSet())
            ds->SetDataSet(shownBefore);
    });

    try {
        if (ds)
            ds->SetDataSet(nullptr);
        wv.ClearFolderImage(wv.Path_Tmp);
        if (!OnlyOneRec) {
            wv.ClearFolderImage(wv.Path_Assembly);
            wv.no_change = true;
            count = AssemblyCountOfImage(wv);
            wv.no_change = false;
            if (count == 0)
                return;
            assembly.Close();
            assembly.Open();
            AppMediator().Send<TImageen_ClearImageAssembly>();
            wv.no_change = true;
            images.First();
            wv.no_change = false;
        }
        int n = 1;
        if (wv.FooterPb) {
            wv.FooterPb->setValue(0);
            wv.FooterPb->show();
        }
        footerOn = true;
        setProgressPanel(wv, TStatusPanelStyle::OwnerDraw);
        AppMediator().Send<TFooterWindow_Refresh>();
        setRange(wv, count);
        wv.OCRFullText.Clear();
        assembly.DisableControls();
        controlsOff = true;

        while (!images.Eof() && images.RecordCount() > 0) {
            if (images.FieldByName("check_img").AsBoolean()) {
                if (wv.FooterPb)
                    wv.FooterPb->setValue(std::min(n, count));
                footerRepaint(wv);
                const TFloatPoint p0{images.FieldByName("pos_x").AsFloat(), images.FieldByName("pos_y").AsFloat()};
                const TFloatPoint p1{images.FieldByName("pos1_x").AsFloat(),
                                     images.FieldByName("pos1_y").AsFloat()};
                wv.Setvar_Bright(images.FieldByName("brightness").AsInteger());
                wv.Setvar_Contrast(images.FieldByName("contrast").AsInteger());
                wv.SetRotateImage(images.FieldByName("Rotate").AsInteger());
                const int galleryId = images.FieldByName("id").AsInteger();
                if (OnlyOneRec)
                    n = assembly.FieldByName("num").AsInteger();
                const QString path = images.FieldByName("image_path").AsString();
                const int multiIndex = images.FieldByName("MultiIndex").AsInteger();
                const int imgDpi = images.FieldByName("img_dpi").AsInteger();
                TResizeResult page = ocrMode ? ResizeImageOCR(wv, p0, p1, path, multiIndex, imgDpi, n, buffers)
                                             : ResizeImage(wv, p0, p1, path, multiIndex, imgDpi, n, buffers);
                // Single-image mode rewrites the page's own record; without one there is none to write.
                const bool hasRecord = !OnlyOneRec || assembly.Locate("kod_img", galleryId);
                if (!page.name_file.isEmpty() && hasRecord) {
                    wv.no_change = true;
                    if (!OnlyOneRec) {
                        assembly.Open();
                        assembly.Append();
                    } else {
                        assembly.Edit();
                    }
                    assembly.FieldByName("img").SetAsBytes(pngBytes(page.BitMap));
                    page.BitMap = QImage();
                    if (ocrMode) {
                        if (recognize)
                            assembly.FieldByName("ocrtext").SetAsString(RecognizeAssemblyPage(wv));
                        setRange(wv, count);
                    }
                    assembly.FieldByName("name_img").SetAsString(page.name_file);
                    assembly.FieldByName("check_img").SetAsBoolean(false);
                    assembly.FieldByName("num").SetAsInteger(n);
                    assembly.FieldByName("image_path").SetAsString(wv.Path_Assembly + page.name_file);
                    assembly.FieldByName("MultiFile").SetAsInteger(0);
                    assembly.FieldByName("MultiIndex").SetAsInteger(0);
                    assembly.FieldByName("Rotate").SetAsInteger(images.FieldByName("Rotate").AsInteger());
                    assembly.FieldByName("kod_img").SetAsInteger(galleryId);
                    assembly.FieldByName("brightness").SetAsInteger(images.FieldByName("brightness").AsInteger());
                    assembly.FieldByName("contrast").SetAsInteger(images.FieldByName("contrast").AsInteger());
                    assembly.FieldByName("imgOption").SetAsString(images.FieldByName("imgOption").AsString());
                    assembly.FieldByName("img_width").SetAsInteger(page.width);
                    assembly.FieldByName("img_height").SetAsInteger(page.height);
                    assembly.FieldByName("img_dpi").SetAsInteger(ocrMode ? 200 : wv.s_dpi);
                    if (!OnlyOneRec)
                        AppMediator().Send<TImageen_AppendImageAssembly>();
                    assembly.Post();
                    wv.no_change = false;
                    ++n;
                }
            }
            if (OnlyOneRec)
                break;
            images.Next();
        }
    } catch (const std::exception& e) {
        if (assembly.State() == TDataSetState::Edit || assembly.State() == TDataSetState::Insert)
            assembly.Cancel();
        TKolbaApplication::ShowErrorBox(QString::fromUtf8(e.what()));
        return;
    }

    assembly.EnableControls();
    controlsOff = false;
    if (wv.FooterPb) {
        wv.FooterPb->hide();
        wv.FooterPb->setValue(0);
    }
    setProgressPanel(wv, TStatusPanelStyle::Text);
    AppMediator().Send<TFooterWindow_Refresh>();
    footerOn = false;
    finished = true;
    if (wv.HandleMainWindow)
        wv.HandleMainWindow->ShowPage(1);
    else if (ds)
        ds->SetDataSet(&assembly);
    AppMediator().Send<TImageen_ShowButtonGoOnlyOne>();
    AppMediator().Send<THideImageTools>();
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

}  // namespace kolba::output
