// Help topics with their fallback order, the folder dialog, the file version and
// the About box.
#include "shell/uUtils.h"

#include "LocalizationSupport.h"
#include "TestEnv.h"
#include "platform/DialogService.h"
#include "platform/Shell.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"
#include "shell/uAbout.h"
#include "shell/uLocalization.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

using kolba::platform::ScriptedDialogService;
using kolba::platform::TModalResult;

namespace {

// Installs the scripted dialog service and moves the current folder to an empty "cwd" under the
// test root, where the help fallback looks for Kolba.chm. TearDown restores both the folder and
// the dialog service.
struct UtilsFixture : ::testing::Test {
    kolba::test::TestEnv env;
    ScriptedDialogService dialogs;
    QString savedCurrent;
    void SetUp() override
    {
        kolba::platform::SetDialogs(&dialogs);
        savedCurrent = QDir::currentPath();
        QDir().mkpath(env.root() + "/cwd");
        QDir::setCurrent(env.root() + "/cwd");
    }
    void TearDown() override
    {
        QDir::setCurrent(savedCurrent);
        kolba::platform::SetDialogs(nullptr);
    }
};

// The cases trace the fallback order. Only the part before "::" is opened. A missing topic goes
// straight to the local help. A topic that fails to open is followed by the local help. When
// nothing opens, the call answers false and shows exactly one ShowMessage.
TEST_F(UtilsFixture, HelpTriesTheTopicThenTheProgramsHelpInTheCurrentFolderThenSaysSo)
{
    const QString install = env.root() + "/opt/kolba";
    const QString topicFile = install + "/kolba_eng.chm";
    const QString topic = topicFile + "::/index.htm";
    const QString local = env.root() + "/cwd/Kolba.chm";
    struct Case {
        const char* name;
        bool topicExists, localExists, topicFails, localFails;
        QStringList opened;  // what the shell was asked to open, in order
        bool answer, message;
    };
    const Case cases[] = {
        {"topic opens", true, true, false, false, {topicFile}, true, false},
        {"missing topic, local help", false, true, false, false, {local}, true, false},
        {"topic fails to open", true, true, true, false, {topicFile, local}, true, false},
        {"neither exists", false, false, false, false, {}, false, true},
        {"both fail", true, true, true, true, {topicFile, local}, false, true},
    };
    for (const Case& c : cases) {
        // A fresh recording shell for each case, so documents lists only this case's opens.
        kolba::test::RecordingShell shell;
        // Both files are removed before each case, so one case's files do not leak into the next.
        QFile::remove(topicFile);
        QFile::remove(local);
        if (c.topicExists)
            kolba::test::writeBytes(topicFile, "help");
        if (c.localExists)
            kolba::test::writeBytes(local, "help");
        if (c.topicFails)
            shell.failing << topicFile;
        if (c.localFails)
            shell.failing << local;
        dialogs.clearShown();
        EXPECT_EQ(OpenHelpTopic(topic, "Kolba"), c.answer) << c.name;
        EXPECT_EQ(shell.documents, c.opened) << c.name;
        if (c.message) {
            ASSERT_EQ(dialogs.shown().size(), 1) << c.name;
            EXPECT_EQ(dialogs.shown()[0].kind, "ShowMessage");
            EXPECT_EQ(dialogs.shown()[0].text, "Не могу отобразить соответствующий раздел справки.");
        } else {
            EXPECT_TRUE(dialogs.shown().isEmpty()) << c.name;
        }
    }
}

// A .chm path stands for the folder of the same name without the extension. The page after "::" is
// looked up inside that folder, and no page means index.htm. A missing page, a "../" page, or a
// help file without a folder answers false and opens nothing.
TEST_F(UtilsFixture, HelpFileStandsForItsHtmlFolder)
{
    const QString install = env.root() + "/opt/kolba";
    kolba::test::writeBytes(install + "/kolba_eng/index.htm", "<html></html>");
    kolba::test::writeBytes(install + "/secret.htm", "x");
    struct Case {
        const char* topic;
        QStringList opened;
        bool answer;
    };
    const Case cases[] = {
        {"/kolba_eng.chm::/index.htm", {install + "/kolba_eng/index.htm"}, true},
        {"/kolba_eng.chm", {install + "/kolba_eng/index.htm"}, true},
        {"/kolba_eng.chm::/missing.htm", {}, false},
        {"/kolba_eng.chm::/../secret.htm", {}, false},  // never outside the help folder
        {"/kolba_rus.chm::/index.htm", {}, false},
    };
    for (const Case& c : cases) {
        kolba::test::RecordingShell shell;
        dialogs.clearShown();
        EXPECT_EQ(OpenHelpTopic(install + c.topic, "Kolba"), c.answer) << c.topic;
        EXPECT_EQ(shell.documents, c.opened) << c.topic;
    }
}

TEST_F(UtilsFixture, HelpActionOfTheMainWindowUsesTheFallback)
{
    kolba::test::RecordingShell shell;
    // The registry places the program under opt/kolba, where no help exists, so the action's topic
    // is missing and the action falls back to Kolba.chm in the current folder.
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=" + env.root() + "/opt/kolba/kolba\n");
    kolba::test::writeBytes(env.root() + "/cwd/Kolba.chm", "help");
    TDataModHead dm;
    TMainF window({});
    dm.acnHelp->trigger();
    EXPECT_EQ(shell.documents, QStringList{env.root() + "/cwd/Kolba.chm"});
}

// The dialog is shown once in every case. It starts in the given folder when that folder exists,
// otherwise in the root. On cancel, an existing folder is kept, but a missing folder is cleared to
// an empty string. The call answers true only when a folder is chosen.
TEST_F(UtilsFixture, FolderDialogStartsInAnExistingFolderOnly)
{
    const QString existing = env.root() + "/docs";
    QDir().mkpath(existing);
    struct Case {
        const char* name;
        QString folder, root;
        const char* answer;  // nullptr: cancelled
        QString expectedStart, expectedFolder;
        bool expectedResult;
    };
    const Case cases[] = {
        {"existing, chosen", existing, "/", "/chosen", existing, "/chosen", true},
        {"missing folder, root", env.root() + "/nope", "/", "/chosen", "/", "/chosen", true},
        {"missing folder, cancelled", env.root() + "/nope", "", nullptr, "", "", false},
        {"existing, cancelled", existing, "", nullptr, existing, existing, false},
        {"empty, no root", "", "", nullptr, "", "", false},
    };
    for (const Case& c : cases) {
        dialogs.clearShown();
        if (c.answer)
            dialogs.QueueFolder(c.answer);
        QString folder = c.folder;
        EXPECT_EQ(SelectFolder("Choose", c.root, folder, true, false, false), c.expectedResult) << c.name;
        EXPECT_EQ(folder, c.expectedFolder) << c.name;
        ASSERT_EQ(dialogs.shown().size(), 1) << c.name;
        EXPECT_EQ(dialogs.shown()[0].kind, "SelectFolder");
        EXPECT_EQ(dialogs.shown()[0].caption, "Choose");
        EXPECT_EQ(dialogs.shown()[0].text, c.expectedStart) << c.name;
    }
}

TEST(FileVersion, IsTheBuildsVersion)
{
    EXPECT_EQ(GetAppFileVersion(), QStringLiteral(KOLBA_FILE_VERSION));
    const QStringList parts = GetAppFileVersion().split('.');
    ASSERT_EQ(parts.size(), 4);
    for (const QString& p : parts) {
        bool ok = false;
        p.toInt(&ok);
        EXPECT_TRUE(ok) << p.toStdString();
    }
}

TEST_F(UtilsFixture, AboutBoxShowsVersionLocalizedTextsAndOpensTheLinks)
{
    kolba::test::RecordingShell shell;
    // The registry's url_site becomes the site label's text and link. mail_support becomes a
    // mailto link whose subject is "Kolba".
    env.writeRegistry("[SOFTWARE\\Kolba]\nurl_site=https://site.test/\nmail_support=help@site.test\n");
    TDataModHead dm;
    CreateDefaultTextLists();
    {
        TfrmAbout box;
        EXPECT_EQ(box.objectName(), "frmAbout");
        EXPECT_EQ(box.Label2->text(), GetAppFileVersion());
        EXPECT_EQ(box.Label1->text(), "ver.");
        EXPECT_EQ(box.windowTitle(), "About");
        EXPECT_EQ(box.btnClose->text(), "Close");
        EXPECT_EQ(box.lbSite->text(), "https://site.test/");
        // Changed texts take effect only when GoLocalize runs again. The constructor has already
        // used the defaults.
        DefaultTextList->SetValues("frmAboutCaption", "О программе");
        DefaultTextList->SetValues("btnAboutClose", "Закрыть");
        box.GoLocalize();
        EXPECT_EQ(box.windowTitle(), "О программе");
        EXPECT_EQ(box.btnClose->text(), "Закрыть");

        box.lbSiteClick();
        box.lbMailClick();
        ASSERT_EQ(shell.documents.size(), 2);
        EXPECT_EQ(shell.documents[0], "https://site.test/");
        const QUrl mail(shell.documents[1]);
        EXPECT_EQ(mail.scheme(), "mailto");
        EXPECT_EQ(mail.path(), "help@site.test");
        EXPECT_EQ(QUrlQuery(mail).queryItemValue("subject"), "Kolba");
    }
    // A registry that names no site and no address: no links at all.
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    {
        TfrmAbout box;
        // The box is shown first, so isHidden on the labels reflects the box hiding them, not a
        // window that has not yet appeared.
        box.show();
        EXPECT_TRUE(box.lbSite->isHidden());
        EXPECT_TRUE(box.lbMail->isHidden());
        box.lbSiteClick();
        box.lbMailClick();
        EXPECT_EQ(shell.documents.size(), 2);  // nothing more opened
    }
    FreeDefaultTextLists();

    // The About action shows the box modally and closes it with its button.
    TMainF window({});
    bool shown = false;
    // The About action shows the box through the dialog service. Its close button ends the box
    // with Accepted.
    dialogs.OnModal("frmAbout", [&](QDialog& d) {
        auto& box = dynamic_cast<TfrmAbout&>(d);
        shown = box.windowTitle() == "About" && box.btnClose->text() == "Close";
        box.btnClose->click();
        EXPECT_EQ(box.result(), QDialog::Accepted);
        return TModalResult::Ok;
    });
    dm.acnAbout->trigger();
    EXPECT_TRUE(shown);
}

// The real opener on a desktop without any browser (fresh home, no display, no
// BROWSER): xdg-open fails after it started, and the user gets the failure message.
TEST_F(UtilsFixture, DesktopWithoutABrowserReportsTheFailure)
{
    // The failure path needs the real xdg-open, so the test is skipped where it is absent.
    if (QStandardPaths::findExecutable("xdg-open").isEmpty())
        GTEST_SKIP() << "xdg-open is not installed";
    std::vector<std::pair<QByteArray, QByteArray>> saved;
    // The display and browser variables are saved and then unset, so xdg-open finds nothing to
    // show a page with. Only variables that had a value are restored afterwards.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        saved.emplace_back(name, qgetenv(name));
        qunsetenv(name);
    }
    // The failure is reported only after the opener process ends. This pumps events, including
    // deferred deletes, for up to 30 seconds until no QProcess child of the application is left.
    // It then returns the texts shown meanwhile and clears them for the next check.
    const auto shownAfterOpeners = [&] {
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(5)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (QCoreApplication::instance()->findChildren<QProcess*>().isEmpty())
                break;
        }
        QStringList texts;
        for (const auto& s : dialogs.shown())
            texts << s.text;
        dialogs.clearShown();
        return texts;
    };
    TDataModHead dm;

    // Help: the topic's page exists, no browser shows it, the local help is missing.
    const QString page = env.root() + "/opt/kolba/kolba_eng/index.htm";
    kolba::test::writeBytes(page, "<html></html>");
    // True only means the opener started. The failure comes later, as HelpFailureText, because no
    // local help exists to fall back on.
    EXPECT_TRUE(OpenHelpTopic(env.root() + "/opt/kolba/kolba_eng.chm::/index.htm", "Kolba"));  // started
    EXPECT_EQ(shownAfterOpeners(), QStringList{HelpFailureText()});

    // The About box's link: the page cannot be shown.
    env.writeRegistry("[SOFTWARE\\Kolba]\nurl_site=https://site.test/\n");
    {
        TfrmAbout box;
        box.lbSiteClick();
        EXPECT_EQ(shownAfterOpeners(), QStringList{kolba::platform::OpenFailureText("https://site.test/", 3)});
    }
    for (const auto& [name, value] : saved)
        if (!value.isNull())
            qputenv(name.constData(), value);
}

}  // namespace
