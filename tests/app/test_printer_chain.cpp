// The virtual printer end to end: a two-page PDF goes through the real CUPS filter
// chain (cupsfilter with our PPD and rastertokolba) into the backend, which hosts
// libkolbaport.so; the page files must match Ghostscript's own rendering.
// Other printers' PCL is fed to the backend as hostile input.
#include "ChainSupport.h"
#include "LogindStandIn.h"
#include "TestEnv.h"
#include "app/KolbaBackend.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poppler-qt6.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace kolba::test {
namespace {

constexpr int kDpi = 300;
constexpr int kPageW = 2480;  // the monitor's page at 300 dpi
constexpr int kPageH = 3508;

// Built once per test program: the PDF, Ghostscript's rendering and the filtered job.
struct Shared {
    QTemporaryDir dir;
    QString pdf;
    QString pcl;  // rastertokolba's output for the PDF
    QImage reference[2];
    QString serverBin;
    QString cupsConf;
    bool ok = false;
    QString error;
};

void prepare(Shared& sh)
{
    const QString d = sh.dir.path();
    if (!makeTestPdf(KOLBA_GS_EXE, d, sh.pdf)) {
        sh.error = "gs could not make the PDF";
        return;
    }
    if (!renderWithGs(KOLBA_GS_EXE, sh.pdf, kDpi, d + "/ref")) {
        sh.error = "gs could not render the PDF";
        return;
    }
    for (int i = 0; i < 2; ++i)
        sh.reference[i].load(d + QString("/ref-%1.png").arg(i + 1));
    // cupsfilter finds the filters in ServerBin: the system's plus ours.
    sh.serverBin = d + "/serverbin";
    QDir().mkpath(sh.serverBin + "/filter");
    for (const QString& f : QDir("/usr/lib/cups/filter").entryList(QDir::Files | QDir::System))
        QFile::link("/usr/lib/cups/filter/" + f, sh.serverBin + "/filter/" + f);
    QFile::link(KOLBA_FILTER_EXE, sh.serverBin + "/filter/rastertokolba");
    sh.cupsConf = d + "/cups-files.conf";
    QFile conf(sh.cupsConf);
    if (!conf.open(QIODevice::WriteOnly)) {
        sh.error = "cannot write " + sh.cupsConf;
        return;
    }
    conf.write(("ServerBin " + sh.serverBin + "\n").toUtf8());
    conf.close();
    sh.pcl = d + "/job.pcl";
    const RunResult r = runProgram(KOLBA_CUPSFILTER_EXE,
                                   {"-c", sh.cupsConf, "-e", "-p", KOLBA_PPD_FILE, "-m", "printer/foo", "-o",
                                    "PageSize=A4", "-o", "Resolution=300dpi", sh.pdf},
                                   QProcessEnvironment::systemEnvironment(), {}, sh.pcl);
    if (r.crashed || r.exitCode != 0) {
        sh.error = "cupsfilter failed: " + r.err.right(2000);
        return;
    }
    sh.ok = !sh.reference[0].isNull() && !sh.reference[1].isNull() && QFileInfo(sh.pcl).size() > 0;
}

Shared& shared()
{
    static Shared s;
    static const bool prepared = (prepare(s), true);
    (void)prepared;
    return s;
}

class PrinterChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared().ok) << shared().error.toStdString();
        QImageReader::setAllocationLimit(512);  // MB: a 600-dpi page is larger than Qt's default
        QDir().mkpath(m_env.configHome() + "/Kolba/INI");
        QDir().mkpath(indocs());
        m_script = m_env.root() + "/fake-kolba.sh";
        QFile s(m_script);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write("#!/bin/sh\necho \"$@\" > \"$HOME/started.txt\"\necho \"$DISPLAY\" >> \"$HOME/started.txt\"\n");
        s.close();
        s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                         QFile::ReadGroup | QFile::ExeGroup);
        m_env.writeRegistry("[SOFTWARE\\Kolba]\n"
                            "ext_app=" +
                            m_script +
                            "\n"
                            "path=" +
                            indocs() +
                            "\n"
                            "path_ini=" +
                            optionsFile() +
                            "\n"
                            "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\n"
                            "path=" +
                            indocs() + "\nformat=png\n");
        writeOptions("png", "", "none");
        m_event = QString("/kolba-test-%1").arg(::getpid());
    }

    QString indocs() const { return m_env.dataHome() + "/Kolba/indocs/"; }
    QString optionsFile() const { return m_env.configHome() + "/Kolba/INI/printopt.ini"; }

    void writeOptions(const QString& format, const QString& ext, const QString& extApp,
                      const QString& originalName = "false", const QString& showProgress = "true")
    {
        QFile f(optionsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[kolbaoption]\r\next_app=" + extApp + "\r\nformat=" + format + "\r\nformat_ext=" + ext +
                 "\r\nimage_name=image\r\nmultipage_tiff=false\r\none_file=false\r\noriginal_name=" + originalName +
                 "\r\npath=" + indocs() + "\r\nq_jpg=90\r\nShowProgress=" + showProgress + "\r\n")
                    .toUtf8());
    }

    // What cupsd gives a backend: no display, no session variables.
    QProcessEnvironment backendEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KOLBA_PORT_LIBRARY", KOLBA_PORT_LIB);
        env.insert("KOLBA_JOB_EVENT", m_event);
        env.insert("DEVICE_URI", "kolba:/");
        env.insert("PRINTER", "Kolba");
        for (const char* name :
             {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(name);
        return env;
    }

    // With `logind`, the backend sees its records as logind's; `workers` sets its encoders.
    RunResult runBackend(const QString& input, const QString& title = "pages.pdf",
                         const LogindStandIn* logind = nullptr, const QString& workers = {})
    {
        const JobUser u = plainJobUser(m_env.root());
        QStringList args = u.prefixArgs;
        args << KOLBA_BACKEND_EXE << "42" << u.name << title << "1"
             << "";
        QString program = u.program.isEmpty() ? args.takeFirst() : u.program;
        if (logind) {
            QStringList prefix;
            for (const std::string& word : logind->commandPrefix())
                prefix << QString::fromStdString(word);
            args.prepend(program);
            args = prefix.mid(1) + args;
            program = prefix.first();
        }
        QProcessEnvironment env = backendEnv();
        if (!workers.isEmpty())
            env.insert("KOLBA_PAGE_WORKERS", workers);
        return runProgram(program, args, env, input);
    }

    void TearDown() override { ::sem_unlink(m_event.toUtf8().constData()); }

    QStringList pageFiles() const { return QDir(indocs()).entryList(QDir::Files, QDir::Name); }

    TestEnv m_env;
    QString m_script;
    QString m_event;
};

struct FormatCase {
    const char* format;
    const char* formatExt;
    const char* ext;
    int tiffCompression;  // 0: not a TIFF
};
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.format << ' ' << c.formatExt;
}

class PrinterChainFormats : public PrinterChain, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PrinterChainFormats, TwoPagesMatchGhostscript)
{
    const FormatCase c = GetParam();
    writeOptions(c.format, c.formatExt, "none");
    const RunResult r = runBackend(shared().pcl);
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("PAGE: 2 1")) << r.err.toStdString();
    const QString ext = c.ext;
    EXPECT_EQ(pageFiles(), QStringList({"image1." + ext, "image2." + ext}));

    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page + 1);
        const QString file = indocs() + QString("image%1.").arg(page + 1) + ext;
        const QImage& ref = shared().reference[page];
        QImage img;
        if (c.tiffCompression) {
            int compression = 0, bits = 0;
            img = loadTiff(file, compression, bits);
            EXPECT_EQ(compression, c.tiffCompression);
            EXPECT_EQ(bits, c.tiffCompression == COMPRESSION_LZW ? 8 : 1);
        } else if (ext == "pdf") {
            std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file);
            ASSERT_TRUE(doc);
            ASSERT_EQ(doc->numPages(), 1);
            std::unique_ptr<Poppler::Page> p = doc->page(0);
            EXPECT_NEAR(p->pageSizeF().width(), kPageW * 72.0 / kDpi, 1.0);
            EXPECT_NEAR(p->pageSizeF().height(), kPageH * 72.0 / kDpi, 1.0);
            img = p->renderToImage(kDpi, kDpi);
        } else {
            img.load(file);
        }
        ASSERT_FALSE(img.isNull()) << file.toStdString();
        if (ext == "pdf") {  // rendered from points: a pixel either way
            EXPECT_NEAR(img.width(), kPageW, 1);
            EXPECT_NEAR(img.height(), kPageH, 1);
        } else {
            EXPECT_EQ(img.size(), QSize(kPageW, kPageH));
        }
        if (c.tiffCompression == COMPRESSION_CCITTFAX3 || c.tiffCompression == COMPRESSION_CCITTFAX4) {
            EXPECT_LT(compareMono(img, ref), 0.005);
        } else {
            const bool lossy = ext == "jpg" || ext == "pdf";
            const ImageDiff d = compareRgb(img, ref, lossy ? 96 : 48);
            EXPECT_LT(d.meanAbs, lossy ? 3.0 : 1.0);
            EXPECT_LT(d.badFraction, lossy ? 0.005 : 0.002);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PrinterChainFormats,
                         ::testing::Values(FormatCase{"png", "", "png", 0}, FormatCase{"jpg", "", "jpg", 0},
                                           FormatCase{"tif", "LZW", "tif", COMPRESSION_LZW},
                                           FormatCase{"tif", "G3", "tif", COMPRESSION_CCITTFAX3},
                                           FormatCase{"tif", "G4", "tif", COMPRESSION_CCITTFAX4},
                                           FormatCase{"bmp", "", "bmp", 0}, FormatCase{"pdf", "", "pdf", 0}),
                         [](const auto& info) { return std::string(info.param.format) + info.param.formatExt; });

// Pages encoded on several threads are the files one thread writes, byte for byte,
// in the same order and under the same names.
class PrinterChainEncoders : public PrinterChain, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PrinterChainEncoders, PagesEncodedOnEveryCoreAreThoseOfOneThread)
{
    const FormatCase c = GetParam();
    writeOptions(c.format, c.formatExt, "none");
    // the two-page job three times over: six pages (the later resolution and frame
    // commands change nothing)
    QFile pcl(shared().pcl);
    ASSERT_TRUE(pcl.open(QIODevice::ReadOnly));
    const QByteArray once = pcl.readAll();
    const QString job = m_env.root() + "/six.pcl";
    QFile six(job);
    ASSERT_TRUE(six.open(QIODevice::WriteOnly));
    six.write(once + once + once);
    six.close();
    std::map<QString, std::vector<QByteArray>> files;
    for (const QString& workers : {QString("1"), QString("6")}) {
        SCOPED_TRACE(workers.toStdString());
        for (const QString& f : pageFiles())
            QFile::remove(indocs() + f);
        const RunResult r = runBackend(job, "pages.pdf", nullptr, workers);
        ASSERT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
        const QStringList names = pageFiles();
        ASSERT_EQ(names.size(), 6) << names.join(' ').toStdString();
        for (int n = 1; n <= 6; ++n) {
            QFile f(indocs() + QString("image%1.").arg(n) + c.ext);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
            files[workers].push_back(f.readAll());
        }
    }
    for (int n = 0; n < 6; ++n) {
        EXPECT_GT(files["1"][n].size(), 1000);
        EXPECT_TRUE(files["1"][n] == files["6"][n]) << "page " << n + 1;
    }
    // the pages differ from each other (the job's two pages alternate)
    EXPECT_FALSE(files["1"][0] == files["1"][1]);
    EXPECT_TRUE(files["1"][0] == files["1"][2]);
}

INSTANTIATE_TEST_SUITE_P(Formats, PrinterChainEncoders,
                         ::testing::Values(FormatCase{"png", "", "png", 0},
                                           FormatCase{"tif", "LZW", "tif", COMPRESSION_LZW}),
                         [](const auto& info) { return std::string(info.param.format) + info.param.formatExt; });

// cupsd hands the backend no display: it finds the user's session among the user's

// cupsd hands the backend no display: it finds the user's session, as root through the
// user's active session in (a stand-in of) logind's records, else among the user's
// processes, and Kolba starts there.
TEST_F(PrinterChain, StartsTheMainProgramInTheUsersSession)
{
    std::unique_ptr<LogindStandIn> logind;
    if (::geteuid() == 0)
        logind = std::make_unique<LogindStandIn>();
    else if (backend::LogindRuns())
        GTEST_SKIP() << "logind runs here: a fake session is not one of its sessions";
    writeOptions("png", "", "yes");
    FakeSession session(plainJobUser(m_env.root()));
    ASSERT_TRUE(session.ok());
    // A desktop of the user's started later, which logind does not list: without its
    // records the newest would be taken.
    std::unique_ptr<FakeSession> newer;
    if (logind) {
        ASSERT_TRUE(logind->ok());
        ASSERT_TRUE(logind->put(
            {"c1", 65534, "nobody", "x11", "active", session.display().toStdString(), pid_t(session.memberPid())}));
        newer = std::make_unique<FakeSession>(plainJobUser(m_env.root()));
        ASSERT_TRUE(newer->ok());
    }
    const QString started = m_env.home() + "/started.txt";
    const RunResult r = runBackend(shared().pcl, "pages.pdf", logind.get());
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("INFO: Started " + m_script)) << r.err.toStdString();
    ASSERT_TRUE(waitUntilNoneRuns(m_script));  // it has written its two lines
    QFile f(started);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "1 " + m_env.configHome() + "/Kolba/ 2 " + m_env.dataHome() + "/Kolba/");
    EXPECT_EQ(lines[1], session.display());
}

TEST_F(PrinterChain, WithoutADesktopSessionThePagesStayAndAWarningSaysSo)
{
    writeOptions("png", "", "yes");
    const RunResult r = runBackend(shared().pcl);
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, backend::kOk);
    EXPECT_TRUE(r.err.contains("WARNING: Kolba was not started: no desktop session")) << r.err.toStdString();
    EXPECT_EQ(pageFiles(), QStringList({"image1.png", "image2.png"}));
    ASSERT_TRUE(waitUntilNoneRuns(m_script));  // a program the backend started has done its work
    EXPECT_FALSE(QFile::exists(m_env.home() + "/started.txt"));
}

TEST_F(PrinterChain, SigtermCancelsTheJob)
{
    writeOptions("png", "", "yes");
    QFile pcl(shared().pcl);
    ASSERT_TRUE(pcl.open(QIODevice::ReadOnly));
    const QByteArray data = pcl.readAll();
    const JobUser u = plainJobUser(m_env.root());
    QStringList args = u.prefixArgs;
    args << KOLBA_BACKEND_EXE << "42" << u.name << "t"
         << "1"
         << "";
    const QString program = u.program.isEmpty() ? args.takeFirst() : u.program;
    // The data through a pipe of the test's own, to see the backend wait for the rest.
    const QString fifo = m_env.root() + "/job.fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    args << fifo;
    QProcess p;
    p.setProcessEnvironment(backendEnv());
    p.start(program, args);
    ASSERT_TRUE(p.waitForStarted());
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto closeFifo = qScopeGuard([fd] { ::close(fd); });
    const QByteArray half = data.left(data.size() / 2);
    for (qsizetype done = 0; done < half.size();) {
        const ssize_t n = ::write(fd, half.constData() + done, size_t(half.size() - done));
        ASSERT_GT(n, 0);
        done += n;
    }
    // Half of the job read, the backend waits for the rest: the signal comes in the middle.
    int unread = 1;
    ASSERT_TRUE(waitUntil(
        [&] {
            return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0 && blockedReading(pid_t(p.processId()), fifo);
        },
        60000));
    p.terminate();
    // The signal alone ends the job: the data never ends.
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), backend::kOk) << err.toStdString();
    EXPECT_TRUE(err.contains("INFO: Job cancelled")) << err.toStdString();
    EXPECT_TRUE(pageFiles().isEmpty()) << pageFiles().join(' ').toStdString();
    ASSERT_TRUE(waitUntilNoneRuns(m_script));  // a program the backend started has done its work
    EXPECT_FALSE(QFile::exists(m_env.home() + "/started.txt"));
}

// A cancel ends the filter first: the data ends whole, and the backend's SIGTERM comes
// after the backend has read its end. The job is still a cancelled one and keeps no pages.
TEST_F(PrinterChain, ASigtermJustAfterTheDataEndsCancelsTheJob)
{
    writeOptions("png", "", "yes");
    QFile pcl(shared().pcl);
    ASSERT_TRUE(pcl.open(QIODevice::ReadOnly));
    const QByteArray data = pcl.readAll();
    // The data through a pipe of the test's own, to see when the backend has read it all.
    const QString fifo = m_env.root() + "/job.fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const JobUser u = plainJobUser(m_env.root());
    QStringList args = u.prefixArgs;
    args << KOLBA_BACKEND_EXE << "42" << u.name << "t"
         << "1"
         << "" << fifo;
    const QString program = u.program.isEmpty() ? args.takeFirst() : u.program;
    QProcess p;
    p.setProcessEnvironment(backendEnv());
    p.start(program, args);
    ASSERT_TRUE(p.waitForStarted());
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        ASSERT_GT(n, 0);
        done += n;
    }
    // All read, and both pages made in the hidden folder: the end of data is all that is left.
    auto staged = [&] {
        int files = 0;
        for (const QString& d : QDir(indocs()).entryList({".kolba-pages-*"}, QDir::Dirs | QDir::Hidden))
            files += QDir(indocs() + d).entryList({"*.png"}, QDir::Files | QDir::Hidden).size();
        return files;
    };
    int unread = 1;
    for (int i = 0; i < 600 && ((::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) || staged() < 2); ++i)
        QThread::msleep(50);
    ASSERT_EQ(staged(), 2);
    // The backend waits in its read, and returns from it with the data's end.
    ASSERT_TRUE(waitUntil([&] { return blockedReading(pid_t(p.processId()), fifo); }, 60000));
    ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return !blockedReading(pid_t(p.processId()), fifo); }, 60000));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), backend::kOk) << err.toStdString();
    EXPECT_TRUE(err.contains("INFO: Job cancelled")) << err.toStdString();
    EXPECT_TRUE(pageFiles().isEmpty()) << pageFiles().join(' ').toStdString();
    ASSERT_TRUE(waitUntilNoneRuns(m_script));  // a program the backend started has done its work
    EXPECT_FALSE(QFile::exists(m_env.home() + "/started.txt"));
}

// A raster whose pixels spell "r", "C", form feed must still count as one page.
// The page is wider than high, so the job gets the monitor's landscape frame.
TEST_F(PrinterChain, RowDataThatLooksLikeAPageEndIsNotCounted)
{
    const QString ras = m_env.root() + "/tricky.ras";
    {
        const int fd = ::open(QFile::encodeName(ras).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        cups_raster_t* w = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        cups_page_header2_t h{};
        h.cupsWidth = 300;
        h.cupsHeight = 200;
        h.HWResolution[0] = h.HWResolution[1] = 300;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 24;
        h.cupsBytesPerLine = 900;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = CUPS_CSPACE_RGB;
        h.PageSize[0] = 72;
        h.PageSize[1] = 48;
        ASSERT_TRUE(cupsRasterWriteHeader2(w, &h));
        std::vector<unsigned char> row(900);
        for (int x = 0; x < 300; ++x) {
            row[x * 3] = 'r';
            row[x * 3 + 1] = 'C';
            row[x * 3 + 2] = 0x0C;
        }
        for (int y = 0; y < 200; ++y)
            ASSERT_EQ(cupsRasterWritePixels(w, row.data(), 900), 900u);
        cupsRasterClose(w);
        ::close(fd);
    }
    const QString pcl = m_env.root() + "/tricky.pcl";
    const RunResult f =
        runProgram(KOLBA_FILTER_EXE, {"1", "u", "t", "1", "", ras}, QProcessEnvironment::systemEnvironment(), {}, pcl);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    const RunResult r = runBackend(pcl);
    ASSERT_FALSE(r.crashed);
    EXPECT_TRUE(r.err.contains("printing page 1 of 1")) << r.err.toStdString();
    EXPECT_EQ(pageFiles(), QStringList({"image1.png"}));
    QImage img(indocs() + "image1.png");
    ASSERT_EQ(img.size(), QSize(kPageH / 4 * 4, kPageW));
    const QRgb p = img.pixel(10, 10);
    EXPECT_EQ(qRed(p), 'r');
    EXPECT_EQ(qGreen(p), 'C');
    EXPECT_LE(std::abs(qBlue(p) - 0x0C), 1);
    EXPECT_EQ(img.pixel(400, 10), qRgb(255, 255, 255));
}

// Each resolution of the PPD reaches the monitor as an A4 page of its size; at 600 dpi
// the page arrives pixel for pixel (scaled by less than a pixel's width over the page).
struct ResolutionCase {
    int dpi;
    QSize page;
    bool oneToOne;
    double badFraction = 0.002;  // 100 dpi is drawn at 200 and halved: its edges differ a little more
};
void PrintTo(const ResolutionCase& c, std::ostream* os)
{
    *os << c.dpi << " dpi";
}

class PrinterChainResolutions : public PrinterChain, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(PrinterChainResolutions, PageSizeAndPixels)
{
    const ResolutionCase c = GetParam();
    const QString dpi = QString::number(c.dpi);
    const QString pcl = m_env.root() + "/job" + dpi + ".pcl";
    const RunResult f = runProgram(KOLBA_CUPSFILTER_EXE,
                                   {"-c", shared().cupsConf, "-e", "-p", KOLBA_PPD_FILE, "-m", "printer/foo", "-o",
                                    "PageSize=A4", "-o", "Resolution=" + dpi + "dpi", shared().pdf},
                                   QProcessEnvironment::systemEnvironment(), {}, pcl);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    const RunResult r = runBackend(pcl);
    ASSERT_FALSE(r.crashed);
    ASSERT_EQ(pageFiles(), QStringList({"image1.png", "image2.png"})) << r.err.toStdString();
    const QImage img(indocs() + "image1.png");
    EXPECT_EQ(img.size(), c.page);
    if (c.oneToOne) {
        ASSERT_TRUE(renderWithGs(KOLBA_GS_EXE, shared().pdf, c.dpi, m_env.root() + "/ref" + dpi));
        const QImage ref(m_env.root() + "/ref" + dpi + "-1.png");
        const ImageDiff d = compareRgb(img, ref, 48);
        EXPECT_LT(d.meanAbs, 1.0);
        EXPECT_LT(d.badFraction, c.badFraction);
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, PrinterChainResolutions,
                         ::testing::Values(ResolutionCase{100, {827, 1170}, true, 0.01},
                                           ResolutionCase{200, {1653, 2339}, true},
                                           ResolutionCase{600, {4960, 7017}, true}),
                         [](const auto& info) { return std::to_string(info.param.dpi) + "dpi"; });

// An A4 page of one-pixel lines, up to its last column and row: the page file holds
// the raster that CUPS's own filters make of it, pixel for pixel, at its top left
// corner, and is white where the page is larger than the raster.
class PrinterChainPixels : public PrinterChain, public ::testing::WithParamInterface<int> {};

TEST_P(PrinterChainPixels, OnePixelLinesArriveAsTheRasterHasThem)
{
    const int dpi = GetParam();
    const QString d = m_env.root() + "/lines";
    QDir().mkpath(d);
    {
        // hairlines (one device pixel) every 7.3 points, black and coloured, and one
        // through the middle of the raster's last column and of its last row
        const double px = 72.0 / dpi;
        const double lastX = (std::lround(595 / px) - 0.5) * px, lastY = 842 - (std::lround(842 / px) - 0.5) * px;
        QFile ps(d + "/lines.ps");
        ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
        const QString edges = QString("0 0 0 setrgbcolor %1 0 moveto 0 842 rlineto stroke"
                                      " 0 %2 moveto 595 0 rlineto stroke\n")
                                  .arg(lastX, 0, 'f', 4)
                                  .arg(lastY, 0, 'f', 4);
        ps.write("%!PS\n<< /PageSize [595 842] >> setpagedevice\n0 setlinewidth\n"
                 "0 1 81 { dup 7.3 mul exch 3 mod 0 eq { 0 0 0 } { 1 0.5 0 } ifelse setrgbcolor"
                 " 0 moveto 0 842 rlineto stroke } for\n"
                 "0 7.3 842 { 0 exch moveto 595 0 rlineto 0 0.3 1 setrgbcolor stroke } for\n");
        ps.write(edges.toUtf8() + "showpage\n");
    }
    ASSERT_EQ(QProcess::execute(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                               "-sOutputFile=" + d + "/lines.pdf", d + "/lines.ps"}),
              0);
    const QStringList options = {"-c", shared().cupsConf, "-p", KOLBA_PPD_FILE,
                                 "-o", "PageSize=A4",     "-o", QString("Resolution=%1dpi").arg(dpi)};
    const RunResult raster =
        runProgram(KOLBA_CUPSFILTER_EXE, options + QStringList{"-m", "application/vnd.cups-raster", d + "/lines.pdf"},
                   QProcessEnvironment::systemEnvironment(), {}, d + "/lines.ras");
    ASSERT_EQ(raster.exitCode, 0) << raster.err.toStdString();
    const RunResult job =
        runProgram(KOLBA_CUPSFILTER_EXE, options + QStringList{"-e", "-m", "printer/foo", d + "/lines.pdf"},
                   QProcessEnvironment::systemEnvironment(), {}, d + "/lines.pcl");
    ASSERT_EQ(job.exitCode, 0) << job.err.toStdString();
    const std::vector<QImage> ref = readCupsRaster(d + "/lines.ras");
    ASSERT_EQ(ref.size(), 1u);
    const int rw = ref[0].width(), rh = ref[0].height();
    // the lines reach the raster's last column and last row
    auto dark = [](const uchar* p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; };
    int lastColumn = 0, lastRow = 0;
    for (int y = 0; y < rh; ++y)
        lastColumn += dark(ref[0].constScanLine(y) + (rw - 1) * 3);
    for (int x = 0; x < rw; ++x)
        lastRow += dark(ref[0].constScanLine(rh - 1) + x * 3);
    ASSERT_GT(lastColumn, rh / 2);
    ASSERT_GT(lastRow, rw / 2);

    const RunResult r = runBackend(d + "/lines.pcl");
    ASSERT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
    ASSERT_EQ(pageFiles(), QStringList({"image1.png"})) << r.err.toStdString();
    const QImage img = QImage(indocs() + "image1.png").convertToFormat(QImage::Format_RGB888);
    ASSERT_GE(img.width(), rw);
    ASSERT_GE(img.height(), rh);
    EXPECT_LE(img.width() - rw, 2);
    EXPECT_LE(img.height() - rh, 1);
    long differ = 0, notWhite = 0;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* p = img.constScanLine(y);
        const uchar* q = y < rh ? ref[0].constScanLine(y) : nullptr;
        for (int x = 0; x < img.width(); ++x) {
            if (q && x < rw)
                differ += std::memcmp(p + x * 3, q + x * 3, 3) != 0;
            else
                notWhite += p[x * 3] != 255 || p[x * 3 + 1] != 255 || p[x * 3 + 2] != 255;
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(notWhite, 0);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, PrinterChainPixels, ::testing::Values(200, 300, 600),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

// An A3 page at 100 dpi is larger than the monitor's 827 x 1170 page: the filter
// scales it down whole instead of cutting off its lower part.
TEST_F(PrinterChain, LargerPagesAreScaledIntoThePage)
{
    const QString pcl = m_env.root() + "/a3.pcl";
    const RunResult f = runProgram(KOLBA_CUPSFILTER_EXE,
                                   {"-c", shared().cupsConf, "-e", "-p", KOLBA_PPD_FILE, "-m", "printer/foo", "-o",
                                    "PageSize=A3", "-o", "Resolution=100dpi", shared().pdf},
                                   QProcessEnvironment::systemEnvironment(), {}, pcl);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    const RunResult r = runBackend(pcl);
    ASSERT_FALSE(r.crashed);
    ASSERT_EQ(pageFiles(), QStringList({"image1.png", "image2.png"})) << r.err.toStdString();
    const QImage img = QImage(indocs() + "image1.png").convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(img.size(), QSize(827, 1170));
    // The yellow bar lies near the bottom of the PDF page.
    long yellow = 0, red = 0;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* p = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            const int R = p[x * 3], G = p[x * 3 + 1], B = p[x * 3 + 2];
            yellow += R > 200 && G > 150 && G < 230 && B < 80;
            red += R > 200 && G < 60 && B < 60;
        }
    }
    EXPECT_GT(yellow, 3000);
    EXPECT_GT(red, 3000);
}

// Print data from other drivers, broken data and a hostile title: no crash, and no
// file appears anywhere but in indocs.
TEST_F(PrinterChain, HostileInputStaysInIndocs)
{
    const QString d = m_env.root() + "/hostile";
    QDir().mkpath(d);
    const QString pdf = shared().pdf;
    QStringList inputs;
    for (const char* device : {"ljet4", "laserjet", "cdj550"}) {
        const QString out = d + "/" + device + ".pcl";
        QProcess gs;
        gs.start(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", QString("-sDEVICE=") + device, "-r300",
                                "-sOutputFile=" + out, pdf});
        ASSERT_TRUE(gs.waitForFinished(120000));
        ASSERT_EQ(gs.exitCode(), 0) << device;
        inputs << out;
    }
    {
        // CUPS's own HP driver: rastertohp through a LaserJet PPD from the sample drivers.
        QProcess ppdc;
        ppdc.start("ppdc", {"-d", d, "/usr/share/cups/drv/sample.drv"});
        ASSERT_TRUE(ppdc.waitForFinished(60000));
        const QString out = d + "/rastertohp.pcl";
        const RunResult r = runProgram(KOLBA_CUPSFILTER_EXE,
                                       {"-e", "-p", d + "/laserjet.ppd", "-m", "printer/foo", "-o", "PageSize=A4", pdf},
                                       QProcessEnvironment::systemEnvironment(), {}, out);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_GT(QFileInfo(out).size(), 0);
        inputs << out;
    }
    auto writeBytes = [&](const QString& name, const QByteArray& bytes) {
        QFile f(d + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        inputs << f.fileName();
    };
    {
        QFile ours(shared().pcl);
        ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
        writeBytes("truncated.pcl", ours.read(ours.size() / 3));
    }
#define BYTES(lit) QByteArray(lit, sizeof(lit) - 1)
    writeBytes("huge-row.pcl", BYTES("\x1b*t300R\x1b*c0t5715x8129Y\x1b*b99999999999999W\x01\x02\x03\x1b*rC\x0c"));
    writeBytes("far-rows.pcl", BYTES("\x1b*t600R\x1b*c0t5715x8129Y\x1b*p99999999Y\x1b*b6W\0\0\0\0\0\0"
                                     "\x1b*p-5Y\x1b*b3W\0\0\0\x1b*c999999A\x1b*c999999B\x1b*c1P\x1b*rC\x0c"));
#undef BYTES
    QByteArray noise(64 * 1024, '\0');
    quint32 seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    writeBytes("noise.bin", noise);
    writeBytes("empty.pcl", QByteArray());

    writeOptions("png", "", "none", "true");
    const QStringList before = filesBelow(m_env.root());
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        const RunResult r = runBackend(input, "../../../outside/x:y|z");
        EXPECT_FALSE(r.crashed) << r.err.toStdString();
        EXPECT_TRUE(r.exitCode == backend::kOk || r.exitCode == backend::kHold) << r.exitCode;
        QStringList after = filesBelow(m_env.root());
        after.removeIf([](const QString& f) { return f.startsWith("data/Kolba/indocs/"); });
        QStringList expected = before;
        expected.removeIf([](const QString& f) { return f.startsWith("data/Kolba/indocs/"); });
        EXPECT_EQ(after, expected);
        for (const QString& f : QDir(indocs()).entryList(QDir::Files))
            EXPECT_FALSE(f.contains('/')) << f.toStdString();
    }
}

// As root the backend becomes the job's user, home folder and all, before touching files.
// nobody (above UID_MAX) is a system account too: no switch to it, the job is cancelled.
TEST_F(PrinterChain, AsRootNobodyGetsNoJob)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_TRUE(backend::LookUpUser("nobody"));
    plainJobUser(m_env.root());  // the registry must be readable by that user
    const RunResult r = runProgram(KOLBA_BACKEND_EXE, {"42", "nobody", "t", "1", ""}, backendEnv(), shared().pcl);
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, backend::kCancel) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("ERROR: Kolba does not print for the system account \"nobody\"")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("ERROR Create File")) << r.err.toStdString();
    EXPECT_TRUE(pageFiles().isEmpty());
}

TEST_F(PrinterChain, UnknownJobUserFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const RunResult r =
        runProgram(KOLBA_BACKEND_EXE, {"42", "no-such-user-kolba", "t", "1", ""}, backendEnv(), shared().pcl);
    EXPECT_EQ(r.exitCode, backend::kFailed);
    EXPECT_TRUE(r.err.contains("ERROR: Unknown user")) << r.err.toStdString();
}

// CUPS's page accounting does not depend on the progress display.
TEST_F(PrinterChain, PageLinesWithoutProgress)
{
    writeOptions("png", "", "none", "false", "false");
    const RunResult r = runBackend(shared().pcl);
    EXPECT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("PAGE: 1 1\n") && r.err.contains("PAGE: 2 1\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("printing page")) << r.err.toStdString();
}

// Two jobs of one user at once (two queues): the second waits for the first, so
// neither spool file is overwritten, and no page of the first is replaced.
TEST_F(PrinterChain, TwoJobsAtOnceRunOneAfterTheOther)
{
    QFile pcl(shared().pcl);
    ASSERT_TRUE(pcl.open(QIODevice::ReadOnly));
    const QByteArray data = pcl.readAll();
    const JobUser u = plainJobUser(m_env.root());
    auto start = [&](QProcess& p, const char* id) {
        QStringList args = u.prefixArgs;
        args << KOLBA_BACKEND_EXE << id << u.name << "t"
             << "1"
             << "";
        p.setProcessEnvironment(backendEnv());
        p.start(u.program.isEmpty() ? args.takeFirst() : u.program, args);
        return p.waitForStarted();
    };
    QProcess first, second;
    QString err1, err2;
    ASSERT_TRUE(start(first, "1"));
    first.write(data.left(data.size() / 2));
    first.waitForBytesWritten(10000);
    // The first job holds the lock once it receives its data.
    ASSERT_TRUE(waitForStatusLine(first, "INFO: Receiving print data", err1)) << err1.toStdString();
    ASSERT_TRUE(start(second, "2"));
    second.write(data);
    second.closeWriteChannel();
    ASSERT_TRUE(waitForStatusLine(second, "INFO: Waiting for another Kolba job", err2)) << err2.toStdString();
    EXPECT_EQ(second.state(), QProcess::Running) << "waits for the first job";
    EXPECT_FALSE(err2.contains("Receiving print data")) << err2.toStdString();
    first.write(data.mid(data.size() / 2));
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    err1 += QString::fromUtf8(first.readAllStandardError());
    err2 += QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(first.exitCode(), backend::kOk) << err1.toStdString();
    EXPECT_EQ(second.exitCode(), backend::kOk) << err2.toStdString();
    EXPECT_TRUE(err1.contains("PAGE: 2 1")) << err1.toStdString();
    EXPECT_TRUE(err2.contains("INFO: Waiting for another Kolba job")) << err2.toStdString();
    EXPECT_TRUE(err2.contains("PAGE: 2 1")) << err2.toStdString();
    EXPECT_EQ(pageFiles(), QStringList({"image1.png", "image2.png", "image3.png", "image4.png"}));
}

// A disk that fills up: the spool file or a page cannot be written. The job is held
// with the file and the reason, nothing is converted from a cut spool file, and
// Kolba is not started.
TEST_F(PrinterChain, FailedWritesHoldTheJob)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    writeOptions("png", "", "yes");
    FakeSession session(plainJobUser(m_env.root()));
    ASSERT_TRUE(session.ok());
    // (a disk with less than the 64 MiB reserve free takes no print data at all)
    ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k,mode=0777", "tmpfs", indocs()}), 0);
    const RunResult full = runBackend(shared().pcl);
    QProcess::execute("umount", {indocs()});
    EXPECT_EQ(full.exitCode, backend::kHold) << full.err.toStdString();
    EXPECT_TRUE(full.err.contains("ERROR: KolbaPrinter: " + indocs() +
                                  "image.spool : ERROR Write File: Not enough disk space in " + indocs() +
                                  " for the print data: 0 MiB free, 64 MiB must stay free."))
        << full.err.toStdString();
    EXPECT_FALSE(full.err.contains("PAGE:")) << full.err.toStdString();
    EXPECT_FALSE(full.err.contains("Started")) << full.err.toStdString();

    // The spool file fits, the first page's image does not: a BMP page, the size of
    // the page buffer (the other formats are encoded straight from the page).
    writeOptions("bmp", "", "yes");
    const JobUser u = plainJobUser(m_env.root());
    QStringList args = {"--fsize=" + QString::number(QFileInfo(shared().pcl).size() + 4096)};
    args << u.prefixArgs << KOLBA_BACKEND_EXE << "42" << u.name << "t"
         << "1"
         << "";
    const RunResult big =
        runProgram("prlimit", u.program.isEmpty() ? args : QStringList{args.first(), u.program} + args.mid(1),
                   backendEnv(), shared().pcl);
    EXPECT_EQ(big.exitCode, backend::kHold) << big.err.toStdString();
    EXPECT_TRUE(big.err.contains("ERROR: KolbaPrinter: " + indocs() + "image1.bmp : ERROR Write File: File too large"))
        << big.err.toStdString();
    EXPECT_FALSE(big.err.contains("Started")) << big.err.toStdString();
    EXPECT_TRUE(pageFiles().isEmpty()) << pageFiles().join(' ').toStdString();
    ASSERT_TRUE(waitUntilNoneRuns(m_script));  // a program the backend started has done its work
    EXPECT_FALSE(QFile::exists(m_env.home() + "/started.txt"));
}

// one_file with JPEG or PDF pages: a job taller than a JPEG can hold (60 A4 pages at
// 100 dpi) gives one file per page, and the job completes.
TEST_F(PrinterChain, OneFileTallerThanAJpegGivesOneFilePerPage)
{
    const QString ps = m_env.root() + "/sixty.ps";
    {
        QFile f(ps);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                "1 1 60 { pop 0.3 setgray 72 300 200 200 rectfill showpage } for\n");
    }
    const QString pdf = m_env.root() + "/sixty.pdf";
    ASSERT_EQ(QProcess::execute(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                               "-sOutputFile=" + pdf, ps}),
              0);
    const QString pcl = m_env.root() + "/sixty.pcl";
    const RunResult f = runProgram(KOLBA_CUPSFILTER_EXE,
                                   {"-c", shared().cupsConf, "-e", "-p", KOLBA_PPD_FILE, "-m", "printer/foo", "-o",
                                    "PageSize=A4", "-o", "Resolution=100dpi", pdf},
                                   QProcessEnvironment::systemEnvironment(), {}, pcl);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    for (const char* format : {"jpg", "pdf"}) {
        SCOPED_TRACE(format);
        QFile o(optionsFile());
        ASSERT_TRUE(o.open(QIODevice::WriteOnly | QIODevice::Truncate));
        o.write(QString("[kolbaoption]\next_app=none\nformat=%1\nimage_name=image\none_file= true\npath=\n"
                        "q_jpg=75\nShowProgress=false\n")
                    .arg(format)
                    .toUtf8());
        o.close();
        const RunResult r = runBackend(pcl);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("ERROR")) << r.err.toStdString();
        EXPECT_EQ(pageFiles().size(), 60) << pageFiles().join(' ').toStdString();
        EXPECT_TRUE(pageFiles().contains(QString("image60.") + format));
        for (const QString& p : pageFiles())
            QFile::remove(indocs() + p);
    }
}

// The filter sees a backend that stops reading as a write error, not as SIGPIPE.
TEST_F(PrinterChain, FilterReportsABackendThatStopsReading)
{
    const QString ras = m_env.root() + "/job.ras";
    QProcess gs;
    gs.start(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cups", "-r300", "-dcupsBitsPerColor=8",
                            "-dcupsColorSpace=1", "-sPAPERSIZE=a4", "-sOutputFile=" + ras, shared().pdf});
    ASSERT_TRUE(gs.waitForFinished(120000));
    ASSERT_EQ(gs.exitCode(), 0);
    QProcess sh;
    sh.start("bash", {"-c", "\"$0\" 1 u t 1 '' \"$1\" | head -c 10 > /dev/null; echo \"${PIPESTATUS[0]}\"",
                      KOLBA_FILTER_EXE, ras});
    ASSERT_TRUE(sh.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()).trimmed(), "1");
    EXPECT_TRUE(
        QString::fromUtf8(sh.readAllStandardError()).contains("ERROR: Unable to write print data: Broken pipe"));
}

// Pages larger than the monitor's page are scaled whole: marks at the right and
// bottom edges of Letter at 300 dpi and of A4 at 200 dpi arrive.
struct EdgeCase {
    const char* paper;
    int dpi;
    int points[2];  // paper size in points
};
void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.paper << ' ' << c.dpi;
}
class PrinterChainEdges : public PrinterChain, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PrinterChainEdges, NothingIsCut)
{
    const EdgeCase c = GetParam();
    const QString ps = m_env.root() + "/edges.ps";
    {
        QFile f(ps);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const int w = c.points[0], h = c.points[1];
        f.write(QString("%!PS\n<< /PageSize [%1 %2] >> setpagedevice\n0 setgray\n"
                        "%3 0 8 %2 rectfill\n0 0 %1 8 rectfill\nshowpage\n")
                    .arg(w)
                    .arg(h)
                    .arg(w - 8)
                    .toUtf8());
    }
    const QString pdf = m_env.root() + "/edges.pdf";
    QProcess gs;
    gs.start(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps});
    ASSERT_TRUE(gs.waitForFinished(60000));
    const QString pcl = m_env.root() + "/edges.pcl";
    const RunResult f =
        runProgram(KOLBA_CUPSFILTER_EXE,
                   {"-c", shared().cupsConf, "-e", "-p", KOLBA_PPD_FILE, "-m", "printer/foo", "-o",
                    QString("PageSize=") + c.paper, "-o", "Resolution=" + QString::number(c.dpi) + "dpi", pdf},
                   QProcessEnvironment::systemEnvironment(), {}, pcl);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    const RunResult r = runBackend(pcl);
    ASSERT_EQ(pageFiles(), QStringList({"image1.png"})) << r.err.toStdString();
    const QImage img = QImage(indocs() + "image1.png").convertToFormat(QImage::Format_RGB888);
    // Both bars arrive whole: 8 points thick, less what scaling into the page takes.
    auto dark = [&](int x, int y) { return qGray(img.pixel(x, y)) < 128; };
    int rightBar = 0, bottomBar = 0;
    for (int x = 0; x < img.width(); ++x)
        rightBar += dark(x, img.height() / 3);
    for (int y = 0; y < img.height(); ++y)
        bottomBar += dark(img.width() / 2, y);
    const int full = 8 * c.dpi / 72;
    EXPECT_GE(rightBar, full * 9 / 10) << r.err.toStdString();
    EXPECT_LE(rightBar, full + 2);
    EXPECT_GE(bottomBar, full * 9 / 10);
    EXPECT_LE(bottomBar, full + 2);
}

INSTANTIATE_TEST_SUITE_P(Papers, PrinterChainEdges,
                         ::testing::Values(EdgeCase{"Letter", 300, {612, 792}}, EdgeCase{"A4", 200, {595, 842}}),
                         [](const auto& info) {
                             return std::string(info.param.paper) + std::to_string(info.param.dpi);
                         });

// Root and system accounts get no job; the queue goes on for everyone else.
TEST_F(PrinterChain, NoJobForRootOrSystemAccounts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    for (const char* user : {"root", "daemon"}) {
        SCOPED_TRACE(user);
        const RunResult r = runProgram(KOLBA_BACKEND_EXE, {"42", user, "t", "1", ""}, backendEnv(), shared().pcl);
        EXPECT_EQ(r.exitCode, backend::kCancel);
        EXPECT_TRUE(r.err.contains(QString("ERROR: Kolba does not print for the system account \"%1\"").arg(user)))
            << r.err.toStdString();
    }
    // A backend installed so that CUPS runs it as its own system user does not print either.
    const RunResult r = runProgram(
        "setpriv", {"--reuid=1", "--regid=1", "--clear-groups", "--", KOLBA_BACKEND_EXE, "42", "daemon", "t", "1", ""},
        backendEnv(), shared().pcl);
    EXPECT_EQ(r.exitCode, backend::kCancel);
    EXPECT_TRUE(r.err.contains("ERROR: Kolba does not print as the system account with uid 1")) << r.err.toStdString();
    EXPECT_TRUE(pageFiles().isEmpty());
}

TEST_F(PrinterChain, DiscoveryListsThePort)
{
    QProcess p;
    p.setProcessEnvironment(backendEnv());
    p.start(KOLBA_BACKEND_EXE, {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), "direct kolba:/ \"Kolba\" \"Kolba virtual printer\"\n");
}

}  // namespace
}  // namespace kolba::test
