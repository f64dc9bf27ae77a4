// The mark of a gallery in use, the hand-over between starts, and the checked writes
// under a file-size limit and on a full disk.
#include "SmallDisk.h"
#include "TestEnv.h"
#include "shell/IconStore.h"
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using kolba::shell::TSingleInstance;

namespace {

// Stops child `pid` and waits until all of it has stopped: kill() returns before the
// child has taken the signal, and a thread of it may still answer meanwhile.
void StopChild(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
}

// Ends a forked child however the test ends, so that none keeps the test's output open.
struct TChild {
    pid_t pid;
    ~TChild() { End(); }
    void End()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_local = m_env.dataHome() + "/Kolba/";
        ASSERT_TRUE(QDir().mkpath(m_local));
        ::chmod(QFile::encodeName(m_local).constData(), 0700);
        m_runtime = m_env.root() + "/run";
        ASSERT_TRUE(QDir().mkpath(m_runtime));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", m_runtime.toUtf8());
    }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }

    // Starts a second instance on a thread while this one answers.
    TSingleInstance::TRole startSecond(TSingleInstance& second, int timeoutMs)
    {
        auto role = std::async(std::launch::async, [&] { return second.Start("open", timeoutMs); });
        while (role.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return role.get();
    }

    kolba::test::TestEnv m_env;
    QString m_local, m_runtime;
};

TEST_F(SingleInstance, ALaterStartHandsOverToTheRunningOne)
{
    TSingleInstance first(m_local);
    ASSERT_EQ(first.Start("open", 1000, ":7.0"), TSingleInstance::TRole::First);
    EXPECT_FALSE(first.LeftByEndedProcess());
    // The channel is in the runtime folder, the user's alone; the mark names this process and it.
    EXPECT_TRUE(first.ChannelPath().startsWith(m_runtime + "/kolba-")) << first.ChannelPath().toStdString();
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(first.ChannelPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    const QList<QByteArray> mark = readFile(first.MarkPath()).split('\n');
    EXPECT_EQ(mark.value(0).toLongLong(), ::getpid());
    EXPECT_EQ(QFile::decodeName(mark.value(1)), first.ChannelPath());

    QList<QByteArray> requests;
    first.OnRequest = [&](const QByteArray& r) { requests.push_back(r); };
    for (int i = 0; i < 2; ++i) {
        TSingleInstance second(m_local);
        EXPECT_EQ(startSecond(second, 5000), TSingleInstance::TRole::HandedOver);
        EXPECT_EQ(second.NamedProcess(), ::getpid());
        // Where the running one shows its window, for a start on another display to say.
        EXPECT_EQ(second.HolderDisplay(), ":7.0");
    }
    // The requests reach the GUI thread once it handles events.
    QElapsedTimer wait;
    wait.start();
    while (requests.size() < 2 && wait.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(requests, QList<QByteArray>({"open", "open"}));
    // The second start leaves the running one's mark as it was.
    EXPECT_EQ(readFile(first.MarkPath()).split('\n').value(0).toLongLong(), ::getpid());
}

// The socket file of the running one is removed (the runtime folder cleaned at a
// log-out, or by hand): it listens again, and a later start still hands over.
TEST_F(SingleInstance, ARemovedChannelListensAgain)
{
    struct Case {
        const char* what;
        bool wholeFolder;
    };
    for (const Case& c : {Case{"the socket file", false}, Case{"the runtime folder", true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(m_runtime));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        TSingleInstance first(m_local);
        ASSERT_EQ(first.Start("open", 1000), TSingleInstance::TRole::First);
        int served = 0;
        first.OnRequest = [&](const QByteArray&) { ++served; };
        const QString before = first.ChannelPath();
        ASSERT_TRUE(before.startsWith(m_runtime + "/"));
        if (c.wholeFolder)
            ASSERT_TRUE(QDir(m_runtime).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(before));
        TSingleInstance second(m_local);
        EXPECT_EQ(startSecond(second, 5000), TSingleInstance::TRole::HandedOver);
        QElapsedTimer wait;
        wait.start();
        while (served == 0 && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(served, 1);
        // Without its runtime folder the channel is in the local folder; the mark names it.
        const QString now = first.ChannelPath();
        EXPECT_EQ(now, c.wholeFolder ? m_local + "instance.sock" : before);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(now).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(QFile::decodeName(readFile(first.MarkPath()).split('\n').value(1)), now);
    }
    // The last holder's own socket file goes with it.
    EXPECT_FALSE(QFile::exists(m_local + "instance.sock"));
}

// A holder whose GUI thread is busy (a long Edit, a recognition) answers at once: the
// later start ends, and the request waits until the GUI thread is free.
TEST_F(SingleInstance, ABusyHolderAnswersAtOnceAndTakesTheRequestWhenFree)
{
    TSingleInstance first(m_local);
    ASSERT_EQ(first.Start("open", 1000), TSingleInstance::TRole::First);
    int served = 0;
    first.OnRequest = [&](const QByteArray&) { ++served; };
    auto second = std::async(std::launch::async, [this] {
        TSingleInstance later(m_local);
        QElapsedTimer t;
        t.start();
        const TSingleInstance::TRole role = later.Start("open", 5000);
        return std::make_pair(role, t.elapsed());
    });
    // The GUI thread is busy for longer than a start waits.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(6)), std::future_status::ready);
    const auto [role, ms] = second.get();
    EXPECT_EQ(role, TSingleInstance::TRole::HandedOver);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(served, 0);
    QElapsedTimer wait;
    wait.start();
    while (served == 0 && wait.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(served, 1);
}

// A holder that truly does not answer (stopped) is reported in time; the request stays
// with it, and the later start learns when the holder takes it after all.
TEST_F(SingleInstance, AStoppedHolderIsReportedAndTheLaterStartLearnsWhenItAnswers)
{
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TSingleInstance held(m_local);
        held.Start("open", 1000);
        [[maybe_unused]] const ssize_t n = ::write(toParent[1], "r", 1);
        for (;;)
            ::pause();
    }
    TChild guard{child};
    ::close(toParent[1]);
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ::close(toParent[0]);
    StopChild(child);
    {
        TSingleInstance later(m_local);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(later.Start("open", 700), TSingleInstance::TRole::NoAnswer);
        EXPECT_LT(t.elapsed(), 3000);
        bool answered = false;
        ASSERT_TRUE(later.WatchLateAnswer([&] { answered = true; }));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
        EXPECT_FALSE(answered);
        ::kill(child, SIGCONT);
        QElapsedTimer wait;
        wait.start();
        while (!answered && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(answered);
    }
}

// The mark of a run that ended without closing is found by the next start; a run that
// closed leaves none.
TEST_F(SingleInstance, TheMarkTellsARunThatDidNotEnd)
{
    writeFile(m_local + "gallery.lock", "999999\n" + QFile::encodeName(m_runtime) + "/gone.sock\n");
    {
        TSingleInstance start(m_local);
        ASSERT_EQ(start.Start("open", 1000), TSingleInstance::TRole::First);
        EXPECT_TRUE(start.LeftByEndedProcess());
        EXPECT_EQ(start.NamedProcess(), 999999);
    }
    EXPECT_TRUE(readFile(m_local + "gallery.lock").isEmpty());
    TSingleInstance next(m_local);
    ASSERT_EQ(next.Start("open", 1000), TSingleInstance::TRole::First);
    EXPECT_FALSE(next.LeftByEndedProcess());
}

// A process really killed: its lock goes with it, its mark stays, and the next start
// takes the folders.
TEST_F(SingleInstance, AKilledHolderLeavesTheFoldersToTheNextStart)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TSingleInstance held(m_local);
        held.Start("open", 1000);
        ::pause();
        ::_exit(0);
    }
    TChild guard{child};
    QElapsedTimer t;
    t.start();
    while (!readFile(m_local + "gallery.lock").startsWith(QByteArray::number(child)) && t.elapsed() < 5000)
        QThread::msleep(20);
    StopChild(child);
    {
        TSingleInstance blocked(m_local);
        EXPECT_EQ(blocked.Start("open", 300), TSingleInstance::TRole::NoAnswer);  // stopped, it cannot answer
    }
    guard.End();
    TSingleInstance next(m_local);
    ASSERT_EQ(next.Start("open", 1000), TSingleInstance::TRole::First);
    EXPECT_TRUE(next.LeftByEndedProcess());
    EXPECT_EQ(next.NamedProcess(), child);
}

// Only a folder that no one else can write to holds the channel.
TEST_F(SingleInstance, TheChannelIsOnlyInAFolderOfTheUsersOwn)
{
    EXPECT_TRUE(TSingleInstance::ChannelPathFor(m_local, m_runtime).startsWith(m_runtime + "/kolba-"));
    // Another set of folders gets another name in the same runtime folder.
    EXPECT_NE(TSingleInstance::ChannelPathFor(m_local, m_runtime),
              TSingleInstance::ChannelPathFor(m_env.root() + "/other/", m_runtime));
    ::chmod(QFile::encodeName(m_runtime).constData(), 0777);
    EXPECT_EQ(TSingleInstance::ChannelPathFor(m_local, m_runtime), m_local + "instance.sock");
    EXPECT_EQ(TSingleInstance::ChannelPathFor(m_local, QString()), m_local + "instance.sock");
    ::chmod(QFile::encodeName(m_local).constData(), 0777);
    EXPECT_EQ(TSingleInstance::ChannelPathFor(m_local, QString()), QString());
    ::chmod(QFile::encodeName(m_local).constData(), 0700);
    if (::geteuid() == 0) {
        ::chown(QFile::encodeName(m_runtime).constData(), 65534, 65534);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        EXPECT_EQ(TSingleInstance::ChannelPathFor(m_local, m_runtime), m_local + "instance.sock");
    }
}

// A peer of another user is not served, even where the socket's rights would let it in.
TEST_F(SingleInstance, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TSingleInstance first(m_local);
    ASSERT_EQ(first.Start("open", 1000), TSingleInstance::TRole::First);
    int served = 0;
    first.OnRequest = [&](const QByteArray&) { ++served; };
    ::chmod(QFile::encodeName(m_env.root()).constData(), 0755);
    ::chmod(QFile::encodeName(m_runtime).constData(), 0755);
    ::chmod(QFile::encodeName(first.ChannelPath()).constData(), 0777);
    const QByteArray path = QFile::encodeName(first.ChannelPath());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(3);
        [[maybe_unused]] const ssize_t n = ::send(fd, "open\n", 5, MSG_NOSIGNAL);  // the refusal may come first
        char answer[8] = {};
        ::_exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: no user switch, 3: no connection";
    EXPECT_EQ(served, 0);
}

// ---- the icon cache under failing writes

using kolba::test::FileSizeLimit;

// The icon cache under a file-size limit: no signal ends the program, the old cache
// stays whole, and the reason is kept.
TEST(IconStoreLimit, AFileSizeLimitLeavesTheOldCacheWhole)
{
    kolba::test::TestEnv env;
    const QString path = env.root() + "/cache/icons.cache";
    QDir().mkpath(env.root() + "/cache");
    writeFile(path, "old cache");
    kolba::shell::TIconStore store(path, "key");
    QImage big(300, 300, QImage::Format_ARGB32);
    big.fill(Qt::red);
    store.Icon("big", [&] { return QIcon(QPixmap::fromImage(big)); }).pixmap(QSize(256, 256));
    bool saved = true;
    {
        FileSizeLimit limit(4096);
        saved = store.Save();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(store.LastError(), QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(readFile(path), "old cache");
}

}  // namespace
