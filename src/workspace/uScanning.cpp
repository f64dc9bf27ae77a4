// Scanning into the gallery.
#include "workspace/uScanning.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/MultiTWAIN.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <vector>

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

namespace {

// Where an output pixel of a downscale samples the source along one axis: up to
// kSamples positions spread evenly over the source cells it covers.
constexpr int kSamples = 4;

struct TSampleAxis {
    std::vector<int> at;     // kSamples places per output pixel
    std::vector<int> count;  // how many of them are used

    TSampleAxis(int source, int out) : at(std::size_t(out) * kSamples), count(std::size_t(out))
    {
        for (int i = 0; i < out; ++i) {
            const long long lo = (long long)i * source / out;
            const long long hi = std::max(lo + 1, (long long)(i + 1) * source / out);
            const int n = int(std::min<long long>(kSamples, hi - lo));
            count[std::size_t(i)] = n;
            for (int k = 0; k < n; ++k)
                at[std::size_t(i) * kSamples + std::size_t(k)] = int(lo + (2 * k + 1) * (hi - lo) / (2 * n));
        }
    }
};

// Averages the samples of every output pixel of target (in thumb) from image; pixel(row, x)
// gives the colour of one source pixel.
template <class Pixel>
void downscale(const QImage& image, bool upsideDown, QImage& thumb, const QRect& target, Pixel pixel)
{
    const TSampleAxis xs(image.width(), target.width()), ys(image.height(), target.height());
    const int h = image.height();
    for (int oy = 0; oy < target.height(); ++oy) {
        auto* out = reinterpret_cast<QRgb*>(thumb.scanLine(target.y() + oy)) + target.x();
        const int ny = ys.count[std::size_t(oy)];
        for (int ox = 0; ox < target.width(); ++ox) {
            const int nx = xs.count[std::size_t(ox)];
            unsigned r = 0, g = 0, b = 0;
            for (int j = 0; j < ny; ++j) {
                const int sy = ys.at[std::size_t(oy) * kSamples + std::size_t(j)];
                const uchar* row = image.constScanLine(upsideDown ? h - 1 - sy : sy);
                for (int k = 0; k < nx; ++k) {
                    const QRgb c = pixel(row, xs.at[std::size_t(ox) * kSamples + std::size_t(k)]);
                    r += unsigned(qRed(c));
                    g += unsigned(qGreen(c));
                    b += unsigned(qBlue(c));
                }
            }
            const unsigned n = unsigned(nx * ny), half = n / 2;
            out[ox] = qRgb(int((r + half) / n), int((g + half) / n), int((b + half) / n));
        }
    }
}

}  // namespace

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
        target = QRect(int((frame_width - frame_width * (long double)w / h) / 2), 0, int(kolba::RoundHalfEven(tw)),
                       frame_width);
    } else {
        target = QRect(0, 0, frame_width, int(kolba::RoundHalfEven((long double)frame_width * h / w)));
    }
    target &= thumb.rect();
    if (target.isEmpty())
        return thumb;
    // The page is sampled where it lies (a scanned page is tens of megabytes): a few
    // samples per thumbnail pixel, averaged, in the page's own pixel format.
    const QList<QRgb> table = image.colorTable();
    auto colour = [&table](int i) { return i < table.size() ? table[i] : qRgb(0, 0, 0); };
    switch (image.format()) {
    case QImage::Format_BGR888:
        downscale(image, upsideDown, thumb, target, [](const uchar* row, int x) {
            const uchar* p = row + 3 * x;
            return qRgb(p[2], p[1], p[0]);
        });
        break;
    case QImage::Format_RGB888:
        downscale(image, upsideDown, thumb, target, [](const uchar* row, int x) {
            const uchar* p = row + 3 * x;
            return qRgb(p[0], p[1], p[2]);
        });
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        downscale(image, upsideDown, thumb, target,
                  [](const uchar* row, int x) { return reinterpret_cast<const QRgb*>(row)[x]; });
        break;
    case QImage::Format_Indexed8:
        downscale(image, upsideDown, thumb, target, [&](const uchar* row, int x) { return colour(row[x]); });
        break;
    case QImage::Format_Mono:
        downscale(image, upsideDown, thumb, target,
                  [&](const uchar* row, int x) { return colour((row[x >> 3] >> (7 - (x & 7))) & 1); });
        break;
    default: {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        downscale(rgb, upsideDown, thumb, target,
                  [](const uchar* row, int x) { return reinterpret_cast<const QRgb*>(row)[x]; });
        break;
    }
    }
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
    const TBorderPoint border = TDrawCurrentImage().GetCurrentLogIniBorderNoPath(image.width(), image.height(), dpiX,
                                                                                 dpiY, m_wv.Otstup_Default);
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
    // Each scan file is written on a worker thread while the record of the one before is
    // made here; records, thumbnails and messages still come in delivery order.
    std::future<TScanFile> written = writeLater(TWAIN_ImageAt(0), m_wv.scan_count + 1);
    for (int i = 0; i < count; ++i) {
        TScanFile file = written.get();
        const TW_HANDLE dib = TWAIN_ImageAt(i);
        // A page that cannot be written stays in memory while the user is asked: Retry
        // writes it again (after room was made), Cancel gives it up.
        while (file.rc != 0 && askRetry(file))
            file = WriteScanFile(dib, m_wv.Path_ScanDocs, file.number);
        if (i + 1 < count)
            written = writeLater(TWAIN_ImageAt(i + 1), (file.rc == 0 ? file.number : m_wv.scan_count) + 1);
        if (file.rc == 0) {
            m_wv.scan_count = file.number;
            const QString name = ScanFileName(file.number);
            if (!appendRecord(m_wv.Path_ScanDocs + name, name, dib))
                kolba::platform::Dialogs().MessageDlg(
                    TextOf(QStringLiteral("msgScanFileNotSaved")).arg(m_wv.Path_ScanDocs + name),
                    kolba::platform::TMsgDlgType::Error, {kolba::platform::TMsgDlgBtn::OK});
        }
        TWAIN_FreeDib(dib);
    }
    if (m_wv.scan_count > 0) {
        if (m_wv.HandleMainWindow)
            m_wv.HandleMainWindow->ShowPage(0);
        AppMediator().Send<TImageViewer_ShowCurImage>();
    }
    // Only an acquisition whose last transfer brought an image lets auto-scan go on.
    m_wv.KolbaStartEndGoScanning = last != nullptr;
}

QString TScanning::ScanFileName(int number)
{
    return QStringLiteral("ScanTmp_%1.bmp").arg(number);
}

TScanning::TScanFile TScanning::WriteScanFile(TW_HANDLE dib, const QString& folder, int from)
{
    // Names of earlier runs (or of another window) still in the folder are passed over:
    // the file is created new, so no page replaces another.
    TScanFile f;
    for (f.number = std::max(from, 1); f.number < std::numeric_limits<int>::max(); ++f.number) {
        f.rc = TWAIN_SaveDibAsBmp(dib, folder + ScanFileName(f.number), &f.error);
        if (!(f.rc == -2 && f.error == EEXIST))
            break;
    }
    return f;
}

std::future<TScanning::TScanFile> TScanning::writeLater(TW_HANDLE dib, int from) const
{
    auto job = [dib, folder = m_wv.Path_ScanDocs, from] { return WriteScanFile(dib, folder, from); };
    try {
        return std::async(std::launch::async, job);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, job);  // no thread to be had: here, later
    }
}

bool TScanning::askRetry(const TScanFile& file) const
{
    using kolba::platform::TMsgDlgBtn;
    QString reason = file.error == EINVAL ? TextOf(QStringLiteral("msgScanNoImage"))
                                          : QString::fromLocal8Bit(std::strerror(file.error));
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    const QString text =
        TextOf(QStringLiteral("msgScanFileNotSaved")).arg(m_wv.Path_ScanDocs + ScanFileName(file.number)) +
        QLatin1Char(' ') + reason + QStringLiteral(".\n\n") + TextOf(QStringLiteral("msgScanRetry"));
    if (file.error == EINVAL) {
        kolba::platform::Dialogs().MessageDlg(text.section(QLatin1Char('\n'), 0, 0),
                                              kolba::platform::TMsgDlgType::Error, {TMsgDlgBtn::OK});
        return false;  // the same image cannot be written again
    }
    return kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Error,
                                                 {TMsgDlgBtn::Retry, TMsgDlgBtn::Cancel}) ==
           kolba::platform::TModalResult::Retry;
}

bool TScanning::SelectImageSource()
{
    return TWAIN_SelectImageSource(scanWindow(m_wv)) != 0;
}
