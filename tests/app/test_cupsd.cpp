// The virtual printer under a real cupsd started by the test (as root, on a private
// socket and port with its own configuration folder), added with the install's lpadmin
// options, and printed to by an ordinary user who has a desktop session.
#include "ChainSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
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
        for (const char* d : {"etc/ppd", "serverbin/filter", "serverbin/backend", "spool/tmp", "cache", "state",
                              "log", "home"})
            ASSERT_TRUE(QDir().mkpath(m_root + "/" + d));
        ::chmod(QFile::encodeName(m_root + "/spool/tmp").constData(), 01777);
        makeUser();
        writeConfig();
        startCupsd();
    }

    void TearDown() override
    {
        if (m_cupsd) {
            m_cupsd->terminate();
            if (!m_cupsd->waitForFinished(10000))
                m_cupsd->kill();
            m_cupsd->waitForFinished(5000);
            delete m_cupsd;
        }
        if (!m_user.isEmpty()) {
            // What the backend started for the user (the main program) ends with the account.
            for (pid_t pid : processesOf(m_uid))
                ::kill(pid, SIGKILL);
            for (pid_t pid : processesOf(m_uid))
                waitFor([pid] { return processEnded(pid); }, 5000);
            QProcess::execute("userdel", {m_user});
        }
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
            s.write("#!/bin/sh\necho \"$DISPLAY $(id -un)\" > \"$HOME/started.txt\"\n");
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
                            "SetEnv KOLBA_JOB_EVENT /kolba-cupsd-test-%3\n")
                        .arg(r)
                        .arg(KOLBA_PORT_LIB)
                        .arg(::getpid())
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
                t.startsWith("BrowseLocalProtocols") || t.startsWith("WebInterface") || t.startsWith("IdleExitTimeout") ||
                t.startsWith("LogLevel") || t.startsWith("ErrorPolicy") || t.startsWith("DefaultAuthType"))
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
        m_cupsd->start("cupsd", {"-f", "-c", m_root + "/etc/cupsd.conf", "-s", m_root + "/cups-files.conf"});
        ASSERT_TRUE(m_cupsd->waitForStarted(10000));
        for (int i = 0; i < 100 && !QFile::exists(m_root + "/cups.sock"); ++i)
            QThread::msleep(100);
        ASSERT_TRUE(QFile::exists(m_root + "/cups.sock"))
            << m_cupsd->readAll().toStdString() << log().toStdString();
    }

    QString log() const
    {
        QFile f(m_root + "/log/error_log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(4000) : QString();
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

    // The queue as the install adds it.
    void addQueue()
    {
        const QStringList options = installQueueOptions();
        ASSERT_TRUE(options.contains("printer-op-policy=authenticated")) << options.join(' ').toStdString();
        ASSERT_TRUE(options.contains("printer-is-shared=false")) << options.join(' ').toStdString();
        const RunResult add = client("lpadmin", QStringList {"-h", socket(), "-p", "Kolba", "-E", "-v", "kolba:/",
                                                             "-P", KOLBA_PPD_FILE} + options,
                                     false);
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

    QTemporaryDir m_dir;
    QString m_root, m_user, m_home, m_script;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_port = 0;
    QProcess* m_cupsd = nullptr;
};

TEST_F(Cupsd, AJobReachesTheUsersGalleryAndNobodyPrintsAsAnother)
{
    addQueue();

    QString pdf;
    ASSERT_TRUE(makeTestPdf(KOLBA_GS_EXE, m_root, pdf));
    ::chmod(QFile::encodeName(pdf).constData(), 0644);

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
    QString pdf;
    ASSERT_TRUE(makeTestPdf(KOLBA_GS_EXE, m_root, pdf));
    ::chmod(QFile::encodeName(pdf).constData(), 0644);
    const QString indocs = m_home + "/.local/share/Kolba/indocs/";
    const QString scandocs = m_home + "/.local/share/Kolba/scandocs/";
    const QString ini = m_home + "/.config/Kolba/INI/";
    auto pagesIn = [](const QString& folder) { return QDir(folder).entryList({"image*.png"}, QDir::Files); };

    // No session: the pages wait in indocs.
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return pagesIn(indocs).size() == 2 && !QFile::exists(indocs + "image.spool"); },
                        60000))
        << log().toStdString();

    // The second job, with the user's session: kolba starts and takes all four.
    FakeSession session(asUser());
    ASSERT_TRUE(session.ok());
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    const QStringList all = {"image1.png", "image2.png", "image3.png", "image4.png"};
    ASSERT_TRUE(waitFor([&] { return pagesIn(scandocs).size() == 4; }, 90000))
        << "indocs: " << pagesIn(indocs).join(' ').toStdString() << "\n" << log().toStdString();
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
    QString pdf;
    ASSERT_TRUE(makeTestPdf(KOLBA_GS_EXE, m_root, pdf));
    ::chmod(QFile::encodeName(pdf).constData(), 0644);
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
        << "indocs: " << pagesIn(indocs).join(' ').toStdString() << "\n" << log().toStdString();
    ASSERT_TRUE(waitFor([&] { return kolbaProcesses() == first; }, 10000));
    QStringList taken = pagesIn(scandocs);
    taken.sort();
    EXPECT_EQ(taken, QStringList({"image1.png", "image1_2.png", "image2.png", "image2_2.png"}));

    // A stopped window: the third start cannot hand over, says so, and deletes nothing.
    ::kill(first[0], SIGSTOP);
    ASSERT_EQ(client("lp", {"-h", socket(), "-d", "Kolba", pdf}, true).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return kolbaProcesses().size() == 2; }, 60000)) << log().toStdString();
    QThread::sleep(7);  // longer than a start waits for an answer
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

}  // namespace
}  // namespace kolba::test
