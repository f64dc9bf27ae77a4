// The kolba program as a process: it starts offscreen in a fresh account, creates its
// folders and settings, and a termination signal closes it with its settings saved.
#include "LogindStandIn.h"
#include "TestEnv.h"
#include "WindowManagerDisplay.h"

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
#include <unistd.h>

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
    ASSERT_TRUE(
        WaitFor([&] { return Catches(kolba.processId(), SIGTERM) || kolba.state() == QProcess::NotRunning; }, 30000));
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
    if (QStandardPaths::findExecutable("wmctrl").isEmpty())
        GTEST_SKIP() << "wmctrl is not installed";
    kolba::test::WindowManagerDisplay display;
    if (const QString why = display.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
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
        page.write(
            QByteArray::fromHex("424d3a000000000000003600000028000000010000000100000001001800000000000400000000000000"
                                "000000000000000000000000ffffff00"));
        page.close();  // no record names it: it is offered
    }
    QProcess kolba;
    kolba.setProcessEnvironment(display.environment());
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    // The window manager lists the main window and, after the first frame, the offer's box.
    const QString pid = QString::number(kolba.processId());
    const auto windows = [&] {
        int n = 0;
        for (const QString& line : QString::fromUtf8(display.run("wmctrl", {"-l", "-p"})).split('\n'))
            n += line.simplified().section(' ', 2, 2) == pid;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return windows() >= 2 || kolba.state() != QProcess::Running; }, 30000))
        << display.run("wmctrl", {"-l", "-p"}).toStdString();
    ASSERT_EQ(kolba.state(), QProcess::Running);
    ASSERT_EQ(windows(), 2) << display.run("wmctrl", {"-l", "-p"}).toStdString();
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
    kolba.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    kolba.setReadChannel(QProcess::StandardError);
    kolba.setChildProcessModifier([] {
        rlimit limit = {16 * 1024, 16 * 1024};  // below the cache (about 64 KB offscreen)
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(ini + "printopt.ini"); }, 30000));
    // The program says so once its write of the cache has failed, and runs on.
    QByteArray err;
    ASSERT_TRUE(WaitFor(
        [&] {
            kolba.waitForReadyRead(50);
            err += kolba.readAllStandardError();
            return err.contains("Kolba: the icon cache ") || kolba.state() != QProcess::Running;
        },
        30000))
        << err.toStdString();
    EXPECT_TRUE(err.contains(" was not saved: ")) << err.toStdString();
    ASSERT_EQ(kolba.state(), QProcess::Running) << err.toStdString();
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
    ASSERT_TRUE(WaitFor(
        [&] {
            QFile f(mark);
            return f.open(QIODevice::ReadOnly) &&
                   f.readAll().startsWith(QByteArray::number(window.processId()) + "\n/");
        },
        30000));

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
    for (const Case& c : {Case{second.display(), 3, elsewhere}, Case{QString(":%1").arg(none), 3, elsewhere},
                          Case{first.display() + ".0", 0, ""}}) {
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

// An X server of root's (a display manager's) is another account's but for a session of
// the user's own that logind holds active on its display: kolba, started by hand on it
// (from a shell that still names the display), does not connect to it; with the user's
// active session there, it does.
TEST(KolbaProgram, ARootXServerIsUsedOnlyForAnActiveSessionOfTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the server is root's, the program another account's";
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    OwnXServer server;  // root's
    ASSERT_FALSE(server.display().isEmpty());
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const uid_t user = 65000 + uid_t(::getpid() % 400);
    ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%1").arg(user), env.root()}), 0);
    kolba::test::LogindStandIn logind;
    ASSERT_TRUE(logind.ok());
    QStringList inside;
    for (const std::string& word : logind.commandPrefix())
        inside << QString::fromStdString(word);
    const QStringList asUser = {
        "setpriv", QString("--reuid=%1").arg(user), QString("--regid=%1").arg(user), "--clear-groups", "--", KOLBA_EXE};
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("QT_QPA_PLATFORM");
    e.remove("WAYLAND_DISPLAY");
    e.remove("XAUTHORITY");
    e.insert("DISPLAY", server.display());

    QProcess refused;
    refused.setProcessEnvironment(e);
    refused.start(inside.first(), inside.mid(1) + asUser);
    ASSERT_TRUE(refused.waitForFinished(20000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(refused.readAllStandardError()),
              "Kolba: the X server of the display " + server.display() +
                  " is root's, and no active session of this account is on it; Kolba does not connect to it.\n");

    ASSERT_TRUE(logind.put({"c3", user, "u", "x11", "active", server.display().toStdString(), 1}));
    QProcess window;
    window.setProcessEnvironment(e);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(inside.first(), inside.mid(1) + asUser);
    ASSERT_TRUE(window.waitForStarted(10000));
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(env.configHome() + "/Kolba/INI/printopt.ini"); }, 30000))
        << "the window did not come up";
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(20000));
    EXPECT_EQ(window.exitCode(), 0);
}

}  // namespace

namespace {

// A whole 1 x 1 BMP: its header, one white pixel and the row's padding.
void WritePage(const QString& path)
{
    QFile page(path);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(
        QByteArray::fromHex("424d3a000000000000003600000028000000010000000100000001001800000000000400000000000000"
                            "000000000000000000000000ffffff00"));
}

QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The X server going away ends the program ("The X11 connection broke") with the
// settings of the run saved, as a termination signal saves them.
TEST(KolbaProgram, TheXServerGoingAwaySavesTheSettings)
{
    if (QStandardPaths::findExecutable("wmctrl").isEmpty())
        GTEST_SKIP() << "wmctrl is not installed";
    kolba::test::WindowManagerDisplay display;
    if (const QString why = display.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString ini = env.configHome() + "/Kolba/INI/";
    QProcess kolba;
    kolba.setProcessEnvironment(display.environment());
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, {});
    ASSERT_TRUE(kolba.waitForStarted(10000));
    // The window manager lists the main window: it is shown.
    ASSERT_TRUE(WaitFor([&] { return display.run("wmctrl", {"-l"}).contains("Kolba"); }, 30000));
    ASSERT_FALSE(QFile::exists(ini + "params.ini"));  // written at the end only
    display.killServer();
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    QFile params(ini + "params.ini");
    ASSERT_TRUE(params.open(QIODevice::ReadOnly));
    const QByteArray text = params.readAll();
    EXPECT_TRUE(text.contains("format_out=0\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("lang=english\r\n")) << text.toStdString();
}

// The open window's hand-over socket file is removed (the runtime folder cleaned while
// Kolba runs): the window listens again, and a later start hands it the waiting pages.
TEST(KolbaProgram, AWindowWhoseSocketFileWentStillTakesPages)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString local = env.dataHome() + "/Kolba/";
    const QString runtime = env.root() + "/run";
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(QDir().mkpath(local + "indocs"));
    WritePage(local + "indocs/image1.bmp");
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    penv.insert("XDG_RUNTIME_DIR", runtime);
    QProcess window;
    window.setProcessEnvironment(penv);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(KOLBA_EXE, {});
    ASSERT_TRUE(window.waitForStarted(10000));
    // The first page has reached the gallery, and the mark names the window's channel.
    QString channel;
    ASSERT_TRUE(WaitFor(
        [&] {
            QFile mark(local + "gallery.lock");
            if (!mark.open(QIODevice::ReadOnly))
                return false;
            const QList<QByteArray> lines = mark.readAll().split('\n');
            channel = QFile::decodeName(lines.value(1));
            return lines.value(0) == QByteArray::number(window.processId()) && !channel.isEmpty() &&
                   FilesIn(local + "indocs").isEmpty() && FilesIn(local + "scandocs").size() == 1;
        },
        30000));
    ASSERT_TRUE(channel.startsWith(runtime + "/")) << channel.toStdString();
    ASSERT_TRUE(QFile::remove(channel));
    WritePage(local + "indocs/image2.bmp");

    QProcess later;
    later.setProcessEnvironment(penv);
    later.start(KOLBA_EXE, {});
    ASSERT_TRUE(later.waitForStarted(10000));
    const bool ended = later.waitForFinished(20000);
    if (!ended)
        later.kill();
    EXPECT_TRUE(ended) << later.readAllStandardError().toStdString();
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
    EXPECT_TRUE(
        WaitFor([&] { return FilesIn(local + "indocs").isEmpty() && FilesIn(local + "scandocs").size() == 2; }, 30000))
        << FilesIn(local + "indocs").join(' ').toStdString();
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(20000));
}

// Whether process pid has stopped (state T in /proc).
bool Stopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
}

// A second start while the window is stopped names it in the language of the user's
// settings, and ends once the window takes its request after all.
TEST(KolbaProgram, AWindowThatDoesNotAnswerIsNamedInTheUsersLanguage)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
    const QString local = env.dataHome() + "/Kolba/";
    const QString ini = env.configHome() + "/Kolba/INI/";
    ASSERT_TRUE(QDir().mkpath(ini));
    {
        QFile params(ini + "params.ini");
        ASSERT_TRUE(params.open(QIODevice::WriteOnly));
        params.write("\xEF\xBB\xBFlang=russian\r\n");
    }
    const QString runtime = env.root() + "/run";
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    penv.insert("XDG_RUNTIME_DIR", runtime);
    QProcess window;
    window.setProcessEnvironment(penv);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(KOLBA_EXE, {});
    ASSERT_TRUE(window.waitForStarted(10000));
    ASSERT_TRUE(WaitFor(
        [&] {
            QFile mark(local + "gallery.lock");
            return mark.open(QIODevice::ReadOnly) &&
                   mark.readAll().startsWith(QByteArray::number(window.processId()) + "\n/");
        },
        30000));
    ::kill(static_cast<pid_t>(window.processId()), SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return Stopped(window.processId()); }, 10000));

    QProcess later;
    later.setProcessEnvironment(penv);
    later.start(KOLBA_EXE, {});
    ASSERT_TRUE(later.waitForStarted(10000));
    QString said;
    const bool told = WaitFor(
        [&] {
            later.waitForReadyRead(50);
            said += QString::fromLocal8Bit(later.readAllStandardError());
            return said.contains('\n') || later.state() == QProcess::NotRunning;
        },
        30000);
    ::kill(static_cast<pid_t>(window.processId()), SIGCONT);
    EXPECT_TRUE(told);
    EXPECT_TRUE(said.startsWith("Kolba: Открыто другое окно Kolba, и оно не отвечает. Ничего не открыто и не удалено: "
                                "напечатанные страницы ждут в папке " +
                                local + "indocs/"))
        << said.toStdString();
    // The window takes the request once it runs again: the box goes and the start ends.
    EXPECT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), 0);
    if (later.state() != QProcess::NotRunning)
        later.kill();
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
        if (at >= 0 &&
            (line.contains(QLatin1String("needed by")) || line.contains(QLatin1String("dynamically loaded"))))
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
    const char* const later[] = {
        "libpoppler", "libqpdf", "libtesseract", "liblept",    "libuno",  "libreglo", "libsane", "libkolbatwain",
        "libkolba_",  "libtiff", "libfreeimage", "libopenjp2", "libwebp", "libraw",   "libjxr",  "libIex",
        "libOpenEXR", "libcurl", "libssl",       "libcups",    "libjpeg", "libQt6Svg"};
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
