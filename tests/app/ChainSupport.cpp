/*
 * Helpers for end-to-end tests of the print chain. They run programs with time limits, set up a
 * job user and a private X server session, make and render a test PDF with Ghostscript, compare
 * images, and read TIFF and CUPS raster output. They also inspect processes through /proc, so this
 * part is Linux-only. The functions are independent, except that waitUntil is the polling loop
 * behind FakeSession and waitUntilNoneRuns, and processTree supplies the processes that
 * blockedReading checks.
 */
#include "ChainSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstring>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <tiffio.h>
#include <unistd.h>

namespace kolba::test {

// Standard input comes from inFile, or the null device when it is empty. Standard output goes to
// outFile or is thrown away, and standard error is collected into err. crashed is set when the
// program cannot start within 30 s, when it outlives timeoutMs (it is then killed and waited for),
// or when it ends abnormally.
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
        // No process ran, so err holds only this text and exitCode keeps its default.
        r.err = "could not start " + program;
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.crashed = true;
    }
    r.err = QString::fromUtf8(p.readAllStandardError());
    // A timeout's crashed is kept, and an abnormal exit such as a signal is added to it.
    r.crashed = r.crashed || p.exitStatus() != QProcess::NormalExit;
    r.exitCode = p.exitCode();
    return r;
}

// A non-root caller runs jobs as itself with no wrapper, named from USER or "user" when USER is
// unset. Root hands the folder to uid and gid 65534 and returns a setpriv prefix that drops to
// those ids with no supplementary groups, named "nobody".
JobUser plainJobUser(const QString& folderToHandOver)
{
    if (::geteuid() != 0)
        return {QString(), {}, QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "user" : qgetenv("USER"))};
    // The result of chown is not checked.
    QProcess::execute("chown", {"-R", "65534:65534", folderToHandOver});
    return {"setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--"}, "nobody"};
}

// m_ok stays false if any step fails: the server's start, its display number, its socket, the
// member's start, or the member's exec.
FakeSession::FakeSession(const JobUser& user)
{
    m_server = new QProcess;
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The user's own server, as startx or Xvfb runs it: root's is a display manager's,
    // which is the user's only for a session that logind keeps. The server takes a free
    // display itself (its lock file made at once) and names it on its output once it
    // listens, so tests running at the same time never share a display.
    QStringList server = user.prefixArgs;
    server << "Xvfb"
           << "-displayfd"
           << "1"
           << "-nolisten"
           << "tcp"
           << "-screen"
           << "0"
           << "640x480x24";
    QProcessEnvironment serverEnv;
    serverEnv.insert("PATH", "/usr/bin:/bin");
    m_server->setProcessEnvironment(serverEnv);
    // When user has no program, the first list entry (Xvfb) becomes the program. Otherwise the
    // wrapper runs with the prefix and Xvfb as its arguments.
    m_server->start(user.program.isEmpty() ? server.takeFirst() : user.program, server);
    if (!m_server->waitForStarted(10000))
        return;
    QByteArray named;
    QElapsedTimer waited;
    waited.start();
    // Reads the -displayfd output until a newline, 20 s, or the server's exit, whichever comes
    // first.
    while (!named.contains('\n') && waited.elapsed() < 20000 && m_server->state() == QProcess::Running)
        if (m_server->waitForReadyRead(500))
            named += m_server->readAllStandardOutput();
    bool numbered = false;
    // For example, output "3\n" gives display ":3" and socket /tmp/.X11-unix/X3; non-numeric
    // output leaves the session unusable.
    const int n = named.trimmed().toInt(&numbered);
    if (!numbered)
        return;
    m_display = QString(":%1").arg(n);
    const QString socket = QString("/tmp/.X11-unix/X%1").arg(n);
    // Waits up to 100 × 50 ms = 5 s for the socket to appear.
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
    args << "/bin/sleep"
         << "300";
    m_member->start(user.program.isEmpty() ? args.takeFirst() : user.program, args);
    m_ok = m_member->waitForStarted(10000);
    // The member counts once it runs its final program (setpriv execs it in its turn).
    const QString exe = QString("/proc/%1/exe").arg(m_member->processId());
    // Before its exec, the member's /proc exe link names the wrapper. Waiting until it ends in
    // /sleep means the member already runs with the dropped ids.
    m_ok = m_ok && waitUntil([&] { return QFileInfo(exe).canonicalFilePath().endsWith("/sleep"); }, 10000);
}

// Stops the member first, then the server. Each gets 5 s after terminate before a kill, and a null
// pointer left by an early return in the constructor is skipped.
FakeSession::~FakeSession()
{
    // Ended by a signal it handles, the server removes its lock file and socket.
    for (QProcess* p : {m_member, m_server}) {
        if (!p)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
        delete p;
    }
}

// Writes a two-page A4 (595×842 pt) PostScript of coloured rectangles and text, then converts it
// with gs pdfwrite into pages.pdf. The result is true only when gs exits 0 within 60 s and the
// file exists. pdf is set even when the conversion fails.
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

// Ghostscript numbers the output from 1, giving prefix-1.png, prefix-2.png and so on at dpi; the
// result is true when gs exits 0 within 120 s.
bool renderWithGs(const QString& gs, const QString& pdf, int dpi, const QString& prefix)
{
    QProcess p;
    p.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r" + QString::number(dpi),
                 "-sOutputFile=" + prefix + "-%d.png", pdf});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// Compares the overlap of both images, less skipRight columns at the right. meanAbs is the mean
// channel difference. badFraction is the share of pixels where any channel differs by more than
// badLevel. For example, in 100 pixels where one has a channel off by 30, badLevel 20 gives a
// badFraction of 0.01.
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

// A pixel counts as white when its channel sum exceeds 382, about half of 765. The result is the
// share of overlap pixels where a and b disagree, or 1 for an empty overlap.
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

// Returns an opaque RGBA copy and reports the compression and bits-per-sample tags, using
// libtiff's defaults when a tag is absent. A file that cannot be opened gives a null image and
// zero outputs; a read failure still reports the tags.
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
    // TOPLEFT orientation makes raster row 0 the top row, matching QImage's scan lines.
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

// Lists every file beneath root, hidden and system ones included, as sorted relative paths so two
// listings compare stably.
QStringList filesBelow(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Reads pages until a header read fails and takes each as 3 bytes per pixel RGB. A file that
// cannot be opened gives no pages.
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
            // Only the first cupsWidth×3 bytes of each line are copied; any padding up to
            // cupsBytesPerLine is dropped.
            std::memcpy(img.scanLine(int(y)), row.data(), size_t(h.cupsWidth) * 3);
        }
        pages.push_back(img);
    }
    if (r)
        cupsRasterClose(r);
    ::close(fd);
    return pages;
}

// Polls every 20 ms and returns true as soon as done holds, or false once more than ms has passed.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Finds processes that have word as a whole argument, skipping zombies. The state is read just
// after the last ')' in stat, because the command name in parentheses may contain spaces.
std::vector<pid_t> processesWithArgument(const QString& word)
{
    std::vector<pid_t> out;
    const QByteArray wanted = QFile::encodeName(word);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().split('\0').contains(wanted))
            continue;
        QFile stat("/proc/" + entry + "/stat");
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        // For "123 (cat) Z 1 …" the character two places past the last ')' is Z.
        if (text.mid(text.lastIndexOf(')') + 2, 1) != "Z")
            out.push_back(pid);
    }
    return out;
}

bool waitUntilNoneRuns(const QString& word, int ms)
{
    return waitUntil([&] { return processesWithArgument(word).empty(); }, ms);
}

// Reads each process's parent id, then collects pid's descendants breadth-first, with pid first in
// the list.
std::vector<pid_t> processTree(pid_t pid)
{
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!entry.toInt() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After ") " the text reads "state ppid …", so element 1 is the parent id.
        parents.emplace_back(entry.toInt(), text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toInt());
    }
    std::vector<pid_t> tree = {pid};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [process, parent] : parents)
            if (parent == tree[i])
                tree.push_back(process);
    return tree;
}

namespace {

// The descriptors of process `pid`, by the names their links give.
std::vector<std::pair<QString, QString>> descriptorsOf(pid_t pid)
{
    const QString fds = QString("/proc/%1/fd/").arg(pid);
    std::vector<std::pair<QString, QString>> out;  // (its /proc name, its target)
    for (const QString& n : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot))
        out.emplace_back(fds + n, QFile::symLinkTarget(fds + n));
    return out;
}

}  // namespace

// True when pid or a descendant has path open and is blocked in read() on that descriptor.
// /proc/<pid>/syscall begins with the syscall number and then the first argument in hex, which is
// the descriptor.
bool blockedReading(pid_t pid, const QString& path)
{
    for (pid_t process : processTree(pid)) {
        for (const auto& [fd, target] : descriptorsOf(process)) {
            QFile syscall(QString("/proc/%1/syscall").arg(process));
            if (target != path || !syscall.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> words = syscall.readAll().split(' ');
            if (words.size() > 1 && words[0].toLong() == SYS_read &&
                words[1].toLong(nullptr, 16) == QFileInfo(fd).fileName().toLong())
                return true;
        }
    }
    return false;
}

// Appends standard error to err until some line starts with line. On timeout or exit it reads what
// remains and checks once more. err keeps all the text read, for the caller's messages.
bool waitForStatusLine(QProcess& p, const QString& line, QString& err, int ms)
{
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer t;
    t.start();
    const auto has = [&] {
        for (const QString& l : err.split('\n'))
            if (l.startsWith(line))
                return true;
        return false;
    };
    while (!has()) {
        if (t.elapsed() > ms || p.state() == QProcess::NotRunning) {
            err += QString::fromUtf8(p.readAllStandardError());
            return has();
        }
        p.waitForReadyRead(100);
        err += QString::fromUtf8(p.readAllStandardError());
    }
    return true;
}

}  // namespace kolba::test
