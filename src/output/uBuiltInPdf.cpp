#include "output/uBuiltInPdf.h"

#include "output/PdfPages.h"
#include "output/SaveAssemblyDialog.h"
#include "output/tnpdf.h"
#include "platform/Shell.h"
#include "platform/vcl/MemData.h"
#include "shell/mdKolbaValue.h"
#include "workspace/ImageFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace kolba::output {
namespace {

using kolba::workspace::ImageDpiX;
using kolba::workspace::ImageDpiY;
using kolba::workspace::LoadImagePage;

constexpr int kImageOrigin = 15;

QImage atResolution(const QImage& image, int dpi)
{
    const double sx = dpi / ImageDpiX(image);
    const double sy = dpi / ImageDpiY(image);
    const int w = std::max(1, int(std::lround(image.width() * sx)));
    const int h = std::max(1, int(std::lround(image.height() * sy)));
    if (w == image.width() && h == image.height())
        return image;
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

void DrawAssemblyToBuiltInPdf(TmdKolbaWorkValue& wv, TPrintPDF& pdf)
{
    pdf.Compress = true;
    pdf.PageWidth = 595;
    pdf.PageHeight = 842;
    pdf.BeginDoc();
    TMemData* md = wv.mdAssembly();
    if (!md)
        return;
    if (!md->Active())
        md->Open();
    bool first = true;
    for (md->First(); !md->Eof(); md->Next()) {
        const QString path = wv.Path_Assembly + md->FieldByName(QStringLiteral("name_img")).AsString();
        if (!QFile::exists(path))
            continue;
        const QImage page = atResolution(LoadImagePage(path), wv.s_dpi > 0 ? wv.s_dpi : 72);
        if (!first)
            pdf.NewPage();
        first = false;
        pdf.Draw(kImageOrigin, kImageOrigin, page);
    }
}

void GoToPDF(TmdKolbaWorkValue& wv)
{
    TPrintPDF pdf(wv.Path_Tmp, wv.AppName);
    DrawAssemblyToBuiltInPdf(wv, pdf);
    wv.PDF_SAVE = true;
    const bool ok = ExecSaveAssemblyDialog(wv);
    wv.PDF_SAVE = false;
    if (!ok)
        return;
    pdf.FileName = wv.PDF_SAVE_PATH + QStringLiteral(".pdf");
    pdf.EndDoc();
    kolba::platform::Shell().OpenDocument(pdf.FileName);
}

QStringList SaveToPDF_old(TKolbaWorkValue& wv)
{
    QStringList written;
    const QString folder = wv.Prefix.Values(QStringLiteral("FileSavePath"));
    const QDir tmp(wv.Path_Tmp);
    const QStringList tiffs =
        tmp.entryList({QStringLiteral("*.tif"), QStringLiteral("*.tiff")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : tiffs) {
        const QString path = tmp.filePath(name);
        kolba::workspace::ImageInfo info;
        if (!kolba::workspace::ReadImageInfo(path, 0, info))
            continue;
        TPrintPDF pdf(wv.Path_Tmp, wv.AppName);
        pdf.Compress = true;
        pdf.PageWidth = PixelsToPoints(info.Width, int(std::lround(info.DpiX)));
        pdf.PageHeight = PixelsToPoints(info.Height, int(std::lround(info.DpiY)));
        pdf.BeginDoc();
        for (int p = 0; p < info.PageCount; ++p) {
            if (p > 0)
                pdf.NewPage();
            pdf.Draw(kImageOrigin, kImageOrigin, LoadImagePage(path, p));
        }
        pdf.FileName = folder + QFileInfo(name).completeBaseName() + QStringLiteral(".pdf");
        pdf.EndDoc();
        written << pdf.FileName;
    }
    return written;
}

}  // namespace kolba::output
