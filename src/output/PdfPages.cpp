/*
 * Turns one image into one PDF page whose size in points is its pixel size times 72 / dpi, with
 * the image drawn over the whole page. A bitmap is first brought to 8-bit grey or 24-bit colour
 * rows; JPEG and PNG data can instead be placed undecoded when the document accepts them, and
 * those two functions answer false when it does not. Every page is opened through beginPage, which
 * sets the page size and stores the resolution and JPEG quality on the document before the drawing
 * call.
 */
#include "output/PdfPages.h"

#include "platform/Rounding.h"
#include "platform/pdf/PdfDocumentGDI.h"
#include "workspace/FreeBitmap.h"

#include <QRect>

#include <stdexcept>

namespace kolba::output {
namespace {

using kolba::workspace::TFreeWinBitmap;

void beginPage(kolba::platform::TPdfDocumentGDI& doc, int w, int h, int dpi, int quality)
{
    doc.AddPage();
    doc.SetPageSize(PixelsToPoints(w, dpi), PixelsToPoints(h, dpi));
    doc.ScreenLogPixels = dpi > 0 ? dpi : 72;
    doc.ForceJPEGCompression = quality;
}

}  // namespace

// At 300 dpi a 2480-pixel side gives 2480 * 72 / 300 = 595.2, so 595 points; 25 pixels at 144 dpi
// give exactly 12.5, which rounds to the even 12. A dpi of zero or less counts as 72, so points
// then equal pixels.
int PixelsToPoints(int pixels, int dpi)
{
    if (dpi <= 0)
        dpi = 72;
    return static_cast<int>(RoundHalfEven(static_cast<long double>(pixels) * (72.0L / dpi)));
}

void AddPdfPage(kolba::platform::TPdfDocumentGDI& doc, FIBITMAP* dib, int dpi, int quality)
{
    if (!dib)
        throw std::runtime_error("PDF page: no image");
    // From here dib may point into standard, so standard must stay alive until StretchDraw; the
    // caller's bitmap is never owned or freed here.
    TFreeWinBitmap standard;  // 16-bit and floating-point pages as 8 bits per sample
    if (const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib); type != FIT_BITMAP) {
        standard.reset(type == FIT_RGB16 || type == FIT_RGBA16 ? FreeImage_ConvertTo24Bits(dib)
                                                               : FreeImage_ConvertToStandardType(dib, TRUE));
        if (!standard)
            throw std::runtime_error("PDF page: the image cannot be converted");
        dib = standard.get();
    }
    TFreeWinBitmap converted;
    FIBITMAP* src = dib;
    const unsigned bpp = FreeImage_GetBPP(dib);
    // 1- and 4-bit images are widened to 8 bits first; an 8-bit palette running white to black
    // becomes grey, one running black to white is kept, and any other palette becomes 24-bit
    // colour. 16- and 32-bit images also become 24-bit.
    if (bpp == 1 || bpp == 4 || bpp == 8) {
        if (bpp != 8) {
            converted.reset(FreeImage_ConvertTo8Bits(dib));
            if (!converted)
                throw std::runtime_error("PDF page: the image cannot be converted");
        }
        FIBITMAP* eight = converted ? converted.get() : dib;
        const FREE_IMAGE_COLOR_TYPE type = eight ? FreeImage_GetColorType(eight) : FIC_PALETTE;
        if (type == FIC_MINISWHITE)
            converted.reset(FreeImage_ConvertToGreyscale(eight));
        else if (type != FIC_MINISBLACK)
            converted.reset(FreeImage_ConvertTo24Bits(eight));
        src = converted ? converted.get() : dib;
    } else if (bpp != 24) {
        converted.reset(FreeImage_ConvertTo24Bits(dib));
        src = converted.get();
    }
    if (!src)
        throw std::runtime_error("PDF page: the image cannot be converted");
    const int w = static_cast<int>(FreeImage_GetWidth(src));
    const int h = static_cast<int>(FreeImage_GetHeight(src));
    kolba::platform::PixelRows rows;
    rows.Width = w;
    rows.Height = h;
    rows.Components = FreeImage_GetBPP(src) == 8 ? 1 : 3;
    rows.Bgr = rows.Components == 3 && FI_RGBA_RED == 2;
    rows.First = FreeImage_GetScanLine(src, h - 1);  // FreeImage keeps rows bottom-up
    rows.Stride = -static_cast<std::ptrdiff_t>(FreeImage_GetPitch(src));
    beginPage(doc, w, h, dpi, quality);
    doc.StretchDraw(QRect(0, 0, w, h), rows);
}

bool AddPdfJpegPage(kolba::platform::TPdfDocumentGDI& doc, const QByteArray& jpeg, int dpi, int quality)
{
    // CanPassJpeg is asked with this page's quality in force, and the earlier value is put back so
    // a refused JPEG leaves the document as it was.
    const int saved = doc.ForceJPEGCompression;
    doc.ForceJPEGCompression = quality;
    int w = 0;
    int h = 0;
    const bool pass = doc.CanPassJpeg(jpeg, w, h);
    doc.ForceJPEGCompression = saved;
    if (!pass)
        return false;
    beginPage(doc, w, h, dpi, quality);
    doc.DrawJpeg(QRect(0, 0, w, h), jpeg);
    return true;
}

bool AddPdfPngPage(kolba::platform::TPdfDocumentGDI& doc, const QByteArray& png, int dpi, int quality)
{
    // A positive quality forces JPEG, so the PNG could not stay lossless and is refused without
    // asking the document.
    if (quality > 0)
        return false;
    int w = 0;
    int h = 0;
    if (!doc.CanPassPng(png, w, h))
        return false;
    beginPage(doc, w, h, dpi, quality);
    doc.DrawPng(QRect(0, 0, w, h), png);
    return true;
}

}  // namespace kolba::output
