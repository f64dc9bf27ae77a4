// Fuzzes the opening path: the bytes become a file that is opened as a PDF
// (pages rendered into BMP files) and as an image (the thumbnail's page preview
// of each page, the first two of a TIFF, each decoded once).
#include "workspace/ImageFile.h"
#include "workspace/uOpenFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Pages of up to 512 x 512 pixels: larger ones cost the fuzzer far more time per
// input than they find.
constexpr int64_t kMaxPixels = int64_t(1) << 18;

QString TempFolder()
{
    static QString path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_openfiles_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return QString::fromStdString(tmpl) + "/";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = TempFolder();
    const QString path = folder + "input.pdf";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QSet<QString> taken;
    try {
        // A few pixels per inch keep even large pages small.
        for (const QString& page : kolba::workspace::RenderPdfPages(path, folder, 4, taken))
            QFile::remove(page);
    } catch (const std::exception&) {
    }
    // Opening takes the files CheckFile accepts; identifying a file asks each of
    // FreeImage's decoders in turn, so it is done once here.
    namespace ws = kolba::workspace;
    const ws::ImageFileType type = ws::DetectImageFileType(path);
    if (type != ws::ImageFileType::BMP && type != ws::ImageFileType::JPEG && type != ws::ImageFileType::PNG &&
        type != ws::ImageFileType::TIFF)
        return 0;
    int pages = 1;
    if (type == ws::ImageFileType::TIFF) {
        ws::ImageInfo info;
        if (!ws::ReadImageInfo(path, 0, info))
            return 0;
        pages = std::min(info.PageCount, 2);
    }
    for (int page = 0; page < pages; ++page) {
        try {
            const QImage preview = kolba::workspace::LoadPagePreview(path, page, 200, kMaxPixels);
            (void)kolba::workspace::DrawRecordThumbnail(preview, preview.width(), preview.height(), 50);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
