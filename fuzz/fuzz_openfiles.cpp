// Fuzzes the opening path: the bytes become a file that is opened as a PDF
// (pages rendered into BMP files) and as an image (the thumbnail's page preview
// of the first two pages).
#include "workspace/uOpenFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Keeps decoded pages well inside the fuzzer's memory limit.
constexpr int64_t kMaxPixels = int64_t(4) << 20;

QString TempFolder()
{
    static QString path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_openfiles_XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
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
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QSet<QString> taken;
    try {
        // A few pixels per inch keep even large pages small.
        for (const QString& page : kolba::workspace::RenderPdfPages(path, folder, 4, taken)) QFile::remove(page);
    } catch (const std::exception&) {
    }
    for (int page = 0; page < 2; ++page) {
        try {
            const QImage preview = kolba::workspace::LoadPagePreview(path, page, 200, kMaxPixels);
            (void)kolba::workspace::DrawRecordThumbnail(preview, preview.width(), preview.height(), 50);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
