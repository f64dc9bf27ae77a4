// Every text of the main window and of its dialogs is whole, in English and in
// Russian, at the program's own window size and font. The window is built as the
// program builds it; each dialog is opened the way the program opens it and looked
// at by the scripted dialog service. Pictures go to <build>/screenshots/<language>/.
#include "TestEnv.h"
#include "TextFit.h"

#include "Pattern/uAppConsole.h"
#include "Pattern/uModuleFactory.h"
#include "app/StartupOperations.h"
#include "output/AssemblyOptionF.h"
#include "output/QuickFoldersF.h"
#include "output/SaveAssembly.h"
#include "output/SaveOneImage.h"
#include "output/mailF.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "shell/MainF.h"
#include "shell/SelectLangFRM.h"
#include "shell/dmHead.h"
#include "shell/langFRM.h"
#include "shell/setupF.h"
#include "shell/uAbout.h"
#include "shell/uFooterAppModule.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/AutoScanF.h"
#include "workspace/DpiF.h"
#include "workspace/ImgOptionsF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using kolba::platform::TModalResult;
using kolba::test::CutTexts;
using kolba::test::Describe;

QString shotFolder(const QString& language)
{
    // If KOLBA_BINARY_DIR is unset, the path starts at "/screenshots/", and the folder is created
    // on each call with mkpath's result left unchecked.
    const QString dir = qEnvironmentVariable("KOLBA_BINARY_DIR") + QStringLiteral("/screenshots/") + language;
    QDir().mkpath(dir);
    return dir;
}

// The program with its four modules, in a fresh account whose settings name the language.
struct Program {
    // Order matters here: the registry entry and params.ini are written before the data module
    // exists, so the language it reads is the test's; the dialog service and the module creators
    // are in place before the console creates modules.
    explicit Program(const QString& language)
    {
        const QString app = qEnvironmentVariable("KOLBA_BINARY_DIR") + QStringLiteral("/src/app/kolba");
        env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=") + app + QStringLiteral("\n"));
        const QString ini = env.configHome() + QStringLiteral("/Kolba/INI");
        QDir().mkpath(ini);
        QFile params(ini + QStringLiteral("/params.ini"));
        // The file holds the single line "lang=<language>" with a CRLF end; the write is skipped
        // if the file cannot be opened.
        if (params.open(QIODevice::WriteOnly))
            params.write(QStringLiteral("lang=%1\r\n").arg(language).toUtf8());
        params.close();
        kolba::platform::SetDialogs(&dialogs);
        TModuleFactory& f = ModuleFactory();
        f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
        f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
        f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
        f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });
        dm = std::make_unique<TDataModHead>();
        // Every text key the data module looks up is answered by TextOf, the same lookup the test
        // uses for its own strings.
        dm->SetTextLookup([](const QString& key) { return TextOf(key); });
        operations = PlugDocumentOperations(*dm->KolbaWorkValue);
        PlugForms(*dm, operations);
        console = std::make_unique<TAppConsole>([this] { window = std::make_unique<TMainF>(QStringList{}); });
        console->DataModuleCreate();
        // The program's folder, with its language files, is the build's.
        wv().AppDir = qEnvironmentVariable("KOLBA_BINARY_DIR") + QStringLiteral("/src/app/");
        window->show();
        QApplication::processEvents();
    }
    // Modules go first while the window still exists, then the window before the console whose
    // callback built it; clearing the factory and the dialog service lets the next Program, such
    // as the second language, register afresh.
    ~Program()
    {
        console->DestroyModules();
        window.reset();
        console.reset();
        dm.reset();
        ModuleFactory().UnregisterAll();
        kolba::platform::SetDialogs(nullptr);
    }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }

    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    std::unique_ptr<TDataModHead> dm;
    TDocumentOperationsSet operations;
    std::unique_ptr<TAppConsole> console;
    std::unique_ptr<TMainF> window;
};

void settle(QWidget& w)
{
    // Several rounds let posted layout requests and deferred updates run before texts are measured
    // and the widget is grabbed.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    w.updateGeometry();
    QApplication::processEvents();
}

// The cut texts of w in each page of its tab widgets, with a picture of every page.
void lookAt(QWidget& w, const QString& picture, std::map<QString, QString>& cuts)
{
    settle(w);
    QString found = Describe(CutTexts(w));
    w.grab().save(picture + QStringLiteral(".png"));
    // The counter is shared by every tab widget, so extra pages continue the numbering: with one
    // three-tab widget on tab 0 the files are main.png, main-2.png and main-3.png.
    int shot = 1;
    for (QTabWidget* tabs : w.findChildren<QTabWidget*>()) {
        // Hidden tab widgets, such as those on a page not shown, are skipped, since their texts
        // are not on screen.
        if (!tabs->isVisible())
            continue;
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            // The current page is already covered by the first grab.
            if (i == current || !tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            settle(w);
            const QString more = Describe(CutTexts(w));
            if (!more.isEmpty())
                found += QLatin1Char('\n') + more;
            w.grab().save(picture + QStringLiteral("-%1.png").arg(++shot));
        }
        // The original page is restored so later steps see the widget as they left it.
        tabs->setCurrentIndex(current);
    }
    // The key is the picture's file name only: ".../screenshots/english/main" gives "main". A
    // picture with nothing cut records nothing, and a repeated name overwrites.
    if (!found.trimmed().isEmpty())
        cuts[picture.section(QLatin1Char('/'), -1)] = found.trimmed();
    // The smallest screen the window must fit: 1920 x 1080 at scale 2, less a
    // window manager's title bar; the window's layout holds it to its minimum.
    const QSize room(960, 540 - 24);
    // Activating the layout first makes minimumSize the layout's minimum. With room 960 x 516, a
    // minimum of 1000 x 500 records "main size" as "needs at least 1000 x 500".
    if (w.layout())
        w.layout()->activate();
    const QSize least = w.minimumSize();
    if (least.width() > room.width() || least.height() > room.height())
        cuts[picture.section(QLatin1Char('/'), -1) + QStringLiteral(" size")] =
            QStringLiteral("needs at least %1 x %2").arg(least.width()).arg(least.height());
}

// Each instance gets the language name that Program writes to params.ini.
class Layout : public ::testing::TestWithParam<const char*> {};

TEST_P(Layout, EveryTextOfTheMainWindowAndItsDialogsIsWhole)
{
    const QString language = QString::fromLatin1(GetParam());
    Program p(language);
    // Confirms the language from params.ini was taken at start.
    ASSERT_EQ(p.wv().CurLang, language);
    const QString dir = shotFolder(language);
    std::map<QString, QString> cuts;
    TMainF& w = *p.window;
    EXPECT_EQ(w.size(), QSize(1132, 725));

    // The main window: both pages, each output format, a printing status in the footer.
    static_cast<TFooterStatusBar*>(p.wv().FooterStb)->SetPanelText(4, TextOf(QStringLiteral("msgPrintVariant")));
    lookAt(w, dir + QStringLiteral("/main"), cuts);
    auto* panel = w.findChild<TfrmAssemblyOption*>();
    ASSERT_NE(panel, nullptr);
    // Format 0 is covered by the plain "main" shot; activated is emitted by hand because
    // setCurrentIndex alone does not emit it, and the panel reacts as to a user's choice.
    for (int format = 1; format <= 3; ++format) {
        panel->cbFormat->setCurrentIndex(format);
        emit panel->cbFormat->activated(format);
        lookAt(w, dir + QStringLiteral("/main-format%1").arg(format), cuts);
    }
    // The TIFF output format is put back to its first entry before the next shots.
    panel->cbTiffOutFormat->setCurrentIndex(0);
    w.ShowPage(1);
    lookAt(w, dir + QStringLiteral("/main-assembly"), cuts);
    w.ShowPage(0);
    // The footer's news of a new version.
    auto* footer = w.findChild<TfrmFooter*>();
    ASSERT_NE(footer, nullptr);
    p.wv().FooterNewVersion = TextOf(QStringLiteral("msgNewVersionKolba"));
    p.wv().FooterNewVersionVisible = true;
    // Calling the timer's slot directly shows the new-version label without waiting for the timer.
    footer->changeMode = true;
    footer->tmrPanel5Timer();
    EXPECT_TRUE(footer->lbCheckNewVersion->isVisible());
    lookAt(w, dir + QStringLiteral("/main-newversion"), cuts);

    // Each dialog, as its opener shows it.
    auto examine = [&](const QString& name, std::function<void(QDialog&)> more = {}) {
        // When the scripted service meets a modal of this name, the handler shows, adjusts and
        // inspects it, then answers Cancel so the opener carries on as after a cancel. name and
        // more are copied because the handler outlives this call; dir and cuts are borrowed.
        p.dialogs.OnModal(name, [&, name, more](QDialog& d) {
            d.show();
            if (more)
                more(d);
            lookAt(d, dir + QLatin1Char('/') + name, cuts);
            d.hide();
            return TModalResult::Cancel;
        });
    };
    for (const char* name :
         {"frmDPI", "frmAutoScan", "frmSaveAssembly", "frmQuickFolders", "frmQuickFolderEdit", "frmParentFolderEdit",
          "frmMail", "frmAbout", "frmSelectLang", "frmImgOptions", "frmSetCropForAll", "frmSaveOneImage"})
        examine(QString::fromLatin1(name));
    // The send button is shown before the look, so its text is checked too.
    examine(QStringLiteral("frmLang"), [](QDialog& d) {
        if (auto* send = d.findChild<QPushButton*>(QStringLiteral("btnSendLang")))
            send->show();
    });
    // The editor button is clicked first, so the dialog is checked in the state that click leaves.
    examine(QStringLiteral("frmSetup"), [](QDialog& d) {
        if (auto* editor = d.findChild<QPushButton*>(QStringLiteral("btnNewEditLang")))
            editor->click();
    });
    // These open through the data module by form name, as the program opens them.
    EXPECT_TRUE(p.dm->OpenForm(QStringLiteral("frmDPI")));
    EXPECT_TRUE(p.dm->OpenForm(QStringLiteral("frmAutoScan")));
    EXPECT_TRUE(p.dm->OpenForm(QStringLiteral("frmAbout")));
    EXPECT_TRUE(p.dm->OpenForm(QStringLiteral("frmSetup")));
    {
        // Set before the form is built, so the form starts with PNG as its save filter.
        p.wv().AssemblyParams.SaveImgFilter = QStringLiteral("PNG");
        kolba::output::TfrmSaveAssembly form(p.wv(), &w);
        kolba::platform::Dialogs().ExecModal(form);
        kolba::output::TfrmQuickFolders folders(p.wv(), &w);
        // Add is called from inside the handler, while the folders dialog still counts as open.
        p.dialogs.OnModal(QStringLiteral("frmQuickFolders"), [&](QDialog& d) {
            d.show();
            lookAt(d, dir + QStringLiteral("/frmQuickFolders"), cuts);
            folders.Add(false);
            folders.Add(true);
            d.hide();
            return TModalResult::Cancel;
        });
        kolba::platform::Dialogs().ExecModal(folders);
    }
    {
        TfrmMail mail(*p.dm, &w);
        kolba::platform::Dialogs().ExecModal(mail);
        TfrmSelectLang select(&w);
        kolba::platform::Dialogs().ExecModal(select);
        TfrmImgOptions options(&w);
        kolba::platform::Dialogs().ExecModal(options);
        TfrmSetCropForAll crop(&w);
        kolba::platform::Dialogs().ExecModal(crop);
        for (const char* ext : {".jpg", ".tiff"}) {
            p.wv().SaveOneFileExt = QString::fromLatin1(ext);
            // The picture name carries the extension, giving frmSaveOneImage.jpg and
            // frmSaveOneImage.tiff; SaveOneFileExt is set before each form is built.
            p.dialogs.OnModal(QStringLiteral("frmSaveOneImage"), [&, ext](QDialog& d) {
                d.show();
                lookAt(d, dir + QStringLiteral("/frmSaveOneImage") + QString::fromLatin1(ext), cuts);
                d.hide();
                return TModalResult::Cancel;
            });
            kolba::output::TfrmSaveOneImage one(p.wv(), &w);
            kolba::platform::Dialogs().ExecModal(one);
        }
    }
    QStringList seen;
    for (const auto& s : p.dialogs.shown())
        if (s.kind == QLatin1String("ExecModal"))
            seen << s.text;
    // frmLang is not opened directly here, so it passes only if one of the openers above opens it.
    for (const char* name : {"frmDPI", "frmAutoScan", "frmAbout", "frmSetup", "frmLang", "frmSaveAssembly",
                             "frmQuickFolders", "frmQuickFolderEdit", "frmParentFolderEdit", "frmMail", "frmSelectLang",
                             "frmImgOptions", "frmSetCropForAll", "frmSaveOneImage"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(name))) << name << " was not opened";

    // Each recorded cut becomes its own failure, reported only after every dialog was seen, so one
    // run lists all of them.
    for (const auto& [where, what] : cuts)
        ADD_FAILURE() << language.toStdString() << " " << where.toStdString() << ":\n" << what.toStdString();
}

// On a narrow window the buttons that do not fit open from the tool bar's
// overflow; a choice from one of them closes the overflow again, so it does not
// stay over the page tabs.
TEST(ToolBarOverflow, AChoiceClosesTheOverflow)
{
    Program p(QStringLiteral("english"));
    TMainF& w = *p.window;
    // At 640 pixels wide, some tool bar buttons no longer fit; the next assertions require the
    // extension button to show.
    w.resize(640, 500);
    settle(w);
    // qt_toolbar_ext_button is the object name Qt gives a tool bar's overflow button.
    auto* more = w.ToolBar1->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(more->isVisible());
    // Polls events for up to five seconds and returns the condition's final value.
    const auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        for (t.start(); !done() && t.elapsed() < 5000;)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    // A menu of a button in the overflow: chosen from, and closed.
    QMenu* sizes = w.tbSize->menu();
    ASSERT_NE(sizes, nullptr);
    more->click();
    ASSERT_TRUE(more->isChecked());
    // The menu is popped up at a point in the window, because its button may sit hidden in the
    // overflow.
    sizes->popup(w.mapToGlobal(QPoint(200, 200)));
    ASSERT_TRUE(waitFor([&] { return sizes->isVisible(); }));
    // The fifth entry is chosen; the overflow must then uncheck itself.
    sizes->actions().at(4)->trigger();
    sizes->hide();
    EXPECT_TRUE(waitFor([&] { return !more->isChecked(); }));
    // A button's own action.
    more->click();
    ASSERT_TRUE(more->isChecked());
    w.tbPrint->click();
    // Forgets any dialog the print button opened through the scripted service.
    p.dialogs.clearShown();
    EXPECT_TRUE(waitFor([&] { return !more->isChecked(); }));
}

// Runs the layout test once for English and once for Russian.
INSTANTIATE_TEST_SUITE_P(Languages, Layout, ::testing::Values("english", "russian"));

}  // namespace
