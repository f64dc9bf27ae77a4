// The office's pipe: only a socket of this user is connected to; another user's
// socket, or a file that is not a socket, in its place is refused with a message and
// no office is started; an office started here that cannot be reached is ended.
#include "AssemblyFixture.h"
#include "OfficeTestSupport.h"
#include "SmallDisk.h"

#include "office/OfficeExport.h"
#include "office/uOpenOffice.h"
#include "platform/DialogService.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

using kolba::ole::OleVariant;

namespace {

// Where the office makes its pipe of that name (measured: /tmp/OSL_PIPE_<uid>_<name>).
QString SocketPathOf(const QString& pipe)
{
    return QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(getuid()).arg(pipe);
}

// Processes started with --accept on that pipe.
int OfficesOnPipe(const QString& pipe)
{
    const QByteArray wanted = ("--accept=pipe,name=" + pipe + ";").toUtf8();
    int n = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile f(it.next() + QStringLiteral("/cmdline"));
        if (f.open(QIODevice::ReadOnly) && f.readAll().replace('\0', ' ').contains(wanted))
            ++n;
    }
    return n;
}

kolba::ole::OfficeOptions OptionsFor(const QString& pipe, const QString& profile)
{
    kolba::ole::OfficeOptions o;
    o.headless = true;
    o.terminateOnShutdown = true;
    o.profileDir = profile;
    o.pipeName = pipe;
    return o;
}

// A second real account, made for the test and removed after it.
class OtherAccount {
public:
    OtherAccount()
    {
        m_name = QStringLiteral("kolbapipe%1").arg(getpid() % 100000);
        QProcess::execute(QStringLiteral("userdel"), {m_name});
        if (QProcess::execute(QStringLiteral("useradd"), {"-M", "-N", "-s", "/usr/sbin/nologin", m_name}) != 0)
            return;
        if (const passwd* pw = getpwnam(m_name.toUtf8().constData())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
    ~OtherAccount()
    {
        if (m_uid != uid_t(-1))
            QProcess::execute(QStringLiteral("userdel"), {m_name});
    }
    bool made() const { return m_uid != uid_t(-1); }
    uid_t uid() const { return m_uid; }

    // A socket at path made by a process of this account, which then ends: the socket
    // file stays in the sticky /tmp, where nobody else may remove it.
    bool PlantSocket(const QString& path) const
    {
        const QByteArray p = QFile::encodeName(path);
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0)
                _exit(1);
            sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, p.constData(), sizeof(addr.sun_path) - 1);
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                chmod(addr.sun_path, 0777) != 0 || listen(s, 16) != 0)
                _exit(2);
            _exit(0);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    QString m_name;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
};

// The pipes of offices started here whose names begin with pipe.
QStringList OfficePipesBeginningWith(const QString& pipe)
{
    const QByteArray wanted = ("--accept=pipe,name=" + pipe).toUtf8();
    QStringList names;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile f(it.next() + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& arg : f.readAll().split('\0'))
            if (arg.startsWith(wanted) && arg.endsWith(";urp;"))
                names << QString::fromUtf8(arg.mid(int(qstrlen("--accept=pipe,name=")))).chopped(5);
    }
    names.removeDuplicates();  // the starter and the office itself
    return names;
}

class OfficePipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLBA_REQUIRE_OFFICE();
        kolba::ole::OleShutdown();
        pipe = QStringLiteral("kolba_pipe_test_%1").arg(getpid());
        kolba::ole::SetOfficeOptions(OptionsFor(pipe, profile.path() + QStringLiteral("/profile")));
        kolba::platform::SetDialogs(&dialogs);
    }
    void TearDown() override
    {
        kolba::platform::SetDialogs(nullptr);
        kolba::ole::OleShutdown();
        QFile::remove(SocketPathOf(pipe));
    }
    // The connection's refusal, or "" when it connected.
    static QString Refusal()
    {
        try {
            kolba::ole::CreateOleObject(QStringLiteral("com.sun.star.ServiceManager"));
        } catch (const kolba::ole::EOleError& e) {
            return e.message();
        }
        return {};
    }

    QTemporaryDir profile{QDir::tempPath() + QStringLiteral("/kolba-pipe-XXXXXX")};
    QString pipe;
    kolba::platform::ScriptedDialogService dialogs;
};

// Another user's socket at the pipe's name, left behind when its process ended: the
// export uses a name of this user beside it and says nothing about it.
TEST_F(OfficePipe, AnotherUsersSocketIsPassedOverWithoutAWord)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a second account needs root";
    OtherAccount other;
    ASSERT_TRUE(other.made()) << "useradd failed";
    const QString path = SocketPathOf(pipe);
    ASSERT_TRUE(other.PlantSocket(path));
    struct stat st = {};
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    ASSERT_EQ(st.st_uid, other.uid());

    EXPECT_EQ(Refusal(), QString());
    kolba::test::AssemblyFixture fx;
    fx.AddPage(10, 10, 100, QStringLiteral("text"));
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOfficeOCR();
    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.shown()[0].text.toStdString();
    EXPECT_EQ(fx.mainWindow.shownPages, std::vector<int>{1});
    // The office runs on a pipe of this user's beside the taken name.
    EXPECT_EQ(OfficesOnPipe(pipe), 0);
    const QStringList pipes = OfficePipesBeginningWith(pipe + "_");
    ASSERT_EQ(pipes.size(), 1) << pipes.join(' ').toStdString();
    ASSERT_EQ(lstat(QFile::encodeName(SocketPathOf(pipes[0])).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // A second connection of the run finds the same office.
    kolba::ole::OleShutdown();
    kolba::ole::SetOfficeOptions(OptionsFor(pipe, profile.path() + QStringLiteral("/profile")));
    EXPECT_EQ(Refusal(), QString());
    EXPECT_EQ(OfficePipesBeginningWith(pipe + "_"), pipes);
    QFile::remove(path);
}

// An office that cannot show a window here (the tests' office has no user interface,
// and no display is set): the exports keep the document as a file in the user's
// documents folder and say where, the office is not left running for nothing, and
// nothing waits in silence.
TEST_F(OfficePipe, AnOfficeWithoutWindowsKeepsTheDocumentAsAFileAndSaysWhere)
{
    const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY"), home = qgetenv("HOME");
    QTemporaryDir userHome;
    ASSERT_TRUE(QDir().mkpath(userHome.path() + "/Documents"));
    qputenv("HOME", QFile::encodeName(userHome.path()));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    kolba::ole::OfficeOptions o = OptionsFor(pipe, profile.path() + QStringLiteral("/profile"));
    o.headless = false;  // as the program asks for it
    kolba::ole::SetOfficeOptions(o);
    EXPECT_NE(kolba::ole::OfficeWindowsFor(o), kolba::ole::OfficeWindows::Shown);

    kolba::test::AssemblyFixture fx;
    fx.AddPage(827, 1169, 100, QStringLiteral("one"));
    fx.AddPage(1169, 827, 100, QStringLiteral("two"));
    const struct {
        const char* what;
        std::function<void()> run;
        const char* extension;
        QStringList content;  // names the stored file must hold
    } cases[] = {
        {"Writer pictures",
         [&] { kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOffice(); },
         ".odt",
         {"Pictures/", "Pictures/"}},
        {"Writer texts",
         [&] { kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOfficeOCR(); },
         ".odt",
         {"content.xml"}},
        {"Word pictures",
         [&] { kolba::office::TOfficeOperations(fx.wv, false).GoToWord(); },
         ".docx",
         {"word/media/", "word/media/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clearShown();
        fx.mainWindow.shownPages.clear();
        QElapsedTimer t;
        t.start();
        c.run();
        ASSERT_EQ(dialogs.shown().size(), 1);
        const QString text = dialogs.shown()[0].text;
        const QRegularExpression said(
            QStringLiteral(
                "^The office found here \\(%1\\) cannot show documents: (.+)\\. The document was saved as (.+)\\.$")
                .arg(QRegularExpression::escape(o.soffice)));
        const auto m = said.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        const QString file = m.captured(2);
        EXPECT_TRUE(file.startsWith(userHome.path() + "/Documents/Kolba ")) << file.toStdString();
        EXPECT_TRUE(file.endsWith(QLatin1String(c.extension))) << file.toStdString();
        QProcess unzip;
        unzip.start("unzip", {"-l", file});
        ASSERT_TRUE(unzip.waitForFinished(30000));
        const QString listing = QString::fromUtf8(unzip.readAllStandardOutput());
        for (const QString& name : c.content)
            EXPECT_GE(listing.count(name), c.content.count(name)) << listing.toStdString();
        EXPECT_EQ(fx.mainWindow.shownPages, std::vector<int>{1});
        // The office ends when it holds nothing more.
        for (int i = 0; i < 100 && OfficesOnPipe(pipe) > 0; ++i)
            QThread::msleep(100);
        EXPECT_EQ(OfficesOnPipe(pipe), 0);
        EXPECT_LT(t.elapsed(), 120000);
        kolba::ole::OleShutdown();
        kolba::ole::SetOfficeOptions(o);
    }
    qputenv("HOME", home);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (!wayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", wayland);
}

// Children of this process that have ended and were not waited for.
QStringList ZombieChildren()
{
    QStringList found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile f(it.next() + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QByteArray stat = f.readAll();
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1].toInt() == getpid())
            found << QString::fromUtf8(stat.left(stat.lastIndexOf(')') + 1));
    }
    return found;
}

// The office started for an export ends (here when it holds no document): its
// launcher is waited for while the program goes on, and no zombie is left.
TEST_F(OfficePipe, TheOfficesLauncherIsWaitedFor)
{
    const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY"), home = qgetenv("HOME");
    QTemporaryDir userHome;
    ASSERT_TRUE(QDir().mkpath(userHome.path() + "/Documents"));
    qputenv("HOME", QFile::encodeName(userHome.path()));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    kolba::ole::OfficeOptions o = OptionsFor(pipe, profile.path() + QStringLiteral("/profile"));
    o.headless = false;  // as the program asks for it
    o.terminateOnShutdown = false;
    kolba::ole::SetOfficeOptions(o);
    // Whatever happens here, the tear-down ends the office again.
    struct EndsTheOffice {
        kolba::ole::OfficeOptions options;
        ~EndsTheOffice() { kolba::ole::SetOfficeOptions(options); }
    } endsTheOffice{OptionsFor(pipe, profile.path() + QStringLiteral("/profile"))};
    ASSERT_TRUE(ZombieChildren().isEmpty());
    kolba::test::AssemblyFixture fx;
    fx.AddPage(827, 1169, 100);
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOffice();
    EXPECT_EQ(dialogs.shown().size(), 1);
    for (int i = 0; i < 100 && OfficesOnPipe(pipe) > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(OfficesOnPipe(pipe), 0);
    QStringList zombies = ZombieChildren();
    for (int i = 0; i < 50 && !zombies.isEmpty(); ++i) {
        QThread::msleep(100);
        zombies = ZombieChildren();
    }
    EXPECT_TRUE(zombies.isEmpty()) << zombies.join(' ').toStdString();
    qputenv("HOME", home);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (!wayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", wayland);
}

// The document kept as a file on a full disk: the message says it was not saved,
// nothing, whole or cut, is left in the folder, and the office does not stay
// behind holding the document.
TEST_F(OfficePipe, AKeptDocumentOnAFullDiskIsNamedAsNotSaved)
{
    const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY"), home = qgetenv("HOME");
    QTemporaryDir userHome;
    const QString documents = userHome.path() + "/Documents";
    kolba::test::SmallDisk disk(QFile::encodeName(documents).toStdString(), 1 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.WhyNot();
    }
    qputenv("HOME", QFile::encodeName(userHome.path()));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    kolba::ole::OfficeOptions o = OptionsFor(pipe, profile.path() + QStringLiteral("/profile"));
    o.headless = false;  // as the program asks for it
    kolba::ole::SetOfficeOptions(o);
    kolba::test::AssemblyFixture fx;
    const QString page = fx.AddPage(400, 400, 100);
    QImage noise(400, 400, QImage::Format_RGB32);  // about 480 KB that no compression makes small
    uint32_t seed = 3;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            noise.setPixel(x, y, seed >> 8);
        }
    ASSERT_TRUE(noise.save(page, "PNG"));
    ASSERT_TRUE(disk.FillLeaving(100 * 1024));
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOffice();
    ASSERT_EQ(dialogs.shown().size(), 1);
    const QString text = dialogs.shown()[0].text;
    EXPECT_TRUE(text.contains(QRegularExpression("The document could not be saved as " +
                                                 QRegularExpression::escape(documents) + "/Kolba [^/]+\\.odt: .+")))
        << text.toStdString();
    QStringList left = QDir(documents).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(".filler");
    EXPECT_EQ(left, QStringList{});
    // The document that could not be kept is not left open in an office nobody sees.
    for (int i = 0; i < 100 && OfficesOnPipe(pipe) > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(OfficesOnPipe(pipe), 0);
    qputenv("HOME", home);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (!wayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", wayland);
}

TEST_F(OfficePipe, WhatIsNotASocketIsRefused)
{
    const QString path = SocketPathOf(pipe);
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a file",
         [&] {
             QFile f(path);
             return f.open(QIODevice::WriteOnly);
         }},
        {"a link", [&] { return QFile::link(QStringLiteral("/dev/null"), path); }},
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        ASSERT_TRUE(c.make()) << c.what;
        const QString refusal = Refusal();
        EXPECT_EQ(refusal, QStringLiteral("The office pipe %1 is not a socket; it is not used.").arg(path)) << c.what;
        EXPECT_EQ(OfficesOnPipe(pipe), 0) << c.what;
    }
}

// A pipe name too long for a socket address: the office that is started can never
// make its pipe, so it never answers; it is ended when the attempts run out.
TEST_F(OfficePipe, AnOfficeThatDoesNotAnswerIsEnded)
{
    pipe = QStringLiteral("kolba_pipe_test_%1_").arg(getpid()).leftJustified(120, QLatin1Char('x'));
    kolba::ole::OfficeOptions o = OptionsFor(pipe, profile.path() + QStringLiteral("/profile"));
    o.startTimeoutMs = 2000;
    kolba::ole::SetOfficeOptions(o);
    EXPECT_EQ(Refusal(), QStringLiteral("The office did not answer on its pipe ") + pipe);
    EXPECT_EQ(OfficesOnPipe(pipe), 0);
}

}  // namespace
