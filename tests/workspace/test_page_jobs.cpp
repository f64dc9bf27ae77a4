// Page workers: a job that runs out of memory while others are in flight runs again
// with fewer at a time, its result in order; alone it fails. Their number follows
// the memory the process may still take.
#include "workspace/uPageJobs.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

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
            throw std::runtime_error("Out of memory");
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
    EXPECT_GT(crowded.failures.load(), 0);   // the pool did run jobs side by side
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
    EXPECT_EQ(smallPages, std::min(std::max(1, QThread::idealThreadCount()), int((600LL << 20) / 2 / (104LL << 20))));
    EXPECT_EQ(forced, 6);
}
