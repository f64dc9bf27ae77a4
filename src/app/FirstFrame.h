// Work that waits for a window's first frame: the watched window's first paint
// event queues the job, which runs once the whole window has been painted and flushed.
// Header only: the start-up benchmark's plain Qt peer uses it too.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThreadPool>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

namespace kolba::app {

class TAfterFirstFrame final : public QObject {
public:
    // The filter belongs to window and goes once its job has run.
    static void Install(QWidget& window, std::function<void()> job)
    {
        window.installEventFilter(new TAfterFirstFrame(std::move(job), &window));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_job();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    TAfterFirstFrame(std::function<void()> job, QObject* parent) : QObject(parent), m_job(std::move(job)) {}

    std::function<void()> m_job;
    bool m_seen = false;
};

// Qt's raster engine of this version splits every fill of 96 rows or more over the global
// thread pool and waits for it. A window's first frame holds many such thin, tall fills
// (scroll bars, frames, tab panes), where handing each to eight threads costs more than
// the fill. One pool thread until the window's first frame, then the pool's own count
// again for image work.
class TOnePoolThreadUntilFirstFrame {
public:
    TOnePoolThreadUntilFirstFrame() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }

    // The pool's own count again now (work that should not queue on one thread).
    void Restore() const { QThreadPool::globalInstance()->setMaxThreadCount(m_threads); }

    void RestoreAfter(QWidget& window) const
    {
        TAfterFirstFrame::Install(window,
                                  [threads = m_threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });
    }

private:
    int m_threads;
};

// Start-up benchmark (bench/peer-startup.sh): with KOLBA_EXIT_AFTER_FIRST_FRAME set to the
// exec time in nanoseconds (CLOCK_REALTIME), the program prints the milliseconds to its
// window's first frame and ends.
inline void ExitAfterFirstFrameIfAsked(QWidget& window)
{
    const char* start = std::getenv("KOLBA_EXIT_AFTER_FIRST_FRAME");
    if (!start)
        return;
    const long long startNs = std::atoll(start);
    TAfterFirstFrame::Install(window, [startNs] {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
        std::printf("first-frame-ms %.1f\n", (ns - startNs) / 1e6);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

}  // namespace kolba::app
