// The print spool through the real chain: Ghostscript's CUPS raster, rastertokolba
// and the backend hosting libkolbaport.so as cupsd runs it. The spool stays a small
// part of the raw raster and out of the disk reserve, a killed job leaves no spool,
// hostile raster pages cost what they need, and a planted job event is no crash.
#include "ChainSupport.h"
#include "TestEnv.h"
#include "app/KolbaBackend.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QThread>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kolba::test {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

class PrintSpool : public ::testing::Test {
protected:
    void SetUp() override
    {
        QImageReader::setAllocationLimit(512);
        QDir().mkpath(m_env.configHome() + "/Kolba/INI");
        QDir().mkpath(indocs());
        m_env.writeRegistry("[SOFTWARE\\Kolba]\n"
                            "ext_app=/bin/true\n"
                            "path=" +
                            indocs() +
                            "\n"
                            "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\n"
                            "path=" +
                            indocs() + "\nformat=png\n");
        QFile f(m_env.configHome() + "/Kolba/INI/printopt.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[kolbaoption]\r\next_app=none\r\nformat=png\r\nformat_ext=\r\nimage_name=image\r\n"
                 "multipage_tiff=false\r\none_file=false\r\noriginal_name=false\r\npath=" +
                 indocs() + "\r\nq_jpg=90\r\nShowProgress=true\r\n")
                    .toUtf8());
        m_event = QString("/kolba-spool-test-%1").arg(::getpid());
    }
    void TearDown() override
    {
        if (m_mounted)
            QProcess::execute("umount", {indocs()});
        ::sem_unlink(m_event.toUtf8().constData());
    }

    QString indocs() const { return m_env.dataHome() + "/Kolba/indocs/"; }
    QStringList pageFiles() const { return QDir(indocs()).entryList(QDir::Files, QDir::Name); }

    // indocs on a file system of its own, `mib` large (root only).
    bool mountIndocs(int mib)
    {
        if (::geteuid() != 0)
            return false;
        m_mounted = QProcess::execute(
                        "mount", {"-t", "tmpfs", "-o", QString("size=%1m,mode=0777").arg(mib), "tmpfs", indocs()}) == 0;
        return m_mounted;
    }
    uint64_t usedBytes() const
    {
        struct statvfs fs {};
        ::statvfs(QFile::encodeName(indocs()).constData(), &fs);
        return uint64_t(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
    }
    uint64_t freeBytes() const
    {
        struct statvfs fs {};
        ::statvfs(QFile::encodeName(indocs()).constData(), &fs);
        return uint64_t(fs.f_bavail) * fs.f_frsize;
    }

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
    // The backend as cupsd runs it (as root it becomes the job's user).
    void startBackend(QProcess& p)
    {
        const JobUser u = plainJobUser(m_env.root());
        QStringList args = u.prefixArgs;
        args << KOLBA_BACKEND_EXE << "42" << u.name << "job"
             << "1"
             << "";
        p.setProcessEnvironment(backendEnv());
        p.start(u.program.isEmpty() ? args.takeFirst() : u.program, args);
    }
    RunResult runBackend(const QString& input)
    {
        const JobUser u = plainJobUser(m_env.root());
        QStringList args = u.prefixArgs;
        args << KOLBA_BACKEND_EXE << "42" << u.name << "job"
             << "1"
             << "";
        const QString program = u.program.isEmpty() ? args.takeFirst() : u.program;
        return runProgram(program, args, backendEnv(), input);
    }
    RunResult runFilter(const QString& raster, const QString& pcl)
    {
        return runProgram(KOLBA_FILTER_EXE, {"1", "u", "t", "1", "", raster}, QProcessEnvironment::systemEnvironment(),
                          {}, pcl);
    }

    TestEnv m_env;
    QString m_event;
    bool m_mounted = false;
};

// A text document of `pages` pages whose size maps 1:1 into the monitor's 300-dpi
// page (2479 x 3504 pixels), as PDF.
QString makeTextPdf(const QString& dir, int pages)
{
    const QString ps = dir + "/text.ps";
    QFile f(ps);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray text = "%!PS\n<< /PageSize [595 841] >> setpagedevice\n";
    const char* words[] = {"lorem", "ipsum",   "dolor",  "sit",        "amet",   "consectetur", "adipiscing", "elit",
                           "sed",   "eiusmod", "tempor", "incididunt", "labore", "magna",       "aliqua"};
    unsigned seed = 7;
    for (int p = 1; p <= pages; ++p) {
        text += "/Helvetica-Bold findfont 16 scalefont setfont 72 790 moveto (Page " + QByteArray::number(p) +
                " of the text job) show\n/Times-Roman findfont 11 scalefont setfont\n";
        for (int y = 760; y > 60; y -= 14) {
            QByteArray line;
            for (int w = 0; w < 14; ++w) {
                seed = seed * 1103515245u + 12345u;
                line += QByteArray(words[(seed >> 16) % 15]) + ' ';
            }
            text += "72 " + QByteArray::number(y) + " moveto (" + line + ") show\n";
        }
        text += "showpage\n";
    }
    f.write(text);
    f.close();
    const QString pdf = dir + "/text.pdf";
    QProcess gs;
    gs.start(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps});
    return gs.waitForFinished(120000) && gs.exitCode() == 0 ? pdf : QString();
}

QStringList rasterArgs(const QString& out)
{
    return {"-q",
            "-dNOPAUSE",
            "-dBATCH",
            "-dSAFER",
            "-sDEVICE=cups",
            "-r300",
            "-dcupsBitsPerColor=8",
            "-dcupsColorSpace=1",
            "-sOutputFile=" + out};
}

// A 20-page text job at 300 dpi: its raw raster is 20 x 2479 x 3504 x 3 bytes (521 MB);
// the spool, the pages and everything else of the job on the user's disk never take
// a tenth of that. The pages are the raster's own pixels.
TEST_F(PrintSpool, TextJobHoldsLessThanATenthOfItsRasterOnDisk)
{
    const QString dir = m_env.root() + "/work";
    QDir().mkpath(dir);
    const QString pdf = makeTextPdf(dir, 20);
    ASSERT_FALSE(pdf.isEmpty());
    const QString pcl = dir + "/job.pcl";
    // Ghostscript's raster straight into the filter: its 521 MB go through a pipe only.
    QStringList args = {"-o",
                        "pipefail",
                        "-c",
                        "gs_exe=$1; pdf=$2; filter=$3; out=$4; shift 4; \"$gs_exe\" \"$@\" \"$pdf\" | "
                        "\"$filter\" 1 u t 1 '' > \"$out\"",
                        "sh",
                        KOLBA_GS_EXE,
                        pdf,
                        KOLBA_FILTER_EXE,
                        pcl};
    args << rasterArgs("-");
    const RunResult f = runProgram("bash", args, QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(f.exitCode, 0) << f.err.right(2000).toStdString();
    ASSERT_TRUE(f.err.contains("INFO: Printing page 20")) << f.err.right(2000).toStdString();
    const uint64_t raw = 20 * uint64_t(2479) * 3504 * 3;
    const uint64_t tenth = raw / 10;
    EXPECT_LT(uint64_t(QFileInfo(pcl).size()), tenth);

    const bool measured = mountIndocs(200);  // a small home disk: the reserve holds too
    std::atomic<bool> done{false};
    std::atomic<uint64_t> peak{0};
    const uint64_t before = measured ? usedBytes() : 0;
    std::thread watch([&] {
        while (!done) {
            if (measured)
                peak = std::max<uint64_t>(peak, usedBytes() - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const RunResult r = runBackend(pcl);
    done = true;
    watch.join();
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, backend::kOk) << r.err.right(2000).toStdString();
    ASSERT_EQ(pageFiles().size(), 20) << r.err.right(2000).toStdString();
    uint64_t pagesBytes = 0;
    for (const QString& p : pageFiles())
        pagesBytes += uint64_t(QFileInfo(indocs() + p).size());
    // At most the whole spool and every page at once.
    EXPECT_LT(uint64_t(QFileInfo(pcl).size()) + pagesBytes, tenth);
    if (measured) {
        EXPECT_GT(peak.load(), uint64_t(QFileInfo(pcl).size()) / 2) << "the watch saw the spool";
        EXPECT_LT(peak.load(), tenth);
    }

    // Pixel for pixel the raster: pages 1, 10 and 20 rendered again by Ghostscript.
    const QString ras = dir + "/ref.ras";
    QStringList gsArgs = rasterArgs(ras);
    gsArgs << "-dFirstPage=1"
           << "-dLastPage=1" << pdf;
    for (int page : {1, 10, 20}) {
        SCOPED_TRACE(page);
        gsArgs[gsArgs.size() - 3] = QString("-dFirstPage=%1").arg(page);
        gsArgs[gsArgs.size() - 2] = QString("-dLastPage=%1").arg(page);
        ASSERT_EQ(QProcess::execute(KOLBA_GS_EXE, gsArgs), 0);
        const std::vector<QImage> ref = readCupsRaster(ras);
        ASSERT_EQ(ref.size(), 1u);
        ASSERT_EQ(ref[0].size(), QSize(2479, 3504));
        const QImage img = QImage(indocs() + QString("image%1.png").arg(page)).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(img.size(), QSize(2480, 3508));
        long differ = 0, dark = 0;
        for (int y = 0; y < img.height(); ++y) {
            const uchar* p = img.constScanLine(y);
            const uchar* q = y < 3504 ? ref[0].constScanLine(y) : nullptr;
            for (int x = 0; x < img.width() * 3; ++x) {
                const int want = q && x < 2479 * 3 ? q[x] : 0xFF;
                differ += p[x] != want;
                dark += want < 128;
            }
        }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(dark, 100000) << "the page holds text";
        QFile::remove(ras);
    }
}

// A page that does not compress (noise): the spool stops where the disk reserve
// begins, the job is held with the reason, and the disk keeps its 64 MiB.
TEST_F(PrintSpool, SpoolStopsAtTheDiskReserve)
{
    if (!mountIndocs(100))
        GTEST_SKIP() << "needs root and a small file system of its own (mount -t tmpfs)";
    const QString ras = m_env.root() + "/noise.ras";
    {
        const int fd = ::open(QFile::encodeName(ras).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        cups_raster_t* w = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        cups_page_header2_t h{};
        h.cupsWidth = 2479;
        h.cupsHeight = 3504;
        h.HWResolution[0] = h.HWResolution[1] = 300;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 24;
        h.cupsBytesPerLine = 2479 * 3;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = CUPS_CSPACE_RGB;
        h.PageSize[0] = 595;
        h.PageSize[1] = 841;
        h.cupsInteger[0] = 300;
        ASSERT_TRUE(cupsRasterWriteHeader2(w, &h));
        std::vector<unsigned char> row(h.cupsBytesPerLine);
        uint32_t seed = 99;
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            for (auto& b : row) {
                seed = seed * 1664525u + 1013904223u;
                b = uint8_t(seed >> 24);
            }
            ASSERT_EQ(cupsRasterWritePixels(w, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
        }
        cupsRasterClose(w);
        ::close(fd);
    }
    const QString pcl = m_env.root() + "/noise.pcl";
    const RunResult f = runFilter(ras, pcl);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    ASSERT_GT(QFileInfo(pcl).size(), qint64(20 * kMiB));
    // 100 MiB with 80 MiB free: room for 16 MiB of print data
    {
        QFile filler(indocs() + ".filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(int(kMiB), 'f');
        while (freeBytes() > 80 * kMiB)
            ASSERT_EQ(filler.write(block), block.size());
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> least{~uint64_t(0)};
    std::thread watch([&] {
        while (!done) {
            least = std::min<uint64_t>(least, freeBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const RunResult r = runBackend(pcl);
    done = true;
    watch.join();
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, backend::kHold) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("ERROR: KolbaPrinter: " + indocs() +
                               "image.spool : ERROR Write File: Not enough disk "
                               "space in " +
                               indocs() + " for the print data: "))
        << r.err.toStdString();
    EXPECT_GE(least.load(), 64 * kMiB);
    EXPECT_TRUE(pageFiles() == QStringList({".filler"}) || pageFiles().isEmpty())
        << pageFiles().join(' ').toStdString();
    QFile::remove(indocs() + ".filler");
    EXPECT_GT(freeBytes(), 95 * kMiB) << "nothing of the job is left";

    // A two-page job prints whole on the same 100 MiB disk: its own spool is small.
    const QString pdf = makeTextPdf(m_env.root(), 2);
    ASSERT_FALSE(pdf.isEmpty());
    const QString text = m_env.root() + "/text.ras";
    QStringList gsArgs = rasterArgs(text);
    gsArgs << pdf;
    ASSERT_EQ(QProcess::execute(KOLBA_GS_EXE, gsArgs), 0);
    const QString textPcl = m_env.root() + "/text.pcl";
    ASSERT_EQ(runFilter(text, textPcl).exitCode, 0);
    const RunResult two = runBackend(textPcl);
    EXPECT_EQ(two.exitCode, backend::kOk) << two.err.toStdString();
    EXPECT_EQ(pageFiles(), QStringList({"image1.png", "image2.png"}));
}

// A backend killed while the job spools leaves no spool file in indocs, and (where
// the disk can be watched) none of its space taken.
TEST_F(PrintSpool, KilledBackendLeavesNoSpool)
{
    const bool measured = mountIndocs(128);
    QByteArray data = "\x1b*t300R\x1b*c0t5715x8129Y";
    const QByteArray row = "\x1b*b0m7434W" + QByteArray(7434, '\x11');
    while (data.size() < int(24 * kMiB))
        data += row;  // rows of one page, no page end: nothing is converted yet
    const uint64_t before = measured ? usedBytes() : 0;
    QProcess p;
    startBackend(p);
    ASSERT_TRUE(p.waitForStarted());
    p.write(data);
    while (p.bytesToWrite() > 0 && p.state() == QProcess::Running)
        p.waitForBytesWritten(30000);
    // The backend has read the data: its input pipe is empty, and the spool holds it.
    const QString input = QString("/proc/%1/fd/0").arg(p.processId());
    ASSERT_TRUE(waitUntil(
        [&] {
            const int fd = ::open(QFile::encodeName(input).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            int unread = -1;
            const bool read = fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
            if (fd >= 0)
                ::close(fd);
            return read;
        },
        30000));
    if (measured) {
        EXPECT_TRUE(waitUntil([&] { return usedBytes() - before >= 20 * kMiB; }, 10000)) << "the spool holds the data";
    }
    ASSERT_EQ(p.state(), QProcess::Running) << QString::fromUtf8(p.readAllStandardError()).toStdString();
    ::kill(pid_t(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    const QStringList left = filesBelow(indocs());
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    if (measured) {
        EXPECT_LT(usedBytes() - before, kMiB);
    }
}

// A hand-made raster page one pixel wide at 1 x 1 dpi that asks for 600 dpi: the
// filter's buffers follow what the page needs (a 600 x 600 square), not its narrow rows.
TEST_F(PrintSpool, NarrowPageEnlargedCostsWhatItNeeds)
{
    const QString ras = m_env.root() + "/narrow.ras";
    constexpr int kPages = 3;
    {
        const int fd = ::open(QFile::encodeName(ras).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        cups_raster_t* w = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        for (int page = 0; page < kPages; ++page) {
            cups_page_header2_t h{};
            h.cupsWidth = 1;
            h.cupsHeight = 1;
            h.HWResolution[0] = h.HWResolution[1] = 1;
            h.cupsBitsPerColor = 8;
            h.cupsBitsPerPixel = 24;
            h.cupsBytesPerLine = 3;
            h.cupsColorOrder = CUPS_ORDER_CHUNKED;
            h.cupsColorSpace = CUPS_CSPACE_RGB;
            h.PageSize[0] = h.PageSize[1] = 72;
            h.cupsInteger[0] = 600;
            ASSERT_TRUE(cupsRasterWriteHeader2(w, &h));
            const unsigned char black[3] = {0, 0, 0};
            ASSERT_EQ(cupsRasterWritePixels(w, const_cast<unsigned char*>(black), 3), 3u);
        }
        cupsRasterClose(w);
        ::close(fd);
    }
    ASSERT_LT(QFileInfo(ras).size(), 2000 * kPages);
    const QString pcl = m_env.root() + "/narrow.pcl";
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(QFile::encodeName(pcl).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        const QByteArray file = QFile::encodeName(ras);
        ::execl(KOLBA_FILTER_EXE, "rastertokolba", "1", "u", "t", "1", "", file.constData(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    rusage use{};
    ASSERT_EQ(::wait4(child, &status, 0, &use), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(use.ru_maxrss, 64 * 1024) << "kB at most resident";

    const RunResult r = runBackend(pcl);
    EXPECT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
    ASSERT_EQ(pageFiles().size(), kPages) << r.err.toStdString();
    const QImage img(indocs() + "image1.png");
    ASSERT_EQ(img.size(), QSize(4960, 7017));
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(599, 599), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(600, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(0, 600), qRgb(255, 255, 255));
}

// Another account's file at the user's job event name (": > /dev/shm/sem.<name>"), which
// the user cannot remove from the sticky folder: open to all, or open to its owner only.
// The job's pages are delivered and the job ends well; the first job says once, as a
// warning, whose the file is, and later jobs say nothing of it while it is the same file.
TEST_F(PrintSpool, PlantedJobEventIsNamedOnceAsAWarning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the file is another account's";
    const QString file = "/dev/shm/sem." + m_event.mid(1);
    const passwd* daemon = ::getpwuid(1);
    const QString owner = daemon ? QString("%1 (uid 1)").arg(daemon->pw_name) : QString("uid 1");
    const QString warning = "WARNING: KolbaPrinter: The job event " + file + " belongs to another account, " + owner +
                            ": print jobs are not signalled until it is removed; the pages still arrive.";
    QByteArray job = "\x1b*t100R\x1b*c0t5715x8129Y\x1b*p60Y\x1b*b0m30W" + QByteArray(30, '\0') + "\x1b*rC\x0c";
    const QString pcl = m_env.root() + "/one.pcl";
    QFile f(pcl);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(job);
    f.close();
    auto plant = [&](mode_t mode) {
        QFile::remove(file);
        const QByteArray name = QFile::encodeName(file);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const bool ok = fd >= 0 && ::fchmod(fd, mode) == 0 && ::fchown(fd, 1, 1) == 0;  // daemon's
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    for (const mode_t mode : {mode_t(0666), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(plant(mode));
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first job" : "next job");
            const RunResult r = runBackend(pcl);
            ASSERT_FALSE(r.crashed) << r.err.toStdString();
            EXPECT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("PAGE: 1 1")) << r.err.toStdString();
            EXPECT_EQ(r.err.count(warning), run == 0 ? 1 : 0) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains("ERROR:")) << r.err.toStdString();
        }
    }
    QFile::remove(file);
    EXPECT_EQ(pageFiles().size(), 4) << pageFiles().join(' ').toStdString();
}

}  // namespace
}  // namespace kolba::test
