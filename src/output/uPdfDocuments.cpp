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
#include <QFileInfo>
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

// A page file that the image library cannot read.
struct TPageUnreadable : std::runtime_error {
    explicit TPageUnreadable(const QString& path)
        : std::runtime_error("Cannot read the page file " + path.toStdString())
    {
    }
};

// The pages of one page file, added to doc.
void addPageFile(TPdfDocumentGDI& doc, const QString& path, int dpi, int quality)
{
    const QByteArray name = QFile::encodeName(path);
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.constData(), 0);
    if (fif == FIF_TIFF) {
        TFreeMultiBitmap multi;
        if (!multi.OpenRead(path, FIF_TIFF))
            throw TPageUnreadable(path);
        for (int i = 0; i < multi.PageCount(); ++i) {
            FIBITMAP* page = FreeImage_LockPage(multi.get(), i);
            if (!page)
                throw TPageUnreadable(path);
            const auto unlock = kolba::ScopeExit([&] { FreeImage_UnlockPage(multi.get(), page, FALSE); });
            AddPdfPage(doc, page, dpi, quality);
        }
        return;
    }
    if (fif == FIF_JPEG) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw TPageUnreadable(path);
        if (AddPdfJpegPage(doc, file.readAll(), dpi, quality))
            return;
    }
    if (fif == FIF_PNG && quality == 0) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw TPageUnreadable(path);
        if (AddPdfPngPage(doc, file.readAll(), dpi, quality))
            return;
    }
    TFreeWinBitmap bitmap(fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, name.constData(), 0));
    if (!bitmap)
        throw TPageUnreadable(path);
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
    const auto targetOf = [&](int k) {
        return oneDocument
                   ? wv.PDF_SAVE_PATH + wv.PDF_SAVE_PATH_NUM_PAGE + ".pdf"
                   : wv.PDF_SAVE_PATH + QLatin1Char('_') + QString::number(k) + wv.PDF_SAVE_PATH_NUM_PAGE + ".pdf";
    };
    const auto notSaved = [&](const QString& target, const QString& reason) {
        QString t = textOf(wv, QStringLiteral("msgErrorFileSave"));
        t.replace(QLatin1String("%FileName%"), target);
        t.replace(QLatin1String("%Reason%"), reason);
        return std::runtime_error(t.toStdString());
    };

    // Every page is there before anything is written: a document without one of
    // them is not the one the user made.
    QStringList pages;
    for (int r = 0; r < md->RecordCount(); ++r)
        pages << wv.Path_Assembly + md->ValueAt(r, "name_img").toString();
    for (int k = 1; k <= pages.size(); ++k)
        if (!QFileInfo(pages[k - 1]).isFile()) {
            QString reason = textOf(wv, QStringLiteral("msgSavePageMissing"));
            throw notSaved(targetOf(k), reason.replace(QLatin1String("%PageName%"), pages[k - 1]));
        }
    if (pages.isEmpty())
        return written;

    const auto save = [&](TPdfDocumentGDI& doc, const QString& target) {
        try {
            doc.SaveToFile(target);
        } catch (const kolba::platform::TPdfSaveError& e) {
            throw notSaved(target, e.Reason);
        }
        written << target;
    };
    const auto add = [&](TPdfDocumentGDI& doc, const QString& page, const QString& target) {
        try {
            addPageFile(doc, page, wv.s_dpi, quality);
        } catch (const TPageUnreadable&) {
            QString reason = textOf(wv, QStringLiteral("msgSavePageUnreadable"));
            throw notSaved(target, reason.replace(QLatin1String("%PageName%"), page));
        } catch (const std::exception& e) {
            throw notSaved(target, QString::fromLocal8Bit(e.what()));
        }
    };
    std::unique_ptr<TPdfDocumentGDI> document;
    if (oneDocument)
        document = std::make_unique<TPdfDocumentGDI>();
    int k = 1;
    for (md->First(); !md->Eof(); md->Next(), ++k) {
        const QString& path = pages[k - 1];
        if (oneDocument) {
            add(*document, path, targetOf(1));
        } else {
            TPdfDocumentGDI single;
            add(single, path, targetOf(k));
            save(single, targetOf(k));
        }
        if (wv.FooterPb) {
            wv.FooterPb->setValue(md->RecNo());
            wv.FooterPb->repaint();
        }
        refreshFooter();
    }
    if (oneDocument) {
        const QString target = targetOf(1);
        save(*document, target);
        wv.PDF_SAVE = false;
        kolba::platform::Shell().OpenDocument(target);
    }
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
    if (ExecSaveAssemblyDialog(wv) && WritePdfDocuments(wv).isEmpty() && md)
        kolba::platform::Dialogs().ShowMessage(textOf(wv, QStringLiteral("msgNoAssemblyPageFile")));
}

}  // namespace kolba::output
