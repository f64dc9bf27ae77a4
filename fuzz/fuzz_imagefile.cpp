// Fuzzes the image-file path of the drawing object: the bytes become a file,
// which is checked and measured, and whose pages (the first two of a TIFF, the
// one of any other file) are each decoded once: as the 24-bit page of the
// workspace, which is then edited, or as the 32-bit page of the output chain,
// which is then turned, cut and adjusted and, decoded keeping grey, reduced to
// 200 dpi (the input's length picks which); the first page is also decoded as
// stored, reduced as the thumbnails ask, and so is the last page a TIFF's chain of
// directories names.
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#include "workspace/PngDecode.h"
#include "workspace/TiffPages.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Pages of up to 512 x 512 pixels: larger ones cost the fuzzer far more time per
// input than they find.
constexpr int64_t kMaxPixels = int64_t(1) << 18;

QString TempFile()
{
    static QString path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_imagefile_XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return QString::fromStdString(tmpl);
    }();
    return path;
}

void Edit(TDrawCurrentImage& d, QImage page)
{
    const int w = page.width(), h = page.height();
    d.ImageRotate(page, 90);
    d.CutFieldExtImage(page, 10, 1, w - 1, 1, h - 1, 0, 0, true, 200, 100, false);
    d.ImageBrightContrast(page, 0, page.width(), 0, page.height(), 15, 10, false, 4);
    d.WaterMark(page, 0, page.width(), 0, page.height(), 100, 1, 0xFF, wmkQuatro, true, 190);
    QImage fitted;
    d.FitToSizeOCR(page, fitted, false, 0, kolba::workspace::EffectiveDpi(96), 0, false, QString());
    (void)page.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The output chain's steps on its 32-bit page.
void Chain(const QString& path, int page)
{
    TPageChain chain;
    try {
        chain.Load(path, page, kMaxPixels);
    } catch (const std::runtime_error&) {
        return;
    }
    const QSize size = chain.TurnedSize(0);
    chain.TurnAndCut(0, 0, 0, size.width(), size.height());
    const QImage& whole = chain.Page();
    if (whole.size() != size || (whole.format() != QImage::Format_RGB32 && whole.format() != QImage::Format_ARGB32))
        std::abort();
    chain.TurnAndCut(90, 1, 1, size.height() - 2, size.width() - 2);
    chain.Adjust(15, 10);
    (void)chain.FitSource();

    // The recognition's chain: a grey page stays grey and is reduced to 200 dpi.
    TPageChain grey;
    try {
        grey.LoadKeepingGrey(path, page, kMaxPixels);
    } catch (const std::runtime_error&) {
        return;
    }
    grey.TurnAndCut(0, 0, 0, size.width(), size.height());
    if (grey.Page().size() != size)
        std::abort();
    grey.Adjust(15, 10);
    QImage fitted;
    TDrawCurrentImage().FitToSizeOCR(grey.FitSource(), fitted, false, 0, 300, 0, false, QString());
    if (fitted.size() != TDrawCurrentImage::SizeOCR(size, 300))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = TempFile();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // Identifying a file asks each of FreeImage's decoders in turn (LibRaw's among
    // them), which costs more than decoding a small page: the file is identified
    // once here, and each query below identifies it once more.
    namespace ws = kolba::workspace;
    const ws::ImageFileType type = ws::DetectImageFileType(path);
    TDrawCurrentImage d;
    if (type == ws::ImageFileType::GIF || type == ws::ImageFileType::ICO) {
        d.CheckCurrentImage(path);
        return 0;
    }
    if (type != ws::ImageFileType::BMP && type != ws::ImageFileType::JPEG && type != ws::ImageFileType::PNG &&
        type != ws::ImageFileType::TIFF)
        return 0;
    ws::ImageInfo info;
    if (!ws::ReadImageInfo(path, 0, info))
        return 0;
    (void)d.GetCurrentLogIniBorderNoPath(info.Width, info.Height, int(info.DpiX), int(info.DpiY), 30);
    const int pages = type == ws::ImageFileType::TIFF ? std::min(info.PageCount, 2) : 1;
    if (type == ws::ImageFileType::PNG) {
        // The rows as the thumbnails take them, each row handed once in order.
        int width = 0, height = 0, channels = 0, next = 0;
        const bool read = ws::ReadPngRows(
            path, kMaxPixels,
            [&](int w, int h, int c) {
                width = w, height = h, channels = c;
                return w > 0 && h > 0 && (c == 1 || c == 3);
            },
            [&](const unsigned char* row, int y) {
                if (y != next++ || !row)
                    std::abort();
                volatile unsigned char first = row[0], last = row[size_t(width) * size_t(channels) - 1];
                (void)first, (void)last;
            });
        if (read && next != height)
            std::abort();
    }
    if (type == ws::ImageFileType::TIFF) {
        // The first page's rows as its thumbnail takes them, each row handed once in order.
        int width = 0, height = 0, channels = 0, next = 0;
        const bool read = ws::ReadTiffRows(
            path, 0, kMaxPixels,
            [&](int w, int h, int c) {
                width = w, height = h, channels = c;
                return w > 0 && h > 0 && (c == 1 || c == 3);
            },
            [&](const unsigned char* row, int y) {
                if (y != next++ || !row)
                    std::abort();
                volatile unsigned char first = row[0], last = row[size_t(width) * size_t(channels) - 1];
                (void)first, (void)last;
            });
        if (read && next != height)
            std::abort();
        // Every directory the chain names, a damaged one too; the first was read.
        int brokenAt = -1;
        const int named = ws::TiffNamedPageCount(path, &brokenAt);
        if (named < 1 || brokenAt >= named)
            std::abort();
        try {
            (void)ws::LoadImagePageNative(path, named - 1, kMaxPixels, 100);
        } catch (const std::runtime_error&) {
        }
    }
    const bool chain = size % 2 == 1;
    try {
        const QImage stored = ws::LoadImagePageNative(path, 0, kMaxPixels, size % 3 == 0 ? 0 : 100);
        if (stored.isNull() || (size % 3 == 0 && stored.size() != QSize(info.Width, info.Height)))
            std::abort();
        if (stored.format() != QImage::Format_Grayscale8 && stored.format() != QImage::Format_BGR888 &&
            stored.format() != QImage::Format_ARGB32)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    for (int page = 0; page < pages; ++page) {
        if (chain) {
            Chain(path, page);
            continue;
        }
        try {
            const QImage decoded = kolba::workspace::LoadImagePage(path, page, kMaxPixels);
            // The gallery's size of a page is the size the viewer decodes.
            if (decoded.isNull() || (page == 0 && decoded.size() != QSize(info.Width, info.Height)))
                std::abort();
            Edit(d, decoded);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
