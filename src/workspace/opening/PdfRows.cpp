// A page's rows into a 24-bit BMP file as QImage::save writes it.
#include "workspace/opening/PdfRows.h"

#include "workspace/opening/Thumbnails.h"

#include <sys/uio.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kolba::workspace {

namespace {

constexpr size_t kBmpHead = 54;

// The header QImage::save writes for a 24-bit BMP of w x h pixels, into head.
void PutBmpHeader(unsigned char* head, uint32_t w, uint32_t h, int dpmX, int dpmY)
{
    const auto le16 = [](unsigned char* p, uint32_t v) {
        p[0] = uchar(v);
        p[1] = uchar(v >> 8);
    };
    const auto le32 = [](unsigned char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = uchar(v >> (8 * i));
    };
    const uint32_t rowBytes = (w * 3 + 3) & ~3u;
    std::memset(head, 0, kBmpHead);
    head[0] = 'B';
    head[1] = 'M';
    le32(head + 2, 54 + rowBytes * h);  // file size
    le32(head + 10, 54);                // offset of the pixels
    le32(head + 14, 40);                // BITMAPINFOHEADER
    le32(head + 18, w);
    le32(head + 22, h);
    le16(head + 26, 1);   // planes
    le16(head + 28, 24);  // bits per pixel, no compression
    le32(head + 34, rowBytes * h);
    le32(head + 38, uint32_t(dpmX));
    le32(head + 42, uint32_t(dpmY));
}

}  // namespace

bool WriteBmpOfRows(const kolba::platform::TPdfRasterRows& rows, int dpm, kolba::platform::TCheckedFile& file,
                    TRowThumbnail* thumb, bool zeroPadded)
{
    const uint32_t w = uint32_t(rows.width), h = uint32_t(rows.height);
    const size_t rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
    unsigned char head[kBmpHead];
    PutBmpHeader(head, w, h, dpm, dpm);
    if (!file.Write(head, kBmpHead))
        return false;
    if (size_t(rows.stride) != rowBytes || (!zeroPadded && rowBytes != size_t(w) * 3)) {
        // Rows laid out unlike the file's go through a row of its own.
        std::vector<unsigned char> padded(rowBytes, 0);
        for (uint32_t y = h; y-- > 0;) {
            const unsigned char* row = rows.top + rows.stride * qsizetype(y);
            if (thumb)
                thumb->RowBgr(row, int(y));
            std::memcpy(padded.data(), row, size_t(w) * 3);
            if (!file.Write(padded.data(), rowBytes))
                return false;
        }
        return true;
    }
    // The rows go out from where they are, a band at a time while the thumbnail's
    // pass has them in the cache.
    constexpr int kBand = 64;
    iovec band[kBand];
    int inBand = 0;
    for (uint32_t y = h; y-- > 0;) {
        const unsigned char* row = rows.top + rows.stride * qsizetype(y);
        if (thumb)
            thumb->RowBgr(row, int(y));
        band[inBand++] = iovec{const_cast<unsigned char*>(row), rowBytes};
        if ((inBand == kBand || y == 0) && !file.WriteBlocks(band, std::exchange(inBand, 0)))
            return false;
    }
    return true;
}

int WritePageBmp(const QImage& page, const QString& path)
{
    if (page.format() != QImage::Format_BGR888 || page.isNull())
        return EINVAL;
    const kolba::platform::TPdfRasterRows rows{page.constBits(), page.bytesPerLine(), page.width(), page.height()};
    kolba::platform::TCheckedFile file(QFile::encodeName(path).toStdString());
    if (!file.Open() || !WriteBmpOfRows(rows, page.dotsPerMeterX(), file, nullptr, false))
        return file.Error();
    return file.Commit() ? 0 : file.Error();
}

}  // namespace kolba::workspace
