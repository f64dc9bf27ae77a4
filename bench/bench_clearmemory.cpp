// Memory after Clear, measured on the opening a user does: 300 printed A4 pages
// (300 dpi grey PNG, as the printer writes them) are opened into the gallery
// through the program's path and cleared again. Prints the resident memory of
// the empty start, the full gallery and after Clear, and the time of the opening
// before the first Clear and after it (the allocator is set up as the program sets
// it at start). bench/peer-clearmemory.sh runs it in rounds.
#include "BenchGallery.h"
#include "platform/ThumbnailView.h"
#include "workspace/uPageJobs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;

QImage MakePage()
{
    QImage page(kWidth, kHeight, QImage::Format_Grayscale8);
    page.fill(255);
    QPainter p(&page);
    for (int y = 300; y < kHeight - 300; y += 60)
        for (int x = 200; x < kWidth - 200; x += 37 + (x * 7 + y) % 41)
            p.fillRect(x, y, 20 + (x + y) % 17, 28, QColor(30, 30, 30));
    p.end();
    const int dpm = int(kDpi / 0.0254 + 0.5);
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
    return page;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_clearmemory PAGES_FOLDER [PAGES]\n");
        return 2;
    }
    kolba::workspace::LimitAllocatorArenas();
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString pagesDir = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 300;
    QStringList files;
    // The pages are made once and kept (by the script) for every run.
    if (!QFile::exists(pagesDir + "/image1.png")) {
        QDir().mkpath(pagesDir);
        if (!MakePage().save(pagesDir + "/image1.png", "PNG"))
            return 1;
    }
    for (int i = 1; i <= count; ++i) {
        const QString f = pagesDir + QString("/image%1.png").arg(i);
        if (!QFile::exists(f))
            QFile::copy(pagesDir + "/image1.png", f);
        files.push_back(f);
    }

    QTemporaryDir dir;
    TBenchGallery bench(app, dir.path());
    const double emptyMb = ResidentMb();

    double openMs[2] = {0, 0}, fullMb = 0, clearedMb = 0;
    for (double& ms : openMs) {
        bench.dialogs.QueueFileNames(files);
        QElapsedTimer t;
        t.start();
        const bool ok = bench.dm->KolbaWorkValue->OpenFiles(1);
        ms = double(t.nsecsElapsed()) / 1e6;
        if (!ok || bench.Pages() != count) {
            std::fprintf(stderr, "opening %d pages failed\n", count);
            return 1;
        }
        fullMb = std::max(fullMb, ResidentMb());
        bench.dm->KolbaWorkValue->ClearWorkFolder(false);
        app.processEvents();
        clearedMb = std::max(clearedMb, ResidentMb());
    }
    // One line for the script: empty full cleared first_open_ms second_open_ms
    std::printf("%.1f %.1f %.1f %.0f %.0f\n", emptyMb, fullMb, clearedMb, openMs[0], openMs[1]);
    return 0;
}
