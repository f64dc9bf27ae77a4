// The start-up benchmark's peer: an empty Qt main window of kolba's size. With
// KOLBA_EXIT_AFTER_FIRST_FRAME set to the exec time in nanoseconds (CLOCK_REALTIME) it
// prints the milliseconds to its first painted frame and ends, as kolba does.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class ExitAfterFirstFrame final : public QObject {
public:
    ExitAfterFirstFrame(long long startNs, QObject* parent) : QObject(parent), m_startNs(startNs) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QMetaObject::invokeMethod(this, [this] {
                timespec now = {};
                clock_gettime(CLOCK_REALTIME, &now);
                const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
                std::printf("first-frame-ms %.1f\n", (ns - m_startNs) / 1e6);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    long long m_startNs;
    bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Peer"));
    window.resize(1132, 725);
    if (const char* start = std::getenv("KOLBA_EXIT_AFTER_FIRST_FRAME"))
        window.installEventFilter(new ExitAfterFirstFrame(std::atoll(start), &window));
    window.show();
    return QApplication::exec();
}
