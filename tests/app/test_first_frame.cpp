// Work held back until a window's first frame: it runs once, after the whole window is
// painted, and the thread pool gets its own thread count back then.
#include "app/FirstFrame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Events until cond holds or a few seconds pass.
template <class Cond> bool ProcessEventsUntil(Cond cond)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

// Counts the paint events of a window's children, to know what had been painted when a job ran.
class TChildPaints final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

}  // namespace

TEST(FirstFrame, AJobRunsOnceAfterTheWholeWindowIsPainted)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    TChildPaints paints;
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QStringLiteral("label %1").arg(i), &window);
        label->installEventFilter(&paints);
        layout->addWidget(label);
    }
    int runs = 0;
    int paintedBeforeJob = -1;
    kolba::app::TAfterFirstFrame::Install(window, [&] {
        ++runs;
        paintedBeforeJob = paints.count;
    });
    EXPECT_EQ(runs, 0);
    window.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return runs > 0; }));
    EXPECT_EQ(paintedBeforeJob, 3);
    window.update();
    window.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(FirstFrame, ThePoolHasOneThreadUntilTheFirstFrameThenItsOwnCount)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int own = pool->maxThreadCount();
    ASSERT_GT(own, 0);
    QWidget window;
    window.resize(300, 300);
    {
        const kolba::app::TOnePoolThreadUntilFirstFrame cap;
        EXPECT_EQ(pool->maxThreadCount(), 1);
        cap.RestoreAfter(window);
    }
    EXPECT_EQ(pool->maxThreadCount(), 1) << "held until the frame, not until the guard goes";
    window.show();
    EXPECT_TRUE(ProcessEventsUntil([&] { return pool->maxThreadCount() == own; }));
}
