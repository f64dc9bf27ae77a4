// The page decoders of the opening on every core against vipsthumbnail: N A4 pages at
// 300 dpi (grey PNG, colour JPEG; 16 distinct pages, the others links to them) each
// read as the opening's workers read a file (type check, header, page reduced for
// its thumbnail, the record thumbnail), on the opening's page workers; against
// `vipsthumbnail -s 200` on the same files, one process per core, each taking its
// share. Rounds interleave ours and the peer's; each kind prints the median ratio.
//   bench_decode [N (500)] [rounds (3)]
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#include "workspace/uOpenFiles.h"
#include "workspace/uPageJobs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace ws = kolba::workspace;

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDistinct = 16, kSide = 200;

// A scan-like page: paper, lines of "text" that move with the page number, a photo block.
QImage MakePage(int n, bool grey)
{
    QImage page(kWidth, kHeight, QImage::Format_RGB32);
    page.fill(QColor(238, 236, 230));
    QPainter p(&page);
    for (int y = 300 + n * 3; y < kHeight - 300; y += 60)
        for (int x = 200; x < kWidth - 200; x += 37 + (x * 7 + y + n) % 41)
            p.fillRect(x, y, 20 + (x + y) % 17, 28, QColor(30, 30, 40));
    QLinearGradient g(0, 0, 900, 700);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, QColor(220, 120, 40));
    p.fillRect(800, 1200 + 20 * n, 900, 700, g);
    p.end();
    const int dpm = int(300 / 0.0254 + 0.5);
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
    return grey ? page.convertToFormat(QImage::Format_Grayscale8) : page;
}

// n files of the kind in dir: kDistinct pages written, the rest hard links to them.
QStringList MakeFiles(const QString& dir, bool grey, int n)
{
    const QString ext = grey ? ".png" : ".jpg";
    QStringList files;
    for (int i = 0; i < n; ++i) {
        const QString f = QStringLiteral("%1/p%2%3").arg(dir).arg(i, 4, 10, QLatin1Char('0')).arg(ext);
        if (i < kDistinct) {
            if (!MakePage(i, grey).save(f, grey ? "PNG" : "JPEG", grey ? -1 : 85)) std::exit(2);
        } else if (::link(QFile::encodeName(files[i % kDistinct]).constData(), QFile::encodeName(f).constData()) != 0) {
            std::exit(2);
        }
        files.push_back(f);
    }
    return files;
}

// What a worker of the opening does with one file, without the records.
QImage ReadLikeTheOpening(const QString& f)
{
    if (!TDrawCurrentImage().CheckFile(f)) return {};
    ws::ImageInfo info;
    if (!ws::ReadImageInfo(f, 0, info)) return {};
    bool cut = false;
    return ws::DrawRecordThumbnail(ws::LoadPagePreview(f, 0, kSide, int64_t(1) << 29, &cut), info.Width,
                                   info.Height, kSide);
}

double Ours(const QStringList& files)
{
    QElapsedTimer t;
    t.start();
    const int workers = ws::PageWorkerCount(ws::PageWorkBytes(kWidth, kHeight, 0));
    ws::TOrderedPool<QImage> pool(workers, 2 * workers, int(files.size()),
                                  [&](int i, int) { return ReadLikeTheOpening(files.at(i)); });
    int made = 0;
    for (qsizetype i = 0; i < files.size(); ++i)
        if (std::optional<QImage> thumb = pool.Take(); thumb && !thumb->isNull()) ++made;
    const double s = t.nsecsElapsed() / 1e9;
    if (made != files.size()) {
        std::fprintf(stderr, "bench_decode: %d of %d thumbnails\n", made, int(files.size()));
        std::exit(1);
    }
    return s;
}

double Peer(const QString& vips, const QStringList& files, const QString& out)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<QProcess>> running;
    for (int c = 0; c < cores; ++c) {
        QStringList args{"-s", QString::number(kSide), "-o", out + "/%s.jpg"};
        for (qsizetype i = c; i < files.size(); i += cores) args << files[i];
        auto p = std::make_unique<QProcess>();
        p->start(vips, args);
        running.push_back(std::move(p));
    }
    for (auto& p : running)
        if (!p->waitForFinished(600000) || p->exitCode() != 0) {
            std::fprintf(stderr, "bench_decode: vipsthumbnail failed\n");
            std::exit(1);
        }
    return t.nsecsElapsed() / 1e9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString vips = QStandardPaths::findExecutable("vipsthumbnail");
    if (vips.isEmpty()) {
        std::printf("bench_decode: vipsthumbnail not installed, skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    struct Kind {
        const char* name;
        bool grey;
        QStringList files;
        std::vector<double> ratios, ours, peer;
    };
    Kind kinds[] = {{"grey A4 PNG", true, {}, {}, {}, {}}, {"colour A4 JPEG", false, {}, {}, {}, {}}};
    for (Kind& k : kinds) {
        const QString sub = dir.path() + (k.grey ? "/grey" : "/colour");
        QDir().mkpath(sub);
        k.files = MakeFiles(sub, k.grey, n);
    }
    const QString out = dir.path() + "/out";
    QDir().mkpath(out);
    for (int r = 0; r < rounds; ++r)
        for (Kind& k : kinds) {
            const double ours = Ours(k.files), peer = Peer(vips, k.files, out);
            k.ours.push_back(ours);
            k.peer.push_back(peer);
            k.ratios.push_back(ours / peer);
            std::fprintf(stderr, "  round %d %s: ours %.2f s, vipsthumbnail %.2f s\n", r + 1, k.name, ours, peer);
        }
    for (const Kind& k : kinds)
        std::printf("decode %d %s pages: %.2f x vipsthumbnail on %d cores (median of %d; ours %.2f s, peer %.2f s)\n",
                    n, k.name, Median(k.ratios), QThread::idealThreadCount(), rounds, Median(k.ours),
                    Median(k.peer));
    return 0;
}
