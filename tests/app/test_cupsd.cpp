// The virtual printer under a real cupsd started by the test (as root, on a private
// socket and port with its own configuration folder), added with the install's lpadmin
// options, and printed to by an ordinary user who has a desktop session.
#include "ChainSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
        if (!m_user.isEmpty())
            QProcess::execute("userdel", {m_user});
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

    QTemporaryDir m_dir;
    QString m_root, m_user, m_home, m_script;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_port = 0;
    QProcess* m_cupsd = nullptr;
};

TEST_F(Cupsd, AJobReachesTheUsersGalleryAndNobodyPrintsAsAnother)
{
    const QStringList options = installQueueOptions();
    ASSERT_TRUE(options.contains("printer-op-policy=authenticated")) << options.join(' ').toStdString();
    ASSERT_TRUE(options.contains("printer-is-shared=false")) << options.join(' ').toStdString();
    const RunResult add = client("lpadmin", QStringList {"-h", socket(), "-p", "Kolba", "-E", "-v", "kolba:/", "-P",
                                                         KOLBA_PPD_FILE} + options,
                                 false);
    ASSERT_EQ(add.exitCode, 0) << add.err.toStdString() << log().toStdString();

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

}  // namespace
}  // namespace kolba::test
