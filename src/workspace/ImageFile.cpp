// Reading raster files: a file's type, the size and resolution of its pages, and
// decoding a page through the decoder of its format and the pages' shared tail.
#include "workspace/ImageFile.h"

#include "platform/Failure.h"
#include "platform/Rounding.h"
#include "workspace/TiffPages.h"
#include "workspace/opening/decode/BmpPage.h"
#include "workspace/opening/decode/JpegPage.h"
#include "workspace/opening/decode/PageDecoder.h"
#include "workspace/opening/decode/PageTail.h"
#include "workspace/opening/decode/PngPage.h"
#include "workspace/opening/decode/TiffPage.h"

#include <FreeImage.h>

#include <QFile>

#include <algorithm>
#include <utility>

namespace kolba::workspace {

namespace {

using namespace decode;

// Identifies the format from the file's contents through FreeImage; a size of 0 leaves FreeImage
// to read as much of the file as it needs.
FREE_IMAGE_FORMAT FormatOf(const QByteArray& path)
{
    return FreeImage_GetFileType(path.constData(), 0);
}

bool Decodable(FREE_IMAGE_FORMAT fif)
{
    // A format counts as readable only when a decoder is registered for it, so a format FreeImage
    // recognises can still be refused here.
    return DecoderFor(fif) != nullptr;
}

// Stored dots per metre of a decoded page; 0 where the file stores none but
// FreeImage reports a default of its own (PNG, JPEG, TIFF, GIF, ICO).
// jpegDensity: a JPEG's JFIF segment gives its density (TJpeg).
void StoredDotsPerMeter(const QString& path, FREE_IMAGE_FORMAT fif, int page, FIBITMAP* dib, unsigned& dpmX,
                        unsigned& dpmY, bool jpegDensity = false)
{
    // Both outputs start at zero, so every format not listed, and every failed read, reports no
    // stored resolution.
    dpmX = dpmY = 0;
    switch (fif) {
    // PNG and BMP resolutions come from their own headers, read here directly. A failed read
    // clears any partial value.
    case FIF_PNG:
        if (!PngPhysDotsPerMeter(path, dpmX, dpmY))
            dpmX = dpmY = 0;
        return;
    // JPEG and TIFF fall through to FreeImage's values only when the file shows it really stores a
    // density or resolution tag.
    case FIF_JPEG:
        if (!jpegDensity)
            return;
        break;
    case FIF_TIFF:
        if (!TiffPageHasResolution(path, page))
            return;
        break;
    case FIF_BMP:
        if (!BmpDotsPerMeter(path, dpmX, dpmY))
            dpmX = dpmY = 0;
        return;
    default: return;
    }
    dpmX = FreeImage_GetDotsPerMeterX(dib);
    dpmY = FreeImage_GetDotsPerMeterY(dib);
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
    // Orientation 1 is the default, so pages with no readable tags are not turned.
    int turn = 1;
    // Runs at once; every successful branch then shares the size and resolution swap for turned
    // pages below.
    const bool ok = [&] {
        if (!Decodable(fif))
            return false;
        TJpeg jpeg;
        // Reads jpeg.density when it is called, not when it is defined. The ReadJpeg below must
        // therefore fill jpeg before fill runs for a JPEG.
        auto fill = [&](FIBITMAP* dib, int pages) {
            unsigned dpmX = 0, dpmY = 0;
            StoredDotsPerMeter(path, fif, page, dib, dpmX, dpmY, jpeg.density);
            if (fif == FIF_JPEG)
                JpegDotsPerMeter(jpeg, dpmX, dpmY);
            info.Width = int(FreeImage_GetWidth(dib));
            info.Height = int(FreeImage_GetHeight(dib));
            SetInfoDpi(info, dpmX, dpmY);
            info.PageCount = pages;
        };
        if (fif == FIF_TIFF) {
            TiffPageTags tags;
            const bool tagsRead = ReadTiffPageTags(path, page, tags);
            if (tagsRead)
                turn = tags.orientation;
            // The size and resolution come from the TIFF tags alone. Each dimension is clamped to
            // the int maximum so a huge tag value cannot wrap negative.
            if (tagsRead && NeedsLibtiffDecoder(tags)) {
                // FreeImage reads some of these pages as no image: the tags give the page.
                info.Width = int(std::min<uint32_t>(tags.width, 0x7FFFFFFF));
                info.Height = int(std::min<uint32_t>(tags.height, 0x7FFFFFFF));
                SetInfoDpi(info, tags.hasResolution ? tags.dotsPerMeterX : 0,
                           tags.hasResolution ? tags.dotsPerMeterY : 0);
                info.PageCount = tags.pageCount;
                return true;
            }
            // FIF_LOAD_NOPIXELS reads the page header only, so asking for the size does not decode
            // the pixels.
            LockedTiffPage locked(name, page, FIF_LOAD_NOPIXELS);
            // Only when FreeImage returned nothing and counts fewer pages than the requested index
            // are the tag values trusted instead.
            if (!locked.dib() && tagsRead && page >= locked.pageCount()) {
                // FreeImage counts no further than a damaged directory before this page.
                info.Width = int(std::min<uint32_t>(tags.width, 0x7FFFFFFF));
                info.Height = int(std::min<uint32_t>(tags.height, 0x7FFFFFFF));
                info.DpiX = DpiFromDotsPerMeter(tags.hasResolution ? tags.dotsPerMeterX : 0);
                info.DpiY = DpiFromDotsPerMeter(tags.hasResolution ? tags.dotsPerMeterY : 0);
                info.PageCount = tags.pageCount;
                return true;
            }
            if (!locked.dib())
                return false;
            fill(locked.dib(), locked.pageCount());
            return true;
        }
        // Formats other than TIFF are read as a single page, so any other index is treated as page
        // 0.
        if (page != 0)
            page = 0;
        const int flags = FreeImage_FIFSupportsNoPixels(fif) ? FIF_LOAD_NOPIXELS : 0;
        if (fif == FIF_JPEG && !ReadJpeg(path, jpeg))
            return false;
        // A JPEG is loaded from the bytes ReadJpeg already holds; other formats are loaded by file
        // name.
        DibPtr dib(fif == FIF_JPEG ? LoadJpeg(jpeg, flags) : DibPtr(FreeImage_Load(fif, name.constData(), flags)));
        if (dib) {
            fill(dib.get(), 1);
            if (fif == FIF_JPEG)
                turn = jpeg.orientation;
            if (fif == FIF_PNG)
                turn = PngOrientation(path);
            if (fif == FIF_JPEG && jpegRead)
                *jpegRead = std::move(jpeg);  // the decoder reads the same bytes
            return true;
        }
        // When FreeImage cannot load a BMP, Qt's reader supplies the size, with a single page.
        QSize size;
        if (fif != FIF_BMP || !QtBmpSize(path, size))
            return false;
        unsigned dpmX = 0, dpmY = 0;
        BmpDotsPerMeter(path, dpmX, dpmY);
        info.Width = size.width();
        info.Height = size.height();
        SetInfoDpi(info, dpmX, dpmY);
        info.PageCount = 1;
        return true;
    }();
    if (!ok)
        return false;
    // A page stored a quarter turn from upright reports swapped sizes and resolutions. For
    // example, a 4000×3000 page reports 3000×4000.
    if (QuarterTurn(turn)) {
        std::swap(info.Width, info.Height);
        std::swap(info.DpiX, info.DpiY);
    }
    if (orientation)
        *orientation = turn;
    return true;
}

// Decodes the page into `out` in `layout`, turned by the file's orientation. With
// minSide > 0 a JPEG is decoded reduced to no less than minSide pixels on its
// longer side.
void LoadPage(const QString& path, int page, int64_t maxPixels, QImage& out, Layout layout, int minSide = 0,
              bool* cut = nullptr)
{
    // FreeImage takes char* paths, so the name is encoded once and reused for identification and
    // loading.
    const QByteArray name = QFile::encodeName(path);
    const FREE_IMAGE_FORMAT fif = FormatOf(name);
    const TDecoder decoder = DecoderFor(fif);
    if (!decoder)
        throw TFailure(TFailureKind::UnknownFormat, "Unknown image format: " + path.toStdString());
    ImageInfo info;
    TStoredPage stored;
    TJpeg jpeg;
    // Fills stored.orientation and jpeg here, so the decoder and the shared tail below use the
    // same values without reading again.
    if (!ReadInfoOf(path, name, fif, fif == FIF_TIFF ? page : 0, info, &stored.orientation, &jpeg)) {
        // A 12-bit JPEG gets its own failure kind and message instead of the generic one.
        if (fif == FIF_JPEG && JpegSamplePrecision(path) == 12)
            throw TFailure(TFailureKind::Jpeg12Bit, kJpeg12Bit);
        throw TFailure(TFailureKind::NotImage, "Cannot read the image: " + path.toStdString());
    }
    // Multiplies in 64 bits so large dimensions cannot overflow. The second test also rejects
    // pages whose height, scaled to square pixels, would exceed the limit.
    if (info.Width <= 0 || info.Height <= 0 || int64_t(info.Width) * info.Height > maxPixels ||
        int64_t(info.Width) * SquaredHeight(info.Height, info.DpiX, info.DpiY) > maxPixels)
        throw TFailure(TFailureKind::ImageTooLarge, "Image size not supported: " + path.toStdString());
    decoder({path, name, fif, fif == FIF_TIFF ? page : 0, maxPixels, layout, minSide, cut, info, jpeg}, out, stored);
    // The shared tail runs on every decoded page, whatever its format, using what was stored
    // during decoding.
    FinishPage(out, stored);
}

}  // namespace

ImageFileType DetectImageFileType(const QString& path)
{
    // Formats without a type of their own map to Other; only an unrecognised file maps to Unknown.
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
    // Any file that is not a PNG reports orientation 1, meaning no turn.
    return FormatOf(QFile::encodeName(path)) == FIF_PNG ? PngOrientation(path) : 1;
}

int JpegSamplePrecision(const QString& path)
{
    TJpeg jpeg;
    // A file that does not parse as a JPEG reports precision 0.
    return ReadJpeg(path, jpeg) ? jpeg.precision : 0;
}

std::string UnreadableReason(const QString& path)
{
    // Only a 12-bit JPEG has a known reason; every other file returns an empty string.
    if (FormatOf(QFile::encodeName(path)) == FIF_JPEG && JpegSamplePrecision(path) == 12)
        return kJpeg12Bit;
    return {};
}

double DpiFromDotsPerMeter(unsigned dotsPerMeter)
{
    // An implausible or zero density falls back to kDefaultDpi instead of producing a tiny or huge
    // DPI.
    return PlausibleDotsPerMeter(dotsPerMeter) ? dotsPerMeter * kMetresPerInch : kDefaultDpi;
}

int EffectiveDpi(int dpi)
{
    // A stored DPI outside [kMinStoredDpi, kMaxStoredDpi] is replaced by kDefaultDpi.
    return dpi < kMinStoredDpi || dpi > kMaxStoredDpi ? kDefaultDpi : dpi;
}

bool ReadImageInfo(const QString& path, int page, ImageInfo& info)
{
    const QByteArray name = QFile::encodeName(path);
    if (!ReadInfoOf(path, name, FormatOf(name), page, info))
        return false;
    // Reports the page as it will be shown with square pixels. The height is rescaled, and DpiY
    // takes DpiX when the two differ.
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
    // Cleared first, so it stays false when the page is not reduced or the load throws.
    if (cut)
        *cut = false;
    // A negative minSide is raised to 0, which means no reduced JPEG decoding.
    LoadPage(path, page, maxPixels, out, Layout::Native, std::max(minSide, 0), cut);
    return out;
}

void LoadImagePageInto(QImage& into, const QString& path, int page, int64_t maxPixels)
{
    // On any failure the target is emptied before the exception is rethrown, so callers never keep
    // a partly written image.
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
        // Same contract as LoadImagePageInto, but grey pages are kept grey instead of being
        // expanded to RGB32.
        LoadPage(path, page, maxPixels, into, Layout::Rgb32OrGrey);
    } catch (...) {
        into = QImage();
        throw;
    }
}

double ImageDpiX(const QImage& image)
{
    // A zero or negative density from Qt is passed as 0 and so yields the default DPI.
    return DpiFromDotsPerMeter(image.dotsPerMeterX() > 0 ? unsigned(image.dotsPerMeterX()) : 0u);
}

double ImageDpiY(const QImage& image)
{
    return DpiFromDotsPerMeter(image.dotsPerMeterY() > 0 ? unsigned(image.dotsPerMeterY()) : 0u);
}

void SetImageDpi(QImage& image, double dpiX, double dpiY)
{
    // The inverse of DpiFromDotsPerMeter. Rounding half to even means a value exactly halfway
    // rounds to the even neighbour.
    image.setDotsPerMeterX(int(kolba::RoundHalfEven(static_cast<long double>(dpiX) / kMetresPerInch)));
    image.setDotsPerMeterY(int(kolba::RoundHalfEven(static_cast<long double>(dpiY) / kMetresPerInch)));
}

}  // namespace kolba::workspace
