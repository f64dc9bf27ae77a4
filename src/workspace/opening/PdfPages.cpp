// Rendering a PDF's pages into BMP files: the document's page sizes, one page on a
// worker, the workers in page order, and the pages undone when one fails.
#include "workspace/opening/PdfPages.h"

#include "platform/CheckedFile.h"
#include "platform/Failure.h"
#include "platform/Pdf.h"
#include "platform/Rounding.h"
#include "workspace/ImageFile.h"
#include "workspace/opening/PageCommits.h"
#include "workspace/opening/PdfRows.h"
#include "workspace/opening/PrintedPages.h"
#include "workspace/opening/Thumbnails.h"
#include "workspace/uOpenFiles.h"
#include "workspace/uPageJobs.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kolba::workspace {

namespace {

// True when bytes can be had now.
bool RoomFor(size_t bytes)
{
    void* room = std::malloc(bytes);
    std::free(room);
    return room != nullptr;
}

std::runtime_error NotWritten(const std::string& name, int error)
{
    return std::runtime_error("cannot write " + name + ": " + kolba::platform::SystemReason(error));
}

}  // namespace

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
            free = !taken.contains(name) && !NameTaken(QFile::encodeName(name));
        }
        if (free)
            return stem;
        stem = base + "_" + QString::number(n);
    }
}

QSize PdfPagePixels(double widthPt, double heightPt, int ppi)
{
    const auto px = [ppi](double pt) { return int(kolba::RoundHalfEven(static_cast<long double>(pt) * ppi / 72.0L)); };
    return {px(widthPt), px(heightPt)};
}

namespace {

// A document opened for rendering: its pages' sizes in points and in pixels at ppi.
struct TPdfPlan {
    std::unique_ptr<kolba::platform::TPdf> doc;
    int count = 0;
    std::vector<QSizeF> points;
    std::vector<QSize> pixels;
    long long largest = 0;  // the work bytes of the largest page
};

TPdfPlan PlanPdfPages(const QString& pdf, int ppi)
{
    QFile in(pdf);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(in.errorString().toStdString());
    const QByteArray bytes = in.readAll();
    in.close();
    TPdfPlan plan;
    plan.doc = std::make_unique<kolba::platform::TPdf>();
    kolba::platform::TPdf& doc = *plan.doc;
    doc.LoadFromBytes(bytes);
    doc.SetPageNumber(0);
    doc.SetActive(true);
    plan.count = doc.PageCount();
    plan.points.resize(size_t(std::max(plan.count, 0)));
    plan.pixels.resize(plan.points.size());
    for (int p = 1; p <= plan.count; ++p) {
        doc.SetPageNumber(p);
        plan.points[size_t(p - 1)] = QSizeF(doc.PageWidth(), doc.PageHeight());
        const QSize size = PdfPagePixels(doc.PageWidth(), doc.PageHeight(), ppi);
        plan.pixels[size_t(p - 1)] = size;
        plan.largest = std::max(plan.largest, PageWorkBytes(size.width(), size.height(), 0));
    }
    doc.SetPageNumber(0);
    return plan;
}

using TRasters = std::vector<std::unique_ptr<kolba::platform::TPdfRaster>>;

// One page on a worker: drawn on the worker's own raster (a copy of the document and
// a surface kept from page to page), written into its BMP file and handed to the
// committers, its record thumbnail made from the pixels in memory.
class TPdfPageRenderer {
public:
    TPdfPageRenderer(const TPdfPlan& plan, TRasters& rasters, TPageCommits& commits, const QString& folder,
                     const QString& stem, int ppi, int side)
        : m_plan(plan), m_rasters(rasters), m_commits(commits), m_folder(folder), m_stem(stem), m_side(side),
          m_dpm(DotsPerMeterOfDpi(ppi)), m_dpi(DpiFromDotsPerMeter(unsigned(std::max(m_dpm, 0))))
    {
    }
    TRenderedPdfPage operator()(int job, int worker)
    {
        const kolba::platform::TPdfRasterRows rows = render(job, worker);
        TRenderedPdfPage out;
        out.path = PdfPageFileName(m_folder, m_stem, job + 1);
        out.width = rows.width;
        out.height = rows.height;
        out.dpiX = out.dpiY = m_dpi;
        out.thumbnail = write(rows, out.path);
        return out;
    }

private:
    kolba::platform::TPdfRasterRows render(int job, int worker)
    {
        const int p = job + 1;
        std::unique_ptr<kolba::platform::TPdfRaster>& own = m_rasters[size_t(worker)];
        if (!own)
            own = std::make_unique<kolba::platform::TPdfRaster>(*m_plan.doc);
        const QSize size = m_plan.pixels[size_t(job)];
        if (int64_t(size.width()) * size.height() > kolba::platform::TPdf::kMaxRenderPixels)
            throw std::runtime_error(QStringLiteral("page %1 is too large (%2 x %3 pixels)")
                                         .arg(p)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .toStdString());
        // The renderer tells only that it failed: out of memory when the page's
        // pixels do not fit now, so the page work runs it again with fewer in flight.
        const size_t pageBytes = size_t(size.width()) * size_t(size.height()) * 4;
        try {
            return own->Render(p, m_plan.points[size_t(job)], size.width(), size.height());
        } catch (const std::exception&) {
            if (!RoomFor(2 * pageBytes))
                kolba::ThrowNoMemory();
            throw;
        }
    }
    // Writes the page's file and hands it to the committers; the record's thumbnail.
    QImage write(const kolba::platform::TPdfRasterRows& rows, const QString& path)
    {
        // Written straight from the rows through a checked path: a full disk or a
        // file-size limit is reported with its reason and leaves no cut page behind.
        // The pages are made again from the PDF, so their bytes are left to the write-back
        // (as pdftoppm leaves them): a sync per page would hold the opening to the disk's pace.
        const std::string name = QFile::encodeName(path).toStdString();
        auto file = std::make_unique<kolba::platform::TCheckedFile>(name, kolba::platform::InPlace::Allowed,
                                                                    kolba::platform::Durability::Cached);
        // The record's thumbnail from the pixels in memory, not from the file: summed
        // from the rows as they are written where the box filter makes it.
        std::optional<TRowThumbnail> thumb;
        if (m_side > 0)
            thumb.emplace(rows.width, rows.height, m_side);
        if (thumb && thumb->Null())
            thumb.reset();
        if (!file->Open() || !WriteBmpOfRows(rows, m_dpm, *file, thumb ? &*thumb : nullptr))
            throw NotWritten(name, file->Error());
        m_commits.Add(std::move(file));
        QImage thumbnail;
        if (thumb)
            thumbnail = thumb->Take();
        if (m_side > 0 && thumbnail.isNull())
            thumbnail =
                PdfPageThumbnail(QImage(rows.top, rows.width, rows.height, rows.stride, QImage::Format_BGR888), m_side);
        return thumbnail;
    }

    const TPdfPlan& m_plan;
    TRasters& m_rasters;
    TPageCommits& m_commits;
    const QString& m_folder;
    const QString& m_stem;
    const int m_side;
    const int m_dpm;
    const double m_dpi;
};

// The committed pages removed again, once every commit has ended.
void UndoPages(TPageCommits& commits)
{
    commits.Finish();
    for (const std::string& f : commits.Committed())
        ::unlink(f.c_str());
}

// The pages in page order; on an error the pages written are removed and it goes on.
std::vector<TRenderedPdfPage> RenderInOrder(int count, int workers, TPdfPageRenderer& render, TRasters& rasters,
                                            TPageCommits& commits)
{
    std::vector<TRenderedPdfPage> written;
    written.reserve(size_t(std::max(count, 0)));
    if (workers == 1) {  // one page or one worker: here, with the document already open
        try {
            for (int job = 0; job < count; ++job)
                written.push_back(render(job, 0));
        } catch (...) {
            UndoPages(commits);
            throw;
        }
        return written;
    }
    // Memory ran short: a waiting worker lets its raster go (made again when needed).
    // A result holds its thumbnail only, all of which are kept anyway: no worker
    // waits for a page that another, held up by other work, has not finished.
    TOrderedPool<TRenderedPdfPage> pool(
        workers, std::max(count, 1), count, [&render](int job, int worker) { return render(job, worker); },
        [&rasters](int worker) { rasters[size_t(worker)].reset(); });
    try {
        for (int p = 1; p <= count; ++p)
            if (std::optional<TRenderedPdfPage> page = pool.Take())
                written.push_back(std::move(*page));
    } catch (...) {
        pool.Drain([](TRenderedPdfPage&) {});
        UndoPages(commits);
        throw;
    }
    return written;
}

}  // namespace

std::vector<TRenderedPdfPage> RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken,
                                             int side)
{
    const TPdfPlan plan = PlanPdfPages(pdf, ppi);
    const QString stem = PdfPageStem(folder, pdf, plan.count, taken);
    // As many workers as the largest page of the document leaves room for.
    const int workers = std::min(PageWorkerCount(plan.largest), std::max(plan.count, 1));
    TRasters rasters(size_t(std::max(workers, 1)));
    // A page's file is put in place once its bytes are written, while its worker
    // renders the next pages: twice as many committers as workers (a close can wait
    // on the file system, a network one's above all), up to eight pages a worker
    // waiting for theirs.
    TPageCommits commits(2 * workers, 8 * workers);
    TPdfPageRenderer render(plan, rasters, commits, folder, stem, ppi, side);
    std::vector<TRenderedPdfPage> written = RenderInOrder(plan.count, workers, render, rasters, commits);
    std::string failed;
    if (const int error = commits.Finish(&failed)) {
        UndoPages(commits);
        throw NotWritten(failed, error);
    }
    for (const TRenderedPdfPage& page : written)
        taken.insert(page.path);
    return written;
}

QStringList RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken)
{
    QStringList names;
    for (const TRenderedPdfPage& page : RenderPdfPages(pdf, folder, ppi, taken, 0))
        names.push_back(page.path);
    return names;
}

}  // namespace kolba::workspace
