// The rows of a rendered page into its BMP file, the record thumbnail summed from
// them on the way.
#pragma once

#include "platform/CheckedFile.h"
#include "platform/Pdf.h"
#include "workspace/opening/Thumbnails.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

namespace kolba::workspace {

// The record thumbnail of a page summed from its rows as they are written: the
// box filter of DrawRecordThumbnail over the 24-bit page, stored as BGR888. The
// rows of a band of boxes are summed per byte column first (16 bits hold the
// 257 rows of a band at most), then the columns of each box. For pages that are
// box filtered and whose boxes are at most 257 pixels high; Null() for others.
class TRowThumbnail {
public:
    TRowThumbnail(int w, int h, int side)
    {
        const QRect r = RecordThumbnailRect(w, h, side);
        if (side <= 0 || r.isEmpty() || w < 2 * r.width() || h < 2 * r.height() || h > 257 * r.height())
            return;
        m_thumb = QImage(side, side, QImage::Format_BGR888);
        if (m_thumb.isNull())
            return;
        m_thumb.fill(Qt::white);
        m_r = r;
        m_xb = BoxBounds(w, r.width());
        m_yb = BoxBounds(h, r.height());
        m_columns.assign(size_t(w) * 3, 0);
        m_oy = r.height() - 1;
    }
    bool Null() const { return m_r.isEmpty(); }
    // Row y of blue, green, red bytes; rows come from the bottom up.
    void RowBgr(const uchar* in, int y)
    {
        uint16_t* columns = m_columns.data();
        const size_t n = m_columns.size();
        for (size_t i = 0; i < n; ++i)
            columns[i] = uint16_t(columns[i] + in[i]);
        if (y != m_yb[size_t(m_oy)])
            return;
        // The band's first row: its boxes are complete.
        const uint64_t rows = uint64_t(m_yb[size_t(m_oy) + 1] - m_yb[size_t(m_oy)]);
        uchar* out = m_thumb.scanLine(m_r.y() + m_oy) + qsizetype(m_r.x()) * 3;
        for (int ox = 0; ox < m_r.width(); ++ox, out += 3) {
            const int x0 = m_xb[size_t(ox)], x1 = m_xb[size_t(ox) + 1];
            uint64_t s[3] = {0, 0, 0};
            for (const uint16_t* c = columns + size_t(x0) * 3; c < columns + size_t(x1) * 3; c += 3) {
                s[0] += c[0];
                s[1] += c[1];
                s[2] += c[2];
            }
            // Below 2^32 / 256 the rounded sums fit 32 bits, whose division is the quicker.
            const uint64_t area = rows * uint64_t(x1 - x0);
            for (int k = 0; k < 3; ++k)
                out[k] = area < (uint64_t(1) << 23) ? uchar((uint32_t(s[k]) + uint32_t(area) / 2) / uint32_t(area))
                                                    : uchar((s[k] + area / 2) / area);
        }
        std::fill(m_columns.begin(), m_columns.end(), 0);
        --m_oy;
    }
    QImage Take() { return m_oy < 0 ? std::move(m_thumb) : QImage(); }

private:
    QImage m_thumb;
    QRect m_r;
    std::vector<int> m_xb, m_yb;
    std::vector<uint16_t> m_columns;  // per byte of a row: the band's sum so far
    int m_oy = -1;
};

// Writes a drawn page (rows of blue, green, red from the top) into an open checked
// file as the 24-bit BMP that QImage::save writes of the same pixels, without
// committing the file: the rows go out as they are, the bottom one first (padded
// with zeros here unless zeroPadded says that they are); thumb, when given, sums
// each row as it goes.
bool WriteBmpOfRows(const kolba::platform::TPdfRasterRows& rows, int dpm, kolba::platform::TCheckedFile& file,
                    TRowThumbnail* thumb, bool zeroPadded = true);

// Writes a page of Format_BGR888 to path as the 24-bit BMP that QImage::save writes
// of it (its horizontal resolution in both fields, as a rendered page has one), row
// after row through a checked file, as the rendered PDF pages are written. 0 when
// the bytes are on disk, else the errno (EINVAL for another format).
int WritePageBmp(const QImage& page, const QString& path);

}  // namespace kolba::workspace
