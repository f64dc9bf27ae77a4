// One file to one outcome: the check, a single page, the pages of a TIFF.
#include "workspace/opening/FileOutcome.h"

#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageFile.h"
#include "workspace/TiffPages.h"
#include "workspace/opening/Thumbnails.h"
#include "workspace/uPageJobs.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace kolba::workspace {

namespace {

// A huge page's bands to fill while its thumbnail is made, or null for a page
// the viewer reads itself.
std::shared_ptr<TReadPage> ReadPageFor(const QString& f, int width, int height)
{
    if (qint64(width) * height < TPageBands::kHeldFrom)
        return nullptr;
    auto page = std::make_shared<TReadPage>();
    const QFileInfo file(f);
    page->bytes = file.size();
    page->modified = file.lastModified();
    return page;
}

// The page read for the viewer, or null where its bands hold nothing.
std::shared_ptr<TReadPage> Held(std::shared_ptr<TReadPage> page, int dpi)
{
    if (!page || page->bands.isNull())
        return nullptr;
    page->dpi = dpi;
    return page;
}

// Why a file the check refuses is not opened.
TOpenReason RefusalOf(const QString& f)
{
    const QFileInfo fi(f);
    if (!fi.exists())
        return TOpenReason::Of(kolba::TFailureKind::NoSuchFile);
    if (fi.isDir())
        return TOpenReason::Of(kolba::TFailureKind::IsFolder);
    if (fi.isFile() && fi.size() == 0)
        return TOpenReason::Of(kolba::TFailureKind::EmptyFile);
    QFile probe(f);
    if (!probe.open(QIODevice::ReadOnly))
        return TOpenReason::Words(probe.errorString());
    return TOpenReason::Of(kolba::TFailureKind::NotKolbaImage);
}

// Why page k of the TIFF f has no header that can be read.
TOpenReason UnreadTiffPage(const QString& f, int k, int brokenAt)
{
    if (k == brokenAt)
        return TOpenReason::Of(kolba::TFailureKind::PagesAfterLost);
    TiffPageTags tags;
    if (!ReadTiffPageTags(f, k, tags))
        return TOpenReason::Of(kolba::TFailureKind::PageDamaged);
    return TOpenReason::Of(kolba::TFailureKind::NotImage);
}

// The record of page k of the TIFF f, its thumbnail from its strips as they are
// decoded where the page allows, else from the whole page.
TNewRecord TiffPageRecord(const QString& f, int k, const ImageInfo& info, int pages, const TReadSettings& s)
{
    TNewRecord r;
    r.path = s.oneTiff ? s.oneTiffPath : f;
    r.name = QFileInfo(r.path).fileName();
    r.multiIndex = s.oneTiff ? s.oneTiffIndex : k;
    r.multiFile = true;
    r.width = info.Width;
    r.height = info.Height;
    r.dpiH = RoundedDpi(info.DpiX);
    r.dpiV = RoundedDpi(info.DpiY);
    // A file of one page is read once for its thumbnail and the viewer.
    std::shared_ptr<TReadPage> read = pages == 1 && !s.oneTiff ? ReadPageFor(f, r.width, r.height) : nullptr;
    r.thumbnail =
        StreamedTiffThumbnail(f, k, s.side, s.maxPixels, QSize(r.width, r.height), read ? &read->bands : nullptr);
    r.read = Held(std::move(read), r.dpiH);
    if (r.thumbnail.isNull())
        r.thumbnail = DrawRecordThumbnail(LoadPagePreview(f, k, s.side, s.maxPixels), r.width, r.height, s.side);
    return r;
}

// Every page the TIFF names is read or told; the others still open. A file none
// of whose pages can be read is refused as a whole.
void ReadTiffPages(const QString& f, const TReadSettings& s, TFileOutcome& o)
{
    int brokenAt = -1;
    o.pages = TiffNamedPageCount(f, &brokenAt);
    if (o.pages <= 0)
        throw kolba::TFailure(kolba::TFailureKind::NotImage);
    for (int k = 0; k < o.pages; ++k) {
        ImageInfo pageInfo;
        if (!ReadImageInfo(f, k, pageInfo)) {
            o.failedPages.push_back({k, UnreadTiffPage(f, k, brokenAt)});
            continue;
        }
        try {
            o.records.push_back(TiffPageRecord(f, k, pageInfo, o.pages, s));
        } catch (const std::exception& e) {
            if (IsOutOfMemory(e))
                throw;
            o.failedPages.push_back({k, TOpenReason::Of(e)});
        }
    }
    if (!o.records.empty())
        return;
    // The reason of the first page when a reader gave it, else the file's.
    const TOpenReason first = o.failedPages.empty() ? TOpenReason() : o.failedPages.front().reason;
    o.error =
        first.Empty() || first.Is(kolba::TFailureKind::PagesAfterLost) || first.Is(kolba::TFailureKind::PageDamaged)
            ? TOpenReason::Of(kolba::TFailureKind::NotImage)
            : first;
    o.failedPages.clear();
}

// The record of a file of one page; a PNG's thumbnail from its rows as they are
// decoded, without the whole page.
void ReadSinglePage(const QString& f, const ImageInfo& info, const TReadSettings& s, TFileOutcome& o)
{
    TNewRecord r;
    r.path = f;
    r.name = QFileInfo(f).fileName();
    r.width = info.Width;
    r.height = info.Height;
    r.dpiH = RoundedDpi(info.DpiX);
    r.dpiV = RoundedDpi(info.DpiY);
    if (DetectImageFileType(f) == ImageFileType::PNG) {
        std::shared_ptr<TReadPage> read = ReadPageFor(f, r.width, r.height);
        r.thumbnail =
            StreamedPngThumbnail(f, s.side, s.maxPixels, QSize(r.width, r.height), read ? &read->bands : nullptr);
        r.read = Held(std::move(read), r.dpiH);
    }
    if (r.thumbnail.isNull())
        r.thumbnail =
            DrawRecordThumbnail(LoadPagePreview(f, 0, s.side, s.maxPixels, &o.cut), r.width, r.height, s.side);
    o.records.push_back(std::move(r));
}

}  // namespace

TFileOutcome ReadFileOutcome(const QString& f, std::optional<TNewRecord>& rendered, const TReadSettings& s)
{
    TFileOutcome o;
    if (rendered) {
        o.accepted = true;
        o.records.push_back(std::move(*rendered));
        return o;
    }
    if (!TDrawCurrentImage().CheckFile(f)) {
        o.refusal = RefusalOf(f);
        return o;
    }
    o.accepted = true;
    try {
        ImageInfo info;
        o.tiff = DetectImageFileType(f) == ImageFileType::TIFF;
        if (!o.tiff && !ReadImageInfo(f, 0, info)) {
            const std::string why = UnreadableReason(f);
            if (why.empty())
                throw kolba::TFailure(kolba::TFailureKind::NotImage);
            throw std::runtime_error(why);
        }
        if (o.tiff)
            ReadTiffPages(f, s, o);
        else
            ReadSinglePage(f, info, s, o);
    } catch (const std::exception& e) {
        if (IsOutOfMemory(e)) {
            o.error = TOpenReason::Of(kolba::TFailureKind::NoMemory);
            throw TFileOutOfMemory(std::move(o));
        }
        o.error = TOpenReason::Of(e);
    }
    return o;
}

long long LargestPagePixels(const QString& f)
{
    QImageReader reader(f);
    reader.setDecideFormatFromContent(true);
    long long largest = 0;
    for (int k = 0; k < 10000; ++k) {
        const QSize size = reader.size();
        if (size.isValid())
            largest = std::max(largest, (long long)size.width() * size.height());
        if (!reader.jumpToNextImage())
            break;
    }
    if (ImageInfo info; largest == 0 && ReadImageInfo(f, 0, info))
        largest = (long long)std::max(info.Width, 0) * std::max(info.Height, 0);
    return largest;
}

}  // namespace kolba::workspace
