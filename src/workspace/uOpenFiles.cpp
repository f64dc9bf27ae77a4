// The display-free steps of opening files into the gallery.
#include "workspace/uOpenFiles.h"

#include "platform/Pdf.h"
#include "platform/Rounding.h"
#include "platform/CheckedFile.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#include "workspace/PngDecode.h"
#include "workspace/TiffPages.h"
#include "workspace/uPageJobs.h"

#include <FreeImage.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>
#include <utility>

namespace kolba::workspace {

namespace {

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using DibPtr = std::unique_ptr<FIBITMAP, DibDeleter>;

// True when bytes can be had now.
bool RoomFor(size_t bytes)
{
    void* room = std::malloc(bytes);
    std::free(room);
    return room != nullptr;
}

// Compares names with digit runs taken as numbers, letters without regard to case.
bool NaturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView na = QStringView(a).mid(i, ei - i), nb = QStringView(b).mid(j, ej - j);
            while (na.size() > 1 && na[0] == '0') na = na.mid(1);
            while (nb.size() > 1 && nb[0] == '0') nb = nb.mid(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toLower(), cb = b[j].toLower();
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

// The page in one of the formats the box filter reads: Grayscale8, RGB888, BGR888,
// RGB32, ARGB32 or ARGB32_Premultiplied. Those are returned as they are.
QImage ReducibleFormat(const QImage& page)
{
    switch (page.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return page;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale16:
        if (page.allGray()) return page.convertToFormat(QImage::Format_Grayscale8);
        break;
    default:
        break;
    }
    return page.convertToFormat(page.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// The format of a thumbnail of a page in a reducible format: grey stays grey, 24-bit
// stays 24-bit, 32-bit pages (transparency flattened on white) give RGB32.
QImage::Format ThumbnailFormat(QImage::Format page)
{
    switch (page) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return page;
    default:
        return QImage::Format_RGB32;
    }
}

// Bounds of n boxes over `from` source pixels: box i is [b[i], b[i + 1]).
std::vector<int> BoxBounds(int from, int n)
{
    std::vector<int> b(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) b[size_t(i)] = int(int64_t(i) * from / n);
    return b;
}

// Averages src over the boxes of a dw x dh grid into dst (dw x dh pixels of the
// thumbnail format, rows dstStride bytes apart). C: bytes per source pixel;
// Alpha: 32-bit source whose pixels are flattened on white (Premultiplied: already
// multiplied by their alpha). Every box holds at least one pixel: src is at least
// dw x dh.
template <int C, bool Alpha, bool Premultiplied>
void BoxReduce(const QImage& src, uchar* dst, qsizetype dstStride, int dw, int dh)
{
    constexpr int kOut = C == 4 ? 4 : C;  // RGB32 out for 32-bit sources
    constexpr int kAcc = Alpha ? 4 : (C == 4 ? 3 : C);
    const std::vector<int> xb = BoxBounds(src.width(), dw);
    const std::vector<int> yb = BoxBounds(src.height(), dh);
    std::vector<uint64_t> acc(size_t(dw) * kAcc);
    for (int oy = 0; oy < dh; ++oy) {
        std::fill(acc.begin(), acc.end(), 0);
        for (int sy = yb[size_t(oy)]; sy < yb[size_t(oy) + 1]; ++sy) {
            const uchar* row = src.constScanLine(sy);
            uint64_t* a = acc.data();
            for (int ox = 0; ox < dw; ++ox, a += kAcc) {
                const int x1 = xb[size_t(ox) + 1];
                uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int sx = xb[size_t(ox)]; sx < x1; ++sx) {
                    const uchar* p = row + size_t(sx) * C;
                    if constexpr (C == 1) {
                        s0 += p[0];
                    } else if constexpr (C == 3) {
                        s0 += p[0];
                        s1 += p[1];
                        s2 += p[2];
                    } else {
                        const QRgb px = *reinterpret_cast<const QRgb*>(p);
                        if constexpr (Alpha) {
                            const uint32_t al = qAlpha(px);
                            const uint32_t m = Premultiplied ? 255u : al;
                            s0 += qRed(px) * m;
                            s1 += qGreen(px) * m;
                            s2 += qBlue(px) * m;
                            s3 += al;
                        } else {
                            s0 += qRed(px);
                            s1 += qGreen(px);
                            s2 += qBlue(px);
                        }
                    }
                }
                a[0] += s0;
                if constexpr (kAcc > 1) {
                    a[1] += s1;
                    a[2] += s2;
                }
                if constexpr (kAcc > 3) a[3] += s3;
            }
        }
        uchar* out = dst + qsizetype(oy) * dstStride;
        const uint64_t rows = uint64_t(yb[size_t(oy) + 1] - yb[size_t(oy)]);
        const uint64_t* a = acc.data();
        for (int ox = 0; ox < dw; ++ox, a += kAcc, out += kOut) {
            const uint64_t area = rows * uint64_t(xb[size_t(ox) + 1] - xb[size_t(ox)]);
            const auto mean = [area](uint64_t sum) { return uchar((sum + area / 2) / area); };
            if constexpr (C == 1) {
                out[0] = mean(a[0]);
            } else if constexpr (C == 3) {
                out[0] = mean(a[0]);
                out[1] = mean(a[1]);
                out[2] = mean(a[2]);
            } else if constexpr (Alpha) {
                // Over white: colour * alpha / 255 + 255 - alpha, summed over the box.
                const uint64_t white = 255 * area - a[3];
                const auto flat = [&](uint64_t sum) {
                    return uchar((sum / 255 + white + area / 2) / area);
                };
                *reinterpret_cast<QRgb*>(out) = qRgb(flat(a[0]), flat(a[1]), flat(a[2]));
            } else {
                *reinterpret_cast<QRgb*>(out) = qRgb(mean(a[0]), mean(a[1]), mean(a[2]));
            }
        }
    }
}

// Draws src (a reducible format) reduced to the rectangle r of dst (the thumbnail
// format of src): box filtering where src has at least twice the pixels of r in both
// directions, smooth scaling otherwise.
void DrawReduced(const QImage& src, QImage& dst, const QRect& r)
{
    const int C = src.depth() / 8;
    uchar* at = dst.scanLine(r.y()) + qsizetype(r.x()) * (dst.depth() / 8);
    const qsizetype stride = dst.bytesPerLine();
    if (src.width() >= 2 * r.width() && src.height() >= 2 * r.height()) {
        switch (src.format()) {
        case QImage::Format_ARGB32:
            BoxReduce<4, true, false>(src, at, stride, r.width(), r.height());
            return;
        case QImage::Format_ARGB32_Premultiplied:
            BoxReduce<4, true, true>(src, at, stride, r.width(), r.height());
            return;
        default:
            if (C == 1) BoxReduce<1, false, false>(src, at, stride, r.width(), r.height());
            else if (C == 3) BoxReduce<3, false, false>(src, at, stride, r.width(), r.height());
            else BoxReduce<4, false, false>(src, at, stride, r.width(), r.height());
            return;
        }
    }
    // Small pages: few pixels, Qt's smooth scaling, flattened on white.
    QImage scaled = src.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.hasAlphaChannel()) {
        QImage flat(scaled.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter p(&flat);
        p.drawImage(0, 0, scaled);
        p.end();
        scaled = flat;
    }
    scaled.convertTo(dst.format());
    const size_t bytes = size_t(r.width()) * size_t(dst.depth() / 8);
    for (int y = 0; y < r.height(); ++y)
        std::copy_n(scaled.constScanLine(y), bytes, at + y * stride);
}

}  // namespace

QStringList PrinterPageFiles(const QString& folder)
{
    // The printer names its pages "image…" or by the options' base name or the printed
    // document's name, with the extension of its page format.
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("image*"), QStringLiteral("*.png"), QStringLiteral("*.bmp"),
                        QStringLiteral("*.jpg"), QStringLiteral("*.tif"), QStringLiteral("*.tiff"),
                        QStringLiteral("*.pdf")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);  // names compare without regard to case
    QStringList names = dir.entryList();
    // The printer's own files (".kolba-…": staged pages, its notes) are no pages; a page of a
    // document whose name begins with a dot is.
    names.removeIf([](const QString& n) { return n.startsWith(QLatin1String(".kolba")); });
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList out;
    for (const QString& n : names) out.push_back(folder + n);
    return out;
}

namespace {

bool nameTaken(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

// A free name in folder for a file called fileName: its own (n below 2), else with
// "_" + n before the extension, n counting up from 2.
QString freeName(const QString& folder, const QString& fileName, int& n)
{
    const QFileInfo fi(fileName);
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : "." + fi.suffix();
    for (;; n = n < 2 ? 2 : n + 1) {
        const QString target = n < 2 ? folder + fileName : folder + base + "_" + QString::number(n) + ext;
        if (!nameTaken(QFile::encodeName(target)))
            return target;
    }
}

}  // namespace

bool SyncToDisk(const QByteArray& path, bool folder)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

void StartSyncToDisk(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

namespace {

// Copies file to a new file in folder: written whole beside its place and checked on
// disk, then linked under a free name, which nothing else can take meanwhile.
QString copyToFreeName(const QString& file, const QString& folder, int& error)
{
    const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        error = errno;
        return {};
    }
    int n = 0;
    const QString staged = freeName(folder, QStringLiteral(".kolba-moving-") + QFileInfo(file).fileName(), n);
    kolba::platform::TCheckedFile out(QFile::encodeName(staged).toStdString(), kolba::platform::InPlace::Refused);
    bool ok = out.Open();
    std::vector<char> buffer(size_t(1) << 20);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            ok = out.Commit();
            break;
        }
        ok = out.Write(buffer.data(), size_t(got));
    }
    ::close(in);
    if (!ok) {
        if (!error)
            error = out.Error() ? out.Error() : EIO;
        out.Cancel();
        return {};
    }
    const QByteArray stagedName = QFile::encodeName(staged);
    for (n = 0;;) {
        const QString target = freeName(folder, QFileInfo(file).fileName(), n);
        if (::link(stagedName.constData(), QFile::encodeName(target).constData()) == 0) {
            ::unlink(stagedName.constData());
            return target;
        }
        if (errno != EEXIST) {
            error = errno;
            ::unlink(stagedName.constData());
            return {};
        }
    }
}

}  // namespace

QString MoveToUniqueName(const QString& file, const QString& folder, int* error)
{
    int failure = 0;
    const QByteArray from = QFile::encodeName(file);
    // The page's bytes are on disk before its name moves, and both folders after, so
    // a power cut leaves the page whole in one of them.
    if (!SyncToDisk(from, false)) {
        if (error)
            *error = errno ? errno : EIO;
        return {};
    }
    // A rename within one file system, which takes no name already there.
    for (int n = 0;;) {
        const QString target = freeName(folder, QFileInfo(file).fileName(), n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                        RENAME_NOREPLACE) == 0) {
            SyncToDisk(QFile::encodeName(folder), true);
            SyncToDisk(QFile::encodeName(QFileInfo(file).absolutePath()), true);
            return target;
        }
        if (errno == EEXIST)
            continue;
        failure = errno;
        break;
    }
    if (failure == EXDEV || failure == EINVAL || failure == ENOSYS) {
        failure = 0;
        // Another file system: a whole copy, then the original goes.
        const QString target = copyToFreeName(file, folder, failure);
        if (!target.isEmpty() && !SyncToDisk(QFile::encodeName(folder), true)) {
            failure = errno ? errno : EIO;
            ::unlink(QFile::encodeName(target).constData());
        } else if (!target.isEmpty()) {
            if (::unlink(from.constData()) == 0) {
                SyncToDisk(QFile::encodeName(QFileInfo(file).absolutePath()), true);
                return target;
            }
            failure = errno;
            ::unlink(QFile::encodeName(target).constData());
        }
    }
    if (error)
        *error = failure ? failure : EIO;
    return {};
}

bool IsPdfName(const QString& path)
{
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

QString PdfPageFileName(const QString& folder, const QString& stem, int page)
{
    return folder + stem + "_PDF[" + QString::number(page) + "].bmp";
}

QString PdfPageStem(const QString& folder, const QString& pdf, int pageCount, const QSet<QString>& taken)
{
    const QString base = QFileInfo(pdf).completeBaseName();
    QString stem = base;
    for (int n = 2;; ++n) {
        bool free = true;
        for (int p = 1; p <= pageCount && free; ++p) {
            const QString name = PdfPageFileName(folder, stem, p);
            free = !taken.contains(name) && !nameTaken(QFile::encodeName(name));
        }
        if (free) return stem;
        stem = base + "_" + QString::number(n);
    }
}

QSize PdfPagePixels(double widthPt, double heightPt, int ppi)
{
    const auto px = [ppi](double pt) {
        return int(kolba::RoundHalfEven(static_cast<long double>(pt) * ppi / 72.0L));
    };
    return {px(widthPt), px(heightPt)};
}

namespace {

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
        if (m_thumb.isNull()) return;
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
        for (size_t i = 0; i < n; ++i) columns[i] = uint16_t(columns[i] + in[i]);
        if (y != m_yb[size_t(m_oy)]) return;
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

constexpr size_t kBmpHead = 54;

// The header QImage::save writes for a 24-bit BMP of w x h pixels, into head.
void PutBmpHeader(unsigned char* head, uint32_t w, uint32_t h, int dpmX, int dpmY)
{
    const auto le16 = [](unsigned char* p, uint32_t v) { p[0] = uchar(v); p[1] = uchar(v >> 8); };
    const auto le32 = [](unsigned char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uchar(v >> (8 * i));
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

// Writes a drawn page (rows of blue, green, red from the top) into an open checked
// file as the 24-bit BMP that QImage::save writes of the same pixels, without
// committing the file: the rows go out as they are, the bottom one first (padded
// with zeros here unless zeroPadded says that they are); thumb, when given, sums
// each row as it goes.
bool WriteBmpOfRows(const kolba::platform::TPdfRasterRows& rows, int dpm, kolba::platform::TCheckedFile& file,
                    TRowThumbnail* thumb, bool zeroPadded = true)
{
    const uint32_t w = uint32_t(rows.width), h = uint32_t(rows.height);
    const size_t rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
    unsigned char head[kBmpHead];
    PutBmpHeader(head, w, h, dpm, dpm);
    if (!file.Write(head, kBmpHead)) return false;
    if (size_t(rows.stride) != rowBytes || (!zeroPadded && rowBytes != size_t(w) * 3)) {
        // Rows laid out unlike the file's go through a row of its own.
        std::vector<unsigned char> padded(rowBytes, 0);
        for (uint32_t y = h; y-- > 0;) {
            const unsigned char* row = rows.top + rows.stride * qsizetype(y);
            if (thumb) thumb->RowBgr(row, int(y));
            std::memcpy(padded.data(), row, size_t(w) * 3);
            if (!file.Write(padded.data(), rowBytes)) return false;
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
        if (thumb) thumb->RowBgr(row, int(y));
        band[inBand++] = iovec{const_cast<unsigned char*>(row), rowBytes};
        if ((inBand == kBand || y == 0) && !file.WriteBlocks(band, std::exchange(inBand, 0))) return false;
    }
    return true;
}

// Puts written page files in place on threads of their own (TCheckedFile::Commit:
// the sync where the file asks for one, the size check, the close and the rename),
// so that a renderer goes on with its next page while a slow file system takes
// the last one. At most `pending` files wait; without a thread of its own a file
// is committed by the one that hands it over.
class TPageCommits {
public:
    TPageCommits(int threads, int pending) : m_pending(size_t(std::max(pending, 1)))
    {
        for (int t = 0; t < threads; ++t) {
            try {
                m_threads.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~TPageCommits() { Finish(); }
    TPageCommits(const TPageCommits&) = delete;
    TPageCommits& operator=(const TPageCommits&) = delete;

    // Takes a written, uncommitted file.
    void Add(std::unique_ptr<kolba::platform::TCheckedFile> file)
    {
        std::unique_lock lock(m_mutex);
        if (m_threads.empty()) {
            lock.unlock();
            commit(*file);
            return;
        }
        m_roomCv.wait(lock, [this] { return m_queue.size() < m_pending; });
        m_queue.push_back(std::move(file));
        m_workCv.notify_one();
    }
    // Waits until every file handed over is committed or failed. The errno of the
    // first failure (0: none) and its file in *failed.
    int Finish(std::string* failed = nullptr)
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_workCv.notify_all();
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        if (failed) *failed = m_failed;
        return m_error;
    }
    // The files put in place.
    const std::vector<std::string>& Committed() const { return m_committed; }

private:
    void commit(kolba::platform::TCheckedFile& file)
    {
        const bool ok = file.Commit();
        // On its way to the disk while the next pages are rendered: the gallery's
        // record syncs it before it names it.
        if (ok) StartSyncToDisk(QFile::encodeName(QString::fromStdString(file.Target())));
        std::lock_guard lock(m_mutex);
        if (ok) {
            m_committed.push_back(file.Target());
        } else if (!m_error) {
            m_error = file.Error() ? file.Error() : EIO;
            m_failed = file.Target();
        }
    }
    void loop()
    {
        for (;;) {
            std::unique_ptr<kolba::platform::TCheckedFile> file;
            {
                std::unique_lock lock(m_mutex);
                m_workCv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                file = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_roomCv.notify_one();
            commit(*file);
        }
    }

    const size_t m_pending;
    std::mutex m_mutex;
    std::condition_variable m_workCv, m_roomCv;
    std::deque<std::unique_ptr<kolba::platform::TCheckedFile>> m_queue;
    std::vector<std::string> m_committed;
    std::string m_failed;
    int m_error = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;  // last: they stop before the rest goes
};

std::runtime_error NotWritten(const std::string& name, int error)
{
    return std::runtime_error("cannot write " + name + ": " + kolba::platform::SystemReason(error));
}

}  // namespace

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

QImage PdfPageThumbnail(const QImage& page, int side)
{
    const int w = page.width(), h = page.height();
    const QRect r = RecordThumbnailRect(w, h, side);
    // The box filter sums each channel alike in either layout: the thumbnail is
    // made from the 32-bit pixels and stored as the 24-bit page gives it.
    if (!r.isEmpty() && w >= 2 * r.width() && h >= 2 * r.height())
        return DrawRecordThumbnail(page, w, h, side).convertToFormat(QImage::Format_BGR888);
    return DrawRecordThumbnail(page.convertToFormat(QImage::Format_BGR888), w, h, side);
}

std::vector<TRenderedPdfPage> RenderPdfPages(const QString& pdf, const QString& folder, int ppi,
                                             QSet<QString>& taken, int side)
{
    QFile in(pdf);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(in.errorString().toStdString());
    const QByteArray bytes = in.readAll();
    in.close();
    auto doc = std::make_unique<kolba::platform::TPdf>();
    doc->LoadFromBytes(bytes);
    doc->SetPageNumber(0);
    doc->SetActive(true);
    const int count = doc->PageCount();
    const QString stem = PdfPageStem(folder, pdf, count, taken);

    // The pages are rendered on workers, each with a raster of its own (a copy of the
    // document and a surface kept from page to page), as many as the largest page of
    // the document leaves room for.
    std::vector<QSizeF> points(size_t(std::max(count, 0)));
    std::vector<QSize> pixels(points.size());
    long long largest = 0;
    for (int p = 1; p <= count; ++p) {
        doc->SetPageNumber(p);
        points[size_t(p - 1)] = QSizeF(doc->PageWidth(), doc->PageHeight());
        const QSize size = PdfPagePixels(doc->PageWidth(), doc->PageHeight(), ppi);
        pixels[size_t(p - 1)] = size;
        largest = std::max(largest, PageWorkBytes(size.width(), size.height(), 0));
    }
    doc->SetPageNumber(0);
    const int workers = std::min(PageWorkerCount(largest), std::max(count, 1));
    std::vector<std::unique_ptr<kolba::platform::TPdfRaster>> rasters(size_t(std::max(workers, 1)));
    const int dpm = DotsPerMeterOfDpi(ppi);
    const double dpi = DpiFromDotsPerMeter(unsigned(std::max(dpm, 0)));
    // A page's file is put in place once its bytes are written, while its worker
    // renders the next pages: twice as many committers as workers (a close can wait
    // on the file system, a network one's above all), up to eight pages a worker
    // waiting for theirs.
    TPageCommits commits(2 * workers, 8 * workers);
    auto render = [&](int job, int worker) {
        const int p = job + 1;
        std::unique_ptr<kolba::platform::TPdfRaster>& own = rasters[size_t(worker)];
        if (!own) own = std::make_unique<kolba::platform::TPdfRaster>(*doc);
        const QSize size = pixels[size_t(job)];
        if (int64_t(size.width()) * size.height() > kolba::platform::TPdf::kMaxRenderPixels)
            throw std::runtime_error(QStringLiteral("page %1 is too large (%2 x %3 pixels)")
                                         .arg(p)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .toStdString());
        // The renderer tells only that it failed: out of memory when the page's
        // pixels do not fit now, so the page work runs it again with fewer in flight.
        const size_t pageBytes = size_t(size.width()) * size_t(size.height()) * 4;
        kolba::platform::TPdfRasterRows rows;
        try {
            rows = own->Render(p, points[size_t(job)], size.width(), size.height());
        } catch (const std::exception&) {
            if (!RoomFor(2 * pageBytes)) kolba::ThrowNoMemory();
            throw;
        }
        TRenderedPdfPage out;
        out.path = PdfPageFileName(folder, stem, p);
        out.width = rows.width;
        out.height = rows.height;
        out.dpiX = out.dpiY = dpi;
        // Written straight from the rows through a checked path: a full disk or a
        // file-size limit is reported with its reason and leaves no cut page behind.
        // The pages are made again from the PDF, so their bytes are left to the write-back
        // (as pdftoppm leaves them): a sync per page would hold the opening to the disk's pace.
        const std::string name = QFile::encodeName(out.path).toStdString();
        auto file = std::make_unique<kolba::platform::TCheckedFile>(name, kolba::platform::InPlace::Allowed,
                                                                    kolba::platform::Durability::Cached);
        // The record's thumbnail from the pixels in memory, not from the file: summed
        // from the rows as they are written where the box filter makes it.
        std::optional<TRowThumbnail> thumb;
        if (side > 0) thumb.emplace(rows.width, rows.height, side);
        if (thumb && thumb->Null()) thumb.reset();
        if (!file->Open() || !WriteBmpOfRows(rows, dpm, *file, thumb ? &*thumb : nullptr))
            throw NotWritten(name, file->Error());
        commits.Add(std::move(file));
        if (thumb) out.thumbnail = thumb->Take();
        if (side > 0 && out.thumbnail.isNull())
            out.thumbnail = PdfPageThumbnail(
                QImage(rows.top, rows.width, rows.height, rows.stride, QImage::Format_BGR888), side);
        return out;
    };
    std::vector<TRenderedPdfPage> written;
    written.reserve(size_t(std::max(count, 0)));
    const auto undo = [&commits] {
        commits.Finish();
        for (const std::string& f : commits.Committed()) ::unlink(f.c_str());
    };
    if (workers == 1) {  // one page or one worker: here, with the document already open
        try {
            for (int job = 0; job < count; ++job)
                written.push_back(render(job, 0));
        } catch (...) {
            undo();
            throw;
        }
    } else {
        // Memory ran short: a waiting worker lets its raster go (made again when needed).
        // A result holds its thumbnail only, all of which are kept anyway: no worker
        // waits for a page that another, held up by other work, has not finished.
        TOrderedPool<TRenderedPdfPage> pool(workers, std::max(count, 1), count, render,
                                            [&rasters](int worker) { rasters[size_t(worker)].reset(); });
        try {
            for (int p = 1; p <= count; ++p)
                if (std::optional<TRenderedPdfPage> page = pool.Take())
                    written.push_back(std::move(*page));
        } catch (...) {
            pool.Drain([](TRenderedPdfPage&) {});
            undo();
            throw;
        }
    }
    std::string failed;
    if (const int error = commits.Finish(&failed)) {
        undo();
        throw NotWritten(failed, error);
    }
    for (const TRenderedPdfPage& page : written) taken.insert(page.path);
    return written;
}

QStringList RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken)
{
    QStringList names;
    for (const TRenderedPdfPage& page : RenderPdfPages(pdf, folder, ppi, taken, 0)) names.push_back(page.path);
    return names;
}

QImage LoadPagePreview(const QString& path, int page, int side, int64_t maxPixels, bool* cut)
{
    // The decoder reads the header and refuses a page larger than maxPixels itself.
    const ImageFileType type = DetectImageFileType(path);
    return LoadImagePageNative(path, type == ImageFileType::TIFF ? page : 0, maxPixels, side, cut);
}

QRect RecordThumbnailRect(int w, int h, int side)
{
    if (w <= 0 || h <= 0) return {};
    if (w < h) {
        const int width = int(kolba::RoundHalfEven(static_cast<long double>(side) * w / h));
        return {int((side - static_cast<long double>(side) * w / h) / 2), 0, std::max(width, 1), side};
    }
    const int height = int(kolba::RoundHalfEven(static_cast<long double>(side) * h / w));
    return {0, 0, side, std::max(height, 1)};
}

QImage ReducePage(const QImage& page, const QSize& size)
{
    if (page.isNull() || size.isEmpty()) return {};
    const QImage src = ReducibleFormat(page);
    QImage out(size, ThumbnailFormat(src.format()));
    if (out.isNull()) return {};
    DrawReduced(src, out, out.rect());
    return out;
}

QImage DrawRecordThumbnail(const QImage& page, int w, int h, int side)
{
    const QImage src = page.isNull() ? page : ReducibleFormat(page);
    QImage thumb(side, side, page.isNull() ? QImage::Format_RGB32 : ThumbnailFormat(src.format()));
    thumb.fill(Qt::white);
    // A page turned by its file's orientation against the recorded size keeps its own shape.
    if (!src.isNull() && std::abs(int64_t(src.width()) * w - int64_t(src.height()) * h) <
                             std::abs(int64_t(src.width()) * h - int64_t(src.height()) * w))
        std::swap(w, h);
    const QRect r = RecordThumbnailRect(w, h, side);
    if (!r.isEmpty() && !src.isNull()) DrawReduced(src, thumb, r & thumb.rect());
    return thumb;
}

namespace {

// The record thumbnail from rows handed by read(start, onRow), as ReadPngRows and
// ReadTiffRows hand them: what DrawRecordThumbnail gives of the whole page where it
// box filters it, else null.
template <class Read> QImage StreamedThumbnail(int side, QSize size, const Read& read)
{
    QImage thumb;
    QRect r;
    int channels = 1, oy = 0;
    std::vector<int> xb, yb;
    std::vector<uint64_t> acc;
    const auto start = [&](int w, int h, int c) {
        if (QSize(w, h) != size) return false;
        r = RecordThumbnailRect(w, h, side);
        // Only where DrawRecordThumbnail box filters the page.
        if (r.isEmpty() || w < 2 * r.width() || h < 2 * r.height()) return false;
        channels = c;
        thumb = QImage(side, side, c == 1 ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
        if (thumb.isNull()) return false;
        thumb.fill(Qt::white);
        xb = BoxBounds(w, r.width());
        yb = BoxBounds(h, r.height());
        acc.assign(size_t(r.width()) * size_t(c), 0);
        return true;
    };
    // The sums and means of BoxReduce, one source row at a time.
    const auto onRow = [&](const unsigned char* row, int y) {
        const int dw = r.width();
        uint64_t* a = acc.data();
        if (channels == 1) {
            for (int ox = 0; ox < dw; ++ox, ++a) {
                const unsigned char* p = row + xb[size_t(ox)];
                const unsigned char* end = row + xb[size_t(ox) + 1];
                uint32_t s0 = 0;   // a box's row: under 2^24 pixels wide
                for (; p < end; ++p) s0 += *p;
                a[0] += s0;
            }
        } else {
            for (int ox = 0; ox < dw; ++ox, a += 3) {
                const int x1 = xb[size_t(ox) + 1];
                uint64_t s0 = 0, s1 = 0, s2 = 0;
                for (int sx = xb[size_t(ox)]; sx < x1; ++sx) {
                    const unsigned char* p = row + size_t(sx) * 3;
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                }
                a[0] += s0;
                a[1] += s1;
                a[2] += s2;
            }
        }
        if (y + 1 != yb[size_t(oy) + 1]) return;
        const uint64_t rows = uint64_t(yb[size_t(oy) + 1] - yb[size_t(oy)]);
        uchar* out = thumb.scanLine(r.y() + oy) + qsizetype(r.x()) * channels;
        a = acc.data();
        for (int ox = 0; ox < dw; ++ox, a += channels, out += channels) {
            const uint64_t area = rows * uint64_t(xb[size_t(ox) + 1] - xb[size_t(ox)]);
            for (int c = 0; c < channels; ++c) out[c] = uchar((a[c] + area / 2) / area);
        }
        std::fill(acc.begin(), acc.end(), 0);
        ++oy;
    };
    if (!read(start, onRow) || oy != r.height()) return {};
    return thumb;
}

}  // namespace

namespace {

// read(start, onRow) with the rows also going into `bands` when given.
template <class Read>
QImage StreamedThumbnailAndBands(int side, QSize size, TPageBands* bands, const Read& read)
{
    if (!bands) return StreamedThumbnail(side, size, read);
    TPageBands::TBuilder builder(*bands, size, true);
    bool handed = false;
    QImage thumb = StreamedThumbnail(side, size, [&](const auto& start, const auto& onRow) {
        handed = read(
            [&](int w, int h, int c) {
                if (!start(w, h, c)) return false;
                builder.Start(w, h, c);   // a page not held is still thumbnailed
                return true;
            },
            [&](const unsigned char* row, int y) {
                onRow(row, y);
                builder.Row(row, y);
            });
        return handed;
    });
    builder.Finish(handed && !thumb.isNull());
    return thumb;
}

}  // namespace

QImage StreamedPngThumbnail(const QString& path, int side, int64_t maxPixels, QSize size, TPageBands* bands)
{
    if (PngExifOrientation(path) != 1) return {};   // the rows come as stored, not turned
    return StreamedThumbnailAndBands(side, size, bands, [&](const auto& start, const auto& onRow) {
        return ReadPngRows(path, maxPixels, start, onRow);
    });
}

QImage StreamedTiffThumbnail(const QString& path, int page, int side, int64_t maxPixels, QSize size,
                             TPageBands* bands)
{
    return StreamedThumbnailAndBands(side, size, bands, [&](const auto& start, const auto& onRow) {
        return ReadTiffRows(path, page, maxPixels, start, onRow);
    });
}

int DotsPerMeterOfDpi(int dpi)
{
    const long double value = static_cast<long double>(dpi) / 2.540365L;
    return int(std::trunc(value * 100 + 0.5L));
}

bool SetBitmapResolution(FIBITMAP* bitmap, int dpi)
{
    if (!bitmap) return false;
    const auto dpm = unsigned(std::max(DotsPerMeterOfDpi(dpi), 0));
    FreeImage_SetDotsPerMeterX(bitmap, dpm);
    FreeImage_SetDotsPerMeterY(bitmap, dpm);
    return true;
}

bool ConvertPageToBitmap(const QString& path, int multiIndex, int ppi, QImage& bitmap)
{
    const ImageFileType type = DetectImageFileType(path);
    if (type != ImageFileType::BMP && type != ImageFileType::JPEG && type != ImageFileType::PNG &&
        type != ImageFileType::TIFF)
        return false;
    QImage page = LoadImagePage(path, type == ImageFileType::TIFF ? std::max(multiIndex, 0) : 0);
    page.convertTo(page.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    page.setDotsPerMeterX(DotsPerMeterOfDpi(ppi));
    page.setDotsPerMeterY(DotsPerMeterOfDpi(ppi));
    bitmap = page;
    return true;
}

}  // namespace kolba::workspace
