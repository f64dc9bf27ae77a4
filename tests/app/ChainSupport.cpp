#include "ChainSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cups/raster.h>
#include <fcntl.h>
#include <tiffio.h>
#include <cstring>
#include <unistd.h>

namespace kolba::test {

RunResult runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                     const QString& inFile, const QString& outFile, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!inFile.isEmpty())
        p.setStandardInputFile(inFile);
    else
        p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(outFile.isEmpty() ? QProcess::nullDevice() : outFile);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(30000)) {
        r.crashed = true;
        r.err = "could not start " + program;
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.crashed = true;
    }
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.crashed = r.crashed || p.exitStatus() != QProcess::NormalExit;
    r.exitCode = p.exitCode();
    return r;
}

JobUser plainJobUser(const QString& folderToHandOver)
{
    if (::geteuid() != 0)
        return {QString(), {}, QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "user" : qgetenv("USER"))};
    QProcess::execute("chown", {"-R", "65534:65534", folderToHandOver});
    return {"setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--"}, "nobody"};
}

FakeSession::FakeSession(const JobUser& user)
{
    int n = 600 + ::getpid() % 300;
    while (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
        ++n;
    m_display = QString(":%1").arg(n);
    m_server = new QProcess;
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The user's own server, as startx or Xvfb runs it: root's is a display manager's,
    // which is the user's only for a session that logind keeps.
    QStringList server = user.prefixArgs;
    server << "Xvfb" << m_display << "-nolisten" << "tcp" << "-screen" << "0" << "640x480x24";
    QProcessEnvironment serverEnv;
    serverEnv.insert("PATH", "/usr/bin:/bin");
    m_server->setProcessEnvironment(serverEnv);
    m_server->start(user.program.isEmpty() ? server.takeFirst() : user.program, server);
    if (!m_server->waitForStarted(10000))
        return;
    const QString socket = QString("/tmp/.X11-unix/X%1").arg(n);
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    if (!QFile::exists(socket))
        return;
    m_member = new QProcess;
    QProcessEnvironment env;
    env.insert("DISPLAY", m_display);
    env.insert("PATH", "/usr/bin:/bin");
    m_member->setProcessEnvironment(env);
    QStringList args = user.prefixArgs;
    args << "/bin/sleep" << "300";
    m_member->start(user.program.isEmpty() ? args.takeFirst() : user.program, args);
    m_ok = m_member->waitForStarted(10000);
    QThread::msleep(100);   // the member has exec'd its final program
}

FakeSession::~FakeSession()
{
    for (QProcess* p : {m_member, m_server}) {
        if (!p)
            continue;
        p->kill();
        p->waitForFinished(5000);
        delete p;
    }
}

bool makeTestPdf(const QString& gs, const QString& folder, QString& pdf)
{
    const QString ps = folder + "/pages.ps";
    QFile f(ps);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("%!PS\n"
            "<< /PageSize [595 842] >> setpagedevice\n"
            "/Helvetica findfont 40 scalefont setfont\n"
            "1 0 0 setrgbcolor 72 560 220 120 rectfill\n"
            "0 0 1 setrgbcolor 320 300 160 160 rectfill\n"
            "1 0.8 0 setrgbcolor 72 100 450 60 rectfill\n"
            "0 setgray 72 740 moveto (Kolba page one) show\n"
            "showpage\n"
            "0 0.6 0 setrgbcolor 100 120 300 200 rectfill\n"
            "0.5 0 0.5 setrgbcolor 300 500 200 90 rectfill\n"
            "0 setgray 72 740 moveto (Second page, colour) show\n"
            "showpage\n");
    f.close();
    pdf = folder + "/pages.pdf";
    QProcess p;
    p.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps});
    return p.waitForFinished(60000) && p.exitCode() == 0 && QFile::exists(pdf);
}

bool renderWithGs(const QString& gs, const QString& pdf, int dpi, const QString& prefix)
{
    QProcess p;
    p.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r" + QString::number(dpi),
                 "-sOutputFile=" + prefix + "-%d.png", pdf});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

ImageDiff compareRgb(const QImage& a0, const QImage& b0, int badLevel, int skipRight)
{
    const QImage a = a0.convertToFormat(QImage::Format_RGB888);
    const QImage b = b0.convertToFormat(QImage::Format_RGB888);
    const int w = std::min(a.width(), b.width()) - skipRight;
    const int h = std::min(a.height(), b.height());
    ImageDiff d;
    if (w <= 0 || h <= 0)
        return {255, 1};
    double sum = 0;
    long bad = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            bool isBad = false;
            for (int c = 0; c < 3; ++c) {
                const int diff = std::abs(int(pa[x * 3 + c]) - int(pb[x * 3 + c]));
                sum += diff;
                isBad = isBad || diff > badLevel;
            }
            bad += isBad;
        }
    }
    d.meanAbs = sum / (double(w) * h * 3);
    d.badFraction = double(bad) / (double(w) * h);
    return d;
}

double compareMono(const QImage& a0, const QImage& b0, int skipRight)
{
    const QImage a = a0.convertToFormat(QImage::Format_RGB888);
    const QImage b = b0.convertToFormat(QImage::Format_RGB888);
    const int w = std::min(a.width(), b.width()) - skipRight;
    const int h = std::min(a.height(), b.height());
    if (w <= 0 || h <= 0)
        return 1;
    long diff = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool wa = pa[x * 3] + pa[x * 3 + 1] + pa[x * 3 + 2] > 382;
            const bool wb = pb[x * 3] + pb[x * 3 + 1] + pb[x * 3 + 2] > 382;
            diff += wa != wb;
        }
    }
    return double(diff) / (double(w) * h);
}

QImage loadTiff(const QString& path, int& compression, int& bitsPerSample)
{
    compression = 0;
    bitsPerSample = 0;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return {};
    uint32_t w = 0, h = 0;
    uint16_t comp = 0, bps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    compression = comp;
    bitsPerSample = bps;
    QImage img(int(w), int(h), QImage::Format_RGBA8888);
    std::vector<uint32_t> raster(size_t(w) * h);
    if (w == 0 || h == 0 || !TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        TIFFClose(t);
        return {};
    }
    for (uint32_t y = 0; y < h; ++y) {
        uchar* line = img.scanLine(int(y));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = raster[size_t(y) * w + x];
            line[x * 4] = TIFFGetR(p);
            line[x * 4 + 1] = TIFFGetG(p);
            line[x * 4 + 2] = TIFFGetB(p);
            line[x * 4 + 3] = 255;
        }
    }
    TIFFClose(t);
    return img;
}

QStringList filesBelow(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

std::vector<QImage> readCupsRaster(const QString& file)
{
    std::vector<QImage> pages;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    while (r && cupsRasterReadHeader2(r, &h)) {
        QImage img(int(h.cupsWidth), int(h.cupsHeight), QImage::Format_RGB888);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            std::vector<unsigned char> row(h.cupsBytesPerLine);
            cupsRasterReadPixels(r, row.data(), h.cupsBytesPerLine);
            std::memcpy(img.scanLine(int(y)), row.data(), size_t(h.cupsWidth) * 3);
        }
        pages.push_back(img);
    }
    if (r)
        cupsRasterClose(r);
    ::close(fd);
    return pages;
}

}  // namespace kolba::test
