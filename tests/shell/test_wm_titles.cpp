// Window titles as a window manager shows them: under Xvfb with openbox, a dialog
// widened by FitWindowTitle shows its whole title, " — Kolba" included, in English
// and Russian; a width that leaves out Qt's suffix gets the title cut.
#include "WindowManagerDisplay.h"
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

using kolba::test::WindowManagerDisplay;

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
// window's icon on the left and the buttons on the right; read once the window
// manager has placed the window and drawn its frame (two reads a while apart agree).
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
    // openbox's title bar is the 20 pixels above the window.
    auto grabBar = [&dialog](QRect* client) {
        *client = QRect(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, client->left() + 20, client->top() - 21, client->width() - 20 - 54, 20)
            .toImage();
    };
    QRect client, before;
    QImage bar = grabBar(&before);
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < 10000;) {
        if (!t.isValid())
            t.start();
        settle(250);
        const QImage again = grabBar(&client);
        const bool settled = client == before && again == bar;
        bar = again;
        before = client;
        if (settled)
            break;
    }
    dialog.hide();
    settle(50);
    if (client.top() < 22)
        return -1;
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
    WindowManagerDisplay display(QStringLiteral("1024x768x24"));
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
    const QStringList keys = {"frmAboutCaption",         "frmDPICaption",  "frmAutoScan",
                              "frmSetupCaption",         "frmMailCaption", "frmQuickFolder",
                              "frmSetCropforAllCaption", "frmImageOption"};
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
