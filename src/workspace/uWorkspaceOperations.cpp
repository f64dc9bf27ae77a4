// Opening files into the gallery.
#include "workspace/uWorkspaceOperations.h"

#include "Pattern/uCommands.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "shell/dmHead.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageFile.h"
#include "workspace/TiffPages.h"
#include "workspace/uOpenFiles.h"
#include "workspace/uPageJobs.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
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
        if (QProgressBar* pb = m_wv.FooterPb) pb->setRange(0, maximum);
    }
    // The bar takes every position.
    void Set(int position)
    {
        if (QProgressBar* pb = m_wv.FooterPb) pb->setValue(std::min(position, pb->maximum()));
        if (m_throttled && m_painted.isValid() && m_painted.elapsed() < kFrameMs) return;
        m_painted.start();
        if (QProgressBar* pb = m_wv.FooterPb) pb->repaint();
        if (QStatusBar* sb = m_wv.FooterStb) sb->repaint();
        RefreshFooter();
    }
    int Position() const { return m_wv.FooterPb ? m_wv.FooterPb->value() : 0; }
    void Grow(int by)
    {
        if (QProgressBar* pb = m_wv.FooterPb) pb->setMaximum(pb->maximum() + by);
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

// Sets the flag for a scope and clears it again, also when an error leaves.
class TNoChange {
public:
    explicit TNoChange(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TNoChange() { m_flag = false; }
    TNoChange(const TNoChange&) = delete;
    TNoChange& operator=(const TNoChange&) = delete;

private:
    bool& m_flag;
};

// Page images of the records, so new PDF pages do not take their names.
QSet<QString> RecordPaths(TMemData& ds)
{
    QSet<QString> out;
    const int col = ds.FieldIndex(QStringLiteral("image_path"));
    for (int r = 0; r < ds.RecordCount(); ++r) out.insert(ds.ValueAt(r, col).toString());
    return out;
}

// What a new record holds besides the common fields.
struct TNewRecord {
    QString path;
    QString name;
    int multiIndex = -1;
    bool multiFile = false;
    int width = 0, height = 0;
    int dpiH = 96, dpiV = 96;
    QImage thumbnail;  // the record thumbnail, as the page is stored (grey stays grey)
    std::shared_ptr<TReadPage> read;   // a huge page as read, for the viewer
};

// A huge page's bands to fill while its thumbnail is made, or null for a page
// the viewer reads itself.
std::shared_ptr<TReadPage> ReadPageFor(const QString& f, int width, int height)
{
    if (qint64(width) * height < TPageBands::kHeldFrom) return nullptr;
    auto page = std::make_shared<TReadPage>();
    const QFileInfo file(f);
    page->bytes = file.size();
    page->modified = file.lastModified();
    return page;
}

// The page read for the viewer, or null where its bands hold nothing.
std::shared_ptr<TReadPage> Held(std::shared_ptr<TReadPage> page, int dpi)
{
    if (!page || page->bands.isNull()) return nullptr;
    page->dpi = dpi;
    return page;
}

// The pixels of the largest page of f by its headers (every page of a multi-page
// file): what Qt's readers tell without decoding, else the first page's header as
// FreeImage reads it; 0 when neither can tell.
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
    if (ws::ImageInfo info; largest == 0 && ws::ReadImageInfo(f, 0, info))
        largest = (long long)std::max(info.Width, 0) * std::max(info.Height, 0);
    return largest;
}

// A page of a TIFF that was not read, and why.
struct TPageFailure {
    int page = 0;       // from 0
    QString reason;     // a text key ("msg...") or the decoder's reason
};

// What a worker makes of one file: its records in page order, then the reason it
// was refused after them (empty: taken whole).
struct TFileOutcome {
    bool accepted = false;  // a BMP, JPEG, PNG or TIFF by its content
    QString refusal;        // why it was not accepted: a text key
    bool tiff = false;
    bool cut = false;       // the file ends early: the part before the cut was read
    int pages = 0;          // the pages a TIFF names
    std::vector<TNewRecord> records;
    std::vector<TPageFailure> failedPages;
    QString error;
};

// Why a file the check refuses is not opened (a text key).
QString RefusalOf(const QString& f)
{
    const QFileInfo fi(f);
    if (!fi.exists()) return QStringLiteral("msgReasonNoSuchFile");
    if (fi.isDir()) return QStringLiteral("msgReasonIsFolder");
    if (fi.isFile() && fi.size() == 0) return QStringLiteral("msgReasonEmptyFile");
    QFile probe(f);
    if (!probe.open(QIODevice::ReadOnly)) return probe.errorString();
    return QStringLiteral("msgReasonNotKolbaImage");
}

// The text of a reason: a text key's text, else the decoder's reason in this program's words.
QString ReasonText(const QString& reason, const QString& file)
{
    if (reason.startsWith(QLatin1String("msgReason"))) return TextOf(reason);
    return OwnReasonText(reason, file);
}

// What an opening could not do, told once at its end: one sentence, or a list.
class TOpenProblems {
public:
    void Refused(const QString& file, const QString& reason)
    {
        m_lines.push_back(TextOf(QStringLiteral("msgFileNotOpened")).arg(file, ReasonText(reason, file)));
    }
    void PageFailed(const QString& file, int page, const QString& reason)
    {
        m_lines.push_back(TextOf(QStringLiteral("msgPageNotOpened"))
                              .arg(QString::number(page + 1), file, ReasonText(reason, file)));
    }
    void Cut(const QString& file) { m_lines.push_back(TextOf(QStringLiteral("msgFileCut")).arg(file)); }
    // A printed file that was not opened stays in folder.
    void KeptIn(const QString& folder) { m_keptIn = folder; }
    // Such a file is no image: it is not named again.
    void NotNamedAgain() { m_notAgain = true; }
    void Show() const
    {
        if (m_lines.isEmpty()) return;
        QString text = m_lines.size() == 1
                           ? m_lines.front()
                           : TextOf(QStringLiteral("msgOpenProblems")) + QStringLiteral("\n\n\u2022 ") +
                                 m_lines.join(QStringLiteral("\n\u2022 "));
        if (!m_keptIn.isEmpty())
            text += QStringLiteral("\n\n") + TextOf(QStringLiteral("msgPrintedFilesKept")).arg(m_keptIn);
        if (!m_keptIn.isEmpty() && m_notAgain)
            text += QLatin1Char(' ') + TextOf(QStringLiteral("msgPrintedFilesNotNamedAgain"));
        Dialogs().MessageDlg(text, TMsgDlgType::Error, {TMsgDlgBtn::OK});
    }

private:
    QStringList m_lines;
    QString m_keptIn;
    bool m_notAgain = false;
};

// Out of memory while a file was read, with the records of the pages read before:
// the page work runs the file again when other files were in flight; otherwise
// the file is taken as far as it was read and refused.
class TFileOutOfMemory : public kolba::TFailure {
public:
    explicit TFileOutOfMemory(TFileOutcome outcome)
        : kolba::TFailure(kolba::TFailureKind::NoMemory), Outcome(std::move(outcome)) {}
    TFileOutcome Outcome;
};

// True when path is a file directly in folder (ending with '/').
bool inFolder(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && path.startsWith(folder) && !path.mid(folder.size()).contains(QLatin1Char('/'));
}

int RoundedDpi(double dpi)
{
    return ws::EffectiveDpi(int(kolba::RoundHalfEven(static_cast<long double>(dpi))));
}

}  // namespace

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

void TWorkspaceOperations::reportNotMoved(int pages, const QString& folder, const QString& from, int error) const
{
    QString text = TextOf(QStringLiteral("msgPagesNotMoved"));
    if (text.isEmpty())
        text = QStringLiteral("%1 printed {page|pages} could not be moved into %2: %3. {It stays|They stay} in %4, "
                              "and the gallery shows {it|them} from there.");
    Dialogs().MessageDlg(PluralText(text, pages).arg(pages)
                             .arg(folder, QString::fromLocal8Bit(kolba::platform::SystemReason(error).c_str()), from),
                         TMsgDlgType::Warning, {TMsgDlgBtn::OK});
}

QStringList TWorkspaceOperations::chooseFiles(TDataModHead& dm, int open_mode, bool& goOn)
{
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    goOn = true;
    QStringList files;
    if (open_mode == 1) {
        files = Dialogs().OpenFileNames(QString(), dm.OD.InitialDir, kolba::platform::QtFileFilter(dm.OD.Filter),
                                        dm.OD.MultiSelect);
        goOn = !files.isEmpty();
    } else if (open_mode == 0) {
        // Pages of an ended run first, where they are; then the printer's pages, which
        // stay in indocs until their records are in the gallery (the loop moves each
        // into scandocs then), so a page that could not be opened is offered again.
        for (const TRecoveredFile& r : m_recovered)
            files.push_back(r.path);
        files += ws::PrinterPageFiles(wv.Path_InDocs);
    } else if (QFileInfo::exists(wv.OpenOneFileName)) {
        files.push_back(wv.OpenOneFileName);
    }
    return files;
}

bool TWorkspaceOperations::OpenFiles(int open_mode)
{
    if (!DataModHead || !DataModHead->KolbaWorkValue) return false;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    TMemData& ds = *dm.mdImages;

    OpenGalleryStore();
    bool goOn = true;
    QStringList files = chooseFiles(dm, open_mode, goOn);
    std::deque<TRecoveredFile> recovered;
    if (open_mode == 0) recovered.swap(m_recovered);
    const bool restoring = !recovered.empty();
    if (!goOn) return false;
    if (open_mode == 0 && ds.Active()) {
        // A printed page that could not leave indocs is in the gallery already.
        const QSet<QString> shown = RecordPaths(ds);
        files.removeIf([&](const QString& f) { return shown.contains(f); });
    }
    // A printed file that could not be opened was named once, with where it is kept.
    if (open_mode == 0)
        files.removeIf([&](const QString& f) { return inFolder(f, wv.Path_InDocs) && m_store.WasNamed(f); });

    bool result = true;
    TOpenProblems problems;
    const bool responsive = open_mode == 0 && KeepWindowResponsive && qobject_cast<QGuiApplication*>(qApp);
    TFooterProgress progress(wv, responsive);
    // While the window stays usable, the records go in as the workers finish them; the
    // window gets a turn of the event loop once a frame (the view repaints then), and
    // the gallery's order is renumbered before each turn and at the end.
    QElapsedTimer turned;
    bool sortDue = false;
    const auto keepResponsive = [&] {
        if (sortDue) {
            sortDue = false;
            AppMediator().Send<TImageen_SortID>();
        }
        if (m_commitDue) commitGallery();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        turned.start();
    };
    const bool showProgress = open_mode == 1 || responsive;
    StopOpening = SessionEnding;
    struct TOpeningScope {
        bool& flag;
        ~TOpeningScope() { flag = false; }
    } opening{m_opening};
    // The records of an opening the user waits for go into the gallery's record a batch
    // at a time, the last ones as it ends; those of printed pages one by one, as they come.
    struct THeldCommits {
        TWorkspaceOperations& ops;
        const bool held;
        THeldCommits(TWorkspaceOperations& o, bool hold) : ops(o), held(hold)
        {
            if (held) ++ops.m_commitsHeld;
        }
        ~THeldCommits()
        {
            if (held && --ops.m_commitsHeld == 0 && ops.m_commitDue) {
                try {
                    ops.commitGallery();
                } catch (...) {
                }
            }
        }
        void Release()
        {
            if (ops.m_commitDue) {
                ops.m_lastCommit.invalidate();
                ops.commitGallery();
            }
        }
    } heldCommits(*this, open_mode != 0);
    m_opening = responsive;
    if (showProgress) progress.Start(int(files.size()));

    // PDF files become their rendered pages, in place; their records (size,
    // resolution, thumbnail) are made from the rendered pixels, by file index.
    const int ppi = ScreenPixelsPerInch();
    const int side = wv.frame_width > 0 ? wv.frame_width : 200;
    QSet<QString> taken = ds.Active() ? RecordPaths(ds) : QSet<QString>();
    QStringList expanded;
    std::vector<std::optional<TNewRecord>> rendered;
    for (const QString& f : files) {
        if (!ws::IsPdfName(f)) {
            expanded.push_back(f);
            continue;
        }
        try {
            std::vector<ws::TRenderedPdfPage> pages = ws::RenderPdfPages(f, wv.Path_ScanDocs, ppi, taken, side);
            rendered.resize(size_t(expanded.size()));
            for (ws::TRenderedPdfPage& p : pages) {
                TNewRecord r;
                r.path = p.path;
                r.name = QFileInfo(p.path).fileName();
                r.width = p.width;
                r.height = p.height;
                r.dpiH = RoundedDpi(p.dpiX);
                r.dpiV = RoundedDpi(p.dpiY);
                r.thumbnail = std::move(p.thumbnail);
                expanded.push_back(p.path);
                rendered.push_back(std::move(r));
            }
            // A printed PDF leaves indocs once its pages are rendered and on disk.
            if (open_mode == 0 && inFolder(f, wv.Path_InDocs) && !wv.Path_ScanDocs.isEmpty()) {
                bool synced = true;
                for (const QString& page : expanded.mid(expanded.size() - qsizetype(pages.size())))
                    synced = ws::SyncToDisk(QFile::encodeName(page), false) && synced;
                if (synced && ws::SyncToDisk(QFile::encodeName(wv.Path_ScanDocs), true))
                    ws::MoveToUniqueName(f, wv.Path_ScanDocs);
            }
        } catch (const std::exception& e) {
            // This file is skipped (its pages are removed again); the others are opened.
            problems.Refused(f, QString::fromUtf8(e.what()));
            // Not noted as named: a PDF that could not be rendered (no room, no memory) is
            // taken again at the next opening.
            if (open_mode == 0 && inFolder(f, wv.Path_InDocs)) problems.KeptIn(wv.Path_InDocs);
            result = false;
        }
    }
    files = expanded;
    rendered.resize(size_t(files.size()));

    TDataSource* source = dm.dsImages;
    TMemData* shown = source ? source->DataSet() : nullptr;
    if (source) source->SetDataSet(nullptr);
    ds.Open();

    TDrawCurrentImage d;
    int tiffPages = 0;
    int lastId = -1;
    const QByteArray profile = wv.Prefix.Text().toUtf8();

    // kept: the record of an earlier run this page comes back as (its edits).
    auto insert = [&](const TNewRecord& r, const ws::TGalleryPage* kept) {
        const TBorderPoint border =
            d.GetCurrentLogIniBorderNoPath(r.width, r.height, r.dpiH, r.dpiV, wv.Otstup_Default);
        TNoChange scope(wv.no_change);
        ds.DisableControls();
        try {
            ds.Append();
            ds.FieldByName("pos_x").SetAsFloat(double(border.p0.X));
            ds.FieldByName("pos_y").SetAsFloat(double(border.p0.Y));
            ds.FieldByName("pos1_x").SetAsFloat(double(border.p1.X));
            ds.FieldByName("pos1_y").SetAsFloat(double(border.p1.Y));
            ds.FieldByName("BorderChange").SetAsBoolean(false);
            ds.FieldByName("img").SetValue(r.thumbnail);
            ds.FieldByName("check_img").SetAsBoolean(true);
            if (r.multiFile) {
                ds.FieldByName("num").SetAsInteger(wv.scan_count);
                ds.FieldByName("pdf").SetAsBoolean(false);
            }
            ds.FieldByName("sort_id").SetAsInteger(ds.RecordCount());
            ds.FieldByName("image_path").SetAsString(r.path);
            ds.FieldByName("name_img").SetAsString(r.name);
            ds.FieldByName("MultiIndex").SetAsInteger(r.multiIndex);
            ds.FieldByName("MultiFile").SetAsInteger(r.multiFile ? 1 : 0);
            ds.FieldByName("Rotate").SetAsInteger(0);
            ds.FieldByName("img_width").SetAsInteger(r.width);
            ds.FieldByName("img_height").SetAsInteger(r.height);
            ds.FieldByName("img_dpi").SetAsInteger(r.dpiH);
            ds.FieldByName("cur_qvl").SetAsBytes(profile);
            if (kept)
                for (const char* name : {"name_img", "check_img", "Rotate", "brightness", "contrast", "imgOption",
                                         "pos_x", "pos_y", "pos1_x", "pos1_y", "no_otstup", "BorderChange"}) {
                    const QVariant v = kept->fields.value(QLatin1String(name));
                    if (!v.isNull() && v.isValid()) ds.FieldByName(QLatin1String(name)).SetValue(v);
                }
            ds.Post();
            if (r.read)
                if (auto* view = qobject_cast<TViewImageContaner*>(wv.ImageViewHanlde)) {
                    r.read->path = r.path;
                    r.read->page = r.multiIndex;
                    view->OfferReadPage(r.read);
                }
        } catch (...) {
            if (ds.State() != TDataSetState::Browse) ds.Cancel();
            ds.EnableControls();
            throw;
        }
        ds.EnableControls();
        AppMediator().Send<TImageen_AppendImage>();
        if (r.multiFile) wv.UnsaveSet(false);
        lastId = ds.FieldByName("id").AsInteger();
    };

    // The files are read and their thumbnails made on workers, a few files ahead;
    // the records follow here in file order.
    const bool oneTiff = open_mode == 3;
    const QString oneTiffPath = wv.OpenOneTIFFFileName;
    const int oneTiffIndex = wv.OpenOneTIFFFileNameMultiIndex;
    // The page workers are sized by the largest page of the run, by the headers,
    // and the memory left.
    long long largest = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (rendered[size_t(i)]) continue;  // no work left for a rendered page
        const long long pixels = LargestPagePixels(files.at(i));
        largest = std::max(largest, ws::PageWorkBytes(pixels, 1, 0));
        if (responsive && i % 32 == 31) keepResponsive();
    }

    auto readFile = [&](int i, int) {
        const QString& f = files.at(i);  // at(): a const read, shared with the workers
        TFileOutcome o;
        if (std::optional<TNewRecord>& r = rendered[size_t(i)]) {  // each job its own element
            o.accepted = true;
            o.records.push_back(std::move(*r));
            return o;
        }
        if (!TDrawCurrentImage().CheckFile(f)) {
            o.refusal = RefusalOf(f);
            return o;
        }
        o.accepted = true;
        try {
            ws::ImageInfo info;
            o.tiff = ws::DetectImageFileType(f) == ws::ImageFileType::TIFF;
            if (!o.tiff && !ws::ReadImageInfo(f, 0, info)) {
                const std::string why = ws::UnreadableReason(f);
                throw std::runtime_error(why.empty() ? std::string("the image cannot be read") : why);
            }
            if (o.tiff) {
                // Every page the file names is read or told; the others still open.
                int brokenAt = -1;
                o.pages = ws::TiffNamedPageCount(f, &brokenAt);
                if (o.pages <= 0) throw std::runtime_error("the image cannot be read");
                for (int k = 0; k < o.pages; ++k) {
                    ws::ImageInfo pageInfo;
                    if (!ws::ReadImageInfo(f, k, pageInfo)) {
                        ws::TiffPageTags tags;
                        o.failedPages.push_back(
                            {k, k == brokenAt                             ? QStringLiteral("msgReasonPagesAfterLost")
                                : !ws::ReadTiffPageTags(f, k, tags) ? QStringLiteral("msgReasonPageDamaged")
                                                                    : QStringLiteral("the image cannot be read")});
                        continue;
                    }
                    TNewRecord r;
                    r.path = oneTiff ? oneTiffPath : f;
                    r.name = QFileInfo(r.path).fileName();
                    r.multiIndex = oneTiff ? oneTiffIndex : k;
                    r.multiFile = true;
                    r.width = pageInfo.Width;
                    r.height = pageInfo.Height;
                    r.dpiH = RoundedDpi(pageInfo.DpiX);
                    r.dpiV = RoundedDpi(pageInfo.DpiY);
                    try {
                        // From its strips as they are decoded where the page allows, else the whole page.
                        // A file of one page is read once for its thumbnail and the viewer.
                        std::shared_ptr<TReadPage> read =
                            o.pages == 1 && !oneTiff ? ReadPageFor(f, r.width, r.height) : nullptr;
                        r.thumbnail = ws::StreamedTiffThumbnail(f, k, side, MaxImagePixels, QSize(r.width, r.height),
                                                                read ? &read->bands : nullptr);
                        r.read = Held(std::move(read), r.dpiH);
                        if (r.thumbnail.isNull())
                            r.thumbnail = ws::DrawRecordThumbnail(ws::LoadPagePreview(f, k, side, MaxImagePixels),
                                                                  r.width, r.height, side);
                    } catch (const std::exception& e) {
                        if (ws::IsOutOfMemory(e)) throw;
                        o.failedPages.push_back({k, QString::fromUtf8(e.what())});
                        continue;
                    }
                    o.records.push_back(std::move(r));
                }
                if (o.records.empty()) {
                    // Nothing of it could be read: the file is refused as a whole.
                    const QString first = o.failedPages.empty() ? QString() : o.failedPages.front().reason;
                    o.error = first.isEmpty() || first.startsWith(QLatin1String("msgReason"))
                                  ? QStringLiteral("the image cannot be read")
                                  : first;
                    o.failedPages.clear();
                }
            } else {
                TNewRecord r;
                r.path = f;
                r.name = QFileInfo(f).fileName();
                r.width = info.Width;
                r.height = info.Height;
                r.dpiH = RoundedDpi(info.DpiX);
                r.dpiV = RoundedDpi(info.DpiY);
                // A PNG's thumbnail from its rows as they are decoded, without the whole page.
                if (ws::DetectImageFileType(f) == ws::ImageFileType::PNG) {
                    std::shared_ptr<TReadPage> read = ReadPageFor(f, r.width, r.height);
                    r.thumbnail = ws::StreamedPngThumbnail(f, side, MaxImagePixels, QSize(r.width, r.height),
                                                           read ? &read->bands : nullptr);
                    r.read = Held(std::move(read), r.dpiH);
                }
                if (r.thumbnail.isNull())
                    r.thumbnail = ws::DrawRecordThumbnail(ws::LoadPagePreview(f, 0, side, MaxImagePixels, &o.cut),
                                                          r.width, r.height, side);
                o.records.push_back(std::move(r));
            }
        } catch (const std::exception& e) {
            if (ws::IsOutOfMemory(e)) {
                o.error = QStringLiteral("Out of memory");
                throw TFileOutOfMemory(std::move(o));
            }
            o.error = QString::fromUtf8(e.what());
        }
        return o;
    };
    const int workers = std::min(ws::PageWorkerCount(largest), std::max(int(files.size()), 1));
    ws::TOrderedPool<TFileOutcome> pool(workers, 2 * workers, int(files.size()), readFile);
    int notMoved = 0;
    int moveError = 0;

    for (int i = 0; i < files.size(); ++i) {
        const QString& f = files.at(i);
        std::optional<TFileOutcome> o;
        try {
            o = responsive ? pool.Take(std::chrono::milliseconds(30), keepResponsive) : pool.Take();
        } catch (TFileOutOfMemory& e) {
            // Out of memory with no other file in flight.
            o = std::move(e.Outcome);
        }
        // The file of an earlier run's records: only those pages come back, with their edits.
        std::optional<TRecoveredFile> group;
        if (const auto g = std::find_if(recovered.begin(), recovered.end(),
                                        [&](const TRecoveredFile& x) { return x.path == f; });
            g != recovered.end()) {
            group = std::move(*g);
            recovered.erase(recovered.begin(), g + 1);
        }
        if (!o || !o->accepted) {
            // A raw printer port's job data stays in indocs for the user, as it is meant to.
            const bool rawJob = open_mode == 0 && f.endsWith(QLatin1String(".raw"), Qt::CaseInsensitive);
            if (o && !rawJob) {
                problems.Refused(f, o->refusal);
                // A file that is no image Kolba reads stays so: it is named this once.
                if (open_mode == 0 && inFolder(f, wv.Path_InDocs)) {
                    problems.KeptIn(wv.Path_InDocs);
                    if (o->refusal == QLatin1String("msgReasonNotKolbaImage")) {
                        m_store.NoteNamed(f);
                        problems.NotNamedAgain();
                    }
                }
            }
            result = false;
            continue;
        }
        QString now = f;   // where the file is once its records are in the gallery
        if (open_mode == 0 && !o->records.empty() && inFolder(f, wv.Path_InDocs) && !wv.Path_ScanDocs.isEmpty()) {
            // The printer's page leaves indocs as its records go into the gallery; one
            // that cannot be moved is shown from indocs, where it stays.
            int error = 0;
            const QString moved = ws::MoveToUniqueName(f, wv.Path_ScanDocs, &error);
            if (moved.isEmpty()) {
                ++notMoved;
                if (!moveError) moveError = error;
            }
            if (!moved.isEmpty()) now = moved;
            if (!moved.isEmpty())
                for (TNewRecord& r : o->records) {
                    r.path = moved;
                    r.name = QFileInfo(moved).fileName();
                }
        }
        if (showProgress) progress.Set(i + tiffPages);
        if (o->tiff && o->pages > 0 && showProgress) progress.Grow(o->pages);
        for (const TNewRecord& r : o->records) {
            if (showProgress) progress.Set(o->tiff ? progress.Position() + 1 : i + 1);
            const ws::TGalleryPage* kept = nullptr;
            if (group) {
                const auto p = std::find_if(group->pages.begin(), group->pages.end(), [&](const ws::TGalleryPage& k) {
                    return k.multiIndex() == r.multiIndex || k.multiIndex() == -1;
                });
                if (p == group->pages.end()) continue;  // a page that was not in that gallery
                kept = &*p;
            }
            insert(r, kept);
        }
        for (const TPageFailure& p : o->failedPages) problems.PageFailed(now, p.page, p.reason);
        if (o->cut) problems.Cut(now);
        if (!o->error.isEmpty()) {
            problems.Refused(f, o->error);
            if (open_mode == 0 && o->records.empty() && inFolder(f, wv.Path_InDocs)) problems.KeptIn(wv.Path_InDocs);
            result = false;
            continue;
        }
        if (o->tiff) tiffPages += o->pages;
        if (responsive) sortDue = true;
        else AppMediator().Send<TImageen_SortID>();
        if (!o->tiff) result = true;
        if (responsive) {
            if (!turned.isValid() || turned.elapsed() >= kFrameMs) keepResponsive();
            if (StopOpening) break;
        }
    }
    if (sortDue) AppMediator().Send<TImageen_SortID>();
    heldCommits.Release();  // before the kept pages the record now holds are forgotten
    if (restoring) {
        // The kept pages now in the gallery's record are kept no more; those an
        // opening stopped before come with the next one.
        m_store.ForgetKeptInGallery();
        for (TRecoveredFile& r : recovered) m_recovered.push_back(std::move(r));
    }

    if (showProgress) progress.Stop();
    // An opening stopped as the session ends asks nothing; what it did not take is told at the next start.
    if (!StopOpening) problems.Show();
    if (notMoved > 0)
        reportNotMoved(notMoved, wv.Path_ScanDocs, wv.Path_InDocs, moveError);
    {
        TNoChange scope(wv.no_change);
        ds.First();
        if (lastId >= 0) ds.Locate(QStringLiteral("id"), lastId);
    }
    if (source) source->SetDataSet(shown ? shown : &ds);
    if (open_mode != 0 && progress.Exists()) progress.Stop();
    return result;
}

// ---- the gallery's record

void TWorkspaceOperations::OpenGalleryStore()
{
    if (m_storeOpened || !DataModHead || !DataModHead->KolbaWorkValue || !DataModHead->mdImages) return;
    TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    if (wv.Path_ScanDocs.isEmpty()) return;
    m_storeOpened = true;
    const bool opened = m_store.Open(wv.Path_ScanDocs);
    m_storeWatch = std::make_unique<QObject>();
    QObject::connect(DataModHead->mdImages, &TMemData::dataChanged, m_storeWatch.get(), [this] { commitGallery(); });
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
        commitGallery();
    }
}

void TWorkspaceOperations::commitGallery()
{
    if (!DataModHead || !DataModHead->mdImages || !DataModHead->KolbaWorkValue) return;
    m_commitDue = true;
    if (m_commitsHeld > 0 && m_lastCommit.isValid() && m_lastCommit.elapsed() < kRecordMs) return;
    m_commitDue = false;
    m_lastCommit.start();
    if (!m_store.IsOpen() || !m_store.Commit(*DataModHead->mdImages)) sayStoreFailure();
}

void TWorkspaceOperations::sayStoreFailure()
{
    if (!DataModHead || !DataModHead->KolbaWorkValue || std::exchange(m_storeFailureSaid, true)) return;
    // Said once, after the change in hand is done; the gallery goes on in memory.
    QString text = TextOf(QStringLiteral("msgGalleryNotRecorded"));
    if (text.isEmpty())
        text = QStringLiteral("The gallery's record %1 cannot be written: %2. Kolba goes on with the gallery; if it "
                              "does not close normally, the pages in %3 are offered at the next start.");
    text = text.arg(QDir::toNativeSeparators(m_store.Path()), m_store.Error(),
                    QDir::toNativeSeparators(DataModHead->KolbaWorkValue->Path_ScanDocs));
    QTimer::singleShot(0, m_storeWatch.get(), [text] {
        Dialogs().MessageDlg(text, TMsgDlgType::Warning, {TMsgDlgBtn::OK});
    });
}

std::vector<ws::TGalleryPage> TWorkspaceOperations::LeftBehindPages()
{
    OpenGalleryStore();
    std::vector<ws::TGalleryPage> out;
    if (!DataModHead || !DataModHead->KolbaWorkValue) return out;
    const QString scandocs = DataModHead->KolbaWorkValue->Path_ScanDocs;
    QSet<QString> named = DataModHead->mdImages && DataModHead->mdImages->Active() ? RecordPaths(*DataModHead->mdImages)
                                                                                     : QSet<QString>();
    QSet<QString> shown = named;
    const QString indocs = DataModHead->KolbaWorkValue->Path_InDocs;
    for (ws::TGalleryPage& p : m_store.KeptPages()) {
        named.insert(p.path());
        // A page shown from indocs opens as a printed page again.
        if (!indocs.isEmpty() && inFolder(p.path(), indocs)) continue;
        // A page of the user's own file comes back where that file still is; a link to it too.
        if (!shown.contains(p.path()) && QFileInfo(p.path()).exists()) out.push_back(std::move(p));
    }
    if (scandocs.isEmpty()) return out;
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
            if (e.fileName().startsWith(stem) && ws::LooksLikePageFile(e.filePath())) return true;
        return false;
    };
    for (const QFileInfo& e : entries) {
        const QString path = scandocs + e.fileName();
        if (named.contains(path)) continue;
        const bool page = ws::LooksLikePageFile(path) || (ws::IsPdfName(path) && !hasPagesOf(path));
        if (!page) continue;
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
        if (!p.recorded) files.push_back(p.path());
    if (files.isEmpty() || m_store.Keep(files)) return true;
    sayStoreFailure();
    return false;
}

QSet<QString> TWorkspaceOperations::KeptFiles() const
{
    QSet<QString> out;
    for (const ws::TGalleryPage& p : m_store.KeptPages()) out.insert(p.path());
    return out;
}
