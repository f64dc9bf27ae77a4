#include "output/uPdfDocuments.h"

#include "Pattern/uCommands.h"
#include "output/FreeMultiBitmap.h"
#include "output/PdfPages.h"
#include "output/SaveAssemblyDialog.h"
#include "platform/DialogService.h"
#include "platform/ScopeExit.h"
#include "platform/Shell.h"
#include "platform/pdf/PdfDocumentGDI.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/FreeBitmap.h"

#include <QFile>
#include <QProgressBar>

#include <memory>
#include <stdexcept>

namespace kolba::output {
namespace {

using kolba::platform::TPdfDocumentGDI;
using kolba::workspace::TFreeWinBitmap;

constexpr int kStatusPanel = 4;

QString textOf(const TKolbaWorkValue& wv, const QString& key)
{
    const QString t = wv.Text(key);
    return t.isEmpty() ? TextOf(key) : t;
}

TFooterStatusBar* footerBar(const TKolbaWorkValue& wv)
{
    auto* bar = dynamic_cast<TFooterStatusBar*>(wv.FooterStb);
    return bar && bar->PanelCount() > kStatusPanel ? bar : nullptr;
}

void refreshFooter()
{
    AppMediator().Send<TFooterWindow_Refresh>();
}

// The pages of one page file, added to doc.
void addPageFile(TPdfDocumentGDI& doc, const QString& path, int dpi, int quality)
{
    const QByteArray name = QFile::encodeName(path);
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.constData(), 0);
    if (fif == FIF_TIFF) {
        TFreeMultiBitmap multi;
        if (!multi.OpenRead(path, FIF_TIFF))
            throw std::runtime_error("Cannot read the page file " + path.toStdString());
        for (int i = 0; i < multi.PageCount(); ++i) {
            FIBITMAP* page = FreeImage_LockPage(multi.get(), i);
            if (!page)
                throw std::runtime_error("Cannot read the page file " + path.toStdString());
            const auto unlock = kolba::ScopeExit([&] { FreeImage_UnlockPage(multi.get(), page, FALSE); });
            AddPdfPage(doc, page, dpi, quality);
        }
        return;
    }
    if (fif == FIF_JPEG) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read the page file " + path.toStdString());
        if (AddPdfJpegPage(doc, file.readAll(), dpi, quality))
            return;
    }
    if (fif == FIF_PNG && quality == 0) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read the page file " + path.toStdString());
        if (AddPdfPngPage(doc, file.readAll(), dpi, quality))
            return;
    }
    TFreeWinBitmap bitmap(fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, name.constData(), 0));
    if (!bitmap)
        throw std::runtime_error("Cannot read the page file " + path.toStdString());
    AddPdfPage(doc, bitmap.get(), dpi, quality);
}

}  // namespace

int PdfJpegQuality(int index)
{
    switch (index) {
    case 1: return 100;
    case 2: return 75;
    case 3: return 50;
    case 4: return 25;
    default: return 0;
    }
}

QStringList WritePdfDocuments(TmdKolbaWorkValue& wv)
{
    TMemData* md = wv.mdAssembly();
    QStringList written;
    if (!md)
        return written;
    if (!md->Active())
        md->Open();
    const int quality = PdfJpegQuality(wv.AssemblyParams.ImgFormatJpgQualityPDF);
    const bool oneDocument = wv.PDF_SAVE_Multipage;
    std::unique_ptr<TPdfDocumentGDI> document;
    if (oneDocument)
        document = std::make_unique<TPdfDocumentGDI>();
    int k = 1;
    for (md->First(); !md->Eof(); md->Next(), ++k) {
        const QString path = wv.Path_Assembly + md->FieldByName(QStringLiteral("name_img")).AsString();
        if (!QFile::exists(path))
            continue;
        if (oneDocument) {
            addPageFile(*document, path, wv.s_dpi, quality);
        } else {
            TPdfDocumentGDI single;
            addPageFile(single, path, wv.s_dpi, quality);
            const QString target =
                wv.PDF_SAVE_PATH + QLatin1Char('_') + QString::number(k) + wv.PDF_SAVE_PATH_NUM_PAGE + ".pdf";
            single.SaveToFile(target);
            written << target;
        }
        if (wv.FooterPb) {
            wv.FooterPb->setValue(md->RecNo());
            wv.FooterPb->repaint();
        }
        refreshFooter();
    }
    if (oneDocument && document->PageCount() > 0) {
        const QString target = wv.PDF_SAVE_PATH + wv.PDF_SAVE_PATH_NUM_PAGE + ".pdf";
        document->SaveToFile(target);
        written << target;
        wv.PDF_SAVE = false;
        kolba::platform::Shell().OpenDocument(target);
    }
    if (written.isEmpty())
        kolba::platform::Dialogs().ShowMessage(textOf(wv, QStringLiteral("msgNoAssemblyPageFile")));
    return written;
}

void GoToPDF2(TmdKolbaWorkValue& wv)
{
    if (wv.AssemblyParams.SaveImgFilter.isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(textOf(wv, QStringLiteral("msgExecuteFasten")));
        return;
    }
    TFooterStatusBar* bar = footerBar(wv);
    if (bar)
        bar->SetPanelText(kStatusPanel, textOf(wv, QStringLiteral("msgPDFVariant")));
    refreshFooter();

    TMemData* md = wv.mdAssembly();
    TDataSource* ds = wv.dsImages();
    if (ds)
        ds->SetDataSet(nullptr);
    int currentId = 0;
    if (md && md->Active() && md->RecordCount() > 0)
        currentId = md->FieldByName(QStringLiteral("id")).AsInteger();
    if (md && md->Active())
        md->First();

    const auto restore = kolba::ScopeExit([&] {
        wv.PDF_SAVE = false;
        if (md && md->Active() && currentId != 0)
            md->Locate(QStringLiteral("id"), currentId);
        if (ds)
            ds->SetDataSet(wv.mdImages());
        if (wv.FooterPb) {
            wv.FooterPb->hide();
            wv.FooterPb->setValue(0);
        }
        if (bar) {
            bar->SetPanelStyle(kStatusPanel, TStatusPanelStyle::Text);
            bar->SetPanelText(kStatusPanel, QString());
        }
        refreshFooter();
        if (wv.HandleMainWindow)
            wv.HandleMainWindow->ShowPage(1);
        AppMediator().Send<TImageViewer_ShowCurImage>();
    });

    if (wv.FooterPb) {
        wv.FooterPb->setValue(0);
        wv.FooterPb->setRange(0, md && md->Active() ? md->RecordCount() : 0);
        wv.FooterPb->show();
    }
    if (bar)
        bar->SetPanelStyle(kStatusPanel, TStatusPanelStyle::OwnerDraw);
    refreshFooter();

    wv.PDF_SAVE = true;
    if (ExecSaveAssemblyDialog(wv))
        WritePdfDocuments(wv);
}

}  // namespace kolba::output
