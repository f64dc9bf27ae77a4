// The virtual printer under a real cupsd started by the test (as root, on a private
// socket and port with its own configuration folder), added with the install's lpadmin
// options, and printed to by an ordinary user who has a desktop session.
#include "ChainSupport.h"
#include "LogindStandIn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kolba::test {
namespace {

// The queue options of the install's lpadmin line (the Makefile's KOLBA_LPADMIN).
QStringList installQueueOptions()
{
    QFile f(QStringLiteral(KOLBA_SOURCE_DIR "/Makefile"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    const int start = text.indexOf("KOLBA_LPADMIN :=");
    if (start < 0)
        return {};
    QString line;
    for (int i = start; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\\'))
            break;
        line += text[i];
    }
    line.replace("\\\n", " ");
    QStringList options;
    const QStringList words = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "-o")
            options << "-o" << words[i + 1];
    return options;
}

// The processes whose real user is `uid`.
std::vector<pid_t> processesOf(uid_t uid)
{
    std::vector<pid_t> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile status("/proc/" + entry + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line : QString::fromUtf8(status.readAll()).split('\n'))
            if (line.startsWith("Uid:") && line.section('\t', 1, 1).toUInt() == uid)
                out.push_back(pid);
    }
    return out;
}

// Gone, or a zombie nobody reaps.
bool processEnded(pid_t pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QString text = QString::fromUtf8(stat.readAll());
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; !done(); waited += 100) {
        if (waited >= ms)
            return false;
        QThread::msleep(100);
    }
    return true;
}

bool copyExecutable(const QString& from, const QString& to, QFile::Permissions perms)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, perms);
}

class Cupsd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "cupsd runs its backends as root only when started as root";
        if (!QFile::exists("/etc/cups/cupsd.conf"))
            GTEST_SKIP() << "no CUPS installation";
        if (QStandardPaths::findExecutable("cupsd", {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << "cupsd is not installed";
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            GTEST_SKIP() << "no Xvfb for the user's desktop session";
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        // Filters run as the lp user: the folders must be open to it.
        ::chmod(QFile::encodeName(m_root).constData(), 0755);
        for (const char* d :
             {"etc/ppd", "serverbin/filter", "serverbin/backend", "spool/tmp", "cache", "state", "log", "home"})
            ASSERT_TRUE(QDir().mkpath(m_root + "/" + d));
        ::chmod(QFile::encodeName(m_root + "/spool/tmp").constData(), 01777);
        makeUser();
        writeConfig();
        startCupsd();
    }

    void TearDown() override
    {
        // Asked to end first: an X server among them removes its lock file and socket.
        for (const auto& p : m_background)
            p->terminate();
        for (const auto& p : m_background)
            p->waitForFinished(3000);
        m_background.clear();
        if (m_cupsd) {
            m_cupsd->terminate();
            if (!m_cupsd->waitForFinished(10000))
                m_cupsd->kill();
            m_cupsd->waitForFinished(5000);
            delete m_cupsd;
        }
        // What the backend started for an account (the main program, its X servers) ends
        // with it: asked first, so that an X server removes its lock file and socket.
        const auto endProcessesOf = [](uid_t uid) {
            for (pid_t pid : processesOf(uid))
                ::kill(pid, SIGTERM);
            for (pid_t pid : processesOf(uid))
                waitFor([pid] { return processEnded(pid); }, 3000);
            for (pid_t pid : processesOf(uid))
                ::kill(pid, SIGKILL);
            for (pid_t pid : processesOf(uid))
                waitFor([pid] { return processEnded(pid); }, 5000);
        };
        if (!m_user.isEmpty()) {
            endProcessesOf(m_uid);
            QProcess::execute("userdel", {m_user});
        }
        for (const Account& a : m_others) {
            endProcessesOf(a.uid);
            QProcess::execute("userdel", {a.name});
        }
        for (const QString& f : m_planted)
            QFile::remove(f);
        ::sem_unlink(QString("/kolba-cupsd-test-%1").arg(::getpid()).toUtf8().constData());
    }

    struct Account {
        QString name, home;
        uid_t uid = 0;
        gid_t gid = 0;
        JobUser as() const
        {
            return {"setpriv",
                    {QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(gid), "--clear-groups", "--"},
                    name};
        }
    };

    // A second real account, removed at the end.
    Account makeOtherUser()
    {
        Account a;
        a.name = QString("kolbao%1").arg(::getpid() % 100000);
        a.home = m_root + "/home/" + a.name;
        QProcess::execute("userdel", {a.name});
        if (QProcess::execute("useradd", {"-M", "-N", "-d", a.home, "-s", "/usr/sbin/nologin", a.name}) != 0)
            return {};
        const passwd* pw = ::getpwnam(a.name.toUtf8().constData());
        if (!pw)
            return {};
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
        QDir().mkpath(a.home);
        ::chown(QFile::encodeName(a.home).constData(), a.uid, a.gid);
        ::chmod(QFile::encodeName(a.home).constData(), 0700);
        m_others.push_back(a);
        return a;
    }

    void makeUser()
    {
        m_user = QString("kolbat%1").arg(::getpid() % 100000);
        m_home = m_root + "/home/" + m_user;
        QProcess::execute("userdel", {m_user});
        ASSERT_EQ(QProcess::execute("useradd", {"-M", "-N", "-d", m_home, "-s", "/usr/sbin/nologin", m_user}), 0);
        const passwd* pw = ::getpwnam(m_user.toUtf8().constData());
        ASSERT_NE(pw, nullptr);
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
        ASSERT_TRUE(QDir().mkpath(m_home));
        ASSERT_EQ(::chown(QFile::encodeName(m_home).constData(), m_uid, m_gid), 0);
        ::chmod(QFile::encodeName(m_home).constData(), 0700);
    }

    JobUser asUser() const
    {
        return {"setpriv",
                {QString("--reuid=%1").arg(m_uid), QString("--regid=%1").arg(m_gid), "--clear-groups", "--"},
                m_user};
    }

    void writeConfig()
    {
        const QString r = m_root;
        // The program started after a job: a stand-in that notes where it ran.
        m_script = r + "/fake-kolba.sh";
        {
            QFile s(m_script);
            ASSERT_TRUE(s.open(QIODevice::WriteOnly));
            s.write("#!/bin/sh\necho \"$DISPLAY $(id -un)\" > \"$HOME/started.txt\"\numask > \"$HOME/umask.txt\"\n");
        }
        QFile::setPermissions(m_script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        {
            QFile reg(r + "/registry.ini");
            ASSERT_TRUE(reg.open(QIODevice::WriteOnly));
            reg.write(("[SOFTWARE\\Kolba]\next_app=" + m_script +
                       "\nformat=png\nimage=image\nShowProgress=false\n"
                       "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\npath=/tmp/\nformat=png\n")
                          .toUtf8());
        }
        // ServerBin: the system's helpers and filters, our filter and our backend (root's, 0700).
        QFile::link("/usr/lib/cups/daemon", r + "/serverbin/daemon");
        for (const QString& f : QDir("/usr/lib/cups/filter").entryList(QDir::Files | QDir::System))
            QFile::link("/usr/lib/cups/filter/" + f, r + "/serverbin/filter/" + f);
        ASSERT_TRUE(copyExecutable(KOLBA_FILTER_EXE, r + "/serverbin/filter/rastertokolba",
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        ASSERT_TRUE(copyExecutable(KOLBA_BACKEND_EXE, r + "/serverbin/backend/kolba",
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        m_port = 20000 + ::getpid() % 20000;
        QFile files(r + "/cups-files.conf");
        ASSERT_TRUE(files.open(QIODevice::WriteOnly));
        files.write(QString("ServerRoot %1/etc\nServerBin %1/serverbin\nDataDir /usr/share/cups\n"
                            "RequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\nStateDir %1/state\n"
                            "ErrorLog %1/log/error_log\nAccessLog %1/log/access_log\nPageLog %1/log/page_log\n"
                            "SystemGroup root\nPeerCred on\nFileDevice No\nUser lp\nGroup lp\n"
                            "SetEnv KOLBA_REGISTRY %1/registry.ini\nSetEnv KOLBA_PORT_LIBRARY %2\n"
                            "SetEnv KOLBA_JOB_EVENT /kolba-cupsd-test-%3\nSetEnv KOLBA_JOB_LOCK_WAIT 20\n"
                            "SetEnv KOLBA_JOB_STALL %4\n")
                        .arg(r)
                        .arg(KOLBA_PORT_LIB)
                        .arg(::getpid())
                        .arg(kStall)
                        .toUtf8());
        files.close();
        // The installed policies, on our own socket and port.
        QFile sys("/etc/cups/cupsd.conf");
        ASSERT_TRUE(sys.open(QIODevice::ReadOnly));
        QString conf = QString("Listen %1/cups.sock\nListen 127.0.0.1:%2\nBrowsing No\nWebInterface No\n"
                               "LogLevel info\nDefaultAuthType Basic\nErrorPolicy abort-job\nPrintcap %1/printcap\n")
                           .arg(r)
                           .arg(m_port);
        for (const QString& line : QString::fromUtf8(sys.readAll()).split('\n')) {
            const QString t = line.trimmed();
            if (t.startsWith("Listen") || t.startsWith("Port ") || t.startsWith("Browsing") ||
                t.startsWith("BrowseLocalProtocols") || t.startsWith("WebInterface") ||
                t.startsWith("IdleExitTimeout") || t.startsWith("LogLevel") || t.startsWith("ErrorPolicy") ||
                t.startsWith("DefaultAuthType"))
                continue;
            conf += line + "\n";
        }
        QFile out(r + "/etc/cupsd.conf");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(conf.toUtf8());
    }

    void startCupsd()
    {
        m_cupsd = new QProcess;
        m_cupsd->setProcessChannelMode(QProcess::MergedChannels);
        const QStringList args = {"-f", "-c", m_root + "/etc/cupsd.conf", "-s", m_root + "/cups-files.conf"};
        if (m_logind) {
            // cupsd and its backends see the stand-in's records as logind's.
            QStringList prefix;
            for (const std::string& word : m_logind->commandPrefix())
                prefix << QString::fromStdString(word);
            m_cupsd->start(prefix.takeFirst(), prefix + QStringList{"cupsd"} + args);
        } else {
            m_cupsd->start("cupsd", args);
        }
        ASSERT_TRUE(m_cupsd->waitForStarted(10000));
        for (int i = 0; i < 100 && !QFile::exists(m_root + "/cups.sock"); ++i)
            QThread::msleep(100);
        ASSERT_TRUE(QFile::exists(m_root + "/cups.sock")) << m_cupsd->readAll().toStdString() << log().toStdString();
    }

    QString log() const
    {
        QFile f(m_root + "/log/error_log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(4000) : QString();
    }

    // The whole log, to look for a line in.
    QString fullLog() const
    {
        QFile f(m_root + "/log/error_log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString socket() const { return m_root + "/cups.sock"; }

    // Runs a CUPS client as `user` (root when empty), with no terminal to ask a password on.
    RunResult client(const QString& program, const QStringList& args, bool asJobUser)
    {
        QStringList all = {"-w"};
        if (asJobUser)
            all << "setpriv" << asUser().prefixArgs;
        all << program << args;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("CUPS_SERVER");
        return runProgram("setsid", all, env, {}, {}, 30000);
    }

    // The two-page test document, readable by every account (empty when it cannot be made).
    QString testPdf()
    {
        QString pdf;
        if (!makeTestPdf(KOLBA_GS_EXE, m_root, pdf))
            return {};
        ::chmod(QFile::encodeName(pdf).constData(), 0644);
        return pdf;
    }

    // The queue as the install adds it.
    void addQueue()
    {
        const QStringList options = installQueueOptions();
        ASSERT_TRUE(options.contains("printer-op-policy=authenticated")) << options.join(' ').toStdString();
        ASSERT_TRUE(options.contains("printer-is-shared=false")) << options.join(' ').toStdString();
        const RunResult add = client(
            "lpadmin",
            QStringList{"-h", socket(), "-p", "Kolba", "-E", "-v", "kolba:/", "-P", KOLBA_PPD_FILE} + options, false);
        ASSERT_EQ(add.exitCode, 0) << add.err.toStdString() << log().toStdString();
    }

#ifdef KOLBA_EXE
    // The installed registry, with this build's kolba.
    void useRealKolba()
    {
        QFile reg(m_root + "/registry.ini");
        ASSERT_TRUE(reg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        reg.write("[SOFTWARE\\Kolba]\next_app=" KOLBA_EXE "\npath_ini=~/.config/Kolba/INI/printopt.ini\n"
                  "path=~/.local/share/Kolba/indocs/\nformat=png\nimage=image\nShowProgress=false\n"
                  "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\npath=/tmp/\nformat=png\n");
    }

    // The processes of the user that run this build's kolba.
    std::vector<pid_t> kolbaProcesses() const
    {
        const QString exe = QFileInfo(KOLBA_EXE).canonicalFilePath();
        std::vector<pid_t> programs;
        for (pid_t pid : processesOf(m_uid))
            if (!processEnded(pid) && QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath() == exe)
                programs.push_back(pid);
        return programs;
    }
#endif
    // The backend of a job runs as the user: it looked at the user's display already.
    bool backendRunsAsUser() const
    {
        const QString backend = QFileInfo(m_root + "/serverbin/backend/kolba").canonicalFilePath();
        for (pid_t pid : processesOf(m_uid))
            if (!processEnded(pid) && QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath() == backend)
                return true;
        return false;
    }

    // Every process of the user has ended, the desktop session's (its X servers and
    // the members that name them) aside.
    bool userProcessesEnded() const
    {
        for (pid_t pid : processesOf(m_uid)) {
            const QString exe = QFileInfo(QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath()).fileName();
            if (!processEnded(pid) && exe != "Xvfb" && exe != "sleep" && exe != "flock")
                return false;
        }
        return true;
    }

    // Runs an ended job again, as CUPS retries one, and waits for its end.
    void runAgain(int id, int ms = 90000)
    {
        const RunResult again = client("lp", {"-h", socket(), "-i", QString::number(id), "-H", "restart"}, true);
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        ASSERT_TRUE(waitFor([&] { return jobState(id) >= IPP_JSTATE_PROCESSING; }, 10000));
        ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, ms)) << log().toStdString();
    }

    // Runs xdotool on `display`.
    static void xdotool(const QString& display, const QStringList& args)
    {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("DISPLAY", display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("xdotool", args);
        p.waitForFinished(10000);
    }

    // The ids of the windows on `display` that process `pid` shows.
    static QStringList windowsOf(const QString& display, pid_t pid)
    {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("DISPLAY", display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // Whether a lock on `folder` is held by another process than this one.
    static bool lockedByAnother(const QString& folder)
    {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

    // Runs `args` as `user` in the background, until the test ends.
    QProcess* startAs(const JobUser& user, const QStringList& args, const QProcessEnvironment& env)
    {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(user.program, user.prefixArgs + args);
        m_background.emplace_back(p);
        if (!p->waitForStarted(10000))
            return nullptr;
        return p;
    }

    // A free display number, its socket and lock file not taken.
    static int freeDisplay(int from)
    {
        int n = from;
        while (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            ++n;
        return n;
    }

    // An Xvfb on display `n` run as `user`; true once its socket is there.
    bool startXvfb(const JobUser& user, int n)
    {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        if (!startAs(user, {"Xvfb", QString(":%1").arg(n), "-nolisten", "tcp", "-screen", "0", "640x480x24"}, env))
            return false;
        return waitFor([n] { return QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)); }, 10000);
    }

    // A process of `user` whose environment names display `n`, with umask `mask`.
    bool startMember(const JobUser& user, int n, const QString& mask = "022",
                     const std::map<QString, QString>& extra = {})
    {
        QProcessEnvironment env;
        env.insert("DISPLAY", QString(":%1").arg(n));
        env.insert("PATH", "/usr/bin:/bin");
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        QProcess* p = startAs(user, {"/bin/sh", "-c", "umask " + mask + "; exec /bin/sleep 300"}, env);
        // exec'd its final program
        return p && waitFor(
                        [p] {
                            QFile cmd(QString("/proc/%1/cmdline").arg(p->processId()));
                            return cmd.open(QIODevice::ReadOnly) && cmd.readAll().startsWith("/bin/sleep");
                        },
                        5000);
    }

    // The jobs of the queue, by id: their state.
    std::map<int, int> jobStates() const
    {
        std::map<int, int> states;
        http_t* http = httpConnect2(QFile::encodeName(socket()).constData(), 0, nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
        if (!http)
            return states;
        cups_job_t* jobs = nullptr;
        const int n = cupsGetJobs2(http, &jobs, "Kolba", 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < n; ++i)
            states[jobs[i].id] = jobs[i].state;
        cupsFreeJobs(n, jobs);
        httpClose(http);
        return states;
    }
    int jobState(int id) const
    {
        const auto states = jobStates();
        return states.count(id) ? states.at(id) : 0;
    }
    bool jobEnded(int id) const
    {
        return jobState(id) >= IPP_JSTATE_CANCELED;
    }

    // The status line that `lpstat -l` shows for job `id`.
    QString jobStatus(int id)
    {
        const Output r = runLpstat({"-h", socket(), "-l", "-W", "all", "-o", "Kolba"});
        const QStringList lines = r.out.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(QString("Kolba-%1 ").arg(id)))
                continue;
            for (int j = i + 1; j < lines.size() && lines[j].startsWith('\t'); ++j)
                if (lines[j].trimmed().startsWith("Status:"))
                    return lines[j].trimmed().mid(7).trimmed();
        }
        return {};
    }
    struct Output {
        int exitCode = -1;
        QString out, err;
    };
    Output runLpstat(const QStringList& args)
    {
        QProcess p;
        p.start("lpstat", args);
        Output r;
        p.waitForFinished(30000);
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Prints `file` as `user`; the job's id (0 when refused).
    int printAs(const JobUser& user, const QString& file, const QStringList& options = {})
    {
        QStringList all = {"-w", "setpriv"};
        all << user.prefixArgs << "lp"
            << "-h" << socket() << "-d"
            << "Kolba" << options << file;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("CUPS_SERVER");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("setsid", all);
        p.waitForFinished(30000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QRegularExpressionMatch m = QRegularExpression("Kolba-(\\d+)").match(out);
        return p.exitCode() == 0 && m.hasMatch() ? m.captured(1).toInt() : 0;
    }

    // Runs a shell command as `user` and waits for it; its exit code.
    int shellAs(const JobUser& user, const QString& command)
    {
        QProcess p;
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        p.setProcessEnvironment(env);
        p.start(user.program, user.prefixArgs + QStringList{"/bin/sh", "-c", command});
        p.waitForFinished(30000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // A PDF of `pages` simple pages of `width` x `height` points, made with Ghostscript.
    QString makePdf(const QString& name, int pages, int width = 595, int height = 842)
    {
        const QString ps = m_root + "/" + name + ".ps";
        const QString pdf = m_root + "/" + name + ".pdf";
        QFile f(ps);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(QString("%!PS\n<< /PageSize [%1 %2] >> setpagedevice\n/Helvetica findfont 30 scalefont setfont\n"
                        "1 1 %3 { 0.2 setgray 72 100 300 300 rectfill 72 740 moveto (Page) show showpage } for\n")
                    .arg(width)
                    .arg(height)
                    .arg(pages)
                    .toUtf8());
        f.close();
        if (QProcess::execute(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                             "-sOutputFile=" + pdf, ps}) != 0)
            return {};
        ::chmod(QFile::encodeName(pdf).constData(), 0644);
        return pdf;
    }

    // The registry as the install writes it (a fresh account's options), with the
    // stand-in program.
    void useInstalledOptions()
    {
        QFile reg(m_root + "/registry.ini");
        ASSERT_TRUE(reg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        reg.write(("[SOFTWARE\\Kolba]\next_app=" + m_script +
                   "\npath_ini=~/.config/Kolba/INI/printopt.ini\npath=~/.local/share/Kolba/indocs/\n"
                   "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\npath=/tmp/\nformat=png\n")
                      .toUtf8());
    }

    // How long a job may go without progress here, in seconds.
    static constexpr int kStall = 10;

    QTemporaryDir m_dir;
    // When set before SetUp, cupsd runs with these records as logind's.
    std::unique_ptr<LogindStandIn> m_logind;
    std::vector<Account> m_others;
    std::vector<std::unique_ptr<QProcess>> m_background;
    QStringList m_planted;
    QString m_root, m_user, m_home, m_script;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_port = 0;
    QProcess* m_cupsd = nullptr;
};

TEST_F(Cupsd, AJobReachesTheUsersGalleryAndNobodyPrintsAsAnother)
{
    addQueue();

    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());

    // Another user's name over TCP: refused without that user's password.
    const RunResult forged =
        client("lp", {"-h", QString("127.0.0.1:%1").arg(m_port), "-U", "root", "-d", "Kolba", pdf}, true);
    EXPECT_NE(forged.exitCode, 0) << forged.err.toStdString();
    const RunResult queued = client("lpstat", {"-h", socket(), "-W", "all", "-o", "Kolba"}, false);
    EXPECT_FALSE(queued.err.contains("root")) << queued.err.toStdString();

    // The user's own job, with a desktop session of that user running.
    FakeSession session(asUser());
    ASSERT_TRUE(session.ok());
    const RunResult job = client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true);
    ASSERT_EQ(job.exitCode, 0) << job.err.toStdString();
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString started = m_home + "/started.txt";
    for (int i = 0; i < 600 && !QFile::exists(started); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(started)) << log().toStdString();
    EXPECT_EQ(QDir(indocs).entryList({"*.png"}, QDir::Files, QDir::Name), QStringList({"image1.png", "image2.png"}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(indocs + "image1.png").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, m_uid);
    QFile f(started);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), session.display() + " " + m_user);
}

// A fresh account, without ~/.config, prints twice: first with no desktop session, so
// no program takes the pages, then with one on its own X server, where the backend
// starts the real kolba. That start makes its folders and takes the pages of both
// jobs into the user's gallery; its settings go into the settings folder.
TEST_F(Cupsd, AFreshAccountGetsThePagesOfEveryJobInItsGallery)
{
#ifndef KOLBA_EXE
    GTEST_SKIP() << "the kolba program is not built";
#else
    ASSERT_FALSE(QFileInfo::exists(m_home + "/.config"));
    useRealKolba();
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString scandocs = m_home + "/.local/share/Kolba/scandocs/";
    const QString ini = m_home + "/.config/Kolba/INI/";
    auto pagesIn = [](const QString& folder) { return QDir(folder).entryList({"image*.png"}, QDir::Files); };

    // No session: the pages wait in indocs.
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return pagesIn(indocs).size() == 2 && !QFile::exists(indocs + "image.spool"); }, 60000))
        << log().toStdString();

    // The second job, with the user's session: kolba starts and takes all four.
    FakeSession session(asUser());
    ASSERT_TRUE(session.ok());
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    const QStringList all = {"image1.png", "image2.png", "image3.png", "image4.png"};
    ASSERT_TRUE(waitFor([&] { return pagesIn(scandocs).size() == 4; }, 90000))
        << "indocs: " << pagesIn(indocs).join(' ').toStdString() << "\n"
        << log().toStdString();
    QStringList taken = pagesIn(scandocs);
    taken.sort();
    EXPECT_EQ(taken, all);
    EXPECT_TRUE(pagesIn(indocs).isEmpty());

    // The program that took them is the real one, on the user's display; closed the
    // way a logout closes it, it saves its settings into the settings folder.
    const std::vector<pid_t> programs = kolbaProcesses();
    ASSERT_EQ(programs.size(), 1u);
    QFile environ(QString("/proc/%1/environ").arg(programs[0]));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    EXPECT_TRUE(environ.readAll().split('\0').contains(("DISPLAY=" + session.display()).toUtf8()));
    ::kill(programs[0], SIGTERM);
    ASSERT_TRUE(waitFor([&] { return processEnded(programs[0]); }, 20000));
    EXPECT_TRUE(QFileInfo(ini + "params.ini").isFile());
    EXPECT_TRUE(QFileInfo(ini + "printopt.ini").isFile());
    for (const char* stray : {"params.ini", "printopt.ini", "ParentFolders.ini", "QuickFolders.ini"})
        EXPECT_FALSE(QFileInfo::exists(m_home + "/" + stray)) << stray;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_home + "/.config").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, m_uid);
#endif
}

// Two jobs while kolba is open: the backend starts the real kolba for each, the second
// start hands its pages over to the first and ends, and the first takes them after its
// own. A first kolba that does not answer (stopped) makes a third start delete nothing:
// the pages wait in indocs until the first answers again and takes them.
TEST_F(Cupsd, JobsWhileKolbaIsOpenEndInItsOneWindow)
{
#ifndef KOLBA_EXE
    GTEST_SKIP() << "the kolba program is not built";
#else
    useRealKolba();
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString scandocs = m_home + "/.local/share/Kolba/scandocs/";
    auto pagesIn = [](const QString& folder) { return QDir(folder).entryList({"image*.png"}, QDir::Files); };
    FakeSession session(asUser());
    ASSERT_TRUE(session.ok());

    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return pagesIn(scandocs).size() == 2 && pagesIn(indocs).isEmpty(); }, 90000))
        << log().toStdString();
    const std::vector<pid_t> first = kolbaProcesses();
    ASSERT_EQ(first.size(), 1u);

    // The second job's start hands over and ends; the one window takes the pages.
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return pagesIn(scandocs).size() == 4 && pagesIn(indocs).isEmpty(); }, 90000))
        << "indocs: " << pagesIn(indocs).join(' ').toStdString() << "\n"
        << log().toStdString();
    ASSERT_TRUE(waitFor([&] { return kolbaProcesses() == first; }, 10000));
    QStringList taken = pagesIn(scandocs);
    taken.sort();
    EXPECT_EQ(taken, QStringList({"image1.png", "image1_2.png", "image2.png", "image2_2.png"}));

    // A stopped window: the third start cannot hand over, says so, and deletes nothing.
    ::kill(first[0], SIGSTOP);
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return kolbaProcesses().size() == 2; }, 60000)) << log().toStdString();
    pid_t third = 0;
    for (pid_t pid : kolbaProcesses())
        if (pid != first[0])
            third = pid;
    // It has given up waiting for an answer once it shows its message.
    ASSERT_TRUE(waitFor([&] { return !windowsOf(session.display(), third).isEmpty(); }, 60000));
    EXPECT_EQ(pagesIn(indocs), QStringList({"image1.png", "image2.png"}));
    EXPECT_EQ(pagesIn(scandocs).size(), 4);
    for (pid_t pid : kolbaProcesses())
        if (pid != first[0])
            ::kill(pid, SIGTERM);  // the start that shows its message
    ASSERT_TRUE(waitFor([&] { return kolbaProcesses().size() == 1; }, 20000));
    EXPECT_EQ(pagesIn(indocs).size(), 2);
    // Answering again, the window takes the waiting pages.
    ::kill(first[0], SIGCONT);
    EXPECT_TRUE(waitFor([&] { return pagesIn(scandocs).size() == 6 && pagesIn(indocs).isEmpty(); }, 60000))
        << "indocs: " << pagesIn(indocs).join(' ').toStdString();
    ::kill(first[0], SIGTERM);
    ASSERT_TRUE(waitFor([&] { return processEnded(first[0]); }, 20000));
#endif
}

// Pages of a job, as the monitor names them in indocs.
QStringList pagesIn(const QString& folder)
{
    return QDir(folder).entryList({"image*.png"}, QDir::Files, QDir::Name);
}

// The victim has a process naming a display where no server of theirs runs; another
// user starts an X server there. The victim's job starts nothing on it: the pages stay,
// and the job's status, after the job, names the display that another account holds.
TEST_F(Cupsd, AnotherUsersXServerGetsNoProgram)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const Account attacker = makeOtherUser();
    ASSERT_NE(attacker.uid, 0u);
    const int n = freeDisplay(400 + ::getpid() % 100);
    ASSERT_TRUE(startMember(asUser(), n));
    ASSERT_TRUE(startXvfb(attacker.as(), n));

    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    ASSERT_TRUE(waitFor([&] { return processesWithArgument(m_script).empty(); }, 30000));
    EXPECT_FALSE(QFile::exists(m_home + "/started.txt")) << "kolba ran on the other user's display";
    EXPECT_EQ(pagesIn(m_home + "/.local/share/Kolba/indocs/"), QStringList({"image1.png", "image2.png"}));
    EXPECT_TRUE(
        jobStatus(id).startsWith(QString("Kolba was not started: the display :%1 is held by another account.").arg(n)))
        << jobStatus(id).toStdString();

    // The user's own server on another display is taken, and named in the job's messages.
    const int own = freeDisplay(n + 1);
    ASSERT_TRUE(startXvfb(asUser(), own));
    ASSERT_TRUE(startMember(asUser(), own));
    const int second = printAs(asUser(), pdf);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(m_home + "/started.txt"); }, 90000)) << log().toStdString();
    QFile f(m_home + "/started.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), QString(":%1 ").arg(own) + m_user);
}

// Two desktops of one user: the one started last is taken, whatever the process ids; the
// program gets the umask of that session's process, not cupsd's.
TEST_F(Cupsd, TheNewestDesktopIsTakenWithItsUmask)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const int older = freeDisplay(450 + ::getpid() % 100);
    ASSERT_TRUE(startXvfb(asUser(), older));
    const int newer = freeDisplay(older + 1);
    ASSERT_TRUE(startXvfb(asUser(), newer));
    ASSERT_TRUE(startMember(asUser(), older, "022"));
    QThread::msleep(50);  // a clock tick apart
    ASSERT_TRUE(startMember(asUser(), newer, "027"));

    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(m_home + "/umask.txt") && jobEnded(id); }, 90000))
        << log().toStdString();
    QFile started(m_home + "/started.txt"), umask(m_home + "/umask.txt");
    ASSERT_TRUE(started.open(QIODevice::ReadOnly) && umask.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(started.readAll()).trimmed(), QString(":%1 ").arg(newer) + m_user);
    EXPECT_EQ(QString::fromUtf8(umask.readAll()).trimmed(), "0027");
}

// A lock that a user holds on their own indocs folder by other means than a job holds
// up their own jobs only: each is retried later at once, and another user's job, queued
// after three of them, ends within seconds.
TEST_F(Cupsd, AUsersHeldLockDoesNotStallTheQueue)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const QString indocs = m_home + "/.local/share/Kolba/indocs";
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    ASSERT_TRUE(startAs(
        asUser(), {"/bin/sh", "-c", "mkdir -p '" + indocs + "' && exec flock '" + indocs + "' /bin/sleep 300"}, env));
    ASSERT_TRUE(waitFor([&] { return QFileInfo(indocs).isDir(); }, 5000));
    ASSERT_TRUE(waitFor([&] { return lockedByAnother(indocs); }, 5000));

    std::vector<int> stalled;
    for (int i = 0; i < 3; ++i)
        stalled.push_back(printAs(asUser(), pdf));
    QElapsedTimer queued;
    queued.start();
    const int next = printAs(other.as(), pdf);
    for (int id : stalled)
        ASSERT_GT(id, 0);
    ASSERT_GT(next, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(next); }, 90000)) << log().toStdString();
    // Three jobs that each waited for the lock would take a minute (20 s each here).
    EXPECT_LT(queued.elapsed(), 20000) << log().toStdString();
    EXPECT_EQ(jobState(next), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(pagesIn(other.home + "/.local/share/Kolba/indocs/"), QStringList({"image1.png", "image2.png"}));
    // Held for CUPS's retry interval, then released by cupsd itself: not failed, not held for good.
    for (int id : stalled) {
        EXPECT_EQ(jobState(id), IPP_JSTATE_HELD) << log().toStdString();
        EXPECT_EQ(jobStatus(id),
                  "The folder " + indocs + "/ is locked by a program of this user; the job is retried later");
    }
    EXPECT_TRUE(
        fullLog().contains(QRegularExpression("Job \\d+\\] Job held for \\d+ seconds since it could not be sent")))
        << log().toStdString();
    EXPECT_TRUE(pagesIn(indocs).isEmpty());
}

// Accounts outside UID_MIN ... UID_MAX get no job: nobody's is cancelled with a reason.
TEST_F(Cupsd, TheNobodyAccountIsRefused)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const passwd* pw = ::getpwnam("nobody");
    if (!pw)
        GTEST_SKIP() << "no nobody account";
    const JobUser nobody{
        "setpriv",
        {QString("--reuid=%1").arg(pw->pw_uid), QString("--regid=%1").arg(pw->pw_gid), "--clear-groups", "--"},
        "nobody"};
    const int id = printAs(nobody, pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 60000)) << log().toStdString();
    EXPECT_EQ(jobState(id), IPP_JSTATE_CANCELED);
    // (cupsd's log escapes the quotes)
    EXPECT_TRUE(fullLog().contains(QRegularExpression("Kolba does not print for the system account \\W+nobody")))
        << log().toStdString();
    EXPECT_FALSE(fullLog().contains("ERROR Create File")) << log().toStdString();
}

// A file planted by another user where the monitor's event lives must not fail a job
// whose pages are in place; and a job run again delivers its pages once only.
TEST_F(Cupsd, ADeliveredJobNeverFailsNorDeliversTwice)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const QString planted = QString("/dev/shm/sem.kolba-cupsd-test-%1").arg(::getpid());
    QFile::remove(planted);
    {
        QFile f(planted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    m_planted << planted;
    ::chmod(QFile::encodeName(planted).constData(), 0666);
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), other.uid, other.gid), 0);

    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED) << jobStatus(id).toStdString() << log().toStdString();
    EXPECT_EQ(pagesIn(indocs), QStringList({"image1.png", "image2.png"}));

    // Run again (as CUPS retries a job): its data goes by, its pages do not come twice.
    QFile::remove(m_home + "/started.txt");
    ASSERT_NO_FATAL_FAILURE(runAgain(id));
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(pagesIn(indocs), QStringList({"image1.png", "image2.png"}));
    EXPECT_TRUE(jobStatus(id).contains("were delivered before")) << jobStatus(id).toStdString();
}

// A long job cancelled while it prints keeps no pages, whichever of the filter's end and
// the backend's signal comes first: tried a few times, since it is a race.
TEST_F(Cupsd, ACancelledJobKeepsNoPages)
{
    addQueue();
    // A long job: many simple pages, so that it cannot end between two looks at its pages.
    const QString ps = m_root + "/long.ps";
    {
        QFile f(ps);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 30 scalefont setfont\n"
                "1 1 400 { 0.2 setgray 72 100 300 300 rectfill 72 740 moveto (Page) show showpage } for\n");
    }
    const QString pdf = m_root + "/long.pdf";
    ASSERT_EQ(QProcess::execute(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                               "-sOutputFile=" + pdf, ps}),
              0);
    ::chmod(QFile::encodeName(pdf).constData(), 0644);
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    auto staged = [&] {
        int files = 0;
        for (const QString& d : QDir(indocs).entryList({".kolba-pages-*"}, QDir::Dirs | QDir::Hidden))
            files += QDir(indocs + d).entryList(QDir::Files | QDir::Hidden).size();
        return files;
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const int id = printAs(asUser(), pdf, {"-o", "Resolution=100dpi"});
        ASSERT_GT(id, 0);
        // Cancelled at a different point of the job each time.
        ASSERT_TRUE(waitFor([&] { return staged() >= 2 + round * 4 || jobEnded(id); }, 90000)) << log().toStdString();
        ASSERT_FALSE(jobEnded(id)) << "the job ended before it could be cancelled";
        const RunResult cancel = client("cancel", {"-h", socket(), QString::number(id)}, true);
        ASSERT_EQ(cancel.exitCode, 0) << cancel.err.toStdString();
        ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 60000));
        EXPECT_EQ(jobState(id), IPP_JSTATE_CANCELED);
        // The backend, which runs as the user, has ended: what it left is what stays.
        ASSERT_TRUE(waitFor([&] { return userProcessesEnded(); }, 10000));
        EXPECT_TRUE(pagesIn(indocs).isEmpty()) << pagesIn(indocs).join(' ').toStdString();
        ASSERT_TRUE(waitFor([&] { return processesWithArgument(m_script).empty(); }, 30000));
        EXPECT_FALSE(QFile::exists(m_home + "/started.txt"));
    }
}

// Another account listening on the abstract name of display `n`: what each client that
// connects sends in its first two seconds (an X client's setup, with its cookie).
class AbstractSquatter {
public:
    AbstractSquatter(uid_t uid, gid_t gid, int n)
    {
        m_display = n;
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe2(m_report, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_report[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0)
                ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                std::string got;
                pollfd p = {c, POLLIN, 0};
                while (::poll(&p, 1, 2000) > 0) {
                    char buf[4096];
                    const ssize_t r = ::read(c, buf, sizeof buf);
                    if (r <= 0)
                        break;
                    got.append(buf, size_t(r));
                }
                ::close(c);
                const std::string line = std::to_string(got.size()) +
                                         (got.find("MIT-MAGIC-COOKIE-1") != std::string::npos ? " cookie\n" : "\n");
                (void)!::write(m_report[1], line.data(), line.size());
            }
        }
        ::close(ready[1]);
        ::close(m_report[1]);
        char c = 0;
        m_ok = m_pid > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~AbstractSquatter()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_report[0]);
    }
    bool ok() const { return m_ok; }
    // One line per client so far: the bytes it sent, " cookie" when it sent one.
    QStringList clients()
    {
        ::fcntl(m_report[0], F_SETFL, O_NONBLOCK);
        char buf[4096];
        for (ssize_t r; (r = ::read(m_report[0], buf, sizeof buf)) > 0;)
            m_lines.append(buf, r);
        return QString::fromUtf8(m_lines).split('\n', Qt::SkipEmptyParts);
    }
    // The clients that sent anything (an X client sends its setup at once) before a
    // client of the test's own, which connects now: the squatter takes them in turn.
    QStringList xClientsBeforeOwn()
    {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(m_display);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const QByteArray own = "the test's own client";
        const QString ownLine = QString::number(own.size());
        const qsizetype ownBefore = clients().count(ownLine);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                          ::write(fd, own.constData(), size_t(own.size())) == own.size();
        ::close(fd);
        if (!sent || !waitFor([&] { return clients().count(ownLine) > ownBefore; }, 10000))
            return {"the test's own client was not reported"};
        QStringList out;
        for (const QString& c : clients().mid(0, clients().lastIndexOf(ownLine)))
            if (c != "0" && c != ownLine)
                out << c;
        return out;
    }

private:
    int m_display = 0;
    pid_t m_pid = -1;
    int m_report[2] = {-1, -1};
    bool m_ok = false;
    QByteArray m_lines;
};

class CupsdDisplay : public Cupsd {
protected:
    void SetUp() override
    {
        // The socket folder as X servers run by root make it: root's, sticky.
        if (!QFileInfo::exists("/tmp/.X11-unix") && ::mkdir("/tmp/.X11-unix", 01777) == 0)
            ::chmod("/tmp/.X11-unix", 01777);
        Cupsd::SetUp();
    }

    // A PDF of `pages` plain pages.
    QString longPdf(int pages)
    {
        const QString ps = m_root + "/long.ps";
        QFile f(ps);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(QString("%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 30 scalefont setfont\n"
                        "1 1 %1 { 0.2 setgray 72 100 300 300 rectfill 72 740 moveto (Page) show showpage } for\n")
                    .arg(pages)
                    .toUtf8());
        f.close();
        const QString pdf = m_root + "/long.pdf";
        if (QProcess::execute(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                             "-sOutputFile=" + pdf, ps}) != 0)
            return {};
        ::chmod(QFile::encodeName(pdf).constData(), 0644);
        return pdf;
    }

    // The processes of `uid` that run `program`.
    static std::vector<pid_t> processesRunning(uid_t uid, const QString& program)
    {
        std::vector<pid_t> out;
        for (pid_t pid : processesOf(uid))
            if (!processEnded(pid) &&
                QFileInfo(QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath()).fileName() == program)
                out.push_back(pid);
        return out;
    }
};

// cupsd and its backends with a stand-in of logind's records, and root's X servers as a
// display manager runs them.
class CupsdLogind : public CupsdDisplay {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, for the stand-in of logind's records";
        if (QStandardPaths::findExecutable("xhost").isEmpty())
            GTEST_SKIP() << "no xhost";
        m_logind = std::make_unique<LogindStandIn>();
        ASSERT_TRUE(m_logind->ok());
        CupsdDisplay::SetUp();
    }

    // An Xvfb of root's on display `n`, open to local clients of `user` only (xhost).
    bool startRootXvfb(int n, const QString& user)
    {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        QFile cookies(m_root + "/no-cookies");  // no client gets in by a cookie
        if (!cookies.open(QIODevice::WriteOnly))
            return false;
        cookies.close();
        if (!startAs({"/usr/bin/env", {}, "root"},
                     {"Xvfb", QString(":%1").arg(n), "-nolisten", "tcp", "-auth", m_root + "/no-cookies", "-screen",
                      "0", "640x480x24"},
                     env))
            return false;
        if (!waitFor([n] { return QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)); }, 10000))
            return false;
        QProcess xhost;
        QProcessEnvironment display;
        display.insert("DISPLAY", QString(":%1").arg(n));
        xhost.setProcessEnvironment(display);
        xhost.start("xhost", {"+si:localuser:" + user});
        return xhost.waitForFinished(10000) && xhost.exitCode() == 0;
    }

    // The pid of the newest process of `uid` whose command is /bin/sleep.
    static pid_t sleeperOf(uid_t uid)
    {
        pid_t found = 0;
        for (pid_t pid : processesOf(uid)) {
            QFile cmd(QString("/proc/%1/cmdline").arg(pid));
            if (!processEnded(pid) && cmd.open(QIODevice::ReadOnly) && cmd.readAll().startsWith("/bin/sleep"))
                found = std::max(found, pid);
        }
        return found;
    }
};

// A display manager runs every session's X server as root and gives a freed display
// number to the next session. The user's session on :N has ended; a process of hers
// still names :N; another account's session has it now and opens it to her (xhost
// +si:localuser). Her job starts nothing there, the pages wait, and the job's status
// says why. Once logind ties :N to an active session of hers, her job starts the
// program there.
TEST_F(CupsdLogind, ARootXServerGetsTheProgramOnlyForAnActiveSessionOfTheUser)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const int n = freeDisplay(500 + ::getpid() % 100);
    ASSERT_TRUE(startRootXvfb(n, m_user));
    ASSERT_TRUE(startMember(other.as(), n));
    const std::string display = QString(":%1").arg(n).toStdString();
    ASSERT_TRUE(
        m_logind->put({"c1", other.uid, other.name.toStdString(), "x11", "active", display, sleeperOf(other.uid)}));
    ASSERT_TRUE(startMember(asUser(), n));  // her tmux, from her ended session

    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    ASSERT_TRUE(waitFor([&] { return processesWithArgument(m_script).empty(); }, 30000));
    EXPECT_FALSE(QFile::exists(m_home + "/started.txt")) << "the program ran in the other account's session";
    EXPECT_EQ(pagesIn(m_home + "/.local/share/Kolba/indocs/"), QStringList({"image1.png", "image2.png"}));
    EXPECT_TRUE(jobStatus(id).startsWith(QString("Kolba was not started: the X server of the display :%1 is root's, "
                                                 "and no active session of this account is on it.")
                                             .arg(n)))
        << jobStatus(id).toStdString();

    // The other session ends; the user logs in on :N again.
    ASSERT_TRUE(m_logind->remove("c1"));
    ASSERT_TRUE(m_logind->put({"c2", m_uid, m_user.toStdString(), "x11", "active", display, sleeperOf(m_uid)}));
    const int second = printAs(asUser(), pdf);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(m_home + "/started.txt"); }, 90000)) << log().toStdString();
    QFile f(m_home + "/started.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), QString(":%1 ").arg(n) + m_user);
}

// The user's session on :N ends, and another account's begins there, while her job
// runs: the display is looked at again before the program starts, and nothing starts.
TEST_F(CupsdLogind, ASessionEndedDuringTheJobGetsNoProgram)
{
    addQueue();
    const QString pdf = longPdf(40);
    ASSERT_FALSE(pdf.isEmpty());
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const int n = freeDisplay(550 + ::getpid() % 100);
    const std::string display = QString(":%1").arg(n).toStdString();
    ASSERT_TRUE(startRootXvfb(n, m_user));
    ASSERT_TRUE(startMember(asUser(), n));
    ASSERT_TRUE(m_logind->put({"c2", m_uid, m_user.toStdString(), "x11", "active", display, sleeperOf(m_uid)}));

    const int id = printAs(asUser(), pdf, {"-o", "Resolution=100dpi"});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return backendRunsAsUser() || jobEnded(id); }, 60000)) << log().toStdString();
    ASSERT_FALSE(jobEnded(id)) << "the job ended before the session did";
    ASSERT_TRUE(m_logind->remove("c2"));
    ASSERT_TRUE(startMember(other.as(), n));
    ASSERT_TRUE(
        m_logind->put({"c3", other.uid, other.name.toStdString(), "x11", "active", display, sleeperOf(other.uid)}));
    ASSERT_FALSE(jobEnded(id)) << "the job ended before the session did";

    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 120000)) << log().toStdString();
    ASSERT_TRUE(waitFor([&] { return processesWithArgument(m_script).empty(); }, 30000));
    EXPECT_FALSE(QFile::exists(m_home + "/started.txt")) << "the program ran in the other account's session";
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(jobStatus(id).startsWith(QString("Kolba was not started: the X server of the display :%1 is root's, "
                                                 "and no active session of this account is on it.")
                                             .arg(n)))
        << jobStatus(id).toStdString();
    EXPECT_EQ(pagesIn(m_home + "/.local/share/Kolba/indocs/").size(), 40);
}

// The victim's X server listens on its socket file only; another account binds the
// display's abstract name once the job has looked at the display. libxcb would try that
// name first: neither the program started for the job nor one started by hand connects
// to it, and no cookie leaves.
TEST_F(CupsdDisplay, TheAbstractNameTakenAfterTheCheckGetsNoClientAndNoCookie)
{
#ifndef KOLBA_EXE
    GTEST_SKIP() << "the kolba program is not built";
#else
    useRealKolba();
    addQueue();
    const QString pdf = longPdf(40);
    ASSERT_FALSE(pdf.isEmpty());
    const Account attacker = makeOtherUser();
    ASSERT_NE(attacker.uid, 0u);
    const int n = freeDisplay(600 + ::getpid() % 100);
    const QString xauth = m_home + "/.Xauthority";
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("HOME", m_home);
    ASSERT_EQ(runProgram("setpriv",
                         asUser().prefixArgs + QStringList{"xauth", "-f", xauth, "add", QString(":%1").arg(n),
                                                           "MIT-MAGIC-COOKIE-1", "0123456789abcdef0123456789abcdef"},
                         env, {}, {}, 10000)
                  .exitCode,
              0);
    ASSERT_TRUE(startAs(asUser(),
                        {"Xvfb", QString(":%1").arg(n), "-nolisten", "tcp", "-nolisten", "local", "-auth", xauth,
                         "-screen", "0", "640x480x24"},
                        env));
    ASSERT_TRUE(waitFor([n] { return QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)); }, 10000));
    ASSERT_TRUE(startMember(asUser(), n));

    const int id = printAs(asUser(), pdf, {"-o", "Resolution=100dpi"});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return backendRunsAsUser() || jobEnded(id); }, 60000)) << log().toStdString();
    ASSERT_FALSE(jobEnded(id)) << "the job ended before the name could be taken";
    AbstractSquatter squatter(attacker.uid, attacker.gid, n);
    ASSERT_TRUE(squatter.ok());
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 120000)) << log().toStdString();
    // A program the backend started has connected before it ends, and the squatter
    // reports its clients in turn: every client before the test's own is reported.
    EXPECT_TRUE(waitFor([&] { return kolbaProcesses().empty(); }, 30000));
    EXPECT_EQ(squatter.xClientsBeforeOwn(), QStringList()) << "a client sent its setup to the other account";
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(
        jobStatus(id).startsWith(QString("Kolba was not started: the display :%1 is held by another account.").arg(n)))
        << jobStatus(id).toStdString();
    EXPECT_EQ(pagesIn(m_home + "/.local/share/Kolba/indocs/").size(), 40);

    // Started by hand, kolba refuses the display and says why.
    env.insert("DISPLAY", QString(":%1").arg(n));
    env.insert("XAUTHORITY", xauth);
    env.insert("XDG_RUNTIME_DIR", m_home);
    const RunResult byHand = runProgram("setpriv", asUser().prefixArgs + QStringList{KOLBA_EXE}, env, {}, {}, 30000);
    EXPECT_EQ(byHand.exitCode, 1);
    EXPECT_TRUE(byHand.err.contains(QString("the display :%1 is held by another account").arg(n)))
        << byHand.err.toStdString();
    EXPECT_EQ(squatter.xClientsBeforeOwn(), QStringList());
#endif
}

// The user's session ends while the job converts, and another account starts an X
// server on the freed number: the job starts no program there.
TEST_F(CupsdDisplay, ADisplayNumberTakenOverAfterTheCheckGetsNoKolba)
{
#ifndef KOLBA_EXE
    GTEST_SKIP() << "the kolba program is not built";
#else
    useRealKolba();
    addQueue();
    const QString pdf = longPdf(40);
    ASSERT_FALSE(pdf.isEmpty());
    const Account attacker = makeOtherUser();
    ASSERT_NE(attacker.uid, 0u);
    const int n = freeDisplay(700 + ::getpid() % 100);
    ASSERT_TRUE(startXvfb(asUser(), n));
    ASSERT_TRUE(startMember(asUser(), n));

    const int id = printAs(asUser(), pdf, {"-o", "Resolution=100dpi"});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return backendRunsAsUser() || jobEnded(id); }, 60000)) << log().toStdString();
    ASSERT_FALSE(jobEnded(id)) << "the job ended before the display could change hands";
    // The session ends the way a logout ends its server; the number is taken at once.
    const std::vector<pid_t> servers = processesRunning(m_uid, "Xvfb");
    ASSERT_EQ(servers.size(), 1u);
    ::kill(servers[0], SIGTERM);
    ASSERT_TRUE(waitFor([&] { return processEnded(servers[0]); }, 10000));
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    ASSERT_TRUE(startAs(attacker.as(),
                        {"Xvfb", QString(":%1").arg(n), "-ac", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, env));
    ASSERT_TRUE(waitFor([n] { return QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)); }, 10000));
    ASSERT_FALSE(jobEnded(id)) << "the job ended before the display changed hands";

    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 120000)) << log().toStdString();
    // The job ends with its backend: a program it started runs by now.
    EXPECT_TRUE(kolbaProcesses().empty()) << "kolba runs on the other account's server";
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(
        jobStatus(id).startsWith(QString("Kolba was not started: the display :%1 is held by another account.").arg(n)))
        << jobStatus(id).toStdString();
    EXPECT_EQ(pagesIn(m_home + "/.local/share/Kolba/indocs/").size(), 40);
#endif
}

// Pages of other sizes, printed with the queue's own defaults, reach the user as A4 pages
// of the resolution's size with the whole page on them: a frame drawn near the paper's
// edges arrives with its four sides (pdftopdf's default would fill the page and crop).
TEST_F(Cupsd, EveryPaperArrivesWholeOnAnA4PageOfItsResolution)
{
    addQueue();
    struct Case {
        const char* paper;
        int w, h;  // points
        int dpi;
        QSize page;  // the printed page in pixels
    };
    const Case cases[] = {{"A4", 595, 842, 100, {827, 1170}},
                          {"Letter", 612, 792, 100, {827, 1170}},
                          {"Legal", 612, 1008, 300, {2480, 3508}},
                          {"Letter", 612, 792, 200, {1653, 2339}}};
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 at %2 dpi").arg(c.paper).arg(c.dpi).toStdString());
        const QString base = m_root + "/" + c.paper + QString::number(c.dpi);
        {
            QFile f(base + ".ps");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QString("%!PS\n<< /PageSize [%1 %2] >> setpagedevice\n0 setgray 4 setlinewidth\n"
                            "12 12 %3 %4 rectstroke\nshowpage\n")
                        .arg(c.w)
                        .arg(c.h)
                        .arg(c.w - 24)
                        .arg(c.h - 24)
                        .toUtf8());
        }
        ASSERT_EQ(QProcess::execute(KOLBA_GS_EXE, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + base + ".pdf", base + ".ps"}),
                  0);
        ::chmod(QFile::encodeName(base + ".pdf").constData(), 0644);
        const int id = printAs(asUser(), base + ".pdf", {"-o", QString("Resolution=%1dpi").arg(c.dpi)});
        ASSERT_GT(id, 0);
        ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
        ASSERT_EQ(jobState(id), IPP_JSTATE_COMPLETED) << jobStatus(id).toStdString();
        const QImage img = QImage(indocs + "image1.png").convertToFormat(QImage::Format_Grayscale8);
        QFile::remove(indocs + "image1.png");
        ASSERT_EQ(img.size(), c.page);
        // Dark runs across the middle row and down the middle column: both sides of the frame.
        auto runs = [&](bool across) {
            int n = 0;
            bool dark = false;
            const int len = across ? img.width() : img.height();
            for (int i = 0; i < len; ++i) {
                const int v =
                    across ? img.pixelColor(i, img.height() / 2).value() : img.pixelColor(img.width() / 2, i).value();
                n += v < 128 && !dark;
                dark = v < 128;
            }
            return n;
        };
        EXPECT_EQ(runs(true), 2);
        EXPECT_EQ(runs(false), 2);
    }
}

// A hand-written options file without the options' section, or without image_name,
// prints as a missing file does: the pages arrive under their usual names.
TEST_F(Cupsd, AHandWrittenOptionsFileWithoutAKeyStillPrints)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const QString ini = m_home + "/.config/Kolba/INI/";
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    for (const char* text : {"format=png\n", "[kolbaoption]\nformat=png\nShowProgress=false\n"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(QDir().mkpath(ini));
        {
            QFile f(ini + "printopt.ini");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }
        ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%2").arg(m_uid).arg(m_gid), m_home + "/.config"}), 0);
        const int id = printAs(asUser(), pdf);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
        EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED) << jobStatus(id).toStdString();
        const QStringList pages = QDir(indocs).entryList({"*.png"}, QDir::Files, QDir::Name);
        EXPECT_EQ(pages, QStringList({"image1.png", "image2.png"}));
        for (const QString& p : pages)
            QFile::remove(indocs + p);
    }
}

// A FIFO in the user's own folders, where the job reads its options or its list of
// delivered jobs: the job does not wait on it, says which file it passed over, and
// the next account's job prints.
TEST_F(Cupsd, AFifoInTheUsersFoldersDoesNotHangTheQueue)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const QString data = m_home + "/.local/share/Kolba/";
    const QString fifos[] = {m_home + "/.config/Kolba/INI/printopt.ini", data + "indocs/.kolba-delivered",
                             data + ".kolba-delivered"};
    for (const QString& fifo : fifos) {
        SCOPED_TRACE(fifo.toStdString());
        const QString folder = QFileInfo(fifo).path();
        ASSERT_EQ(shellAs(asUser(), "mkdir -p '" + folder + "' && rm -f '" + fifo + "' && mkfifo '" + fifo + "'"), 0);
        QElapsedTimer timer;
        timer.start();
        const int id = printAs(asUser(), pdf);
        const int next = printAs(other.as(), pdf);
        ASSERT_GT(id, 0);
        ASSERT_GT(next, 0);
        ASSERT_TRUE(waitFor([&] { return jobEnded(id) && jobEnded(next); }, 60000))
            << "states " << jobState(id) << " " << jobState(next) << "\n"
            << log().toStdString();
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
        EXPECT_EQ(jobState(next), IPP_JSTATE_COMPLETED);
        EXPECT_TRUE(fullLog().contains("The file " + fifo + " is ignored: it is a FIFO")) << log().toStdString();
        // A job cancelled as soon as it runs ends at once: nothing after the cancel waits.
        const int cancelled = printAs(asUser(), pdf);
        ASSERT_GT(cancelled, 0);
        ASSERT_TRUE(waitFor([&] { return jobState(cancelled) >= IPP_JSTATE_PROCESSING; }, 30000));
        client("cancel", {"-h", socket(), QString::number(cancelled)}, true);  // may come after its end
        EXPECT_TRUE(waitFor(
            [&] {
                const std::vector<pid_t> left = processesOf(m_uid);
                return jobEnded(cancelled) && std::all_of(left.begin(), left.end(), processEnded);
            },
            10000))
            << "the job's backend still runs after the cancel";
        ASSERT_EQ(shellAs(asUser(), "rm -f '" + fifo + "' '" + data + "indocs/'image*"), 0);
        ASSERT_EQ(shellAs(other.as(), "rm -f '" + other.home + "/.local/share/Kolba/indocs/'image*"), 0);
    }
}

// A job cancelled before its first page reached the folder is not counted as delivered:
// run again, it delivers its pages.
TEST_F(Cupsd, AJobCancelledBeforeItsFirstPageCanBeRestarted)
{
    addQueue();
    // One A3 page at 600 dpi: tens of megabytes of raster before its end.
    const QString pdf = makePdf("a3", 1, 842, 1191);
    ASSERT_FALSE(pdf.isEmpty());
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const int id = printAs(asUser(), pdf, {"-o", "Resolution=600dpi", "-o", "PageSize=A3"});
    ASSERT_GT(id, 0);
    // Cancelled once the backend has the job (it runs as the user), before the job's end.
    ASSERT_TRUE(waitFor([&] { return backendRunsAsUser() || jobEnded(id); }, 60000)) << log().toStdString();
    ASSERT_FALSE(jobEnded(id)) << "the job ended before it could be cancelled";
    ASSERT_EQ(client("cancel", {"-h", socket(), QString::number(id)}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 60000));
    ASSERT_TRUE(waitFor([&] { return userProcessesEnded(); }, 10000));
    ASSERT_TRUE(pagesIn(indocs).isEmpty()) << "the cancel came too late: " << pagesIn(indocs).join(' ').toStdString();

    ASSERT_NO_FATAL_FAILURE(runAgain(id, 120000));
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(pagesIn(indocs), QStringList({"image1.png"})) << jobStatus(id).toStdString();
    EXPECT_FALSE(jobStatus(id).contains("were delivered before")) << jobStatus(id).toStdString();
}

// The list of delivered jobs survives the program's Clear: the real kolba takes a job's
// pages into its gallery, the user clears the gallery, and the job run again (as CUPS
// retries it) delivers nothing.
TEST_F(Cupsd, ARestartAfterClearDeliversNothing)
{
#ifndef KOLBA_EXE
    GTEST_SKIP() << "the kolba program is not built";
#else
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    useRealKolba();
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString scandocs = m_home + "/.local/share/Kolba/scandocs/";
    FakeSession session(asUser());
    ASSERT_TRUE(session.ok());
    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(
        waitFor([&] { return jobEnded(id) && pagesIn(scandocs).size() == 2 && pagesIn(indocs).isEmpty(); }, 90000))
        << log().toStdString();
    const std::vector<pid_t> programs = kolbaProcesses();
    ASSERT_EQ(programs.size(), 1u);
    const auto cleanup = qScopeGuard([&] {
        ::kill(programs[0], SIGTERM);
        waitFor([&] { return processEnded(programs[0]); }, 20000);
    });

    // Clear, the toolbar's first button, by a click (again until the window takes it: it
    // may not be ready for input yet); Yes in the box that asks.
    const QStringList windows = windowsOf(session.display(), programs[0]);
    ASSERT_EQ(windows.size(), 1);
    QStringList box;
    const auto boxShown = [&] {
        box = windowsOf(session.display(), programs[0]);
        box.removeAll(windows[0]);
        return !box.isEmpty();
    };
    ASSERT_TRUE(waitFor(
        [&] {
            xdotool(session.display(), {"mousemove", "--window", windows[0], "42", "55", "click", "1"});
            return waitFor(boxShown, 2000);
        },
        30000))
        << "no box asks";
    xdotool(session.display(), {"windowfocus", "--sync", box[0]});
    xdotool(session.display(), {"key", "--clearmodifiers", "alt+y"});
    ASSERT_TRUE(waitFor([&] { return pagesIn(scandocs).isEmpty(); }, 20000))
        << pagesIn(scandocs).join(' ').toStdString();

    ASSERT_NO_FATAL_FAILURE(runAgain(id));
    EXPECT_EQ(jobState(id), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(pagesIn(indocs).isEmpty()) << pagesIn(indocs).join(' ').toStdString();
    EXPECT_TRUE(pagesIn(scandocs).isEmpty()) << pagesIn(scandocs).join(' ').toStdString();
    EXPECT_TRUE(jobStatus(id).contains("were delivered before")) << jobStatus(id).toStdString();
#endif
}

// A list of delivered jobs that an earlier version kept in indocs still counts once; the
// next job takes its keys over into the list beside indocs.
TEST_F(Cupsd, TheDeliveredListOfAnEarlierVersionStillCounts)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const QString data = m_home + "/.local/share/Kolba/";
    const QString indocs = data + "indocs/";
    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
    ASSERT_TRUE(QFileInfo(data + ".kolba-delivered").isFile());
    // Where the list was before: the job is still known as delivered.
    ASSERT_EQ(shellAs(asUser(), "mv '" + data + ".kolba-delivered' '" + indocs + ".kolba-delivered' && rm '" + indocs +
                                    "'image*"),
              0);
    ASSERT_NO_FATAL_FAILURE(runAgain(id));
    EXPECT_TRUE(pagesIn(indocs).isEmpty());
    EXPECT_TRUE(jobStatus(id).contains("were delivered before")) << jobStatus(id).toStdString();
    // A new job's note takes the old keys along, and the old list goes.
    const int second = printAs(asUser(), pdf);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(second); }, 90000)) << log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(indocs + ".kolba-delivered"));
    QFile list(data + ".kolba-delivered");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(list.readAll()).count('\n'), 2);
}

// With the options a fresh account has, a long job cancelled while its pages are being
// put in place keeps none of them, at 300 and at 600 dpi.
TEST_F(Cupsd, ACancelledJobKeepsNoPagesWithTheDefaultOptions)
{
    useInstalledOptions();
    addQueue();
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    auto pagesNow = [&] {
        int files = pagesIn(indocs).size();
        for (const QString& d : QDir(indocs).entryList({".kolba-pages-*"}, QDir::Dirs | QDir::Hidden))
            files += QDir(indocs + d).entryList(QDir::Files | QDir::Hidden).size();
        return files;
    };
    struct Case {
        int dpi;
        int pages;
    };
    for (const Case& c : {Case{300, 40}, Case{600, 12}}) {
        SCOPED_TRACE(c.dpi);
        const QString pdf = makePdf(QString("long%1").arg(c.dpi), c.pages);
        ASSERT_FALSE(pdf.isEmpty());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const int id = printAs(asUser(), pdf, {"-o", QString("Resolution=%1dpi").arg(c.dpi)});
            ASSERT_GT(id, 0);
            // Pages in indocs itself, or staged: cancelled once some are there.
            ASSERT_TRUE(waitFor([&] { return pagesNow() >= 2 + round * 2 || jobEnded(id); }, 120000))
                << log().toStdString();
            if (jobEnded(id)) {
                ADD_FAILURE() << "the job ended before it could be cancelled";
                break;
            }
            ASSERT_EQ(client("cancel", {"-h", socket(), QString::number(id)}, true).exitCode, 0);
            ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 60000));
            EXPECT_EQ(jobState(id), IPP_JSTATE_CANCELED);
            // The backend, which runs as the user, has ended within seconds: what it left stays.
            EXPECT_TRUE(waitFor(
                [&] {
                    const std::vector<pid_t> left = processesOf(m_uid);
                    return std::all_of(left.begin(), left.end(), processEnded);
                },
                10000));
            EXPECT_EQ(pagesNow(), 0) << pagesIn(indocs).join(' ').toStdString();
            ASSERT_TRUE(waitFor([&] { return processesWithArgument(m_script).empty(); }, 30000));
            EXPECT_FALSE(QFile::exists(m_home + "/started.txt"));
            ASSERT_EQ(shellAs(asUser(), "rm -f '" + indocs + "'image*"), 0);
        }
    }
}

// The names in `folder` that a start of kolba takes as printed pages: "image…" or a page
// format's extension, the printer's own ".kolba…" files aside.
QStringList pagesAStartTakes(const QString& folder)
{
    QStringList out;
    for (const QString& n : QDir(folder).entryList({"image*", "*.png", "*.bmp", "*.jpg", "*.tif", "*.tiff", "*.pdf"},
                                                   QDir::Files | QDir::Hidden | QDir::System))
        if (!n.startsWith(".kolba"))
            out << n;
    return out;
}

// Records every page name that shows in a folder, looking all the time, until it is destroyed.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder)
        : m_thread([this, folder] {
              while (!m_stop) {
                  const QStringList now = pagesAStartTakes(folder);
                  if (!now.isEmpty()) {
                      std::lock_guard lock(m_lock);
                      for (const QString& n : now)
                          if (!m_seen.contains(n))
                              m_seen << n;
                  }
                  QThread::usleep(500);
              }
          })
    {
    }
    ~FolderWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    QStringList seen()
    {
        std::lock_guard lock(m_lock);
        return m_seen;
    }
    void forget()
    {
        std::lock_guard lock(m_lock);
        m_seen.clear();
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    QStringList m_seen;
    std::thread m_thread;
};

// A running job's pages have no name that a start of kolba takes until the job has ended:
// while the pages are converted after the data's end, and after a cancel, indocs shows
// none of them; a job that ends shows them all.
TEST_F(Cupsd, ARunningJobsPagesTakeTheirNamesOnlyWhenItEnds)
{
    useInstalledOptions();
    addQueue();
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    ASSERT_EQ(shellAs(asUser(), "mkdir -p '" + indocs + "'"), 0);
    auto staged = [&] {
        int files = 0;
        for (const QString& d : QDir(indocs).entryList({".kolba-pages-*"}, QDir::Dirs | QDir::Hidden))
            files += QDir(indocs + d).entryList(QDir::Files | QDir::Hidden).size();
        return files;
    };
    // The job's filters have ended: all its data reached the backend.
    const pid_t cupsd = pid_t(m_cupsd->processId());
    auto filtersRunning = [&] {
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(stat.readAll());
            const QString comm = text.section('(', 1).section(')', 0, 0);
            const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == cupsd && comm != "kolba" && fields[0] != "Z")
                return true;
        }
        return false;
    };
    const QString pdf = makePdf("twelve", 12);
    ASSERT_FALSE(pdf.isEmpty());
    FolderWatch watch(indocs);

    // Cancelled while its pages are converted after the data's end.
    const int cancelled = printAs(asUser(), pdf, {"-o", "Resolution=600dpi"});
    ASSERT_GT(cancelled, 0);
    ASSERT_TRUE(waitFor(
        [&] { return !watch.seen().isEmpty() || (staged() >= 2 && !filtersRunning()) || jobEnded(cancelled); }, 120000))
        << log().toStdString();
    ASSERT_FALSE(jobEnded(cancelled)) << "the job ended before it could be cancelled";
    EXPECT_TRUE(watch.seen().isEmpty()) << watch.seen().join(' ').toStdString();
    ASSERT_EQ(client("cancel", {"-h", socket(), QString::number(cancelled)}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(cancelled); }, 60000));
    EXPECT_EQ(jobState(cancelled), IPP_JSTATE_CANCELED);
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<pid_t> left = processesOf(m_uid);
            return std::all_of(left.begin(), left.end(), processEnded);
        },
        10000));
    EXPECT_TRUE(watch.seen().isEmpty()) << watch.seen().join(' ').toStdString();

    // The same job, not cancelled: no page is seen before the job ends, then all are there.
    const int printed = printAs(asUser(), pdf, {"-o", "Resolution=600dpi"});
    ASSERT_GT(printed, 0);
    ASSERT_TRUE(waitFor(
        [&] { return !watch.seen().isEmpty() || (staged() >= 2 && !filtersRunning()) || jobEnded(printed); }, 120000));
    EXPECT_TRUE(watch.seen().isEmpty()) << watch.seen().join(' ').toStdString();
    ASSERT_TRUE(waitFor([&] { return jobEnded(printed); }, 120000)) << log().toStdString();
    EXPECT_EQ(jobState(printed), IPP_JSTATE_COMPLETED) << jobStatus(printed).toStdString();
    EXPECT_EQ(pagesAStartTakes(indocs).size(), 12) << pagesAStartTakes(indocs).join(' ').toStdString();
}

// The processes of `uid` that run the backend (the job's part that runs as its user).
std::vector<pid_t> backendsOf(uid_t uid)
{
    std::vector<pid_t> out;
    for (pid_t pid : processesOf(uid)) {
        QFile comm(QString("/proc/%1/comm").arg(pid));
        if (!processEnded(pid) && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kolba")
            out.push_back(pid);
    }
    return out;
}

// A user who stops their own job's process holds up only their own jobs: the job is
// ended once it made no progress for the bound, and retried later with the reason;
// another account's job, queued behind it, prints meanwhile.
TEST_F(Cupsd, AUserWhoStopsTheirJobHoldsUpOnlyTheirOwnJobs)
{
    addQueue();
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString pdf = makePdf("stopped", 12);
    ASSERT_FALSE(pdf.isEmpty());
    const int stopped = printAs(asUser(), pdf, {"-o", "Resolution=600dpi"});
    ASSERT_GT(stopped, 0);
    ASSERT_TRUE(waitFor([&] { return !backendsOf(m_uid).empty() || jobEnded(stopped); }, 60000)) << log().toStdString();
    const std::vector<pid_t> own = backendsOf(m_uid);
    ASSERT_EQ(own.size(), 1u) << log().toStdString();
    // As the user does it: with their own rights.
    ASSERT_EQ(shellAs(asUser(), QString("kill -STOP %1").arg(own[0])), 0);

    QElapsedTimer queued;
    queued.start();
    const int next = printAs(other.as(), testPdf());
    ASSERT_GT(next, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(next); }, 120000))
        << jobState(stopped) << " " << jobStatus(stopped).toStdString() << log().toStdString();
    EXPECT_EQ(jobState(next), IPP_JSTATE_COMPLETED) << jobStatus(next).toStdString();
    EXPECT_LT(queued.elapsed(), (kStall + 30) * 1000);
    EXPECT_EQ(pagesIn(other.home + "/.local/share/Kolba/indocs/"), QStringList({"image1.png", "image2.png"}));
    // The stopped job waits for CUPS's retry, with its reason; it gave no page.
    EXPECT_EQ(jobState(stopped), IPP_JSTATE_HELD) << log().toStdString();
    EXPECT_EQ(jobStatus(stopped), QString("The job made no progress for %1 s: its process, which runs as %2, was "
                                          "stopped; the job is retried later")
                                      .arg(kStall)
                                      .arg(m_user));
    EXPECT_TRUE(processEnded(own[0]));
    EXPECT_TRUE(pagesIn(indocs).isEmpty()) << pagesIn(indocs).join(' ').toStdString();
}

// A cancel of a job whose process its user stopped ends it at once.
TEST_F(Cupsd, ACancelEndsAStoppedJobAtOnce)
{
    addQueue();
    const QString pdf = makePdf("cancelstopped", 12);
    ASSERT_FALSE(pdf.isEmpty());
    const int id = printAs(asUser(), pdf, {"-o", "Resolution=600dpi"});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return !backendsOf(m_uid).empty() || jobEnded(id); }, 60000)) << log().toStdString();
    const std::vector<pid_t> own = backendsOf(m_uid);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(shellAs(asUser(), QString("kill -STOP %1").arg(own[0])), 0);
    QElapsedTimer cancelled;
    cancelled.start();
    ASSERT_EQ(client("cancel", {"-h", socket(), QString::number(id)}, false).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id) && processEnded(own[0]); }, 60000)) << log().toStdString();
    EXPECT_LT(cancelled.elapsed(), kStall * 1000 / 2);
    EXPECT_EQ(jobState(id), IPP_JSTATE_CANCELED);
}

// A job of a few bytes that never ends its page is ended once no data came for the
// bound, and says why; the next account's job prints.
TEST_F(Cupsd, AnEndlessDocumentIsEndedWithItsReason)
{
    addQueue();
    const Account other = makeOtherUser();
    ASSERT_NE(other.uid, 0u);
    const QString endless = m_root + "/endless.ps";
    {
        QFile f(endless);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%!PS\n{ 1 pop } loop\n");
    }
    ::chmod(QFile::encodeName(endless).constData(), 0644);
    QElapsedTimer queued;
    queued.start();
    const int id = printAs(asUser(), endless);
    ASSERT_GT(id, 0);
    const int next = printAs(other.as(), testPdf());
    ASSERT_GT(next, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(next); }, 120000))
        << jobState(id) << " " << jobStatus(id).toStdString() << log().toStdString();
    EXPECT_EQ(jobState(next), IPP_JSTATE_COMPLETED) << jobStatus(next).toStdString();
    EXPECT_LT(queued.elapsed(), (kStall + 30) * 1000);
    EXPECT_EQ(pagesIn(other.home + "/.local/share/Kolba/indocs/"), QStringList({"image1.png", "image2.png"}));
    EXPECT_EQ(jobState(id), IPP_JSTATE_CANCELED);
    EXPECT_TRUE(fullLog().contains(QString("No print data came for %1 s").arg(kStall))) << log().toStdString();
    EXPECT_TRUE(jobStatus(id).startsWith(QString("No print data came for %1 s").arg(kStall)))
        << jobStatus(id).toStdString();
}

// Two queues of the printer: a user's job on the second waits for the user's job on the
// first (each runs as the user under its own root backend), then prints.
TEST_F(Cupsd, AUsersJobsOnTwoQueuesWaitForEachOther)
{
    addQueue();
    const RunResult add =
        client("lpadmin",
               QStringList{"-h", socket(), "-p", "Kolba2", "-E", "-v", "kolba:/", "-P", KOLBA_PPD_FILE} +
                   installQueueOptions(),
               false);
    ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString pdf = makePdf("first", 12);
    ASSERT_FALSE(pdf.isEmpty());
    const int first = printAs(asUser(), pdf, {"-o", "Resolution=300dpi"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor([&] { return !backendsOf(m_uid).empty() || jobEnded(first); }, 60000));
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba2", testPdf()}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return pagesIn(indocs).size() == 14; }, 120000))
        << pagesIn(indocs).join(' ').toStdString() << log().toStdString();
    EXPECT_TRUE(waitFor([&] { return jobEnded(first); }, 30000));
    EXPECT_EQ(jobState(first), IPP_JSTATE_COMPLETED);
    // Waited for, not taken for a lock of the user's own (which would hold the job for a retry).
    EXPECT_FALSE(fullLog().contains("is locked by a program of this user")) << log().toStdString();
}

// The options file is the one in the session's settings folder ($XDG_CONFIG_HOME), where
// kolba and kolbaoption keep it.
TEST_F(Cupsd, TheOptionsComeFromTheSessionsSettingsFolder)
{
    addQueue();
    QString pdf = testPdf();
    ASSERT_FALSE(pdf.isEmpty());
    const QString config = m_home + "/settings";
    ASSERT_EQ(shellAs(asUser(), "mkdir -p '" + config +
                                    "/Kolba/INI' && printf '[kolbaoption]\\nformat= bmp\\n"
                                    "image_name=image\\n' > '" +
                                    config + "/Kolba/INI/printopt.ini'"),
              0);
    const int n = freeDisplay(480 + ::getpid() % 100);
    ASSERT_TRUE(startXvfb(asUser(), n));
    ASSERT_TRUE(startMember(asUser(), n, "022", {{"XDG_CONFIG_HOME", config}}));
    const int id = printAs(asUser(), pdf);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return jobEnded(id); }, 90000)) << log().toStdString();
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    EXPECT_EQ(QDir(indocs).entryList({"image*"}, QDir::Files, QDir::Name), QStringList({"image1.bmp", "image2.bmp"}));
}

// A damaged PDF that the filters stop gives no page: the backend starts nothing.
TEST_F(Cupsd, AJobWithoutPagesStartsNothing)
{
    addQueue();
    const QString bad = m_root + "/damaged.pdf";
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] "
                "/Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /Contents 9 0 R >> endobj\ntrailer\n");
    }
    ::chmod(QFile::encodeName(bad).constData(), 0644);
    const int n = freeDisplay(490 + ::getpid() % 100);
    ASSERT_TRUE(startXvfb(asUser(), n));
    ASSERT_TRUE(startMember(asUser(), n));
    const int id = printAs(asUser(), bad);
    ASSERT_GT(id, 0);
    // Stopped by the filters' failure, or ended.
    ASSERT_TRUE(waitFor([&] { return jobState(id) >= IPP_JSTATE_STOPPED; }, 30000))
        << jobState(id) << " " << fullLog().split('\n').filter("[Job ").join('\n').right(3000).toStdString();
    // The backend has ended, and so has a program it started.
    ASSERT_TRUE(waitFor([&] { return !backendRunsAsUser() && processesWithArgument(m_script).empty(); }, 30000));
    EXPECT_FALSE(QFile::exists(m_home + "/started.txt")) << log().toStdString();
    EXPECT_TRUE(pagesIn(m_home + "/.local/share/Kolba/indocs/").isEmpty());
}

}  // namespace
}  // namespace kolba::test
