// Scanning into the gallery.
#include "workspace/uScanning.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/MultiTWAIN.h"

#include <cstring>
#include <QPainter>

namespace {

QWidget* scanWindow(const TmdKolbaWorkValue& wv)
{
    return wv.Owner;
}

}  // namespace

QImage TScanning::DibView(const void* block, std::size_t size)
{
    TDibHeader h;
    if (!block || size < sizeof h)
        return {};
    std::memcpy(&h, block, sizeof h);
    if (h.biSize < sizeof h || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != 0)
        return {};
    QImage::Format format;
    switch (h.biBitCount) {
    case 1: format = QImage::Format_Mono; break;
    case 8: format = QImage::Format_Indexed8; break;
    case 24: format = QImage::Format_BGR888; break;
    default: return {};
    }
    const std::size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
    const std::size_t stride = ((std::size_t(h.biBitCount) * std::size_t(h.biWidth) + 31) / 32) * 4;
    const std::size_t offset = h.biSize + 4 * colours;
    if (colours > 256 || offset + stride * std::size_t(h.biHeight) > size)
        return {};
    const auto* bytes = static_cast<const uchar*>(block);
    QImage view(bytes + offset, h.biWidth, h.biHeight, qsizetype(stride), format);
    if (h.biBitCount <= 8) {
        // A palette shorter than the pixels' indices is padded with black.
        QList<QRgb> table(qsizetype(1) << h.biBitCount, qRgb(0, 0, 0));
        for (std::size_t i = 0; i < colours && i < std::size_t(table.size()); ++i) {
            const uchar* q = bytes + h.biSize + 4 * i;
            table[qsizetype(i)] = qRgb(q[2], q[1], q[0]);
        }
        view.setColorTable(table);
    }
    view.setDotsPerMeterX(h.biXPelsPerMeter);
    view.setDotsPerMeterY(h.biYPelsPerMeter);
    return view;
}

QImage TScanning::Thumbnail(const QImage& image, int frame_width, bool upsideDown)
{
    QImage thumb(frame_width, frame_width, QImage::Format_RGB32);
    thumb.fill(Qt::white);
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0)
        return thumb;
    QRect target;
    if (w < h) {
        const long double tw = (long double)frame_width * w / h;
        target = QRect(int((frame_width - frame_width * (long double)w / h) / 2), 0,
                       int(kolba::RoundHalfEven(tw)), frame_width);
    } else {
        target = QRect(0, 0, frame_width, int(kolba::RoundHalfEven((long double)frame_width * h / w)));
    }
    // A cheap pass down to twice the size first, so the smooth pass works on a small picture.
    QImage src = image;
    if (src.width() > 4 * target.width() && src.height() > 4 * target.height())
        src = src.scaled(2 * target.width(), 2 * target.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (upsideDown)
        src = src.mirrored(false, true);
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, src);
    return thumb;
}

bool TScanning::appendRecord(const QString& path, const QString& name, TW_HANDLE dib)
{
    // The file was written whole from this bitmap: size, resolution and thumbnail are
    // taken from it in memory rather than by decoding the file again.
    const QImage image = DibView(twmem::TwGlobalLock(dib), twmem::TwGlobalSize(dib));
    if (image.isNull())
        return false;
    const double dpmX = image.dotsPerMeterX(), dpmY = image.dotsPerMeterY();
    int dpiX = int(kolba::RoundHalfEven((long double)dpmX * 0.0254L));
    int dpiY = int(kolba::RoundHalfEven((long double)dpmY * 0.0254L));
    if (dpiX < 10)
        dpiX = 96;
    if (dpiY < 10)
        dpiY = dpiX;
    const TBorderPoint border =
        TDrawCurrentImage().GetCurrentLogIniBorderNoPath(image.width(), image.height(), dpiX, dpiY, m_wv.Otstup_Default);
    const QImage thumb = Thumbnail(image, m_wv.frame_width, true);

    TMemData& ds = *m_wv.mdImages();
    m_wv.no_change = true;
    ds.DisableControls();
    ds.Insert();
    ds.FieldByName("pos_x").SetAsFloat(double(border.p0.X));
    ds.FieldByName("pos_y").SetAsFloat(double(border.p0.Y));
    ds.FieldByName("pos1_x").SetAsFloat(double(border.p1.X));
    ds.FieldByName("pos1_y").SetAsFloat(double(border.p1.Y));
    ds.FieldByName("BorderChange").SetAsBoolean(false);
    ds.FieldByName("img").SetValue(thumb);
    ds.FieldByName("name_img").SetAsString(name);
    ds.FieldByName("check_img").SetAsBoolean(true);
    ds.FieldByName("num").SetAsInteger(m_wv.scan_count);
    ds.FieldByName("sort_id").SetAsInteger(ds.RecordCount());
    ds.FieldByName("image_path").SetAsString(path);
    ds.FieldByName("MultiFile").SetAsInteger(0);
    ds.FieldByName("MultiIndex").SetAsInteger(0);
    ds.FieldByName("Rotate").SetAsInteger(0);
    ds.FieldByName("img_dpi").SetAsInteger(dpiX);
    ds.FieldByName("img_width").SetAsInteger(image.width());
    ds.FieldByName("img_height").SetAsInteger(image.height());
    ds.FieldByName("brightness").SetAsInteger(m_wv.var_As_Default_Bright);
    ds.FieldByName("contrast").SetAsInteger(m_wv.var_As_Default_Contrast);
    ds.Post();
    ds.EnableControls();
    AppMediator().Send<TImageen_AppendImage>();
    m_wv.no_change = false;
    return true;
}

void TScanning::GoToScanning(bool Hide)
{
    m_wv.KolbaStartEndGoScanning = false;
    m_wv.mdImages()->Open();
    TWAIN_SetAppIdentity(0, 0, 0, 0, QStringLiteral("0"), QStringLiteral("Tarvo Company"),
                         QStringLiteral("Tarvo Company"), QStringLiteral("Kolba"));
    if (Hide) {
        TWAIN_OpenSelectedSource();
        TWAIN_HideSourceDialog(1);
    } else {
        TWAIN_HideSourceDialog(0);
        if (!m_wv.FirstRunScannerSelect) {
            TWAIN_SelectImageSource(scanWindow(m_wv));
            m_wv.FirstRunScannerSelect = true;
        }
    }
    const TW_HANDLE last = TWAIN_ScanImages(scanWindow(m_wv), 0);
    // Images that came before a transfer without one are kept as well.
    const int count = TWAIN_ImageCount();
    if (count == 0)
        return;
    for (int i = 0; i < count; ++i) {
        m_wv.scan_count = m_wv.scan_count + 1;
        const QString name = QStringLiteral("ScanTmp_%1.bmp").arg(m_wv.scan_count);
        const QString path = m_wv.Path_ScanDocs + name;
        const TW_HANDLE dib = TWAIN_ImageAt(i);
        const int rc = TWAIN_SaveDibAsBmp(dib, path);
        const bool added = rc == 0 && appendRecord(path, name, dib);
        TWAIN_FreeDib(dib);
        if (!added)
            kolba::platform::Dialogs().MessageDlg(
                QStringLiteral("The scanned page could not be saved as %1.").arg(path),
                kolba::platform::TMsgDlgType::Error, {kolba::platform::TMsgDlgBtn::OK});
    }
    if (m_wv.scan_count > 0) {
        if (m_wv.HandleMainWindow)
            m_wv.HandleMainWindow->ShowPage(0);
        AppMediator().Send<TImageViewer_ShowCurImage>();
    }
    // Only an acquisition whose last transfer brought an image lets auto-scan go on.
    m_wv.KolbaStartEndGoScanning = last != nullptr;
}

bool TScanning::SelectImageSource()
{
    return TWAIN_SelectImageSource(scanWindow(m_wv)) != 0;
}
