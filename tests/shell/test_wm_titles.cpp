// Window titles as a window manager shows them: under Xvfb with openbox, a dialog
// widened by FitWindowTitle shows its whole title, " — Kolba" included, in English
// and Russian; a width that leaves out Qt's suffix gets the title cut.
#include "platform/DialogService.h"
#include "platform/vcl/TStringList.h"
#include "shell/uLocalization.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// An X server of its own with openbox on it, ended with the test.
class WindowManagerDisplay {
public:
    // "" when the display and its window manager run, else why not.
    QString start()
    {
        for (const char* tool : {"Xvfb", "openbox", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QStringLiteral("%1 is not installed").arg(tool);
        // Xvfb picks a free display and names it on the descriptor given.
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted(5000))
            return "Xvfb does not start";
        QElapsedTimer t;
        t.start();
        QByteArray number;
        while (!number.contains('\n') && t.elapsed() < 10000 && m_xvfb.state() == QProcess::Running) {
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return "Xvfb names no display";
        m_display = ":" + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        m_wm.setProcessEnvironment(env);
        m_wm.start("openbox", {});
        if (!m_wm.waitForStarted(5000))
            return "openbox does not start";
        // openbox is ready once it names itself to the root window.
        for (QElapsedTimer w; !w.isValid() || w.elapsed() < 10000;) {
            if (!w.isValid())
                w.start();
            QProcess check;
            check.setProcessEnvironment(env);
            check.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
            if (check.waitForFinished(3000) && check.readAllStandardOutput().contains("window id"))
                return {};
            QThread::msleep(100);
        }
        return "openbox did not take the display " + m_display;
    }
    ~WindowManagerDisplay()
    {
        for (QProcess* p : {&m_wm, &m_xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(1000);
            }
        }
    }
    QString name() const { return m_display; }

private:
    QProcess m_xvfb, m_wm;
    QString m_display;
};

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The light pixels (the title's letters) of the window's title bar, without the
// window's icon on the left and the buttons on the right.
int titleInk(QDialog& dialog)
{
    dialog.show();
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < 5000;) {
        if (!t.isValid())
            t.start();
        settle(100);
        if (dialog.windowHandle() && dialog.windowHandle()->isExposed())
            break;
    }
    settle(250);  // the frame drawn
    // openbox's title bar is the 20 pixels above the window.
    const QRect client(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
    if (client.top() < 22)
        return -1;
    const QImage bar = QGuiApplication::primaryScreen()
                           ->grabWindow(0, client.left() + 20, client.top() - 21, client.width() - 20 - 54, 20)
                           .toImage();
    dialog.hide();
    settle(50);
    int ink = 0;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) {
            const QColor c = bar.pixelColor(x, y);
            ink += c.red() > 200 && c.green() > 200 && c.blue() > 200;
        }
    return ink;
}

TEST(WindowManagerTitles, FittedDialogsShowTheirWholeTitle)
{
    WindowManagerDisplay display;
    if (const QString why = display.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    qputenv("DISPLAY", display.name().toLatin1());
    int argc = 3;
    char arg0[] = "test_wm_titles", arg1[] = "-platform", arg2[] = "xcb";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Kolba");

    // The titles of the program's dialogs in English and in the shipped Russian file.
    QStringList titles;
    const QStringList keys = {"frmAboutCaption", "frmDPICaption", "frmAutoScan", "frmSetupCaption", "frmMailCaption",
                              "frmQuickFolder", "frmSetCropforAllCaption", "frmImageOption"};
    QMap<QString, QString> english;
    for (const TTextPair& t : BuiltInTexts("Kolba"))
        english[t.first] = t.second;
    TStringList russian;
    ASSERT_TRUE(russian.LoadFromFile(qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru"));
    for (const QString& key : keys) {
        titles << english.value(key);
        titles << LanguageFileValue(russian.Values(key));
    }

    auto dialogWith = [](const QString& title) {
        auto d = std::make_unique<QDialog>();
        d->setWindowTitle(title);
        auto* layout = new QVBoxLayout(d.get());
        layout->addWidget(new QLabel("x", d.get()));
        return d;
    };
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        auto wide = dialogWith(title);
        wide->setFixedWidth(900);
        const int whole = titleInk(*wide);
        ASSERT_GT(whole, 0);
        auto fitted = dialogWith(title);
        fitted->resize(10, 10);
        kolba::platform::FitWindowTitle(*fitted);
        fitted->adjustSize();
        // Anti-aliasing at other places gives a few pixels; a cut title loses letters.
        EXPECT_GE(titleInk(*fitted), whole * 92 / 100) << "cut at width " << fitted->width();
    }

    // The fault this guards against: a width for the title without " — Kolba".
    auto old = dialogWith(english.value("frmAboutCaption"));
    QFont bold = old->font();
    bold.setBold(true);
    old->setFixedWidth(QFontMetrics(bold).horizontalAdvance(old->windowTitle()) + 112);
    auto wide = dialogWith(english.value("frmAboutCaption"));
    wide->setFixedWidth(900);
    EXPECT_LT(titleInk(*old), titleInk(*wide) * 85 / 100);
}

}  // namespace
