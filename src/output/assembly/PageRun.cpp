// Running the page jobs on the workers and taking them back in page order.
#include "output/assembly/PageRun.h"

#include "output/assembly/AssemblyScreen.h"
#include "output/assembly/PageRecord.h"
#include "platform/BusyInput.h"
#include "platform/Failure.h"
#include "platform/Ocr.h"
#include "platform/ScopeExit.h"
#include "workspace/uPageJobs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <chrono>
#include <optional>

namespace kolba::output {

using kolba::workspace::TOrderedPool;

namespace {

using TPagePool = TOrderedPool<TPageDone>;

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What one worker keeps from page to page.
struct TWorkerSlots {
    std::vector<TAssemblyBuffers> buffers;
    std::vector<std::unique_ptr<platform::TOcrSession>> sessions;
    std::unique_ptr<std::atomic<int>[]> percent;  // per page, the recognition's progress
};

// Page k on worker w: made, its thumbnail encoded, recognized where the run recognizes.
TPageDone pageOnWorker(const TPageRunSetup& setup, const TPageJob& job, TWorkerSlots& kept, int k, int w)
{
    TPageDone done;
    TEngineLoading loading(setup.recognition, kept.sessions[size_t(w)]);
    done.outcome = MakePage(setup.settings, job, kept.buffers[size_t(w)]);
    TResizeResult& page = done.outcome.page;
    if (page.name_file.isEmpty())
        return done;
    done.thumbnailPng = pngBytes(page.BitMap);
    page.BitMap = QImage();
    if (setup.recognition.engine) {
        try {
            done.ocrText = RecognizePage(setup.recognition, kept.sessions[size_t(w)], loading,
                                         setup.settings.Path_Assembly + page.name_file, kept.percent[size_t(k)]);
        } catch (const std::exception& e) {
            done.ocrError = QString::fromUtf8(e.what());
        }
    }
    return done;
}

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Waits for page k; while it is recognized the footer follows the engine's
// percentage of it, as the component reports it, and the window stays live.
std::optional<TPageDone> takeRecognized(TPagePool& pool, TAssemblyScreen& screen, const TPageRunSetup& setup,
                                        std::atomic<int>& percent, int count)
{
    screen.SetRange(100);
    int reported = -1;
    auto report = [&] {
        const int p = percent.load(std::memory_order_relaxed);
        if (p != reported && setup.ocr->OnProgress) {
            reported = p;
            setup.ocr->OnProgress(p);
        }
    };
    const bool guiThread = onGuiThread();
    std::optional<TPageDone> done = pool.Take(std::chrono::milliseconds(15), [&] {
        if (guiThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        report();
    });
    report();
    screen.SetRange(count);
    return done;
}

// The next page in order; none when the pool stopped.
std::optional<TPageDone> takePage(TPagePool& pool, TAssemblyRun& run, TAssemblyScreen& screen,
                                  const TPageRunSetup& setup, const TPageJob& job, std::atomic<int>& percent)
{
    try {
        if (run.recognizing)
            return takeRecognized(pool, screen, setup, percent, run.count);
        return pool.Take();
    } catch (const std::exception& e) {
        // Out of memory with no other page in flight: the page is refused as an
        // unreadable one is.
        if (!kolba::IsOutOfMemory(e))
            throw;
        std::optional<TPageDone> done(std::in_place);
        done->outcome.message = setup.settings.imageNotReadText.arg(job.path, QString::fromUtf8(e.what()));
        screen.SetRange(run.count);
        return done;
    }
}

}  // namespace

void RunPages(TAssemblyRun& run, TAssemblyScreen& screen, const std::vector<TPageJob>& jobs, const TPageRunSetup& setup)
{
    const int workers = setup.workers;
    TWorkerSlots kept;
    kept.buffers.resize(size_t(std::max(workers, 1)));
    kept.sessions.resize(kept.buffers.size());
    kept.percent.reset(new std::atomic<int>[jobs.size() + 1]());
    TPagePool pool(
        workers, 2 * workers, int(jobs.size()),
        [&](int k, int w) { return pageOnWorker(setup, jobs[size_t(k)], kept, k, w); },
        [&](int w) {
            // Memory ran short: a waiting worker keeps neither buffers nor engine.
            kept.buffers[size_t(w)] = TAssemblyBuffers{};
            kept.sessions[size_t(w)].reset();
        });
    // Pages made ahead of a stop are not kept.
    const ScopeExit dropAhead([&] {
        pool.Drain([&](TPageDone& d) {
            if (!d.outcome.page.name_file.isEmpty())
                QFile::remove(setup.settings.Path_Assembly + d.outcome.page.name_file);
        });
    });
    std::unique_ptr<kolba::platform::TBusyInput> busy =
        run.recognizing && onGuiThread() ? std::make_unique<kolba::platform::TBusyInput>() : nullptr;
    int n = 1;
    for (size_t k = 0; k < jobs.size(); ++k) {
        const TPageJob& job = jobs[k];
        if (setup.cancelled && setup.cancelled()) {
            pool.Cancel();
            break;
        }
        if (run.onlyOne)
            n = job.n;
        screen.ShowPage(n, run.count);
        std::optional<TPageDone> done = takePage(pool, run, screen, setup, job, kept.percent[k]);
        if (!done)
            break;
        if (RecordPage(run, setup.settings, job, *done, n))
            ++n;
    }
}

}  // namespace kolba::output
