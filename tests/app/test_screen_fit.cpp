// The kolba program on short screens: under Xvfb with openbox, the maximized main
// window lies within the screen with every output format of the options panel, at
// 1024 x 600 and at 1920 x 1080 with the interface scaled by 2. Pictures of the
// screens go to <build>/screenshots/fit/.
#include "TestEnv.h"
#include "WindowManagerDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using kolba::test::WindowManagerDisplay;

// The window's client area in screen pixels, from xwininfo.
QRect clientRect(const WindowManagerDisplay& display, const QString& id)
{
    // Runs xwininfo on the window with this id and reads its text output; the four fields used
    // give the client area's absolute position and its size, frame excluded.
    const QString info = QString::fromLocal8Bit(display.run("xwininfo", {"-id", id}));
    const auto value = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + ":\\s+(-?\\d+)");
        const auto m = re.match(info);
        // A field that xwininfo did not print becomes -100000, which puts the rectangle far
        // outside the screen, so the containment check below fails instead of passing on a zero.
        return m.hasMatch() ? m.captured(1).toInt() : -100000;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

// The window manager's frame around the client: left, right, top, bottom.
QList<int> frameExtents(const WindowManagerDisplay& display, const QString& id)
{
    // xprop prints the property as a name, an equals sign and then four numbers; taking only what
    // follows the first '=' keeps digits in the property name out of the list.
    const QString line = QString::fromLocal8Bit(display.run("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}));
    QList<int> out;
    const QRegularExpression number("(\\d+)");
    for (auto it = number.globalMatch(line.section('=', 1)); it.hasNext();)
        out << it.next().captured(1).toInt();
    // Anything other than exactly four numbers, as when the property is not set, is treated as no
    // frame at all.
    return out.size() == 4 ? out : QList<int>{0, 0, 0, 0};
}

// The least size the program asks of the window manager, in screen pixels.
QSize minimumSize(const WindowManagerDisplay& display, const QString& id)
{
    const QString hints = QString::fromLocal8Bit(display.run("xprop", {"-id", id, "WM_NORMAL_HINTS"}));
    // When the hints carry no minimum size, the result is an invalid QSize, and the test's isValid
    // assertion then fails.
    const auto m = QRegularExpression("minimum size: (\\d+) by (\\d+)").match(hints);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// xvfb is the screen specification handed to WindowManagerDisplay, as width x height x depth;
// scale is passed to the program as QT_SCALE_FACTOR; size repeats the width and height for the
// geometry checks.
struct Screen {
    const char* xvfb;
    const char* scale;
    QSize size;
};

// Lets googletest print the parameter readably in test names and failure messages instead of as
// raw bytes.
void PrintTo(const Screen& s, std::ostream* os)
{
    *os << s.xvfb << " at scale " << s.scale;
}

class ScreenFit : public ::testing::TestWithParam<Screen> {};

TEST_P(ScreenFit, TheMaximizedWindowLiesWithinTheScreenInEveryFormat)
{
    const Screen screen = GetParam();
    WindowManagerDisplay display(QString::fromLatin1(screen.xvfb));
    // A non-empty reason from start means the display could not be set up, and the test is skipped
    // rather than failed.
    if (const QString why = display.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    for (const char* tool : {"wmctrl", "xdotool", "xwininfo"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const QString shots = qEnvironmentVariable("KOLBA_BINARY_DIR") + "/screenshots/fit";
    QDir().mkpath(shots);
    const QStringList formats = {"PNG", "JPEG", "TIFF", "BMP"};
    // Each language is run with each format, so every screen gets eight separate program runs,
    // each with its own TestEnv and settings file.
    for (const QString language : {"english", "russian"})
        for (int format = 0; format < formats.size(); ++format) {
            SCOPED_TRACE((language + " " + formats[format]).toStdString());
            kolba::test::TestEnv env;
            env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1\n").arg(KOLBA_EXE));
            const QString ini = env.configHome() + "/Kolba/INI";
            ASSERT_TRUE(QDir().mkpath(ini));
            QFile params(ini + "/params.ini");
            ASSERT_TRUE(params.open(QIODevice::WriteOnly));
            // format_out is the index into formats, so 0 is PNG and 3 is BMP; the lines end in CR
            // LF.
            params.write(QStringLiteral("lang=%1\r\nformat_out=%2\r\n").arg(language).arg(format).toUtf8());
            params.close();

            QProcess kolba;
            QProcessEnvironment environment = display.environment();
            // The child starts from the display's environment, so these settings locations are
            // copied over from this process's own.
            for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KOLBA_REGISTRY"})
                environment.insert(name, qEnvironmentVariable(name));
            environment.insert("QT_SCALE_FACTOR", screen.scale);
            kolba.setProcessEnvironment(environment);
            kolba.setProcessChannelMode(QProcess::ForwardedChannels);
            kolba.start(KOLBA_EXE, {});
            ASSERT_TRUE(kolba.waitForStarted(10000));
            // The guard kills the program on every way out of this iteration, failed assertions
            // included, so no window is left over to be found by the next run's search.
            const auto stop = qScopeGuard([&] {
                kolba.kill();
                kolba.waitForFinished(5000);
            });
            // With --sync, xdotool waits until a visible window titled exactly Kolba exists; only
            // the first id it prints is used.
            const QString id =
                QString::fromLatin1(display.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Kolba$"}))
                    .section('\n', 0, 0)
                    .trimmed();
            ASSERT_FALSE(id.isEmpty());
            display.run("wmctrl", {"-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"});
            // Maximized, and placed: two reads a while apart agree.
            QRect client, before;
            QElapsedTimer t;
            t.start();
            // Polls every 300 ms for up to 20 s and stops once the state includes MAXIMIZED_VERT
            // and the client rectangle equals the previous read; on timeout the last read is
            // checked anyway.
            while (t.elapsed() < 20000) {
                QThread::msleep(300);
                const bool maximized = display.run("xprop", {"-id", id, "_NET_WM_STATE"}).contains("MAXIMIZED_VERT");
                client = clientRect(display, id);
                if (maximized && client == before)
                    break;
                before = client;
            }
            const QList<int> frame = frameExtents(display, id);
            // Grows the client by the frame: left and top move outward, right and bottom extend.
            // For example, a client at 1,22 of 1022 x 577 with a frame of 1, 1, 22, 1 gives 0,0 of
            // 1024 x 600.
            const QRect outer = client.adjusted(-frame[0], -frame[2], frame[1], frame[3]);
            // Saves a picture of the whole root window, with a name such as
            // 1024-scale1-english-PNG.png.
            display.run("import", {"-window", "root",
                                   shots + QStringLiteral("/%1-scale%2-%3-%4.png")
                                               .arg(screen.size.width())
                                               .arg(screen.scale)
                                               .arg(language, formats[format])});
            const QRect whole(QPoint(0, 0), screen.size);
            // The status bar is the client's bottom edge: inside the screen with the rest.
            EXPECT_TRUE(whole.contains(outer))
                << "frame " << outer.x() << "," << outer.y() << " " << outer.width() << " x " << outer.height();
            // bottom() is the last pixel row, so on a 600-pixel screen the client must end at row
            // 599 or above.
            EXPECT_LE(client.bottom(), whole.bottom());
            // Laid out for no more than it has: the window's least size fits the screen too.
            const QSize least = minimumSize(display, id);
            ASSERT_TRUE(least.isValid());
            // The least width plus the left and right frame must still fit; for example, 1000 + 1
            // + 1 = 1002 is within 1024.
            EXPECT_LE(least.width() + frame[0] + frame[1], screen.size.width());
            EXPECT_LE(least.height() + frame[2] + frame[3], screen.size.height());
        }
}

// Test names come from the scale's first character: "1" gives Small and anything else Scaled,
// which keeps the two instances apart.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenFit,
                         ::testing::Values(Screen{"1024x600x24", "1", {1024, 600}},
                                           Screen{"1920x1080x24", "2", {1920, 1080}}),
                         [](const auto& info) { return std::string(info.param.scale[0] == '1' ? "Small" : "Scaled"); });

}  // namespace
