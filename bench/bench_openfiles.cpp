// Opening 100 scans into the gallery: 300 dpi A4 JPEG pages made here, opened
// through the open dialog's path (records, thumbnails, the gallery's view), wall
// time from the call to the last thumbnail, in turns with `vipsthumbnail -s 200`
// run as a batch does (one process per file, as many as cores), median of 3
// rounds; prints the ratio. Then 2000 small printed pages fill the
// gallery and Clear empties it: the resident memory before, full and after Clear,
// against the program's own before opening anything.
#include "BenchGallery.h"
#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/ThumbnailView.h"
#include "shell/dmHead.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uWorkspaceOperations.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 100;
constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;

// A scan-like page: light paper, lines of dark "text", a photo block.
QImage MakePage()
{
    QImage page(kWidth, kHeight, QImage::Format_RGB32);
    page.fill(QColor(238, 236, 230));
    QPainter p(&page);
    for (int y = 300; y < kHeight - 300; y += 60)
        for (int x = 200; x < kWidth - 200; x += 37 + (x * 7 + y) % 41)
            p.fillRect(x, y, 20 + (x + y) % 17, 28, QColor(30, 30, 40));
    QLinearGradient g(0, 0, 900, 700);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, QColor(220, 120, 40));
    p.fillRect(800, 1200, 900, 700, g);
    p.end();
    const int dpm = int(kDpi / 0.0254 + 0.5);
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
    return page;
}

double RunPeer(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString in = dir.path() + "/in/";
    QDir().mkpath(in);
    QStringList files;
    {
        const QString first = in + "scan000.jpg";
        if (!MakePage().save(first, "JPEG", 85))
            return 1;
        files.push_back(first);
        for (int i = 1; i < kFiles; ++i) {
            const QString f = in + QString("scan%1.jpg").arg(i, 3, 10, QChar('0'));
            QFile::copy(first, f);
            files.push_back(f);
        }
    }

    // Kolba: the gallery over a main data module, as the program has it.
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    auto dm = std::make_unique<TDataModHead>();
    TWorkspaceOperations opening;
    dm->KolbaWorkValue->SetWorkspaceOperations(&opening);
    dm->KolbaWorkValue->Path_ScanDocs = dir.path() + "/scandocs/";
    QDir().mkpath(dm->KolbaWorkValue->Path_ScanDocs);
    TImageGalleryAppModuleEN gallery;
    gallery.DataModuleCreate();
    gallery.SetMediator(&AppMediator());
    AppMediator().ModuleList() = {&gallery};
    gallery.GalleryForm()->resize(250, 900);
    gallery.GalleryForm()->show();
    app.processEvents();

    // The peer as a user's batch runs it: one vipsthumbnail per file, as many at
    // once as there are cores. Ours and the peer's in turns, median of 3 rounds.
    const QString out = dir.path() + "/out/";
    QDir().mkpath(out);
    const QString vips = QStandardPaths::findExecutable("vipsthumbnail");
    const bool peer = !vips.isEmpty() && !QStandardPaths::findExecutable("xargs").isEmpty();
    if (peer) {
        QFile list(out + "files.txt");
        if (!list.open(QIODevice::WriteOnly))
            return 1;
        for (const QString& f : files)
            list.write(QFile::encodeName(f) + '\n');
    }
    constexpr int kRounds = 3;
    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
        dm->KolbaWorkValue->ClearWorkFolder(false);
        app.processEvents();
        dialogs.QueueFileNames(files);
        QElapsedTimer t;
        t.start();
        const bool ok = dm->KolbaWorkValue->OpenFiles(1);
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        const int shown = gallery.GalleryForm()->ImageEnMView1->ImageCount();
        if (!ok || shown != kFiles) {
            std::fprintf(stderr, "opening failed: %d thumbnails\n", shown);
            return 1;
        }
        if (peer)
            theirs.push_back(
                RunPeer("sh", {"-c", "xargs -P \"$(nproc)\" -I{} \"$0\" {} -s 200 -o \"$1\"vipsp_%s.png < \"$2\"", vips,
                               out, out + "files.txt"}));
    }
    AppMediator().ModuleList().clear();
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1.0 : v[v.size() / 2];
    };
    const double kolbaMs = median(ours), vipsMs = median(theirs);
    std::printf("open %d scans (A4 300 dpi JPEG) into the gallery, in turns with the peer, median of %d rounds:\n",
                kFiles, kRounds);
    if (vipsMs > 0)
        std::printf("bench_openfiles: time ratio kolba/vipsthumbnail %.2f (%.2f / %.2f ms per image; vipsthumbnail "
                    "one process per file, all cores)\n",
                    kolbaMs / vipsMs, kolbaMs / kFiles, vipsMs / kFiles);
    else
        std::printf("bench_openfiles: kolba %.2f ms per image; vipsthumbnail not installed\n", kolbaMs / kFiles);

    // Memory after Clear: 2000 small pages (A4 at 15 dpi, as PNG) fill the gallery.
    AppMediator().ModuleList() = {&gallery};
    dm->KolbaWorkValue->ClearWorkFolder(false);
    const double emptyMb = ResidentMb();
    constexpr int kSmall = 2000;
    const QString small = dir.path() + "/small/";
    QDir().mkpath(small);
    QStringList smallFiles;
    {
        const QImage page = MakePage().scaled(124, 175, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString first = small + "image1.png";
        if (!page.save(first, "PNG"))
            return 1;
        smallFiles.push_back(first);
        for (int i = 2; i <= kSmall; ++i) {
            const QString f = small + QString("image%1.png").arg(i);
            QFile::copy(first, f);
            smallFiles.push_back(f);
        }
    }
    dialogs.QueueFileNames(smallFiles);
    if (!dm->KolbaWorkValue->OpenFiles(1) || gallery.GalleryForm()->ImageEnMView1->ImageCount() != kSmall) {
        std::fprintf(stderr, "opening %d small pages failed\n", kSmall);
        return 1;
    }
    const double fullMb = ResidentMb();
    dm->KolbaWorkValue->ClearWorkFolder(false);
    const double clearedMb = ResidentMb();
    AppMediator().ModuleList().clear();
    std::printf("resident memory, %d small pages in the gallery and Clear, MB:\n", kSmall);
    std::printf("  empty gallery %8.1f   full %8.1f   after Clear %8.1f   kept by Clear %.1f of %.1f (%.0f %%)\n",
                emptyMb, fullMb, clearedMb, clearedMb - emptyMb, fullMb - emptyMb,
                fullMb > emptyMb ? 100 * (clearedMb - emptyMb) / (fullMb - emptyMb) : 0.0);
    dm.reset();
    kolba::platform::SetDialogs(nullptr);
    return 0;
}
