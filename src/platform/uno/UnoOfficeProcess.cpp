// Starting and ending the office process.
#include "platform/uno/UnoOfficeProcess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kolba::ole {

// A pipe name set in the options is used as given; otherwise the user id makes it, so uid 1000
// gets "kolba_1000".
QString PipeNameFor(const OfficeOptions& options)
{
    if (!options.pipeName.isEmpty())
        return options.pipeName;
    return QStringLiteral("kolba_%1").arg(getuid());
}

QString PipeSocketPath(const QString& pipe)
{
    // The directory is checked for write access on each call, so the path follows /tmp whenever it
    // becomes writable or not. For example, pipe "kolba_1000" for uid 1000 gives
    // "/tmp/OSL_PIPE_1000_kolba_1000".
    const char* dir = access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp";
    return QStringLiteral("%1/OSL_PIPE_%2_%3").arg(QLatin1String(dir)).arg(getuid()).arg(pipe);
}

QString RefusePipeSocket(const QString& pipe)
{
    const QString path = PipeSocketPath(pipe);
    struct stat st = {};
    // lstat does not follow links, so a symbolic link at the path fails the socket test below
    // instead of being judged by its target.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // A missing file is acceptable because the office creates the socket itself; any other
        // lstat failure is reported with its errno text.
        if (errno == ENOENT)
            return {};
        return QStringLiteral("The office pipe %1 cannot be checked: %2")
            .arg(path, QString::fromLocal8Bit(strerror(errno)));
    }
    if (st.st_uid != getuid())
        return QStringLiteral("The office pipe %1 belongs to another user (uid %2); it is not used.")
            .arg(path)
            .arg(st.st_uid);
    if (!S_ISSOCK(st.st_mode))
        return QStringLiteral("The office pipe %1 is not a socket; it is not used.").arg(path);
    return {};
}

bool PipeTakenByAnotherUser(const QString& pipe)
{
    struct stat st = {};
    // A failed lstat counts as not taken, whatever the reason, unlike RefusePipeSocket, which
    // reports errors other than a missing file.
    return lstat(QFile::encodeName(PipeSocketPath(pipe)).constData(), &st) == 0 && st.st_uid != getuid();
}

QString FreePipeNameBeside(const QString& pipe)
{
    // Up to 16 random names are tried, each a 64-bit value written as exactly 16 zero-padded hex
    // digits, such as "kolba_1000_" followed by those digits.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name =
            QStringLiteral("%1_%2").arg(pipe).arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        struct stat st = {};
        // A name counts as free only when lstat fails with ENOENT; any other error skips that name
        // as well.
        if (lstat(QFile::encodeName(PipeSocketPath(name)).constData(), &st) != 0 && errno == ENOENT)
            return name;
    }
    return {};
}

namespace {

// A fresh profile runs a graphics self-test first; a profile that already knows
// the version starts in well under a second.
void SeedProfile(const QString& profileDir)
{
    const QString user = profileDir + QStringLiteral("/user");
    const QString file = user + QStringLiteral("/registrymodifications.xcu");
    if (QFile::exists(file))
        return;
    QDir().mkpath(user);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
            "oor:op=\"fuse\"><value>7.4</value></prop></item>\n"
            "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"FirstStartWizardCompleted\" "
            "oor:op=\"fuse\"><value>true</value></prop></item>\n"
            "</oor:items>\n");
}

}  // namespace

bool OfficeProcess::Start(const OfficeOptions& options, const QString& pipe, QString* error)
{
    // While a started process is still running, Start returns true at once and ignores the new
    // options and pipe.
    if (m_pid > 0 && Running())
        return true;
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(options.soffice));
    // An office that cannot show a window here starts without one (it would stop at
    // the missing display, or wait on a user interface it does not have).
    if (options.headless || OfficeWindowsFor(options) != OfficeWindows::Shown) {
        args.push_back("--headless");
        args.push_back("--invisible");
    }
    args.push_back("--norestore");
    args.push_back("--nologo");
    args.push_back("--nodefault");
    if (!options.profileDir.isEmpty()) {
        SeedProfile(options.profileDir);
        args.push_back("-env:UserInstallation=" + QUrl::fromLocalFile(options.profileDir).toEncoded());
    }
    args.push_back(("--accept=pipe,name=" + pipe + ";urp;").toUtf8());
    // The argv pointers point into the QByteArrays in args, so args must outlive argv; both are
    // built before fork so the child only opens files and calls exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QByteArray logPath =
        options.profileDir.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(options.profileDir + "/soffice.log");
    const bool dieWithParent = options.terminateOnShutdown;
    // The parent's pid is read before fork so the child can tell whether the parent already died
    // before PR_SET_PDEATHSIG took effect.
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        *error = QStringLiteral("Cannot start the office: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (pid == 0) {
        // The child leads its own process group, so kill(-m_pid, ...) in Running and Stop reaches
        // soffice and any processes it starts.
        setpgid(0, 0);
        if (dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
        }
        // The log is truncated on each start and readable only by this user; if it cannot be
        // opened, output stays on the inherited descriptors.
        const int fd = open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
            close(in);
        }
        execv(argv[0], argv.data());
        // Exit code 127 marks a failed exec; _exit keeps the child from running the parent's exit
        // handlers.
        _exit(127);
    }
    // An earlier waiter must be joined or detached before m_waiter is assigned, because assigning
    // over a joinable std::thread terminates the program.
    releaseWaiter();
    m_pid = pid;
    m_exitCode = 0;
    m_ended = std::make_shared<Ended>();
    // The thread holds its own shared reference to Ended, so it can still write there after this
    // object is gone.
    m_waiter = std::thread([pid, ended = m_ended] {
        int status = 0;
        pid_t r;
        do
            r = waitpid(pid, &status, 0);
        while (r < 0 && errno == EINTR);
        // A normal exit keeps its status; a death by signal gives 128 plus the signal number, for
        // example 143 for SIGTERM.
        if (r == pid)
            ended->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended->done = true;
    });
    return true;
}

OfficeProcess::~OfficeProcess()
{
    releaseWaiter();
}

// A waiter whose launcher has ended is joined; one still waiting goes on alone.
void OfficeProcess::releaseWaiter()
{
    if (!m_waiter.joinable())
        return;
    if (m_ended && m_ended->done)
        m_waiter.join();
    else
        m_waiter.detach();
}

bool OfficeProcess::Running()
{
    if (m_pid <= 0)
        return false;
    // Until the waiter has reaped the launcher, the process counts as running.
    if (!m_ended || !m_ended->done)
        return true;
    m_exitCode = m_ended->exitCode;
    // the group may live on (soffice restarts itself once on a new profile)
    if (kill(-m_pid, 0) == 0)
        return true;
    // Only when both the launcher and its whole group are gone is the process forgotten.
    m_pid = -1;
    releaseWaiter();
    return false;
}

void OfficeProcess::Stop(int graceMs)
{
    if (m_pid <= 0)
        return;
    // The grace period is checked in 100 ms steps: 10000 gives up to 100 checks, and less than 100
    // skips waiting entirely.
    for (int i = 0; i < graceMs / 100 && Running(); ++i)
        Sleep(100);
    // m_pid stays positive only while Running still sees the group. Each signal stage then waits
    // up to 30 × 100 ms, 3 s in all.
    if (m_pid > 0) {
        kill(-m_pid, SIGTERM);
        for (int i = 0; i < 30 && Running(); ++i)
            Sleep(100);
    }
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        for (int i = 0; i < 30 && Running(); ++i)
            Sleep(100);
    }
    // The pid is forgotten even if the group outlived SIGKILL.
    m_pid = -1;
    releaseWaiter();
}

void OfficeProcess::Detach()
{
    m_pid = -1;
    releaseWaiter();
}

void OfficeProcess::Sleep(int ms)
{
    // The delay is split into whole seconds and nanoseconds, so 1500 gives {1, 500000000}.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace kolba::ole
