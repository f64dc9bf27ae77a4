// An X server of the test's own (Xvfb on a display it picks itself) with openbox on
// it; both end with the object.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <utility>

namespace kolba::test {

class WindowManagerDisplay {
public:
    // screen: Xvfb's screen 0, "width x height x depth".
    explicit WindowManagerDisplay(QString screen = QStringLiteral("1280x900x24")) : m_screen(std::move(screen)) {}
    WindowManagerDisplay(const WindowManagerDisplay&) = delete;
    WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;

    // "" when the display and its window manager run, else why not.
    QString start()
    {
        for (const char* tool : {"Xvfb", "openbox", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QStringLiteral("%1 is not installed").arg(tool);
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", m_screen, "-nolisten", "tcp"});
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
        m_wm.setProcessEnvironment(environment());
        m_wm.start("openbox", {});
        if (!m_wm.waitForStarted(5000))
            return "openbox does not start";
        for (QElapsedTimer w; !w.isValid() || w.elapsed() < 10000;) {
            if (!w.isValid())
                w.start();
            if (run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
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
    // Kills the X server (its clients lose their connection), then the window manager.
    void killServer()
    {
        for (QProcess* p : {&m_xvfb, &m_wm}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QString name() const { return m_display; }
    // The system's environment with DISPLAY set to this display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }
    // Runs an X tool on this display; its standard output.
    QByteArray run(const QString& tool, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(tool, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
            return {};
        }
        return p.readAllStandardOutput();
    }

private:
    QString m_screen;
    QProcess m_xvfb, m_wm;
    QString m_display;
};

}  // namespace kolba::test
