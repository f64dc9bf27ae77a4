// Recognition of one 300 dpi A4 text page through the OCR component.
// The page file is KOLBA_BENCH_PAGE when set, else one written here.
//   bench_ocr --write-page PATH   writes the page and ends
//   bench_ocr --recognize PATH    prints the component's text of PATH and ends
#include "platform/Ocr.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KOLBA_BENCH_TESSDATA
// Tesseract language-data folder used unless the build defines KOLBA_BENCH_TESSDATA; recognize
// passes it to the component as DataPath.
#define KOLBA_BENCH_TESSDATA "/usr/share/tesseract-ocr/5/tessdata"
#endif

namespace {

const char* const kLines[] = {
    "Kolba turns paper and printed documents into image files and documents.",
    "A user scans pages, opens image and PDF files, or prints to the virtual",
    "printer; every page lands in the gallery, where it is cropped, turned and",
    "adjusted, glued into output pages, optionally recognized as text, and",
    "saved as PNG, JPEG, TIFF, BMP or PDF files, printed or mailed.",
    "The quick brown fox jumps over the lazy dog 0123456789 times a day.",
};

// A4 at 300 dpi, 8-bit grey, uncompressed TIFF: 40 lines of 12 pt text.
bool writePage(const std::string& path)
{
    // A4 is 210 x 297 mm, so at 300 dpi it is 210 / 25.4 * 300 = 2480.3 by 297 / 25.4 * 300 =
    // 3507.9 pixels, rounded to 2480 x 3508.
    const int dpi = 300, w = 2480, h = 3508;
    QImage page(w, h, QImage::Format_Grayscale8);
    page.fill(255);
    {
        QPainter p(&page);
        QFont font(QStringLiteral("Liberation Serif"));
        // A point is 1/72 inch, so 12 pt at 300 dpi is 12 * 300 / 72 = 50 pixels, which is dpi /
        // 6.
        font.setPixelSize(dpi / 6);
        p.setFont(font);
        p.setPen(Qt::black);
        // Text starts 225 pixels from the left and baselines are 75 pixels apart from y = 300, so
        // the 40th sits at 300 + 39 * 75 = 3225, inside the page.
        for (int i = 0; i < 40; ++i)
            p.drawText(dpi * 3 / 4, dpi + i * (dpi / 4), QString::fromLatin1(kLines[i % 6]));
    }
    FIBITMAP* dib = FreeImage_Allocate(w, h, 8);
    if (!dib)
        return false;
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    // FreeImage keeps scanline 0 at the bottom, so QImage row y goes to scanline h - 1 - y; each
    // row copies w bytes, one per grey pixel.
    for (int y = 0; y < h; ++y)
        std::memcpy(FreeImage_GetScanLine(dib, h - 1 - y), page.constScanLine(y), static_cast<size_t>(w));
    // 300 / 0.0254 = 11811.02 dots per metre, rounded to 11811, so the TIFF records 300 dpi.
    const unsigned dpm = static_cast<unsigned>(std::lround(dpi / 0.0254));
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    const bool ok = FreeImage_Save(FIF_TIFF, dib, path.c_str(), TIFF_NONE) != 0;
    FreeImage_Unload(dib);
    return ok;
}

std::string g_page;

// Each call builds, activates and deactivates its own TOcr, so a timed iteration includes that
// setup along with the recognition; the data path, language and file are set before activation.
QString recognize(const QString& page)
{
    kolba::platform::TOcr ocr;
    ocr.DataPath = QStringLiteral(KOLBA_BENCH_TESSDATA);
    ocr.SetLanguageCode(QStringLiteral("eng"));
    ocr.PictureFileName = page;
    ocr.SetActive(true);
    const QString text = ocr.Text();
    ocr.SetActive(false);
    return text;
}

void BM_OcrPage(benchmark::State& state)
{
    for (auto _ : state) {
        const QString text = recognize(QString::fromStdString(g_page));
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_OcrPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // Both modes return before benchmark::Initialize, so their arguments never reach its flag
    // parsing.
    if (argc == 3 && std::strcmp(argv[1], "--write-page") == 0)
        return writePage(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--recognize") == 0) {
        std::fputs(recognize(QString::fromLocal8Bit(argv[2])).toUtf8().constData(), stdout);
        return 0;
    }
    // The temporary folder lives until main returns, so a written page lasts through the runs; an
    // empty KOLBA_BENCH_PAGE counts as unset.
    QTemporaryDir dir;
    if (const char* env = std::getenv("KOLBA_BENCH_PAGE"); env && *env) {
        g_page = env;
    } else {
        g_page = (dir.path() + QStringLiteral("/page.tiff")).toStdString();
        if (!writePage(g_page))
            return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
