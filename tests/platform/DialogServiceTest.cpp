// The dialog service: standard texts and results, the scripted service's answers,
// modal handlers, and how the Qt message boxes and file dialogs are laid out.
#include "platform/DialogService.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TestEnv.h"

using namespace kolba::platform;

namespace {

// Runs `act` on the first visible widget of type W once the modal loop has shown it.
template <class W> void whenShown(std::function<void(W*)> act)
{
    // The widget appears only inside the modal loop that the call under test starts, so whenShown
    // must be armed before that call. A timer owned by qApp then polls the top-level widgets every
    // 20 ms.
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<W*>(w); t && t->isVisible()) {
                // Stopping the timer before act runs means act runs once, even when act itself
                // starts or ends a modal loop.
                timer->stop();
                timer->deleteLater();
                act(t);
                return;
            }
        }
    });
    timer->start();
}

// Returns nullptr when no button has the given text; the caller below clicks the result without
// checking it.
QAbstractButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(StandardTexts, DefaultsAliasesAndReset)
{
    StandardTexts t;
    // "mbYes" and "SMsgDlgYes" name the same text, and keys are matched regardless of case
    // ("smsgdlgwarning"). A text set through one name is read back through the other.
    EXPECT_EQ(t.Get("SMsgDlgYes"), "&Yes");
    EXPECT_EQ(t.Get("mbYes"), "&Yes");
    EXPECT_EQ(t.Get("smsgdlgwarning"), "Warning");
    EXPECT_EQ(t.Get("SAbortButton"), "Abort");
    t.Set("mbYes", "&Да");
    EXPECT_EQ(t.Get("SMsgDlgYes"), "&Да");
    t.Set("SMsgDlgYes", "");
    EXPECT_EQ(t.Get("mbYes"), "&Yes");  // empty restores the built-in text
    // A key with no built-in text gives an empty string.
    EXPECT_EQ(t.Get("unknown"), "");
}

TEST(QtFileFilterTest, ConvertsPipeFilters)
{
    // Each description|patterns pair becomes "description (patterns)", the pairs are joined with
    // ";;", and the semicolons between patterns become spaces, with the stray space before *TIF
    // dropped. A description that already carries its patterns in parentheses is not given them
    // twice.
    EXPECT_EQ(QtFileFilter("BMP;JPEG|*.BMP;*.JPEG; *TIF|PDF (*.PDF)|*.PDF"),
              "BMP;JPEG (*.BMP *.JPEG *TIF);;PDF (*.PDF)");
    // Text without a pipe passes through unchanged.
    EXPECT_EQ(QtFileFilter("Images (*.png)"), "Images (*.png)");
    EXPECT_EQ(QtFileFilter(""), "");
}

TEST(ModalResultOfTest, MapsDialogResults)
{
    // Rejected maps to Cancel and Accepted to Ok; a value that is already a TModalResult passes
    // through, and an unknown value such as 99 gives None.
    EXPECT_EQ(ModalResultOf(QDialog::Rejected), TModalResult::Cancel);
    EXPECT_EQ(ModalResultOf(QDialog::Accepted), TModalResult::Ok);
    EXPECT_EQ(ModalResultOf(static_cast<int>(TModalResult::Yes)), TModalResult::Yes);
    EXPECT_EQ(ModalResultOf(99), TModalResult::None);
}

TEST(ScriptedDialogService, RecordsAndAnswers)
{
    ScriptedDialogService s;
    s.SetStandardText("SMsgDlgConfirm", "Подтверждение");
    // Queued answers are used in order, one per dialog; once the queue is empty, the first button
    // in the list answers.
    s.QueueAnswer(TModalResult::No);
    EXPECT_EQ(s.MessageDlg("Clear?", TMsgDlgType::Confirmation, {TMsgDlgBtn::Yes, TMsgDlgBtn::No}), TModalResult::No);
    EXPECT_EQ(s.MessageDlg("Again?", TMsgDlgType::Confirmation, {TMsgDlgBtn::Yes, TMsgDlgBtn::No}),
              TModalResult::Yes);  // nothing queued: the first button
    EXPECT_EQ(s.MessageBox("t", "cap", {TMsgDlgBtn::OK}), TModalResult::Ok);
    s.ShowMessage("plain");
    // Every dialog is recorded: two MessageDlg calls, one MessageBox and one ShowMessage. A
    // MessageDlg takes its caption from the standard text for its type, a MessageBox keeps the
    // caption it is given with the Custom icon, and ShowMessage uses ApplicationTitle.
    ASSERT_EQ(s.shown().size(), 4);
    EXPECT_EQ(s.shown()[0].kind, "MessageDlg");
    EXPECT_EQ(s.shown()[0].caption, "Подтверждение");
    EXPECT_EQ(s.shown()[0].text, "Clear?");
    EXPECT_EQ(s.shown()[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::Yes, TMsgDlgBtn::No}));
    EXPECT_EQ(s.shown()[2].caption, "cap");
    EXPECT_EQ(s.shown()[2].icon, TMsgDlgType::Custom);
    EXPECT_EQ(s.shown()[0].icon, TMsgDlgType::Confirmation);
    EXPECT_EQ(s.shown()[3].kind, "ShowMessage");
    EXPECT_EQ(s.shown()[3].caption, ApplicationTitle());
    s.clearShown();
    EXPECT_TRUE(s.shown().isEmpty());

    // Each queued list answers one open call. Called with false, only the first name of its list
    // is returned.
    s.QueueFileNames({"/a.png", "/b.png"});
    s.QueueFileNames({"/c.png", "/d.png"});
    EXPECT_EQ(s.OpenFileNames("Open", "/start", "", true), (QStringList{"/a.png", "/b.png"}));
    EXPECT_EQ(s.OpenFileNames("Open", "/start", "", false), QStringList{"/c.png"});
    EXPECT_TRUE(s.OpenFileNames("Open", "", "", true).isEmpty());  // nothing queued: cancelled
    s.QueueSaveName("/out.pdf");
    EXPECT_EQ(s.SaveFileName("Save", "/", "page.pdf", ""), "/out.pdf");
    EXPECT_EQ(s.SaveFileName("Save", "/", "page.pdf", ""), "");
    s.QueueFolder("/docs");
    EXPECT_EQ(s.SelectFolder("Folder", "/"), "/docs");
    EXPECT_EQ(s.SelectFolder("Folder", "/"), "");
    // File dialogs are recorded too. After clearShown, record 0 is the first open call, whose text
    // is its start folder, and record 3 is the first save call, whose text is its default name.
    EXPECT_EQ(s.shown()[0].text, "/start");
    EXPECT_EQ(s.shown()[3].text, "page.pdf");
}

TEST(ScriptedDialogService, ModalHandlersByObjectName)
{
    ScriptedDialogService s;
    QDialog form;
    form.setObjectName("frmSetup");
    form.setWindowTitle("Options");
    // With no handler registered for the form's objectName, ExecModal answers Cancel. A registered
    // handler receives the same form on every call, and each call is recorded with the window
    // title as caption and the object name as text.
    EXPECT_EQ(s.ExecModal(form), TModalResult::Cancel);  // no handler
    int calls = 0;
    s.OnModal("frmSetup", [&](QDialog& d) {
        ++calls;
        EXPECT_EQ(&d, &form);
        return TModalResult::Ok;
    });
    EXPECT_EQ(s.ExecModal(form), TModalResult::Ok);
    EXPECT_EQ(s.ExecModal(form), TModalResult::Ok);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s.shown().last().kind, "ExecModal");
    EXPECT_EQ(s.shown().last().caption, "Options");
    EXPECT_EQ(s.shown().last().text, "frmSetup");
}

TEST(Dialogs, GlobalServiceCanBeReplaced)
{
    ScriptedDialogService s;
    IDialogService* qt = &Dialogs();
    // Passing nullptr restores the Qt service that Dialogs() returns by default.
    SetDialogs(&s);
    EXPECT_EQ(&Dialogs(), &s);
    SetDialogs(nullptr);
    EXPECT_EQ(&Dialogs(), qt);
    EXPECT_NE(dynamic_cast<QtDialogService*>(qt), nullptr);
}

TEST(QtDialogService, MessageDlgUsesStandardTexts)
{
    QtDialogService d;
    // Standard texts set on the Qt service relabel the real box. Clicking the relabelled Yes still
    // maps back to Yes, and No keeps its built-in "&No".
    d.SetStandardText("SMsgDlgConfirm", "Подтверждение");
    d.SetStandardText("mbYes", "&Да");
    QString caption, icon;
    QStringList texts;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        buttonWithText(box, "&Да")->click();
    });
    EXPECT_EQ(d.MessageDlg("Clear?", TMsgDlgType::Confirmation, {TMsgDlgBtn::Yes, TMsgDlgBtn::No}), TModalResult::Yes);
    EXPECT_EQ(caption, "Подтверждение");
    EXPECT_TRUE(texts.contains("&Да") && texts.contains("&No")) << texts.join('|').toStdString();
}

TEST(QtDialogService, EscapeAnswersCancelElseNo)
{
    struct Case {
        TMsgDlgButtons buttons;
        TModalResult expected;
    };
    // Rejecting the box, as Escape does, answers Cancel when there is a Cancel button, otherwise
    // No, and with a lone OK button it answers Ok.
    for (const Case& c :
         {Case{{TMsgDlgBtn::Yes, TMsgDlgBtn::No, TMsgDlgBtn::Cancel}, TModalResult::Cancel},
          Case{{TMsgDlgBtn::Yes, TMsgDlgBtn::No}, TModalResult::No}, Case{{TMsgDlgBtn::OK}, TModalResult::Ok}}) {
        QtDialogService d;
        whenShown<QMessageBox>([](QMessageBox* box) { box->reject(); });
        EXPECT_EQ(d.MessageBox("text", "caption", c.buttons), c.expected);
    }
}

TEST(QtDialogService, MessageBoxShowsTheIconItIsGiven)
{
    struct Case {
        TMsgDlgType type;
        QMessageBox::Icon icon;
    };
    for (const Case& c :
         {Case{TMsgDlgType::Custom, QMessageBox::NoIcon}, Case{TMsgDlgType::Warning, QMessageBox::Warning},
          Case{TMsgDlgType::Error, QMessageBox::Critical}, Case{TMsgDlgType::Information, QMessageBox::Information}}) {
        QtDialogService d;
        // Starts at Question, which no case expects, so a box that never showed fails the
        // comparison.
        QMessageBox::Icon shown = QMessageBox::Question;
        QString caption;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            shown = box->icon();
            caption = box->windowTitle();
            box->buttons().first()->click();
        });
        EXPECT_EQ(d.MessageBox("Unable to load", "TWAIN Error", {TMsgDlgBtn::OK}, c.type), TModalResult::Ok);
        EXPECT_EQ(shown, c.icon) << int(c.type);
        EXPECT_EQ(caption, "TWAIN Error");
    }
}

TEST(FitWindowTitle, WidensToTheTitleAndKeepsWhatTheLayoutNeeds)
{
    struct Case {
        QString title, button;
        QLayout::SizeConstraint constraint;
    };
    const QString longTitle = QStringLiteral("Apply this crop template to all (except already installed)");
    const QString wide = QStringLiteral("A button whose caption is a good deal wider than the short title");
    for (const Case& c :
         {Case{longTitle, "OK", QLayout::SetDefaultConstraint}, Case{longTitle, "OK", QLayout::SetFixedSize},
          Case{"Short", wide, QLayout::SetDefaultConstraint}}) {
        QDialog form;
        form.setWindowTitle(c.title);
        auto* layout = new QVBoxLayout(&form);
        layout->setSizeConstraint(c.constraint);
        auto* button = new QPushButton(c.button, &form);
        layout->addWidget(button);
        FitWindowTitle(form);
        form.show();
        form.resize(10, 10);  // the smallest the form allows
        QApplication::processEvents();
        EXPECT_GE(form.width(), WindowTitleWidth(form)) << c.title.toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << c.button.toStdString();
        form.hide();
    }
}

// The title bar shows the title, " — " and the display name, as Qt gives it to the window manager.
TEST(FitWindowTitle, CountsTheDisplayNameTheWindowManagerShows)
{
    // The title bar text is the title, an em dash and the display name; a title equal to the
    // display name is shown once.
    QApplication::setApplicationDisplayName("Kolba");
    QDialog form;
    form.setWindowTitle("Autoscanning");
    EXPECT_EQ(WindowManagerTitle(form), QString::fromUtf8("Autoscanning \u2014 Kolba"));
    QFont bold = form.font();
    bold.setBold(true);
    // The width measured for the title must be at least the width of the full window-manager title
    // in the bold font.
    EXPECT_GE(WindowTitleWidth(form), QFontMetrics(bold).horizontalAdvance(WindowManagerTitle(form)));
    form.setWindowTitle("Kolba");
    EXPECT_EQ(WindowManagerTitle(form), "Kolba");
}

// The open dialog's list of file types shows its longest type whole.
TEST(FitFileTypes, ShowsTheLongestFileTypeWhole)
{
    QFileDialog dlg(
        nullptr, "Open", QString(),
        QtFileFilter("BMP;JPEG;JPG;PNG;TIFF;PDF|*.BMP;*.JPEG;*.JPG;*.PNG;*.TIFF; *TIF; *.PDF|PNG (*.PNG)|*.PNG"));
    // The non-native dialog is needed so that its own widgets, such as fileTypeCombo, exist and
    // can be found and measured.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    FitFileTypes(dlg);
    dlg.show();
    QApplication::processEvents();
    auto* types = dlg.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    int longest = 0;
    for (int i = 0; i < types->count(); ++i)
        longest = std::max(longest, types->fontMetrics().horizontalAdvance(types->itemText(i)));
    // The combo must be strictly wider than its longest item text, so that text is shown whole.
    EXPECT_GT(types->width(), longest) << types->itemText(0).toStdString();
    dlg.hide();
}

TEST(QtDialogService, ShowMessageHasTheApplicationTitle)
{
    QtDialogService d;
    QApplication::setApplicationDisplayName("Kolba");
    QString caption;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        box->buttons().first()->click();
    });
    d.ShowMessage("hello");
    EXPECT_EQ(caption, "Kolba");
}

TEST(QtDialogService, ExecModalMapsTheFormResult)
{
    QtDialogService d;
    QDialog form;
    // done with a TModalResult value passes through unchanged, and accept maps to Ok.
    QTimer::singleShot(20, &form, [&] { form.done(static_cast<int>(TModalResult::No)); });
    EXPECT_EQ(d.ExecModal(form), TModalResult::No);
    QTimer::singleShot(20, &form, [&] { form.accept(); });
    EXPECT_EQ(d.ExecModal(form), TModalResult::Ok);
}

TEST(QtDialogService, OpenFileNamesReturnsTheChosenFiles)
{
    kolba::test::TestEnv env;
    for (const char* n : {"a.png", "b.PNG", "c.txt"}) {
        QFile f(env.root() + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QtDialogService d;
    QString filter;
    whenShown<QFileDialog>([&](QFileDialog* dlg) {
        filter = dlg->selectedNameFilter();
        // Typed into the name field: selectFile goes through the dialog's file model,
        // which may not have read the folder yet, and then selects nothing.
        auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("a.png");
        static_cast<QDialog*>(dlg)->accept();  // runs QFileDialog::accept
        if (dlg->isVisible()) {
            ADD_FAILURE() << "the dialog did not take the typed name";
            dlg->reject();
        }
    });
    // The pipe filter is converted, and its first pair becomes the dialog's selected filter; multi
    // false returns the single chosen file.
    const QStringList got = d.OpenFileNames("Open", env.root(), "PNG|*.png;*.PNG|All|*.*", false);
    EXPECT_EQ(got, QStringList{env.root() + "/a.png"});
    EXPECT_EQ(filter, "PNG (*.png *.PNG)");
    whenShown<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
    // Rejecting the dialog gives an empty list.
    EXPECT_TRUE(d.OpenFileNames("Open", env.root(), "", true).isEmpty());
}

// Keys typed into the name field of the active dialog, as a user types them: Qt's
// dialog rewrites the field from the files it selects while the field has no focus.
void typeInto(QFileDialog* dlg, QLineEdit* name, const QString& text)
{
    dlg->activateWindow();
    // These ASSERTs end only this helper, not the test, so a failed step shows up later as the
    // dialog not taking the names.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    name->setFocus();
    ASSERT_TRUE(name->hasFocus());
    QTest::keyClicks(name, text);
    ASSERT_EQ(name->text(), text);
}

// Names typed into the Open dialog are all handed back, also those that do not exist
// and those its type filter hides, so the caller can name each that does not open;
// a folder typed alone is still entered.
TEST(QtDialogService, OpenFileNamesTakesEveryTypedName)
{
    kolba::test::TestEnv env;
    QDir().mkpath(env.root() + "/sub");
    for (const char* n : {"good.png", "anim.gif", "sub/inner.png"}) {
        QFile f(env.root() + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The cases are a missing name, a GIF hidden by the PNG filter, an absolute path, and a
    // relative path into a folder that does not exist. Each name comes back resolved against the
    // start folder.
    struct Case {
        QString typed;
        QStringList expected;
    } const cases[] = {
        {"\"anim.gif\" \"missing.png\" \"good.png\"",
         {env.root() + "/anim.gif", env.root() + "/missing.png", env.root() + "/good.png"}},
        {"missing.png", {env.root() + "/missing.png"}},
        {"anim.gif", {env.root() + "/anim.gif"}},
        {"\"" + env.root() + "/sub/inner.png\" \"nowhere/x.png\"",
         {env.root() + "/sub/inner.png", env.root() + "/nowhere/x.png"}},
    };
    QtDialogService d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        whenShown<QFileDialog>([&](QFileDialog* dlg) {
            auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            typeInto(dlg, name, c.typed);
            // Qt's own dialog answers a name that does not exist with a box of its own.
            QTimer::singleShot(3000, dlg, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                        ADD_FAILURE() << "the dialog answered: " << box->text().toStdString();
                        box->reject();
                    }
            });
            QTest::keyClick(name, Qt::Key_Return);
            // A dialog still visible after Return did not accept the names; rejecting it lets
            // OpenFileNames return, and the comparison below then fails.
            if (dlg->isVisible()) {
                ADD_FAILURE() << "the dialog did not take the typed names";
                dlg->reject();
            }
        });
        EXPECT_EQ(d.OpenFileNames("Open", env.root(), "PNG|*.png;*.PNG", true), c.expected);
    }
    // A folder typed alone opens the folder; the dialog stays until a file is chosen there.
    QString shownFolder;
    whenShown<QFileDialog>([&](QFileDialog* dlg) {
        auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        typeInto(dlg, name, "sub");
        QTest::keyClick(name, Qt::Key_Return);
        // The folder is read right after Return on "sub"; if the dialog has closed by then, the
        // early return leaves the expectation on the result to fail.
        shownFolder = dlg->directory().absolutePath();
        if (!dlg->isVisible())
            return;
        name->clear();
        typeInto(dlg, name, "inner.png");
        QTest::keyClick(name, Qt::Key_Return);
        if (dlg->isVisible())
            dlg->reject();
    });
    EXPECT_EQ(d.OpenFileNames("Open", env.root(), "PNG|*.png;*.PNG", true), QStringList{env.root() + "/sub/inner.png"});
    EXPECT_EQ(shownFolder, env.root() + "/sub");
}

}  // namespace
