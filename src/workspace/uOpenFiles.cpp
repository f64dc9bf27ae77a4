// The display-free steps of opening files into the gallery.
#include "workspace/uOpenFiles.h"

#include "platform/Pdf.h"
#include "platform/Rounding.h"
#include "platform/CheckedFile.h"
#include "workspace/ImageFile.h"
#include "workspace/uPageJobs.h"

#include <FreeImage.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>

namespace kolba::workspace {

namespace {

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using DibPtr = std::unique_ptr<FIBITMAP, DibDeleter>;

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

// A FreeImage page as 24-bit BGR, top row first.
QImage ToBgr888(FIBITMAP* src)
{
    DibPtr converted(FreeImage_ConvertTo24Bits(src));
    if (!converted) throw std::runtime_error("cannot convert the image");
    const int w = int(FreeImage_GetWidth(converted.get()));
    const int h = int(FreeImage_GetHeight(converted.get()));
    QImage out(w, h, QImage::Format_BGR888);
    if (out.isNull()) throw std::runtime_error("out of memory");
    for (int y = 0; y < h; ++y)
        std::copy_n(FreeImage_GetScanLine(converted.get(), h - 1 - y), size_t(w) * 3, out.scanLine(y));
    return out;
}

}  // namespace

QStringList PrinterPageFiles(const QString& folder)
{
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("image*")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);  // names compare without regard to case
    QStringList names = dir.entryList();
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList out;
    for (const QString& n : names) out.push_back(folder + n);
    return out;
}

QString MoveToUniqueName(const QString& file, const QString& folder)
{
    const QFileInfo fi(file);
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : "." + fi.suffix();
    QString target = folder + fi.fileName();
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = folder + base + "_" + QString::number(n) + ext;
    if (QFile::rename(file, target)) return target;
    // Another file system: copy, then remove the original.
    if (QFile::copy(file, target)) {
        if (QFile::remove(file)) return target;
        QFile::remove(target);
    }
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
        for (int p = 1; p <= pageCount && free; ++p)
            free = !taken.contains(PdfPageFileName(folder, stem, p));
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

QStringList RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken)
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

    // The pages are rendered on workers, each with its own copy of the document.
    const int workers = std::min(PageWorkerCount(256LL << 20), std::max(count, 1));
    std::vector<std::unique_ptr<kolba::platform::TPdf>> docs(size_t(std::max(workers, 1)));
    docs[0] = std::move(doc);  // worker 0 (used by one thread at a time)
    auto render = [&](int job, int worker) {
        const int p = job + 1;
        std::unique_ptr<kolba::platform::TPdf>& own = docs[size_t(worker)];
        if (!own) {
            own = std::make_unique<kolba::platform::TPdf>();
            own->LoadFromBytes(bytes);
            own->SetPageNumber(0);
            own->SetActive(true);
        }
        own->SetPageNumber(p);
        const QSize size = PdfPagePixels(own->PageWidth(), own->PageHeight(), ppi);
        if (int64_t(size.width()) * size.height() > kolba::platform::TPdf::kMaxRenderPixels)
            throw std::runtime_error(QStringLiteral("page %1 is too large (%2 x %3 pixels)")
                                         .arg(p)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .toStdString());
        QImage page = own->RenderPage(0, 0, size.width(), size.height(), 0, 0xFFFFFF);
        page.setDotsPerMeterX(DotsPerMeterOfDpi(ppi));
        page.setDotsPerMeterY(DotsPerMeterOfDpi(ppi));
        const QString name = PdfPageFileName(folder, stem, p);
        // Encoded in memory and written through a checked path: a full disk or a
        // file-size limit is reported with its reason and leaves no cut page behind.
        QByteArray bmp;
        {
            QBuffer buffer(&bmp);
            if (!buffer.open(QIODevice::WriteOnly) || !page.save(&buffer, "BMP"))
                throw std::runtime_error(("cannot write " + name + ": out of memory").toStdString());
        }
        if (const int error = kolba::platform::WriteWholeFile(QFile::encodeName(name).toStdString(), bmp.constData(),
                                                              size_t(bmp.size())))
            throw std::runtime_error(("cannot write " + name).toStdString() + ": " +
                                     kolba::platform::SystemReason(error));
        return name;
    };
    QStringList written;
    if (workers == 1) {  // one page or one worker: here, with the document already open
        try {
            for (int job = 0; job < count; ++job)
                written.push_back(render(job, 0));
        } catch (...) {
            for (const QString& f : written) QFile::remove(f);
            throw;
        }
    } else {
        TOrderedPool<QString> pool(workers, 2 * workers, count, render);
        try {
            for (int p = 1; p <= count; ++p)
                if (std::optional<QString> name = pool.Take())
                    written.push_back(*name);
        } catch (...) {
            pool.Drain([](QString& name) { QFile::remove(name); });
            for (const QString& f : written) QFile::remove(f);
            throw;
        }
    }
    for (const QString& f : written) taken.insert(f);
    return written;
}

QImage LoadPagePreview(const QString& path, int page, int side, int64_t maxPixels)
{
    ImageInfo info;
    const ImageFileType type = DetectImageFileType(path);
    if (!ReadImageInfo(path, type == ImageFileType::TIFF ? page : 0, info))
        throw std::runtime_error("the image cannot be read");
    if (info.Width <= 0 || info.Height <= 0 || int64_t(info.Width) * info.Height > maxPixels)
        throw std::runtime_error(QStringLiteral("the image is too large (%1 x %2 pixels)")
                                     .arg(info.Width)
                                     .arg(info.Height)
                                     .toStdString());
    if (type == ImageFileType::JPEG) {
        // libjpeg scales while decoding: the size hint asks for at least `side` pixels.
        const QByteArray name = QFile::encodeName(path);
        DibPtr dib(FreeImage_Load(FIF_JPEG, name.constData(), JPEG_FAST | (std::clamp(side, 1, 0xFFFF) << 16)));
        if (dib && FreeImage_HasPixels(dib.get())) return ToBgr888(dib.get());
        throw std::runtime_error("the image cannot be decoded");
    }
    return LoadImagePage(path, type == ImageFileType::TIFF ? page : 0, maxPixels);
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

QImage DrawRecordThumbnail(const QImage& page, int w, int h, int side)
{
    QImage thumb(side, side, QImage::Format_RGB32);
    thumb.fill(Qt::white);
    const QRect r = RecordThumbnailRect(w, h, side);
    if (!r.isEmpty() && !page.isNull()) {
        QPainter p(&thumb);
        p.drawImage(r.topLeft(), page.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return thumb;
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
