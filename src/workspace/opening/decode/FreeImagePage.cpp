// Pages through FreeImage.
#include "workspace/opening/decode/FreeImagePage.h"

#include "platform/Failure.h"

#include <cstdlib>
#include <cstring>

#if FREEIMAGE_COLORORDER != FREEIMAGE_COLORORDER_BGR
#error "the pixel copies below expect FreeImage's BGR byte order"
#endif

namespace kolba::workspace::decode {

namespace {

// The grey level of every palette entry, when all entries are grey.
bool GreyPalette(FIBITMAP* dib, unsigned bpp, uchar (&levels)[256])
{
    const RGBQUAD* pal = FreeImage_GetPalette(dib);
    const unsigned n = FreeImage_GetColorsUsed(dib);
    // The palette must cover every index the bit depth can give, so any pixel value finds a filled
    // entry in levels: a 4-bit page needs at least 16 entries, and an 8-bit page exactly 256.
    if (!pal || n == 0 || n > 256 || n < (1u << bpp))
        return false;
    for (unsigned i = 0; i < n; ++i) {
        // A single entry whose red, green and blue differ means the page is not grey, and the
        // caller then takes the colour path.
        if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbRed != pal[i].rgbBlue)
            return false;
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
        // FreeImage keeps its rows bottom-up, so row y of the QImage comes from FreeImage's scan
        // line h - 1 - y.
        const BYTE* s = FreeImage_GetScanLine(dib, h - 1 - y);
        uchar* d = into.scanLine(y);
        if (bpp == 8) {
            for (int x = 0; x < w; ++x)
                d[x] = levels[s[x]];
        } else if (bpp == 4) {
            for (int x = 0; x < w; ++x)
                d[x] = levels[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        } else {
            for (int x = 0; x < w; ++x)
                d[x] = levels[(s[x >> 3] >> (7 - (x & 7))) & 1];
        }
    }
    return true;
}

}  // namespace

void ToQImage(FIBITMAP* src, QImage& into, Layout layout)
{
    DibPtr converted;
    FIBITMAP* dib = src;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    // Pages of 16 bits per channel and the other non-bitmap types are first brought to an 8-bit
    // bitmap, which is held in converted.
    if (type == FIT_RGB16) {
        converted.reset(FreeImage_ConvertTo24Bits(dib));
    } else if (type == FIT_RGBA16) {
        converted.reset(FreeImage_ConvertTo32Bits(dib));
    } else if (type != FIT_BITMAP) {
        converted.reset(FreeImage_ConvertToStandardType(dib, TRUE));
    }
    if (converted)
        dib = converted.get();
    // A non-bitmap type whose conversion gave nothing is refused as an unknown format.
    if (type != FIT_BITMAP && !converted)
        throw TFailure(TFailureKind::UnknownFormat, "Unsupported image data type");
    // The grey path is tried first and returns with a Grayscale8 page. Otherwise the colour path
    // below handles the page.
    if (KeepsGrey(layout) && GreyToQImage(dib, into))
        return;

    const unsigned bpp = FreeImage_GetBPP(dib);
    // Transparency is kept only for 32-bit and palette pages. Every other depth is taken to 24
    // bits without alpha.
    const bool alpha = FreeImage_IsTransparent(dib) && (bpp == 32 || bpp <= 8);
    DibPtr standard;
    if (alpha && bpp != 32) {
        standard.reset(FreeImage_ConvertTo32Bits(dib));
    } else if (!alpha && bpp != 24) {
        standard.reset(FreeImage_ConvertTo24Bits(dib));
    }
    // tried repeats the two branches above, so a conversion that gave no bitmap is reported as a
    // lack of memory.
    const bool tried = (alpha && bpp != 32) || (!alpha && bpp != 24);
    if (tried && !standard)
        kolba::ThrowNoMemory();  // the conversion's bitmap
    if (standard)
        dib = standard.get();
    if ((alpha && FreeImage_GetBPP(dib) != 32) || (!alpha && FreeImage_GetBPP(dib) != 24))
        throw TFailure(TFailureKind::NotImage, "Cannot convert the image to 24 bit");

    const int w = int(FreeImage_GetWidth(dib));
    const int h = int(FreeImage_GetHeight(dib));
    const bool rgb32 = !alpha && Wide32(layout);
    Reuse(into, w, h, alpha ? QImage::Format_ARGB32 : rgb32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    // Each 3-byte BGR pixel is widened to an opaque QRgb.
    if (rgb32) {
        for (int y = 0; y < h; ++y) {
            const BYTE* s = FreeImage_GetScanLine(dib, h - 1 - y);
            auto* d = reinterpret_cast<QRgb*>(into.scanLine(y));
            for (int x = 0; x < w; ++x, s += 3)
                d[x] = qRgb(s[FI_RGBA_RED], s[FI_RGBA_GREEN], s[FI_RGBA_BLUE]);
        }
        return;
    }
    // FreeImage's BGR(A) byte order is the memory order of BGR888, and of ARGB32 on little-endian
    // machines, so whole rows are copied.
    const size_t rowBytes = size_t(w) * (alpha ? 4 : 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(into.scanLine(y), FreeImage_GetScanLine(dib, h - 1 - y), rowBytes);
}

[[noreturn]] void Refuse(const ImageInfo& info, const std::string& words)
{
    // The trial allocation decides only which failure is thrown and is freed at once. A 1000 x
    // 1000 page asks for 8,000,000 bytes.
    const size_t bytes = size_t(info.Width) * size_t(info.Height) * 8;
    void* room = std::malloc(bytes);
    if (!room)
        kolba::ThrowNoMemory();
    std::free(room);
    throw TFailure(TFailureKind::NotImage, words);
}

void DibToPage(const TPageRequest& request, FIBITMAP* dib, QImage& out)
{
    // The check covers a bitmap without pixels as well as no bitmap at all.
    if (!dib || !FreeImage_HasPixels(dib))
        Refuse(request.info, "Cannot read the image: " + request.path.toStdString());
    ToQImage(dib, out, request.layout);
}

void DecodeOtherFile(const TPageRequest& request, QImage& out, TStoredPage&)
{
    // request.fif selects FreeImage's reader. The bitmap is unloaded when dib leaves scope, after
    // its pixels are copied, and stored is left untouched.
    const DibPtr dib(FreeImage_Load(request.fif, request.name.constData(), 0));
    DibToPage(request, dib.get(), out);
}

}  // namespace kolba::workspace::decode
