/*
 * Prints the assembled page files and copies the current gallery crop to the clipboard.
 * PrintAssembledPages reads the page list from mdAssembly, loads each file through FreeImage and
 * draws it at its true size on paper from PrintedPageLayout, scaled by PrintedSize. GoFastReport
 * wraps that in the print dialog, the footer status text and a scope guard that restores the
 * gallery data source, the assembly cursor and the viewer; a print to a PDF file goes through a
 * checked file. CopyToClipBoardQvl applies the record's adjustments, crops, writes a temporary BMP
 * through the assembly format step and puts the reread image on the clipboard.
 */
#include "output/PrintClipboard.h"

#include "Pattern/uCommands.h"
#include "output/uAssembly.h"
#include "output/uPageWriter.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/FreeBitmap.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QIODevice>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>

#include <stdexcept>
#include <string>

namespace kolba::output {
namespace {

using kolba::workspace::TFreeWinBitmap;

constexpr int kStatusPanel = 4;

QString textOf(const TKolbaWorkValue& wv, const QString& key)
{
    const QString t = wv.Text(key);
    // An empty text from the work value falls back to the global localization lookup.
    return t.isEmpty() ? TextOf(key) : t;
}

TFooterStatusBar* footerBar(const TKolbaWorkValue& wv)
{
    auto* bar = dynamic_cast<TFooterStatusBar*>(wv.FooterStb);
    // A bar without a panel at kStatusPanel is treated as no bar, so callers skip the status text.
    return bar && bar->PanelCount() > kStatusPanel ? bar : nullptr;
}

// A page file as an image, through FreeImage as every page writer reads it.
QImage loadPage(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // The format is taken from the file's contents first and from its extension only when that
    // fails; an unknown format yields no bitmap and the throw below.
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.constData(), 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(name.constData());
    TFreeWinBitmap dib(fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, name.constData(), 0));
    if (!dib)
        throw std::runtime_error("Cannot read the page file " + path.toStdString());
    TFreeWinBitmap rgb(FreeImage_ConvertTo32Bits(dib.get()));
    if (!rgb)
        throw std::runtime_error("Cannot convert the page file " + path.toStdString());
    const int w = int(FreeImage_GetWidth(rgb.get())), h = int(FreeImage_GetHeight(rgb.get()));
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)  // FreeImage keeps the bottom row first
        memcpy(out.scanLine(y), FreeImage_GetScanLine(rgb.get(), h - 1 - y), size_t(w) * 4);
    return out;
}

// A write-only device over a checked file: Qt's PDF writer then writes beside
// the target, and the target is replaced only once every byte is on disk.
class TCheckedDevice : public QIODevice {
public:
    explicit TCheckedDevice(kolba::platform::TCheckedFile& file) : m_file(file) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Returning -1 on a failed write makes QIODevice report an error to the PDF writer; reads are
    // not supported.
    qint64 writeData(const char* data, qint64 size) override { return m_file.Write(data, size_t(size)) ? size : -1; }

private:
    kolba::platform::TCheckedFile& m_file;
};

// The print dialog's "print to file": the pages go to the file through a checked
// write. Throws "was not saved" with the reason; an older file of that name stays.
void printToPdfFile(TmdKolbaWorkValue& wv, const QPrinter& printer)
{
    const QString target = printer.outputFileName();
    const auto notSaved = [&](const QString& reason) {
        QString t = textOf(wv, QStringLiteral("msgErrorFileSave"));
        t.replace(QLatin1String("%FileName%"), target);
        t.replace(QLatin1String("%Reason%"), reason);
        return std::runtime_error(t.toStdString());
    };
    kolba::platform::TCheckedFile file(QFile::encodeName(target).toStdString());
    if (!file.Open())
        throw notSaved(QString::fromStdString(file.Reason()));
    TCheckedDevice device(file);
    device.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&device);
        writer.setResolution(printer.resolution());
        writer.setPdfVersion(printer.pdfVersion());
        writer.setTitle(printer.docName());
        writer.setCreator(printer.creator());
        PrintAssembledPages(wv, writer, TPrintJobs::OneDocument);
    }
    device.close();
    if (!file.Commit())
        throw notSaved(QString::fromStdString(file.Reason()));
}

}  // namespace

int PrintedSize(int pixels, int printerDpi, int dpi)
{
    // Without a usable source resolution pixels map one to one. Example: 2480 pixels at 300 dpi on
    // a 1200-dpi printer give 2480 * 1200 / 300 = 9920 dots; 5 pixels at 600 dpi on a 300-dpi
    // printer give 2.5, rounded to 2.
    if (dpi <= 0)
        return pixels;
    return int(kolba::RoundHalfEven(static_cast<long double>(pixels) * printerDpi / dpi));
}

QPageLayout PrintedPageLayout(const QSize& pixels, int dpi)
{
    const int d = dpi > 0 ? dpi : 72;
    // Example: 2480 x 3508 pixels at 300 dpi are 595.2 x 842.0 points, portrait; 3508 x 2480 gives
    // w 842.0 > h 595.2, so the size is still built as 595.2 x 842.0 and marked landscape. A
    // square page stays portrait.
    const qreal w = pixels.width() * 72.0 / d, h = pixels.height() * 72.0 / d;
    const bool landscape = w > h;
    // Portrait dimensions; a size within the library's tolerance of a standard
    // paper is named by it, so a printer finds its tray.
    const QPageSize size(QSizeF(landscape ? h : w, landscape ? w : h), QPageSize::Point, QString(),
                         QPageSize::FuzzyMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Point);
}

int PrintAssembledPages(TmdKolbaWorkValue& wv, QPagedPaintDevice& printer, TPrintJobs jobs)
{
    TMemData* md = wv.mdAssembly();
    if (!md || !md->Active())
        return 0;
    QStringList pages;
    // Paths are gathered before any page is loaded; the loop leaves the cursor past the last
    // record, which GoFastReport puts back. Files that do not exist are skipped without a message.
    for (md->First(); !md->Eof(); md->Next()) {
        const QString path = wv.Path_Assembly + md->FieldByName(QStringLiteral("name_img")).AsString();
        if (QFile::exists(path))
            pages.push_back(path);
    }
    // Each page on paper of its own size and orientation; a page that starts a
    // job opens the painter, one that ends it closes the painter.
    QPainter painter;
    int printed = 0;
    for (const QString& path : pages) {
        const QImage page = loadPage(path);
        const QPageLayout layout = PrintedPageLayout(page.size(), wv.s_dpi);
        // The layout is set before begin or newPage so that the page about to start gets it.
        if (!printer.setPageLayout(layout)) {
            // A printer with margins of its own, or without such paper: its
            // nearest paper, turned, with the margins it has.
            printer.setPageSize(layout.pageSize());
            printer.setPageOrientation(layout.orientation());
        }
        // The first page, and in OnePerPage mode every page, opens the painter and so a print job;
        // otherwise newPage continues the open document. Page numbers in the messages count from
        // 1.
        if (!painter.isActive()) {
            if (!painter.begin(&printer))
                throw std::runtime_error("Cannot start the print job of page " + std::to_string(printed + 1));
        } else if (!printer.newPage()) {
            throw std::runtime_error("Cannot start page " + std::to_string(printed + 1) + " of the print job");
        }
        const int w = PrintedSize(page.width(), printer.logicalDpiX(), wv.s_dpi);
        const int h = PrintedSize(page.height(), printer.logicalDpiY(), wv.s_dpi);
        painter.drawImage(QRect(0, 0, w, h), page);
        ++printed;
        if (jobs == TPrintJobs::OnePerPage && !painter.end())
            throw std::runtime_error("Cannot finish the print job of page " + std::to_string(printed));
    }
    // Closes the single document in OneDocument mode; with no pages the painter was never begun,
    // nothing is ended and 0 is answered.
    if (painter.isActive() && !painter.end())
        throw std::runtime_error("Cannot finish the print job");
    return printed;
}

void GoFastReport(TmdKolbaWorkValue& wv)
{
    // Without a SaveImgFilter the print is refused with the msgExecuteFasten text before any
    // dialog opens.
    if (wv.AssemblyParams.SaveImgFilter.isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(textOf(wv, QStringLiteral("msgExecuteFasten")));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    {
        QPrintDialog dialog(&printer);
        dialog.setObjectName(QStringLiteral("PrintDialog"));
        if (kolba::platform::Dialogs().ExecModal(dialog) != kolba::platform::TModalResult::Ok)
            return;
    }
    TFooterStatusBar* bar = footerBar(wv);
    if (bar)
        bar->SetPanelText(kStatusPanel, textOf(wv, QStringLiteral("msgPrintVariant")));
    AppMediator().Send<TFooterWindow_Refresh>();
    TMemData* md = wv.mdAssembly();
    TDataSource* ds = wv.dsImages();
    // The images data source is detached for the print and reattached to mdImages by the guard
    // below.
    if (ds)
        ds->SetDataSet(nullptr);
    // The current assembly record's id is saved before printing moves the cursor, so the guard can
    // locate it again; an empty or inactive dataset gives an invalid id and no relocation.
    const QVariant id =
        md && md->Active() && md->RecordCount() > 0 ? md->FieldByName(QStringLiteral("id")).Value() : QVariant();
    // The guard runs on every exit from here on, including a throw from PrintAssembledPages, which
    // then still reaches the caller.
    const auto restore = kolba::ScopeExit([&] {
        if (md && id.isValid())
            md->Locate(QStringLiteral("id"), id);
        if (ds)
            ds->SetDataSet(wv.mdImages());
        if (bar)
            bar->SetPanelText(kStatusPanel, QString());
        AppMediator().Send<TFooterWindow_Refresh>();
        if (wv.HandleMainWindow)
            wv.HandleMainWindow->ShowPage(1);
        AppMediator().Send<TImageViewer_ShowCurImage>();
    });
    // Only a PDF print with a file name goes through the checked file as one document; a real
    // printer, or PDF without a name, gets one job per page.
    if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty()) {
        PrintAssembledPages(wv, printer, TPrintJobs::OnePerPage);
        return;
    }
    try {
        // Errors of the file path are shown here rather than thrown; the guard still runs
        // afterwards.
        printToPdfFile(wv, printer);
    } catch (const std::exception& e) {
        // Nothing was sent: the footer stops saying so before the reason is shown.
        if (bar)
            bar->SetPanelText(kStatusPanel, QString());
        AppMediator().Send<TFooterWindow_Refresh>();
        kolba::platform::Dialogs().ShowMessage(QString::fromUtf8(e.what()));
    }
}

QString ClipboardBitsPixel(const TmdKolbaWorkValue& wv)
{
    const TAssemblyParams& a = wv.AssemblyParams;
    bool grey = false;
    switch (a.ImgFormat) {
    // Example: ImgFormat 1 with ImgFormatJpgOutFormat 0 gives "2"; ImgFormat 2 with
    // ImgFormatTiffOutFormat 3 gives "3"; any other ImgFormat is judged by ImgFormatBMPOutFormat,
    // 0 to 2 giving "2".
    case 1: grey = a.ImgFormatJpgOutFormat == 0; break;
    case 2: grey = a.ImgFormatTiffOutFormat <= 2; break;
    default: grey = a.ImgFormatBMPOutFormat <= 2; break;
    }
    return grey ? QStringLiteral("2") : QStringLiteral("3");
}

QImage CopyToClipBoardQvl(TmdKolbaWorkValue& wv)
{
    // The tmp folder is emptied first, also when no record follows and nothing is copied.
    wv.ClearFolderImage(wv.Path_Tmp);
    TMemData* ds = wv.mdImages();
    if (!ds || !ds->Active() || ds->RecordCount() == 0)
        return {};
    const TFloatPoint p0{ds->FieldByName(QStringLiteral("pos_x")).AsFloat(),
                         ds->FieldByName(QStringLiteral("pos_y")).AsFloat()};
    const TFloatPoint p1{ds->FieldByName(QStringLiteral("pos1_x")).AsFloat(),
                         ds->FieldByName(QStringLiteral("pos1_y")).AsFloat()};
    // Brightness, contrast, rotation, depth and resolution are set on the work value ahead of
    // ResizeImageQvl and FormatSkleykaQvl.
    wv.Setvar_Bright(ds->FieldByName(QStringLiteral("brightness")).AsInteger());
    wv.Setvar_Contrast(ds->FieldByName(QStringLiteral("contrast")).AsInteger());
    wv.SetRotateImage(ds->FieldByName(QStringLiteral("Rotate")).AsInteger());
    wv.Prefix_Currrent.SetValues(QStringLiteral("ScanSettingsBitsPixel"), ClipboardBitsPixel(wv));
    wv.Prefix_Currrent.SetValues(QStringLiteral("ScanSettingsDPI"), QString::number(wv.s_dpi));

    QString message;
    const QImage crop = ResizeImageQvl(wv, p0, p1, ds->FieldByName(QStringLiteral("image_path")).AsString(),
                                       ds->FieldByName(QStringLiteral("MultiIndex")).AsInteger(),
                                       ds->FieldByName(QStringLiteral("img_dpi")).AsInteger(), message);
    if (!message.isEmpty())
        kolba::platform::Dialogs().ShowMessage(message);
    // no_change is cleared after every crop attempt, whether or not it produced an image.
    wv.no_change = false;
    if (crop.isNull())
        return {};
    TFreeWinBitmap dib(ToFreeImage(crop));
    if (!dib)
        throw std::runtime_error("Cannot prepare the clipboard image");
    const QString tmp = wv.Path_Tmp + QStringLiteral("clp_tmp.bmp");
    const bool written = FormatSkleykaQvl(wv, dib, 0, tmp, nullptr, nullptr, message);
    if (!message.isEmpty())
        kolba::platform::Dialogs().ShowMessage(message);
    if (!written)
        return {};
    // The BMP written by the format step is read back, so the clipboard holds exactly what that
    // step produced.
    QImage image(tmp, "BMP");
    if (image.isNull())
        throw std::runtime_error("Cannot read " + tmp.toStdString());
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(image);
    return image;
}

}  // namespace kolba::output
