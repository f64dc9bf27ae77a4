// The kolba program as a process: it starts offscreen in a fresh account, creates its
// folders and settings, and a termination signal closes it with its settings saved.
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

TEST(KolbaProgram, TerminationSignalClosesAndSavesSettings)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString ini = env.configHome() + "/Kolba/INI/";
    const QString local = env.dataHome() + "/Kolba/";

    QProcess kolba;
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    // The working folders and the settings files written at start show the window is up.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(ini + "printopt.ini"); }, 30000));
    for (const char* folder : {"indocs", "tmp", "scandocs", "assembly"})
        EXPECT_TRUE(QDir(local + folder).exists()) << folder;
    EXPECT_TRUE(QFile::exists(ini + "QuickFolders.ini"));
    EXPECT_TRUE(QFile::exists(ini + "ParentFolders.ini"));
    EXPECT_FALSE(QFile::exists(ini + "params.ini"));  // written at the end only

    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
    QFile params(ini + "params.ini");
    ASSERT_TRUE(params.open(QIODevice::ReadOnly));
    const QByteArray text = params.readAll();
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.contains("format_out=0\r\n"));
    EXPECT_TRUE(text.contains("lang=english\r\n"));
}

// Whether the process catches `sig` (its handler is installed).
bool Catches(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// Folders that cannot be made end the program: the error box is the only window, and
// once it is closed (here by the termination signal, which closes every window) the
// program ends with a failure status, without its main window and without writing
// settings anywhere.
TEST(KolbaProgram, AFolderThatCannotBeMadeEndsTheProgram)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString file = env.root() + "/plain-file";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString cwd = env.root() + "/cwd";
    ASSERT_TRUE(QDir().mkpath(cwd));

    QProcess kolba;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    kolba.setProcessEnvironment(penv);
    kolba.setWorkingDirectory(cwd);
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, {"1", file + "/.config/Kolba/", "2", env.root() + "/local/"});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return Catches(kolba.processId(), SIGTERM) || kolba.state() == QProcess::NotRunning; },
                        30000));
    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 1);
    EXPECT_TRUE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/local"));
}

}  // namespace

namespace {

// A closed peer (the office's pipe) must not end the session: a broken pipe is
// ignored by the program and shows as a write error.
TEST(KolbaProgram, BrokenPipeDoesNotEndTheSession)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString ini = env.configHome() + "/Kolba/INI/";
    QProcess kolba;
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(ini + "printopt.ini"); }, 30000));
    ::kill(static_cast<pid_t>(kolba.processId()), SIGPIPE);
    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
}

}  // namespace

namespace {

// Started without a display, the program says so and how to start it, and ends with a
// failure status instead of Qt's abort.
TEST(KolbaProgram, NoDisplaySaysHowToStart)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    QProcess kolba;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        penv.remove(name);
    kolba.setProcessEnvironment(penv);
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 1);
    const QString err = QString::fromUtf8(kolba.readAllStandardError());
    EXPECT_TRUE(err.contains("no display found")) << err.toStdString();
    EXPECT_TRUE(err.contains("xvfb-run")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(env.configHome() + "/Kolba"));
}

// A termination signal while a message box is open (here the offer to bring back the
// pages of a run that was killed) ends the program at once with its settings saved;
// the offer declined that way leaves the pages where they are.
TEST(KolbaProgram, TerminationSignalEndsWhateverDialogIsOpen)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString ini = env.configHome() + "/Kolba/INI/";
    const QString local = env.dataHome() + "/Kolba/";
    ASSERT_TRUE(QDir().mkpath(local + "scandocs"));
    {
        QFile mark(local + "gallery.lock");  // left by a process that was killed
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.write("999999\n\n");
        // A whole 1 x 1 BMP: its header, one white pixel and the row's padding.
        QFile page(local + "scandocs/ScanTmp_1.bmp");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QByteArray::fromHex("424d3a000000000000003600000028000000010000000100000001001800000000000400000000000000"
                                       "000000000000000000000000ffffff00"));
        page.close();
        QFile list(local + "gallery.pages");  // the pages of that run's gallery
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(("+" + local + "scandocs/ScanTmp_1.bmp\n").toUtf8());
    }
    QProcess kolba;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    kolba.setProcessEnvironment(penv);
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    // The mark names the new process once its start has taken the folders; the offer follows the first frame.
    ASSERT_TRUE(WaitFor([&] {
        QFile mark(local + "gallery.lock");
        return mark.open(QIODevice::ReadOnly) && mark.readAll().startsWith(QByteArray::number(kolba.processId()));
    }, 30000));
    QThread::msleep(1500);
    ASSERT_EQ(kolba.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    ASSERT_TRUE(kolba.waitForFinished(10000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(ini + "params.ini"));
    EXPECT_TRUE(QFile::exists(local + "scandocs/ScanTmp_1.bmp"));
    QFile mark(local + "gallery.lock");
    ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mark.readAll().isEmpty());  // ended normally
}

}  // namespace

namespace {

// Under a file-size limit smaller than the icon cache the program is not killed
// (SIGXFSZ): the write fails, the cache is left out whole, and the settings are saved.
TEST(KolbaProgram, AFileSizeLimitDoesNotEndTheProgram)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString ini = env.configHome() + "/Kolba/INI/";
    const QString cache = env.home() + "/.cache/Kolba/";
    QProcess kolba;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    penv.remove("XDG_CACHE_HOME");
    kolba.setProcessEnvironment(penv);
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.setChildProcessModifier([] {
        rlimit limit = {16 * 1024, 16 * 1024};  // below the cache (about 64 KB offscreen)
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(ini + "printopt.ini"); }, 30000));
    QThread::msleep(1500);
    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(ini + "params.ini"));
    // No cut cache and no temporary left behind.
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(cache).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

// An X server of its own (the number Xvfb picked), ended with the test.
class OwnXServer {
public:
    OwnXServer()
    {
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted(5000))
            return;
        QByteArray number;
        for (QElapsedTimer t; !t.isValid() || (!number.contains('\n') && t.elapsed() < 10000);) {
            if (!t.isValid())
                t.start();
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        if (number.contains('\n'))
            m_display = ":" + QString::fromLatin1(number.trimmed());
    }
    ~OwnXServer()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_xvfb;
    QString m_display;
};

// A start by hand on a second display while the window is open on the first one says
// where the window is; a start on the same display hands over without a word.
TEST(KolbaProgram, ASecondStartOnAnotherDisplaySaysWhereTheWindowIs)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    OwnXServer first, second;
    ASSERT_FALSE(first.display().isEmpty());
    ASSERT_FALSE(second.display().isEmpty());
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    auto on = [](const QString& display) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("QT_QPA_PLATFORM");
        e.remove("WAYLAND_DISPLAY");
        e.insert("DISPLAY", display);
        return e;
    };
    QProcess window;
    window.setProcessEnvironment(on(first.display()));
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(KOLBA_EXE, {});
    ASSERT_TRUE(window.waitForStarted(10000));
    const QString mark = env.dataHome() + "/Kolba/gallery.lock";
    ASSERT_TRUE(WaitFor([&] {
        QFile f(mark);
        return f.open(QIODevice::ReadOnly) && f.readAll().startsWith(QByteArray::number(window.processId()) + "\n/");
    }, 30000));

    struct Case {
        QString display;
        int exitCode;
        QString said;
    };
    // A display where no server listens: the start hands over without connecting to it.
    int none = 900;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(none)) ||
           QFileInfo::exists(QString("/tmp/.X%1-lock").arg(none)))
        ++none;
    const QString elsewhere = "Kolba is already open on display " + first.display() + ".\n";
    for (const Case& c : {Case {second.display(), 3, elsewhere}, Case {QString(":%1").arg(none), 3, elsewhere},
                          Case {first.display() + ".0", 0, ""}}) {
        SCOPED_TRACE(c.display.toStdString());
        QProcess later;
        later.setProcessEnvironment(on(c.display));
        later.start(KOLBA_EXE, {});
        ASSERT_TRUE(later.waitForFinished(10000));
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), c.exitCode);
        const QString said = QString::fromLocal8Bit(later.readAllStandardError());
        EXPECT_TRUE(c.said.isEmpty() ? said.isEmpty() : said.endsWith(c.said)) << said.toStdString();
    }
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(20000));
}

// The libraries the loader maps up to the first frame of a start (its own account of it).
QStringList LoadedAtFirstFrame()
{
    QProcess kolba;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    penv.insert("KOLBA_EXIT_AFTER_FIRST_FRAME", "0");
    penv.insert("LD_DEBUG", "files");
    kolba.setProcessEnvironment(penv);
    // One pipe for both: the loader's lines and the frame's line arrive in order.
    kolba.setProcessChannelMode(QProcess::MergedChannels);
    kolba.start(KOLBA_EXE, {});
    if (!kolba.waitForFinished(60000) || kolba.exitCode() != 0)
        return {};
    const QString out = QString::fromLocal8Bit(kolba.readAll());
    const qsizetype frame = out.indexOf(QLatin1String("first-frame-ms"));
    if (frame < 0)
        return {};
    QStringList loaded;
    for (const QString& line : out.left(frame).split('\n')) {
        const qsizetype at = line.indexOf(QLatin1String("file="));
        if (at >= 0 && (line.contains(QLatin1String("needed by")) || line.contains(QLatin1String("dynamically loaded"))))
            loaded << line.mid(at + 5).section(QLatin1Char(' '), 0, 0);
    }
    return loaded;
}

// The libraries of what the first frame does not show (PDF, recognition, office,
// scanner, TIFF and JPEG codecs, network, the program's own modules) are not loaded
// when the window's first frame is painted. A fresh account's first start draws the
// theme's tool pictures, for which Qt's picture readers (its JPEG and SVG ones too) load; a
// returning user's start takes them from the kept pictures.
TEST(KolbaProgram, FirstFrameLoadsNoLibraryOfALaterAction)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const char* const later[] = {"libpoppler", "libqpdf", "libtesseract", "liblept", "libuno", "libreglo", "libsane",
                                 "libkolbatwain", "libkolba_", "libtiff", "libfreeimage", "libopenjp2", "libwebp",
                                 "libraw", "libjxr", "libIex", "libOpenEXR", "libcurl", "libssl", "libcups",
                                 "libsqlite3", "libjpeg", "libQt6Svg"};
    for (const bool returning : {false, true}) {
        SCOPED_TRACE(returning ? "returning user" : "fresh account");
        const QStringList loaded = LoadedAtFirstFrame();
        ASSERT_EQ(loaded.filter(QStringLiteral("libQt6Widgets")).size(), 1) << loaded.join(' ').toStdString();
        for (const char* lib : later) {
            if (!returning && (std::strcmp(lib, "libjpeg") == 0 || std::strcmp(lib, "libQt6Svg") == 0))
                continue;
            EXPECT_TRUE(loaded.filter(QLatin1String(lib)).isEmpty()) << lib << " in " << loaded.join(' ').toStdString();
        }
    }
}

}  // namespace
