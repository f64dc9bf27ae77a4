// Fuzzes the image-file path of the drawing object: the bytes become a file,
// which is checked, measured, decoded (first and second page) and edited.
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Keeps decoded pages well inside the fuzzer's memory limit.
constexpr int64_t kMaxPixels = int64_t(4) << 20;

QString TempFile()
{
    static QString path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_imagefile_XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0) std::abort();
        close(fd);
        return QString::fromStdString(tmpl);
    }();
    return path;
}

void Edit(TDrawCurrentImage& d, QImage page)
{
    if (int64_t(page.width()) * page.height() > (int64_t(1) << 18)) return;
    const int w = page.width(), h = page.height();
    d.ImageRotate(page, 90);
    d.CutFieldExtImage(page, 10, 1, w - 1, 1, h - 1, 0, 0, true, 200, 100, false);
    d.ImageBrightContrast(page, 0, page.width(), 0, page.height(), 15, 10, false, 4);
    d.WaterMark(page, 0, page.width(), 0, page.height(), 100, 1, 0xFF, wmkQuatro, true, 190);
    QImage fitted;
    d.FitToSizeOCR(page, fitted, false, 0, kolba::workspace::EffectiveDpi(96), 0, false, QString());
}

// The output chain's loader gives the 24-bit loader's pages in 32 bits,
// whichever decoder it takes; its turn and cut those of the single steps.
void Chain(const QString& path, int page, const QImage& decoded)
{
    QImage into;
    try {
        kolba::workspace::LoadImagePageInto(into, path, page, kMaxPixels);
    } catch (const std::runtime_error&) {
        return;
    }
    const QImage expected =
        decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (into != expected || into.dotsPerMeterX() != decoded.dotsPerMeterX()) std::abort();
    if (int64_t(decoded.width()) * decoded.height() > (int64_t(1) << 18)) return;
    TPageChain chain;
    chain.Load(path, page, kMaxPixels);
    const int w = decoded.width(), h = decoded.height();
    chain.TurnAndCut(90, 1, 1, h - 2, w - 2);
    chain.Adjust(15, 10);
    (void)chain.Page();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = TempFile();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TDrawCurrentImage d;
    const bool accepted = d.CheckFile(path);
    d.CheckCurrentImage(path);
    (void)d.GetCurrentLogSize(path);
    (void)d.GetCurrentLogIniBorder(path, 30);
    try {
        (void)d.GetCurrentImageDPI(path);
    } catch (const std::runtime_error&) {
    }
    if (!accepted) return 0;
    for (int page = 0; page < 2; ++page) {
        try {
            QImage decoded = kolba::workspace::LoadImagePage(path, page, kMaxPixels);
            Chain(path, page, decoded);
            const QImage preview = decoded.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            (void)preview;
            Edit(d, decoded);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
