// Page workers: a job that runs out of memory while others are in flight runs again
// with fewer at a time, its result in order; alone it fails. Their number follows
// the memory the process may still take. Qt's image work, split over its pool,
// finishes where no new thread can be made.
#include "workspace/uPageJobs.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace ws = kolba::workspace;

namespace {

// Jobs that run out of memory when `room` or more run at once (job `always`: even alone).
struct TCrowded {
    explicit TCrowded(int room, int always = -1) : room(room), always(always) {}
    int operator()(int job, int)
    {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool crowded = now >= room || job == always;
        --running;
        if (crowded) {
            ++failures;
            if (job % 2)
                throw std::bad_alloc();
            kolba::ThrowNoMemory();
        }
        return job * 10;
    }
    const int room, always;
    std::atomic<int> running{0}, peak{0}, failures{0};
};

}  // namespace

TEST(PageJobs, JobsOutOfMemoryRunAgainWithFewerInFlight)
{
    TCrowded crowded(3);
    ws::TOrderedPool<int> pool(8, 16, 24, [&](int job, int worker) { return crowded(job, worker); });
    for (int k = 0; k < 24; ++k) {
        const std::optional<int> r = pool.Take();
        ASSERT_TRUE(r.has_value()) << k;
        EXPECT_EQ(*r, k * 10);
    }
    EXPECT_FALSE(pool.Take().has_value());
    EXPECT_GT(crowded.failures.load(), 0);  // the pool did run jobs side by side
}

TEST(PageJobs, OutOfMemoryAloneIsTheJobsErrorAndOtherErrorsAreNotRunAgain)
{
    TCrowded crowded(100, 5);
    ws::TOrderedPool<int> pool(4, 8, 10, [&](int job, int worker) {
        if (job == 7)
            throw std::runtime_error("Cannot read the image");
        return crowded(job, worker);
    });
    for (int k = 0; k < 10; ++k) {
        if (k == 5) {
            try {
                (void)pool.Take();
                ADD_FAILURE() << "job 5 gave a result";
            } catch (const std::exception& e) {
                EXPECT_TRUE(ws::IsOutOfMemory(e));
            }
        } else if (k == 7) {
            EXPECT_THROW((void)pool.Take(), std::runtime_error);
        } else {
            EXPECT_EQ(pool.Take().value_or(-1), k * 10) << k;
        }
    }
}

// Each worker keeps the memory of its last job (its buffers) for its next one; a
// job that finds no room left runs out of memory. Once memory ran short, the
// workers that wait give theirs back, so every job comes out, the last ones alone.
TEST(PageJobs, WaitingWorkersGiveBackWhatTheyKeepOnceMemoryRanShort)
{
    constexpr int kWorkers = 8, kRoom = 3, kJobs = 24;
    std::mutex mutex;
    std::vector<bool> keeps(kWorkers, false);
    int used = 0, releases = 0;
    auto work = [&](int job, int worker) {
        {
            std::lock_guard lock(mutex);
            if (!keeps[size_t(worker)]) {
                if (used >= kRoom)
                    throw std::bad_alloc();
                ++used;
                keeps[size_t(worker)] = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return job;
    };
    auto release = [&](int worker) {
        std::lock_guard lock(mutex);
        if (keeps[size_t(worker)]) {
            keeps[size_t(worker)] = false;
            --used;
            ++releases;
        }
    };
    {
        // A job that found no room while running alone would throw from its Take.
        ws::TOrderedPool<int> pool(kWorkers, 2 * kWorkers, kJobs, work, release);
        for (int k = 0; k < kJobs; ++k)
            EXPECT_EQ(pool.Take().value_or(-1), k);
    }
    EXPECT_GT(releases, 0);

    // Without a shortage a worker gives back only once no job is left for it.
    std::vector<bool> gaveBack(4, false);
    int jobsAfterGivingBack = 0, givenBack = 0;
    {
        ws::TOrderedPool<int> roomy(
            4, 8, 12,
            [&](int job, int worker) {
                std::lock_guard lock(mutex);
                jobsAfterGivingBack += gaveBack[size_t(worker)];
                return job;
            },
            [&](int worker) {
                std::lock_guard lock(mutex);
                gaveBack[size_t(worker)] = true;
                ++givenBack;
            });
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(roomy.Take().value_or(-1), k);
    }
    EXPECT_EQ(jobsAfterGivingBack, 0);
    EXPECT_LE(givenBack, 4);
}

// Under an address-space limit the memory left is what the limit leaves, and the
// workers are as many as half of it holds pages for (the forced count aside).
TEST(PageJobs, WorkersFollowTheAddressSpaceLeft)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    qunsetenv("KOLBA_PAGE_WORKERS");
    const long long page = ws::PageWorkBytes(10000, 10000, 10000LL * 10000);
    EXPECT_GT(page, 10000LL * 10000 * 4);
    EXPECT_GT(ws::PageWorkBytes(2480, 3508, 0, 200 << 20), ws::PageWorkBytes(2480, 3508, 0));

    // Qt's pool threads are there before, as in the program after its first frame.
    ws::KeepImagePoolThreads();
    QFile statm("/proc/self/statm");
    ASSERT_TRUE(statm.open(QIODevice::ReadOnly));
    const long long inUse = statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
    const rlimit limit{rlim_t(inUse + (600LL << 20)), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    const long long left = ws::AvailableMemory();
    const int bigPages = ws::PageWorkerCount(page);
    const int smallPages = ws::PageWorkerCount(ws::PageWorkBytes(100, 100, 100 * 100));
    qputenv("KOLBA_PAGE_WORKERS", "6");
    const int forced = ws::PageWorkerCount(page);
    qunsetenv("KOLBA_PAGE_WORKERS");
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);

    EXPECT_GT(left, 500LL << 20);
    EXPECT_LE(left, 600LL << 20);
    EXPECT_EQ(bigPages, 1);
    // Each worker also takes its stack under the limit.
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const long long stackBytes = stack.rlim_cur == RLIM_INFINITY ? 8LL << 20 : (long long)stack.rlim_cur;
    const long long perWorker = ws::PageWorkBytes(100, 100, 100 * 100) + stackBytes + (8LL << 20);
    EXPECT_EQ(smallPages, std::min(std::max(1, QThread::idealThreadCount()), int(left / 2 / perWorker)));
    EXPECT_EQ(forced, 6);
}

namespace {

long long addressSpaceInUse()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Runs the test `filter` of this program as a child, which must end within ms and pass.
void runChild(const char* filter, int ms)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QFile::symLinkTarget("/proc/self/exe"),
                {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(ms);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the child hangs";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace

// Run by the test below as a child: a big page scaled and converted under an
// address-space limit that leaves no room for the pool's threads, after the pool
// was made (unless KOLBA_TEST_NO_POOL is set).
TEST(DISABLED_ImagePoolChild, Run)
{
    if (!qEnvironmentVariableIsSet("KOLBA_TEST_NO_POOL")) {
        ASSERT_EQ(ws::KeepImagePoolThreads(), QThreadPool::globalInstance()->maxThreadCount());
    }
    QImage page(3000, 3000, QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    page.fill(qRgb(200, 120, 40));
    const rlimit limit{rlim_t(addressSpaceInUse() + (40LL << 20)), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    const QImage scaled = page.scaled(1500, 1500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(scaled.size(), QSize(1500, 1500));
    ASSERT_EQ(grey.size(), QSize(3000, 3000));
    EXPECT_EQ(scaled.pixel(700, 700), qRgb(200, 120, 40));
}

// Qt's image code waits for the parts it hands its pool; a part whose thread cannot
// be made would be waited for ever. With the pool made beforehand the work ends.
TEST(PageJobs, QtImageWorkEndsWhereNoThreadCanBeMade)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's runtime does not run under an address-space limit";
#endif
#endif
    runChild("DISABLED_ImagePoolChild.Run", 60000);
}

// Run by the test below as a child: under an address-space limit that leaves no room
// for another thread of the usual stack, page jobs and Qt's image work on a page.
TEST(DISABLED_NoThreadChild, Run)
{
    QImage page(1200, 900, QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    page.fill(qRgb(30, 160, 90));
    const rlimit limit{rlim_t(addressSpaceInUse() + (15LL << 19)), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    EXPECT_THROW(std::thread([] {}).join(), std::system_error);  // what the pool meets

    std::vector<int> workers;
    std::vector<QSize> scaled;
    {
        ws::TOrderedPool<int> pool(4, 8, 3, [&](int job, int worker) {
            workers.push_back(worker);
            scaled.push_back(page.scaled(600 - 100 * job, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).size());
            if (job == 1)
                throw std::runtime_error("Cannot read the image");
            return job * 10;
        });
        EXPECT_EQ(pool.Take().value_or(-1), 0);
        EXPECT_THROW((void)pool.Take(), std::runtime_error);
        EXPECT_EQ(pool.Take(std::chrono::milliseconds(30), [] {}).value_or(-1), 20);
        EXPECT_FALSE(pool.Take().has_value());
    }
    EXPECT_EQ(workers, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(scaled, (std::vector<QSize>{{600, 450}, {500, 450}, {400, 450}}));
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    EXPECT_EQ(grey.size(), page.size());
}

// Where no worker thread can be made the jobs run on the caller's thread, in order
// with their errors, and neither they nor Qt's image work wait for a thread that
// never starts; the program ends.
TEST(PageJobs, WithoutAnyThreadTheJobsRunOnTheCallersThread)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's runtime does not run under an address-space limit";
#endif
#endif
    runChild("DISABLED_NoThreadChild.Run", 90000);
}
