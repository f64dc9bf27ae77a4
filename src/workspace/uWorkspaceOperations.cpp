// Opening files into the gallery: the conductor of the opening's stages (opening/),
// the gallery's record on disk, and the pages a run leaves for the next start.
#include "workspace/uWorkspaceOperations.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/ImageFile.h"
#include "workspace/opening/FileOutcome.h"
#include "workspace/opening/GalleryRecord.h"
#include "workspace/opening/OpenMode.h"
#include "workspace/opening/OpenProblems.h"
#include "workspace/opening/PdfEntries.h"
#include "workspace/opening/PrintedPages.h"
#include "workspace/uOpenFiles.h"
#include "workspace/uPageJobs.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using kolba::platform::Dialogs;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;
namespace ws = kolba::workspace;

namespace {

constexpr int kProgressPanel = 4;
// A screen's frame: the longest the window goes unpainted, the shortest between two
// repaints of the progress while pages open.
constexpr int kFrameMs = 16;
// How long an opening lets the gallery's record wait behind its records.
constexpr int kRecordMs = 100;

void RefreshFooter()
{
    AppMediator().Send<TFooterWindow_Refresh>();
}

// The footer's progress bar and its panel, where they exist.
class TFooterProgress {
public:
    // throttled: the footer is repainted at most once a frame (the window gets turns of
    // its event loop meanwhile); otherwise at every position.
    TFooterProgress(TmdKolbaWorkValue& wv, bool throttled) : m_wv(wv), m_throttled(throttled) {}
    void Start(int maximum)
    {
        panelStyle(TStatusPanelStyle::OwnerDraw);
        if (QProgressBar* pb = m_wv.FooterPb) {
            pb->show();
            pb->setValue(0);
        }
        RefreshFooter();
        if (QProgressBar* pb = m_wv.FooterPb)
            pb->setRange(0, maximum);
    }
    // The bar takes every position.
    void Set(int position)
    {
        if (QProgressBar* pb = m_wv.FooterPb)
            pb->setValue(std::min(position, pb->maximum()));
        if (m_throttled && m_painted.isValid() && m_painted.elapsed() < kFrameMs)
            return;
        m_painted.start();
        if (QProgressBar* pb = m_wv.FooterPb)
            pb->repaint();
        if (QStatusBar* sb = m_wv.FooterStb)
            sb->repaint();
        RefreshFooter();
    }
    int Position() const { return m_wv.FooterPb ? m_wv.FooterPb->value() : 0; }
    void Grow(int by)
    {
        if (QProgressBar* pb = m_wv.FooterPb)
            pb->setMaximum(pb->maximum() + by);
        RefreshFooter();
    }
    void Stop()
    {
        if (QProgressBar* pb = m_wv.FooterPb) {
            pb->hide();
            pb->setValue(0);
        }
        panelStyle(TStatusPanelStyle::Text);
        RefreshFooter();
    }
    bool Exists() const { return m_wv.FooterPb && m_wv.FooterStb; }

private:
    QElapsedTimer m_painted;
    void panelStyle(TStatusPanelStyle style)
    {
        if (auto* sb = dynamic_cast<TFooterStatusBar*>(m_wv.FooterStb); sb && sb->PanelCount() > kProgressPanel)
            sb->SetPanelStyle(kProgressPanel, style);
    }
    TmdKolbaWorkValue& m_wv;
    bool m_throttled;
};

}  // namespace

// One opening's state, from the files it takes to the records it made.
struct TWorkspaceOperations::TOpenRun {
    TOpenRun(TDataModHead& head, const ws::TOpenMode& m)
        : dm(head), wv(*head.KolbaWorkValue), ds(*head.mdImages), mode(m), progress(wv, m.responsive)
    {
    }
    TDataModHead& dm;
    TmdKolbaWorkValue& wv;
    TMemData& ds;
    const ws::TOpenMode mode;
    std::deque<TRecoveredFile> recovered;  // the pages of an ended run this opening takes
    std::vector<ws::TOpenEntry> entries;
    ws::TOpenProblems problems;
    bool result = true;
    TFooterProgress progress;
    // While the window stays usable, the records go in as the workers finish them; the
    // window gets a turn of the event loop once a frame (the view repaints then), and
    // the gallery's order is renumbered before each turn and at the end.
    QElapsedTimer turned;
    bool sortDue = false;
    int tiffPages = 0;
    ws::TNotMoved notMoved;
    std::optional<ws::TGalleryRecordWriter> writer;
    TDataSource* source = nullptr;  // the gallery's view, detached while the records go in
    TMemData* shown = nullptr;
};

// The records of an opening the user waits for go into the gallery's record a batch
// at a time, the last ones as it ends; those of printed pages one by one, as they come.
struct TWorkspaceOperations::THeldCommits {
    TWorkspaceOperations& ops;
    TMemData& images;
    const bool held;
    THeldCommits(TWorkspaceOperations& o, TMemData& ds, bool hold) : ops(o), images(ds), held(hold)
    {
        if (held)
            ++ops.m_commitsHeld;
    }
    ~THeldCommits()
    {
        if (held && --ops.m_commitsHeld == 0 && ops.m_commitDue) {
            try {
                ops.commitGallery(images);
            } catch (...) {
            }
        }
    }
    THeldCommits(const THeldCommits&) = delete;
    THeldCommits& operator=(const THeldCommits&) = delete;
    void Release()
    {
        if (ops.m_commitDue) {
            ops.m_lastCommit.invalidate();
            ops.commitGallery(images);
        }
    }
};

TWorkspaceOperations::TWorkspaceOperations(QString notAvailableText) : m_notAvailableText(std::move(notAvailableText))
{
}

int TWorkspaceOperations::ScreenPixelsPerInch()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* s = QGuiApplication::primaryScreen())
            return std::max(1, int(std::lround(s->logicalDotsPerInch())));
    return 96;
}

void TWorkspaceOperations::GoToScanning(bool Hide)
{
    OpenGalleryStore();
    if (m_scanning)
        m_scanning(Hide);
    else
        Dialogs().ShowMessage(m_notAvailableText.isEmpty() ? TextOf(QStringLiteral("msgNotAvailable"))
                                                           : m_notAvailableText);
}

bool TWorkspaceOperations::ConvertToBMP(const QString& ImagePath, int MultiIndex, QImage& BitMap)
{
    return ws::ConvertPageToBitmap(ImagePath, MultiIndex, ScreenPixelsPerInch(), BitMap);
}

bool TWorkspaceOperations::SetResolution(FIBITMAP* FBitmap, int dpi)
{
    return ws::SetBitmapResolution(FBitmap, dpi);
}

QStringList TWorkspaceOperations::recoveredFiles() const
{
    QStringList files;
    for (const TRecoveredFile& r : m_recovered)
        files.push_back(r.path);
    return files;
}

bool TWorkspaceOperations::OpenFiles(int open_mode)
{
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return false;
    OpenGalleryStore();
    const bool keepResponsive = KeepWindowResponsive && qobject_cast<QGuiApplication*>(qApp);
    TOpenRun run(*DataModHead, ws::OpenModeOf(open_mode, *DataModHead->KolbaWorkValue, keepResponsive));
    bool goOn = true;
    const QStringList files = ws::ChooseFiles(run.mode, run.dm, recoveredFiles(), goOn);
    if (run.mode.printed)
        run.recovered.swap(m_recovered);
    const bool restoring = !run.recovered.empty();
    if (!goOn)
        return false;
    run.entries = ws::EntriesToOpen(files, run.mode, run.ds, m_store);

    StopOpening = SessionEnding;
    struct TOpeningScope {
        bool& flag;
        ~TOpeningScope() { flag = false; }
    } opening{m_opening};
    THeldCommits heldCommits(*this, run.ds, !run.mode.printed);
    m_opening = run.mode.responsive;
    if (run.mode.showProgress)
        run.progress.Start(int(run.entries.size()));

    renderPdfs(run);
    recordFiles(run);
    if (run.sortDue)
        AppMediator().Send<TImageen_SortID>();
    heldCommits.Release();  // before the kept pages the record now holds are forgotten
    if (restoring)
        keepUntaken(run);
    finishOpening(run);
    return run.result;
}

void TWorkspaceOperations::turn(TOpenRun& run)
{
    if (run.sortDue) {
        run.sortDue = false;
        AppMediator().Send<TImageen_SortID>();
    }
    if (m_commitDue)
        commitGallery(run.ds);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run.turned.start();
}

void TWorkspaceOperations::renderPdfs(TOpenRun& run)
{
    // PDF files become their rendered pages, in place; their records (size,
    // resolution, thumbnail) are made from the rendered pixels.
    const int side = run.wv.frame_width > 0 ? run.wv.frame_width : 200;
    QSet<QString> taken = run.ds.Active() ? ws::RecordPaths(run.ds) : QSet<QString>();
    run.entries = ws::RenderPdfEntries(std::move(run.entries), run.mode, ScreenPixelsPerInch(), side, taken,
                                       run.problems, run.result);
}

long long TWorkspaceOperations::largestPageWork(TOpenRun& run)
{
    // The page workers are sized by the largest page of the run, by the headers,
    // and the memory left.
    long long largest = 0;
    for (size_t i = 0; i < run.entries.size(); ++i) {
        if (run.entries[i].rendered)
            continue;  // no work left for a rendered page
        largest = std::max(largest, ws::PageWorkBytes(ws::LargestPagePixels(run.entries[i].path), 1, 0));
        if (run.mode.responsive && i % 32 == 31)
            turn(run);
    }
    return largest;
}

void TWorkspaceOperations::recordFiles(TOpenRun& run)
{
    run.source = run.dm.dsImages;
    run.shown = run.source ? run.source->DataSet() : nullptr;
    if (run.source)
        run.source->SetDataSet(nullptr);
    run.ds.Open();
    run.writer.emplace(run.ds, run.wv);

    // The files are read and their thumbnails made on workers, a few files ahead;
    // the records follow here in file order.
    ws::TReadSettings settings;
    settings.side = run.wv.frame_width > 0 ? run.wv.frame_width : 200;
    settings.maxPixels = MaxImagePixels;
    settings.oneTiff = run.mode.oneTiff;
    settings.oneTiffPath = run.wv.OpenOneTIFFFileName;
    settings.oneTiffIndex = run.wv.OpenOneTIFFFileNameMultiIndex;
    const int count = int(run.entries.size());
    const int workers = std::min(ws::PageWorkerCount(largestPageWork(run)), std::max(count, 1));
    ws::TOrderedPool<ws::TFileOutcome> pool(workers, 2 * workers, count, [&run, &settings](int i, int) {
        ws::TOpenEntry& e = run.entries[size_t(i)];  // each job its own element
        return ws::ReadFileOutcome(e.path, e.rendered, settings);
    });
    for (int i = 0; i < count; ++i) {
        std::optional<ws::TFileOutcome> o;
        try {
            o = run.mode.responsive ? pool.Take(std::chrono::milliseconds(30), [&] { turn(run); }) : pool.Take();
        } catch (ws::TFileOutOfMemory& e) {
            // Out of memory with no other file in flight.
            o = std::move(e.Outcome);
        }
        if (!recordOutcome(run, i, o))
            break;
    }
}

std::optional<TWorkspaceOperations::TRecoveredFile> TWorkspaceOperations::takeRecovered(TOpenRun& run, const QString& f)
{
    // The file of an earlier run's records: only those pages come back, with their edits.
    const auto g =
        std::find_if(run.recovered.begin(), run.recovered.end(), [&](const TRecoveredFile& x) { return x.path == f; });
    if (g == run.recovered.end())
        return std::nullopt;
    std::optional<TRecoveredFile> group = std::move(*g);
    run.recovered.erase(run.recovered.begin(), g + 1);
    return group;
}

void TWorkspaceOperations::refuse(TOpenRun& run, const ws::TOpenEntry& e, const ws::TFileOutcome* o)
{
    // A raw printer port's job data stays in indocs for the user, as it is meant to.
    const bool rawJob = run.mode.printed && e.path.endsWith(QLatin1String(".raw"), Qt::CaseInsensitive);
    if (o && !rawJob) {
        run.problems.Refused(e.path, o->refusal);
        // A file that is no image Kolba reads stays so: it is named this once.
        if (e.fromInDocs) {
            run.problems.KeptIn(run.mode.inDocs);
            if (o->refusal.Is(kolba::TFailureKind::NotKolbaImage)) {
                m_store.NoteNamed(e.path);
                run.problems.NotNamedAgain();
            }
        }
    }
    run.result = false;
}

void TWorkspaceOperations::insertRecords(TOpenRun& run, int i, const ws::TFileOutcome& o,
                                         const std::optional<TRecoveredFile>& group)
{
    for (const ws::TNewRecord& r : o.records) {
        if (run.mode.showProgress)
            run.progress.Set(o.tiff ? run.progress.Position() + 1 : i + 1);
        const ws::TGalleryPage* kept = nullptr;
        if (group) {
            const auto p = std::find_if(group->pages.begin(), group->pages.end(), [&](const ws::TGalleryPage& k) {
                return k.multiIndex() == r.multiIndex || k.multiIndex() == -1;
            });
            if (p == group->pages.end())
                continue;  // a page that was not in that gallery
            kept = &*p;
        }
        run.writer->Insert(r, kept);
    }
}

bool TWorkspaceOperations::recordOutcome(TOpenRun& run, int i, std::optional<ws::TFileOutcome>& o)
{
    const ws::TOpenEntry& e = run.entries[size_t(i)];
    const std::optional<TRecoveredFile> group = takeRecovered(run, e.path);
    if (!o || !o->accepted) {
        refuse(run, e, o ? &*o : nullptr);
        return true;
    }
    // Where the file is once its records are in the gallery.
    const QString now =
        e.fromInDocs ? ws::ClaimPrintedFile(e.path, o->records, run.mode.scanDocs, run.notMoved) : e.path;
    if (run.mode.showProgress)
        run.progress.Set(i + run.tiffPages);
    if (o->tiff && o->pages > 0 && run.mode.showProgress)
        run.progress.Grow(o->pages);
    insertRecords(run, i, *o, group);
    for (const ws::TPageFailure& p : o->failedPages)
        run.problems.PageFailed(now, p.page, p.reason);
    if (o->cut)
        run.problems.Cut(now);
    if (!o->error.Empty()) {
        run.problems.Refused(e.path, o->error);
        if (e.fromInDocs && o->records.empty())
            run.problems.KeptIn(run.mode.inDocs);
        run.result = false;
        return true;
    }
    if (o->tiff)
        run.tiffPages += o->pages;
    if (run.mode.responsive)
        run.sortDue = true;
    else
        AppMediator().Send<TImageen_SortID>();
    if (!o->tiff)
        run.result = true;
    if (run.mode.responsive) {
        if (!run.turned.isValid() || run.turned.elapsed() >= kFrameMs)
            turn(run);
        if (StopOpening)
            return false;
    }
    return true;
}

void TWorkspaceOperations::keepUntaken(TOpenRun& run)
{
    // The kept pages now in the gallery's record are kept no more; those an
    // opening stopped before come with the next one.
    m_store.ForgetKeptInGallery();
    for (TRecoveredFile& r : run.recovered)
        m_recovered.push_back(std::move(r));
}

void TWorkspaceOperations::finishOpening(TOpenRun& run)
{
    if (run.mode.showProgress)
        run.progress.Stop();
    // An opening stopped as the session ends asks nothing; what it did not take is told at the next start.
    if (!StopOpening)
        run.problems.Show();
    if (run.notMoved.pages > 0)
        ws::ReportNotMoved(run.notMoved.pages, run.wv.Path_ScanDocs, run.wv.Path_InDocs, run.notMoved.error);
    {
        ws::TNoChange scope(run.wv.no_change);
        run.ds.First();
        if (run.writer && run.writer->LastId() >= 0)
            run.ds.Locate(QStringLiteral("id"), run.writer->LastId());
    }
    if (run.source)
        run.source->SetDataSet(run.shown ? run.shown : &run.ds);
    if (run.mode.mode != 0 && run.progress.Exists())
        run.progress.Stop();
}

// ---- the gallery's record

void TWorkspaceOperations::OpenGalleryStore()
{
    if (m_storeOpened || !DataModHead || !DataModHead->KolbaWorkValue || !DataModHead->mdImages)
        return;
    TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    TMemData* images = DataModHead->mdImages;
    if (wv.Path_ScanDocs.isEmpty())
        return;
    m_storeOpened = true;
    const bool opened = m_store.Open(wv.Path_ScanDocs);
    m_storeWatch = std::make_unique<QObject>();
    QObject::connect(images, &TMemData::dataChanged, m_storeWatch.get(), [this, images] { commitGallery(*images); });
    wv.KeptGalleryFiles = [this] { return KeptFiles(); };
    const QString where = QDir::toNativeSeparators(m_store.Path());
    if (!m_store.SetAsideAs().isEmpty()) {
        m_storeFailureSaid = !opened;
        QString text = TextOf(QStringLiteral("msgGalleryRecordDamaged"));
        if (text.isEmpty())
            text = QStringLiteral("The record of the gallery %1 could not be read: %2. It is kept as %3, and the "
                                  "pages in %4 are offered as they are.");
        Dialogs().MessageDlg(text.arg(where, m_store.Error(), QDir::toNativeSeparators(m_store.SetAsideAs()),
                                      QDir::toNativeSeparators(wv.Path_ScanDocs)),
                             TMsgDlgType::Warning, {TMsgDlgBtn::OK});
    } else if (!opened) {
        sayStoreFailure();
    }
    if (opened) {
        // The side list of older versions: the pages it named are offered as files no record names.
        QFile::remove(QFileInfo(m_store.Path()).absolutePath() + QStringLiteral("/gallery.pages"));
        commitGallery(*images);
    }
}

void TWorkspaceOperations::commitGallery(TMemData& images)
{
    m_commitDue = true;
    if (m_commitsHeld > 0 && m_lastCommit.isValid() && m_lastCommit.elapsed() < kRecordMs)
        return;
    m_commitDue = false;
    m_lastCommit.start();
    if (!m_store.IsOpen() || !m_store.Commit(images))
        sayStoreFailure();
}

void TWorkspaceOperations::sayStoreFailure()
{
    if (!DataModHead || !DataModHead->KolbaWorkValue || std::exchange(m_storeFailureSaid, true))
        return;
    // Said once, after the change in hand is done; the gallery goes on in memory.
    QString text = TextOf(QStringLiteral("msgGalleryNotRecorded"));
    if (text.isEmpty())
        text = QStringLiteral("The gallery's record %1 cannot be written: %2. Kolba goes on with the gallery; if it "
                              "does not close normally, the pages in %3 are offered at the next start.");
    text = text.arg(QDir::toNativeSeparators(m_store.Path()), m_store.Error(),
                    QDir::toNativeSeparators(DataModHead->KolbaWorkValue->Path_ScanDocs));
    QTimer::singleShot(0, m_storeWatch.get(),
                       [text] { Dialogs().MessageDlg(text, TMsgDlgType::Warning, {TMsgDlgBtn::OK}); });
}

std::vector<ws::TGalleryPage> TWorkspaceOperations::LeftBehindPages()
{
    OpenGalleryStore();
    std::vector<ws::TGalleryPage> out;
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return out;
    const TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    TMemData* images = DataModHead->mdImages;
    const QString scandocs = wv.Path_ScanDocs;
    QSet<QString> named = images && images->Active() ? ws::RecordPaths(*images) : QSet<QString>();
    QSet<QString> shown = named;
    const QString indocs = wv.Path_InDocs;
    for (ws::TGalleryPage& p : m_store.KeptPages()) {
        named.insert(p.path());
        // A page shown from indocs opens as a printed page again.
        if (!indocs.isEmpty() && ws::InFolder(p.path(), indocs))
            continue;
        // A page of the user's own file comes back where that file still is; a link to it too.
        if (!shown.contains(p.path()) && QFileInfo(p.path()).exists())
            out.push_back(std::move(p));
    }
    if (scandocs.isEmpty())
        return out;
    const QDir dir(scandocs);
    // By name with their numbers in order (image2 before image10): the order in which the
    // printer and the scanner number their pages. Their times are no order: pages encoded on
    // several cores are written in any order.
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QCollator byNumber;
    byNumber.setNumericMode(true);
    std::stable_sort(entries.begin(), entries.end(), [&](const QFileInfo& a, const QFileInfo& b) {
        return byNumber.compare(a.fileName(), b.fileName()) < 0;
    });
    const auto hasPagesOf = [&](const QString& pdf) {
        const QString stem = QFileInfo(pdf).completeBaseName() + QStringLiteral("_PDF[");
        for (const QFileInfo& e : entries)
            if (e.fileName().startsWith(stem) && ws::LooksLikePageFile(e.filePath()))
                return true;
        return false;
    };
    for (const QFileInfo& e : entries) {
        const QString path = scandocs + e.fileName();
        if (named.contains(path))
            continue;
        const bool page = ws::LooksLikePageFile(path) || (ws::IsPdfName(path) && !hasPagesOf(path));
        if (!page)
            continue;
        ws::TGalleryPage p;
        p.recorded = false;
        p.fields.insert(QStringLiteral("image_path"), path);
        p.fields.insert(QStringLiteral("MultiIndex"), -1);
        out.push_back(std::move(p));
    }
    return out;
}

void TWorkspaceOperations::SetRecoveredPages(std::vector<ws::TGalleryPage> pages)
{
    m_recovered.clear();
    for (ws::TGalleryPage& p : pages) {
        // Pages of one file that follow each other in the gallery's order come back in one reading.
        if (m_recovered.empty() || m_recovered.back().path != p.path() ||
            m_recovered.back().pages.back().multiIndex() >= p.multiIndex())
            m_recovered.push_back({p.path(), {}});
        m_recovered.back().pages.push_back(std::move(p));
    }
}

bool TWorkspaceOperations::KeepForNextStart(const std::vector<ws::TGalleryPage>& pages)
{
    QStringList files;
    for (const ws::TGalleryPage& p : pages)
        if (!p.recorded)
            files.push_back(p.path());
    if (files.isEmpty() || m_store.Keep(files))
        return true;
    sayStoreFailure();
    return false;
}

QSet<QString> TWorkspaceOperations::KeptFiles() const
{
    QSet<QString> out;
    for (const ws::TGalleryPage& p : m_store.KeptPages())
        out.insert(p.path());
    return out;
}
