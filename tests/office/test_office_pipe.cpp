// The office's pipe: only a socket of this user is connected to; another user's
// socket, or a file that is not a socket, in its place is refused with a message and
// no office is started; an office started here that cannot be reached is ended.
#include "AssemblyFixture.h"
#include "OfficeTestSupport.h"

#include "office/OfficeExport.h"
#include "office/uOpenOffice.h"
#include "platform/DialogService.h"

#include <QDirIterator>
#include <QFile>

#include <csignal>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

// A listening socket made by a process of the account "nobody": it takes every
// connection and closes it at once.
class ForeignListener {
public:
    explicit ForeignListener(const QString& path) : m_path(QFile::encodeName(path))
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_path.constData(), sizeof(addr.sun_path) - 1);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(1);
            // set after the change of user, which clears it; the test may die
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                chmod(addr.sun_path, 0777) != 0 || listen(s, 16) != 0)
                _exit(2);
            [[maybe_unused]] const ssize_t w = write(ready[1], "1", 1);
            close(ready[1]);
            for (;;) {
                const int c = accept(s, nullptr, nullptr);
                if (c >= 0)
                    close(c);
            }
        }
        close(ready[1]);
        char b = 0;
        m_ready = m_pid > 0 && read(ready[0], &b, 1) == 1;
        close(ready[0]);
    }
    ~ForeignListener()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        unlink(m_path.constData());
    }
    bool ready() const { return m_ready; }

private:
    QByteArray m_path;
    pid_t m_pid = -1;
    bool m_ready = false;
};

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

TEST_F(OfficePipe, AnotherUsersSocketIsRefusedAndNoOfficeStarts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a socket of another user needs root";
    const QString path = SocketPathOf(pipe);
    ForeignListener foreign(path);
    ASSERT_TRUE(foreign.ready());

    const QString refusal = Refusal();
    EXPECT_TRUE(refusal.contains(path)) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("another user (uid 65534)"))) << refusal.toStdString();

    // What the user sees of it: the Writer export says why it is not connected.
    kolba::test::AssemblyFixture fx;
    fx.AddPage(10, 10, 100, QStringLiteral("text"));
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOfficeOCR();
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Error! Not connected!\n") + refusal);
    EXPECT_TRUE(fx.mainWindow.shownPages.empty());
    EXPECT_EQ(OfficesOnPipe(pipe), 0);
}

TEST_F(OfficePipe, WhatIsNotASocketIsRefused)
{
    const QString path = SocketPathOf(pipe);
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a file", [&] { QFile f(path); return f.open(QIODevice::WriteOnly); }},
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
