// TIFF pages.
#include "workspace/opening/decode/TiffPage.h"

#include "platform/Failure.h"
#include "workspace/TiffMessages.h"
#include "workspace/TiffPages.h"
#include "workspace/opening/decode/FreeImagePage.h"

#include <QFile>

#include <cstdint>
#include <string>

namespace kolba::workspace::decode {

namespace {

// The start of the reason for a TIFF page whose strips or tiles libtiff cannot read.
constexpr const char* kTiffDataDamaged = "the page's image data cannot be read";

uint16_t Read16(const unsigned char* p, bool little)
{
    return little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

// Reads n bytes, up to 8, in the file's byte order: {0x01, 0x02} is 0x0201 little-endian and
// 0x0102 big-endian.
uint64_t ReadN(const unsigned char* p, int n, bool little)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
    return v;
}

// Whichever decoder reads the strips or tiles, an error of libtiff's on them means
// pixels that are not the page's (FreeImage leaves them black).
void RefuseDamaged(const TTiffErrorLog& errors)
{
    // Throws PageDataDamaged with the log's first message appended; an empty log lets the page
    // through.
    if (!errors.Empty())
        throw TFailure(TFailureKind::PageDataDamaged, std::string(kTiffDataDamaged) + ": " + errors.First());
}

// The resolution the tags give, where the page has one.
void TagResolution(const TiffPageTags& tags, TStoredPage& stored)
{
    if (tags.hasResolution) {
        stored.dpmX = tags.dotsPerMeterX;
        stored.dpmY = tags.dotsPerMeterY;
    }
}

// The page through libtiff: grey pages as Grayscale8 where the layout keeps them.
void ThroughLibtiff(const TPageRequest& request, const TiffPageTags& tags, QImage& out, TStoredPage& stored)
{
    DecodeTiffPage(request.path, request.page, request.maxPixels, Wide32(request.layout), out);
    // Photometric 0 and 1 are TIFF's min-is-white and min-is-black, so a single-sample page with
    // either is grey; a page with alpha stays as decoded.
    const bool grey = tags.samplesPerPixel == 1 && tags.photometric <= 1;  // min-is-white or -black
    if (KeepsGrey(request.layout) && grey && !out.hasAlphaChannel())
        out.convertTo(QImage::Format_Grayscale8);
    TagResolution(tags, stored);
}

// The page through FreeImage, or through libtiff past a damaged directory, which
// FreeImage does not pass.
void ThroughFreeImage(const TPageRequest& request, const TiffPageTags& tags, const TTiffErrorLog& errors, QImage& out,
                      TStoredPage& stored)
{
    const LockedTiffPage locked(request.name, request.page, 0);
    // No page from FreeImage at an index past its own page count means FreeImage stopped at a
    // directory it cannot pass, so libtiff reads the page instead.
    if (!locked.dib() && request.page >= locked.pageCount()) {
        ThroughLibtiff(request, tags, out, stored);
        RefuseDamaged(errors);
        return;
    }
    // Checked before the conversion, so a page with damaged data is refused before it is copied.
    RefuseDamaged(errors);
    DibToPage(request, locked.dib(), out);
    // Without an XResolution tag, FreeImage's figure is not taken and the stored resolution stays
    // 0.
    if (TiffPageHasResolution(request.path, request.page)) {
        stored.dpmX = FreeImage_GetDotsPerMeterX(locked.dib());
        stored.dpmY = FreeImage_GetDotsPerMeterY(locked.dib());
    }
}

}  // namespace

LockedTiffPage::LockedTiffPage(const QByteArray& path, int page, int flags)
{
    // Opened read-only, not created, without keeping its cache in memory; when this fails, every
    // member stays empty and the destructor does nothing.
    m_multi = FreeImage_OpenMultiBitmap(FIF_TIFF, path.constData(), FALSE, TRUE, FALSE, flags);
    if (!m_multi)
        return;
    m_count = FreeImage_GetPageCount(m_multi);
    // A page index outside 0..count-1 leaves dib() null.
    if (page >= 0 && page < m_count)
        m_dib = FreeImage_LockPage(m_multi, page);
}

LockedTiffPage::~LockedTiffPage()
{
    // Unlocked without writing changes back, and before the multi-page bitmap it belongs to is
    // closed.
    if (m_dib)
        FreeImage_UnlockPage(m_multi, m_dib, FALSE);
    if (m_multi)
        FreeImage_CloseMultiBitmap(m_multi, 0);
}

bool TiffPageHasResolution(const QString& path, int page)
{
    constexpr uint16_t kXResolution = 282;
    QFile f(path);
    if (page < 0 || !f.open(QIODevice::ReadOnly))
        return false;
    unsigned char h[16];
    // A classic header is 8 bytes; a BigTIFF header is 16, with the first directory's offset at
    // byte 8.
    if (f.read(reinterpret_cast<char*>(h), 16) < 8)
        return false;
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M'))
        return false;
    const uint16_t magic = Read16(h + 2, little);
    if (magic != 42 && magic != 43)
        return false;
    const bool big = magic == 43;
    // Classic TIFF (42) uses a 2-byte entry count, 12-byte entries and a 4-byte next offset;
    // BigTIFF (43) uses 8, 20 and 8.
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, offsetSize = big ? 8 : 4;
    uint64_t offset = big ? ReadN(h + 8, 8, little) : ReadN(h + 4, 4, little);
    // The walk ends at directory `page` at the latest, so an offset chain that loops back cannot
    // keep it going; an offset of 0 or past the end fails.
    for (int dir = 0;; ++dir) {
        unsigned char c[8];
        if (offset == 0 || offset > uint64_t(f.size()) || !f.seek(qint64(offset)) ||
            f.read(reinterpret_cast<char*>(c), countSize) != countSize)
            return false;
        const uint64_t count = ReadN(c, countSize, little);
        // Larger counts are refused, which bounds the size of the entry read below.
        if (count > 0xFFFF)
            return false;
        if (dir == page) {
            const QByteArray entries = f.read(qint64(count) * entrySize);
            if (entries.size() != qint64(count) * entrySize)
                return false;
            const auto* e = reinterpret_cast<const unsigned char*>(entries.constData());
            for (uint64_t i = 0; i < count; ++i)
                if (Read16(e + i * entrySize, little) == kXResolution)
                    return true;
            return false;
        }
        unsigned char next[8];
        // The next directory's offset follows straight after the last entry.
        if (!f.seek(qint64(offset) + countSize + qint64(count) * entrySize) ||
            f.read(reinterpret_cast<char*>(next), offsetSize) != offsetSize)
            return false;
        offset = ReadN(next, offsetSize, little);
    }
}

void DecodeTiffFile(const TPageRequest& request, QImage& out, TStoredPage& stored)
{
    // The tags first: FreeImage's loader is not given a page it cannot take.
    TiffPageTags tags;
    QString why;
    // A page whose tags cannot be read is refused as not an image, with the path and the reason.
    if (!ReadTiffPageTags(request.path, request.page, tags, &why))
        throw TFailure(TFailureKind::NotImage,
                       "Cannot read the image: " + request.path.toStdString() + ": " + why.toStdString());
    // Set from the tags whichever branch below decodes the pixels.
    stored.orientation = tags.orientation;
    TTiffErrorLog errors;
    // The grey page goes straight to 8 bits only when the layout keeps grey and the page does not
    // need libtiff; when that decode declines, the page falls through to FreeImage.
    if (KeepsGrey(request.layout) && !NeedsLibtiffDecoder(tags) &&
        DecodeGreyTiffPage(request.path, request.page, request.maxPixels, out)) {
        RefuseDamaged(errors);
        TagResolution(tags, stored);
    } else if (NeedsLibtiffDecoder(tags)) {
        ThroughLibtiff(request, tags, out, stored);
        RefuseDamaged(errors);
    } else {
        ThroughFreeImage(request, tags, errors, out, stored);
    }
}

}  // namespace kolba::workspace::decode
