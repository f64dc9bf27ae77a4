// Opening a PDF into the gallery through the program's path (its pages rendered
// at the screen's resolution, written as page files, their thumbnails made):
// wall time from the call to the last thumbnail, one line "PAGES MS" for
// bench/peer-pdfopen.sh, which runs pdftoppm beside it.
// Usage: bench_pdfopen PDF
#include "BenchGallery.h"
#include "platform/ThumbnailView.h"
#include "workspace/uPageJobs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pdfopen PDF\n");
        return 2;
    }
    kolba::workspace::LimitAllocatorArenas();
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString pdf = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    TBenchGallery bench(app, dir.path());
    bench.dialogs.QueueFileNames({pdf});
    QElapsedTimer t;
    t.start();
    const bool ok = bench.dm->KolbaWorkValue->OpenFiles(1);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const int pages = bench.Pages();
    if (!ok || pages <= 0) {
        std::fprintf(stderr, "opening %s failed\n", argv[1]);
        return 1;
    }
    std::printf("%d %.0f\n", pages, ms);
    return 0;
}
