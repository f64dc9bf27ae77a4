// Opening documents and starting programs: arguments without a shell, what is refused,
// and how an opener's failure reaches the caller.
#include "platform/Shell.h"

#include "platform/DialogService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include "TestEnv.h"

using namespace kolba::platform;

namespace {

class FakeShell : public IShell {
public:
    bool OpenDocument(const QString& p) override
    {
        opened << p;
        return true;
    }
    bool StartProgram(const QString& program, const QStringList& args) override
    {
        started << program + " " + args.join(' ');
        return true;
    }
    QStringList opened, started;
};

TEST(Shell, FakeCanBeInstalledAndRemoved)
{
    IShell* def = &Shell();
    FakeShell fake;
    SetShell(&fake);
    EXPECT_TRUE(Shell().OpenDocument("/x/help.html"));
    EXPECT_EQ(fake.opened, QStringList{"/x/help.html"});
    SetShell(nullptr);
    EXPECT_EQ(&Shell(), def);
    EXPECT_NE(dynamic_cast<QtShell*>(def), nullptr);
}

TEST(QtShell, StartProgramPassesArgumentsWithoutAShell)
{
    kolba::test::TestEnv env;
    QtShell shell;
    // A shell would split this at the blank and the semicolon and create "a" and "b".
    const QString odd = env.root() + "/a;b c";
    ASSERT_TRUE(shell.StartProgram("touch", {odd}));
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(odd) && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_TRUE(QFileInfo::exists(odd));
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/a"));
    EXPECT_FALSE(shell.StartProgram(env.root() + "/no-such-program", {}));
    EXPECT_FALSE(shell.StartProgram("", {}));
}

TEST(QtShell, RejectsWhatIsNeitherFileNorUrl)
{
    QtShell shell;
    EXPECT_FALSE(shell.OpenDocument(""));
    EXPECT_FALSE(shell.OpenDocument("no scheme and no such file"));
}

// A desktop session as a new account has it without any browser or viewer: a
// fresh home, no display, no desktop named, no BROWSER.
class BareDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("xdg-open").isEmpty())
            GTEST_SKIP() << "xdg-open is not installed";
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            m_saved.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
        document = env.root() + "/page.pdf";
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        SetDialogs(&dialogs);
    }
    void TearDown() override
    {
        SetDialogs(nullptr);
        for (const auto& [name, value] : m_saved)
            if (!value.isNull())
                qputenv(name.constData(), value);
    }
    // Runs the GUI thread's events until every opener has ended and is gone.
    static bool OpenersEnded()
    {
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(5)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (QCoreApplication::instance()->findChildren<QProcess*>().isEmpty())
                return true;
        }
        return false;
    }

    kolba::test::TestEnv env;
    ScriptedDialogService dialogs;
    QString document;

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

// The real xdg-open finds nothing to show a file or a web page with and says so
// by its exit status (3: no method available), which reaches the caller.
TEST_F(BareDesktop, OpenerFailureReachesTheCaller)
{
    QtShell shell;
    for (const QString& target : {document, QStringLiteral("https://example.org/")}) {
        std::vector<int> failures;
        EXPECT_TRUE(shell.OpenDocumentOr(target, [&](int code) { failures.push_back(code); }));  // started
        ASSERT_TRUE(OpenersEnded());
        EXPECT_EQ(failures, std::vector<int>{3}) << target.toStdString();
    }
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(BareDesktop, OpenDocumentShowsTheFailureMessage)
{
    QtShell shell;
    EXPECT_TRUE(shell.OpenDocument(document));
    ASSERT_TRUE(OpenersEnded());
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, OpenFailureText(document, 3));
    EXPECT_TRUE(dialogs.shown()[0].text.contains(document));

    // the program's own text of it, once installed
    SetOpenFailureText([](const QString& target, int code) { return QString("no %1 (%2)").arg(target).arg(code); });
    EXPECT_EQ(OpenFailureText("/a.pdf", 4), "no /a.pdf (4)");
    SetOpenFailureText({});
}

// With a browser to hand (BROWSER names one; here one that shows nothing and
// succeeds) the same opener succeeds and nothing is reported.
TEST_F(BareDesktop, OpenerThatSucceedsReportsNothing)
{
    qputenv("BROWSER", "true");
    QtShell shell;
    bool failed = false;
    EXPECT_TRUE(shell.OpenDocumentOr(document, [&](int) { failed = true; }));
    ASSERT_TRUE(OpenersEnded());
    EXPECT_FALSE(failed);
    qunsetenv("BROWSER");
}

TEST(QtShell, OpenerThatCannotStartIsAFailure)
{
    kolba::test::TestEnv env;
    QtShell shell(env.root() + "/no-such-opener");
    int code = 0;
    EXPECT_FALSE(shell.OpenDocumentOr("/etc/hostname", [&](int c) { code = c; }));
    EXPECT_EQ(code, 127);
}

}  // namespace
