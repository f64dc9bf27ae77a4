// The page decoders of the opening on every core against vipsthumbnail: N A4 pages at
// 300 dpi (grey PNG, colour JPEG; 16 distinct pages, the others links to them) each
// read as the opening's workers read a file (type check, header, page reduced for
// its thumbnail, the record thumbnail), on the opening's page workers; against
// `vipsthumbnail -s 200` on the same files, one process per core, each taking its
// share (a PNG's thumbnail from its rows, as the opening makes it). Rounds interleave ours and the peer's; each kind
// prints the median ratio. With --big: pages of SIDE x SIDE pixels (20000): a grey PNG, a grey LZW TIFF and an RGB
// Deflate TIFF, each's thumbnail made as the opening makes it, in a process of its own, against one vipsthumbnail
// process: the ratios of time and of peak memory.
//   bench_decode [N (500)] [rounds (3)]
//   bench_decode --big [SIDE (20000)] [rounds (3)]
#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#include "workspace/TiffPages.h"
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

#include <tiffio.h>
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
            if (!MakePage(i, grey).save(f, grey ? "PNG" : "JPEG", grey ? -1 : 85))
                std::exit(2);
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
    if (!TDrawCurrentImage().CheckFile(f))
        return {};
    ws::ImageInfo info;
    if (!ws::ReadImageInfo(f, 0, info))
        return {};
    if (ws::DetectImageFileType(f) == ws::ImageFileType::PNG)
        if (QImage thumb = ws::StreamedPngThumbnail(f, kSide, int64_t(1) << 29, QSize(info.Width, info.Height));
            !thumb.isNull())
            return thumb;
    bool cut = false;
    return ws::DrawRecordThumbnail(ws::LoadPagePreview(f, 0, kSide, int64_t(1) << 29, &cut), info.Width, info.Height,
                                   kSide);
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
        if (std::optional<QImage> thumb = pool.Take(); thumb && !thumb->isNull())
            ++made;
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
        for (qsizetype i = c; i < files.size(); i += cores)
            args << files[i];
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

// Peak resident memory of this process in MB (VmHWM).
double PeakMb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// `command args` under /usr/bin/time: wall seconds and peak resident MB, from its last line.
bool Timed(const QString& command, const QStringList& args, double& seconds, double& mb, QByteArray* out = nullptr)
{
    QProcess p;
    p.start("/usr/bin/time", QStringList{"-f", "%e %M"} + QStringList{command} + args);
    if (!p.waitForFinished(1800000) || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
    const QList<QByteArray> f = lines.last().split(' ');
    seconds = f.value(0).toDouble();
    mb = f.value(1).toDouble() / 1024;
    return f.size() == 2;
}

// The big page, its thumbnail as the opening makes it: a TIFF page by page.
int BigChild(const QString& file)
{
    if (!TDrawCurrentImage().CheckFile(file))
        return 1;
    const bool tiff = ws::DetectImageFileType(file) == ws::ImageFileType::TIFF;
    if (tiff && ws::TiffNamedPageCount(file) < 1)
        return 1;
    ws::ImageInfo info;
    if (!ws::ReadImageInfo(file, 0, info))
        return 1;
    const QSize size(info.Width, info.Height);
    QImage thumb = tiff ? ws::StreamedTiffThumbnail(file, 0, kSide, int64_t(1) << 29, size)
                        : ws::StreamedPngThumbnail(file, kSide, int64_t(1) << 29, size);
    const bool streamed = !thumb.isNull();
    if (thumb.isNull())
        thumb = ws::DrawRecordThumbnail(ws::LoadPagePreview(file, 0, kSide, int64_t(1) << 29), info.Width, info.Height,
                                        kSide);
    std::printf("%s %s peak %.0f\n", thumb.isNull() ? "failed" : "made", streamed ? "streamed" : "whole", PeakMb());
    return thumb.isNull() ? 1 : 0;
}

// Rows of "text" on paper; in colour a coloured band behind every fourth line.
void BigRow(uchar* line, int y, int side, int channels)
{
    for (int x = 0; x < side; ++x) {
        const bool ink = (y / 40) % 3 == 0 && (x / 23) % 5 != 0;
        uchar* p = line + size_t(x) * size_t(channels);
        if (channels == 1) {
            p[0] = ink ? 30 : 236;
        } else if (ink) {
            p[0] = 30, p[1] = 30, p[2] = 40;
        } else {
            const bool band = (y / 120) % 4 == 1;
            p[0] = band ? uchar(200 - x % 97) : 238, p[1] = band ? 160 : 236, p[2] = band ? uchar(90 + y % 61) : 230;
        }
    }
}

bool WriteBigTiff(const QString& file, int side, int channels, uint16_t compression)
{
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 600.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 600.0f);
    std::vector<uchar> row(size_t(side) * size_t(channels));
    bool ok = true;
    for (int y = 0; y < side && ok; ++y) {
        BigRow(row.data(), y, side, channels);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(t);
    TIFFClose(t);
    return ok;
}

int BigOne(const QString& self, const QString& file, const char* kind, int side, int rounds, const QString& vips,
           const QString& dir)
{
    std::vector<double> times, mems, oursT, oursM, peerT, peerM;
    for (int r = 0; r < rounds; ++r) {
        double ot = 0, om = 0, pt = 0, pm = 0;
        QByteArray said;
        if (!Timed(self, {"--big-child", file}, ot, om, &said) || !said.startsWith("made"))
            return 1;
        if (!Timed(vips, {"-s", QString::number(kSide), "-o", dir + "/%s-thumb.jpg", file}, pt, pm))
            return 1;
        oursT.push_back(ot), oursM.push_back(om), peerT.push_back(pt), peerM.push_back(pm);
        times.push_back(ot / pt);
        mems.push_back(om / pm);
        std::fprintf(stderr, "  %s round %d: ours (%s) %.2f s %.0f MB, vipsthumbnail %.2f s %.0f MB\n", kind, r + 1,
                     said.split(' ').value(1).constData(), ot, om, pt, pm);
    }
    std::printf("decode %dx%d %s thumbnail: %.2f x vipsthumbnail's time (median of %d; ours %.2f s, peer %.2f s)\n",
                side, side, kind, Median(times), rounds, Median(oursT), Median(peerT));
    std::printf("decode %dx%d %s thumbnail: %.2f x vipsthumbnail's peak memory (ours %.0f MB, peer %.0f MB)\n", side,
                side, kind, Median(mems), Median(oursM), Median(peerM));
    return 0;
}

int Big(const QString& self, int side, int rounds, const QString& vips, const QString& dir)
{
    const QString png = dir + "/big.png", greyTiff = dir + "/big-grey-lzw.tif", rgbTiff = dir + "/big-rgb-deflate.tif";
    {
        // Written row by row through Qt.
        QImage page(side, side, QImage::Format_Grayscale8);
        if (page.isNull())
            return 2;
        for (int y = 0; y < side; ++y)
            BigRow(page.scanLine(y), y, side, 1);
        if (!page.save(png, "PNG"))
            return 2;
    }
    if (!WriteBigTiff(greyTiff, side, 1, COMPRESSION_LZW) || !WriteBigTiff(rgbTiff, side, 3, COMPRESSION_ADOBE_DEFLATE))
        return 2;
    int rc = BigOne(self, png, "grey PNG", side, rounds, vips, dir);
    rc = std::max(rc, BigOne(self, greyTiff, "grey LZW TIFF", side, rounds, vips, dir));
    rc = std::max(rc, BigOne(self, rgbTiff, "RGB Deflate TIFF", side, rounds, vips, dir));
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == "--big-child")
        return BigChild(args[2]);
    const int n = argc > 1 && argv[1][0] != '-' ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString vips = QStandardPaths::findExecutable("vipsthumbnail");
    if (vips.isEmpty()) {
        std::printf("bench_decode: vipsthumbnail not installed, skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    if (args.size() > 1 && args[1] == "--big")
        return Big(QCoreApplication::applicationFilePath(), args.size() > 2 ? std::max(400, args[2].toInt()) : 20000,
                   args.size() > 3 ? std::max(1, args[3].toInt()) : 3, vips, dir.path());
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
                    n, k.name, Median(k.ratios), QThread::idealThreadCount(), rounds, Median(k.ours), Median(k.peer));
    return 0;
}
