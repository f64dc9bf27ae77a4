// A 10-page feeder batch, 300 dpi colour A4, from SANE's test device into the gallery
// (our manager library, DIB, BMP scan file, record, thumbnails), next to
// `scanimage --batch` on the same device and settings in the same run.
// Prints milliseconds per page of both (medians of interleaved rounds) and their ratio.
#include "Pattern/uCommands.h"
#include "shell/MainWindowMessages.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"
#include "workspace/MultiTWAIN.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uScanning.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

namespace {

// Every time below is divided by this page count, and it is also the exact number of files the
// scanimage batch must leave and of records the gallery must gain in each round.
constexpr int kPages = 10;

// Window sink whose every method does nothing; its address goes into HandleMainWindow, so the
// scanning code has a window to notify without any window existing.
struct TNoWindow : IMainWindowMessages {
    void ShowPage(int) override {}
    void SetGalleryWidth(int) override {}
    void ShowAssemblyOptions(int) override {}
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
};

// Creates the parent folder first; a failed open or a short write ends the process with status 1,
// since the run cannot go on with a partial setup.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        std::fprintf(stderr, "bench_scanning: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Milliseconds per page of one scanimage batch; a batch that hangs (the test backend's
// reader thread can deadlock at its exit) is run again.
double scanimageBatch(const QString& out)
{
    // At most three attempts, each starting from an emptied output folder, so files left by an
    // earlier round or a killed attempt never count toward the page total.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer t;
        t.start();
        // The same settings that twainsources.ini gives our side: colour, 8 bits, 300 dpi, feeder,
        // 0..210 by 0..297 mm. The %d in the batch name gives each page its own file.
        p.start(QStringLiteral("scanimage"), {"-d",           "test",  "--source",     "Automatic Document Feeder",
                                              "--mode",       "Color", "--depth",      "8",
                                              "--resolution", "300",   "-l",           "0",
                                              "-t",           "0",     "-x",           "210",
                                              "-y",           "297",   "--format=pnm", "--batch=" + out + "/p%d.pnm"});
        // A batch still running after 60 s is killed and reaped before the next attempt.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            continue;
        }
        // Only exactly kPages files count as success: 4000 ms elapsed gives 400 ms/page. Fewer or
        // more files lead to another attempt. The time includes process start.
        if (QDir(out).entryList(QDir::Files).size() == kPages)
            return double(t.elapsed()) / kPages;
    }
    std::fprintf(stderr, "bench_scanning: scanimage did not scan %d pages\n", kPages);
    std::exit(1);
}

// Sorts a copy. It returns 0 when empty, and the upper middle value for an even count (4 values
// give index 2). With 5 rounds, index 2 is the true middle.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU time of this process so far, all its threads, in milliseconds.
double cpuMs()
{
    // Zero-initialised, so a failed getrusage reads as 0 ms.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // 1 s and 500000 µs give 1500 ms.
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen only when no platform is set, so a caller's choice is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A missing scanimage is a skip with status 0, not a failure.
    if (QProcess::execute(QStringLiteral("scanimage"), {"--version"}) != 0) {
        std::printf("bench_scanning: scanimage missing, skipped\n");
        return 0;
    }
    const QString dsm = QStringLiteral(KOLBA_SANE_DSM);
    // Everything below points into this folder, which is removed when main returns, so the run
    // neither reads nor changes the user's own configuration.
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ::setenv("HOME", QFile::encodeName(root + "/home").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(root + "/data").constData(), 1);
    ::setenv("KOLBA_REGISTRY", QFile::encodeName(root + "/registry.ini").constData(), 1);
    ::setenv("SANE_CONFIG_DIR", QFile::encodeName(root + "/sane").constData(), 1);
    writeFile(root + "/registry.ini", "[SOFTWARE\\Kolba\\TWAIN]\ndsm=" + QFile::encodeName(dsm) + "\n");
    // Only the test backend is loaded. Its defaults in test.conf (Gray, 150 dpi) differ from what
    // both sides request.
    writeFile(root + "/sane/dll.conf", "test\n");
    writeFile(root + "/sane/test.conf",
              "number_of_devices 1\nmode Gray\ndepth 8\nresolution 150.0\ntest-picture \"Grid\"\n"
              "geometry_min 0.0\ngeometry_max 300.0\ngeometry_quant 1.0\nbr_x 210.0\nbr_y 297.0\n");
    // The source's remembered settings, used as they are with the dialog hidden.
    writeFile(root + "/config/Kolba/INI/twainsources.ini",
              "[default]\nsource=test:0\n[device-746573743a30]\nmode=Color\nresolution=300\n"
              "source=Automatic Document Feeder\npage=A4\n");

    QApplication app(argc, argv);
    auto dm = std::make_unique<TDataModHead>();
    CreateDefaultTextLists();
    TNoWindow window;
    TmdKolbaWorkValue& wv = *dm->KolbaWorkValue;
    wv.HandleMainWindow = &window;
    wv.Path_ScanDocs = root + "/data/Kolba/scandocs/";
    QDir().mkpath(wv.Path_ScanDocs);
    dm->mdImages->Open();
    TImageGalleryAppModuleEN gallery;
    gallery.DataModuleCreate();
    gallery.SetMediator(&AppMediator());
    AppMediator().ModuleList() = {&gallery};
    TScanning scanning(wv);

    // Rounds interleave the peer and ours; medians, since the machine is shared.
    const int rounds = 5;
    // One entry per round in each series: wall time per page of ours and of the peer, acquisition
    // only, and CPU time.
    std::vector<double> ours, peer, acquire, cpu;
    for (int r = 0; r < rounds; ++r) {
        // Peer first, then ours, in every round.
        peer.push_back(scanimageBatch(root + "/peer"));
        QElapsedTimer t;
        // Both clocks start just before GoToScanning, and the record count is taken first, since
        // records from earlier rounds stay in mdImages.
        const double cpuBefore = cpuMs();
        t.start();
        const int before = dm->mdImages->RecordCount();
        scanning.GoToScanning(true);
        ours.push_back(double(t.elapsed()) / kPages);
        // CPU time counts all threads, so it can exceed the wall time per page when work runs in
        // parallel.
        cpu.push_back((cpuMs() - cpuBefore) / kPages);
        // Any other number of new records ends the run with status 1, since the times would not be
        // for a whole batch.
        if (dm->mdImages->RecordCount() - before != kPages) {
            std::fprintf(stderr, "bench_scanning: %d pages reached the gallery, not %d\n",
                         dm->mdImages->RecordCount() - before, kPages);
            return 1;
        }
        // The acquisition alone: the same batch into DIBs in memory, nothing written.
        TWAIN_HideSourceDialog(1);
        t.restart();
        TWAIN_ScanImages(nullptr, 0);
        acquire.push_back(double(t.elapsed()) / kPages);
        // Releases the acquired DIBs, so memory does not build up across rounds.
        for (int i = 0; i < TWAIN_ImageCount(); ++i)
            TWAIN_FreeDib(TWAIN_ImageAt(i));
        // The scan folder is emptied and recreated, so each round writes into the same empty
        // folder.
        QDir(wv.Path_ScanDocs).removeRecursively();
        QDir().mkpath(wv.Path_ScanDocs);
    }
    const double o = median(ours), p = median(peer);
    std::printf("scan 10-page feeder batch, 300 dpi colour A4 (median of %d rounds):\n", rounds);
    std::printf("  kolba into the gallery   %8.1f ms/page (cpu %.1f ms/page, all threads)\n", o, median(cpu));
    std::printf("  kolba acquisition only   %8.1f ms/page (DIBs in memory)\n", median(acquire));
    std::printf("  scanimage --batch (pnm)  %8.1f ms/page\n", p);
    // The goal is only printed; the exit status does not depend on it.
    std::printf("  ratio kolba/scanimage    %8.2f (goal <= 1.15)\n", o / p);
    // The mediator's list is cleared while the gallery it points to still exists.
    AppMediator().ModuleList().clear();
    FreeDefaultTextLists();
    return 0;
}
