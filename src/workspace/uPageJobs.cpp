// The number of workers for page work.
#include "workspace/uPageJobs.h"

#include <QByteArray>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace kolba::workspace {
namespace {

// How long the making of Qt's pool threads is waited for.
constexpr std::chrono::seconds kLongest{2};

// MemAvailable of /proc/meminfo in bytes; 0 when unknown.
long long systemAvailable()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    while (!meminfo.atEnd()) {
        const QByteArray line = meminfo.readLine();
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

QByteArray firstLine(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readLine(256).trimmed() : QByteArray();
}

// What the address-space limit leaves: the limit less the address space in use;
// -1 without a limit.
long long addressSpaceLeft()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    const long long pages = firstLine(QStringLiteral("/proc/self/statm")).split(' ').value(0).toLongLong();
    const long long used = pages * sysconf(_SC_PAGESIZE);
    return std::max(0LL, (long long)std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<long long>::max()) - used);
}

// What the control group's memory.max leaves (cgroup v2); -1 without a limit.
long long cgroupLeft()
{
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    if (!cgroup.open(QIODevice::ReadOnly))
        return -1;
    while (!cgroup.atEnd()) {
        const QByteArray line = cgroup.readLine().trimmed();
        if (!line.startsWith("0::"))
            continue;
        const QString dir = QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3));
        bool okMax = false, okNow = false;
        const long long max = firstLine(dir + QStringLiteral("/memory.max")).toLongLong(&okMax);
        const long long now = firstLine(dir + QStringLiteral("/memory.current")).toLongLong(&okNow);
        return okMax && okNow ? std::max(0LL, max - now) : -1;   // "max": no limit
    }
    return -1;
}

// The stack a new thread gets: the stack limit, 8 MB without one.
long long stackBytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 8LL << 20;
    return std::clamp<long long>((long long)limit.rlim_cur, 1LL << 20, 64LL << 20);
}

}  // namespace

void LimitAllocatorArenas()
{
    if (addressSpaceLeft() < 0)
        return;
    mallopt(M_ARENA_MAX, 2);
    // Blocks of a megabyte or more are mapped on their own and go back when freed;
    // the allocator would otherwise keep a freed page's buffers for later ones.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void ReturnFreedMemory(const std::function<void()>& release)
{
    // An arena gives back the top of its heap on a free only when that top exceeds
    // the trim threshold, which grows with the page buffers the allocator has seen.
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    if (release)
        release();
    malloc_trim(0);
    if (addressSpaceLeft() >= 0) {
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    } else {
        // Where the allocator's own adjustment ends: page buffers reused, not mapped anew.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
}

long long AvailableMemory()
{
    long long available = systemAvailable();
    for (const long long left : {addressSpaceLeft(), cgroupLeft()})
        if (left >= 0)
            available = available > 0 ? std::min(available, left) : left;
    return available;
}

long long PageWorkBytes(long long width, long long height, long long outPixels, long long extra)
{
    constexpr long long kFixed = 32LL << 20;   // decoder, thumbnail and writer buffers
    const long long pixels = std::max(0LL, width) * std::max(0LL, height);
    // The decoded page (up to 4 bytes a pixel, with the decoder's own copy) and a
    // turned copy; the fitted page and the bitmap it is written from.
    return kFixed + pixels * 12 + std::max(0LL, outPixels) * 8 + std::max(0LL, extra);
}

int PageWorkerCount(long long pageBytes)
{
    KeepImagePoolThreads();
    bool ok = false;
    const int forced = qEnvironmentVariableIntValue("KOLBA_PAGE_WORKERS", &ok);
    if (ok && forced > 0)
        return forced;
    int workers = std::max(1, QThread::idealThreadCount());
    // Under an address-space limit every thread also takes its stack (the arenas
    // are shared then: LimitAllocatorArenas).
    const long long perWorker = pageBytes + (addressSpaceLeft() >= 0 ? stackBytes() + (8LL << 20) : 0);
    // Half the available memory at most, so the rest of the session keeps its room.
    if (const long long available = AvailableMemory(); available > 0 && pageBytes > 0)
        workers = int(std::clamp<long long>(available / 2 / perWorker, 1, workers));
    return workers;
}

int KeepImagePoolThreads()
{
    LimitAllocatorArenas();
    QThreadPool* pool = QThreadPool::globalInstance();
    // A thread that expired would be started again when next needed.
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    // Each task waits until all have started, so that every one has a thread of its
    // own. A task whose thread cannot be started never runs: the wait is bounded.
    struct TArrivals {
        std::mutex mutex;
        std::condition_variable cv;
        int arrived = 0;
        bool released = false;
    };
    const auto arrivals = std::make_shared<TArrivals>();
    for (int i = 0; i < threads; ++i) {
        pool->start([arrivals, threads] {
            std::unique_lock lock(arrivals->mutex);
            ++arrivals->arrived;
            arrivals->cv.notify_all();
            arrivals->cv.wait_for(lock, kLongest, [&] { return arrivals->released || arrivals->arrived >= threads; });
        });
    }
    std::unique_lock lock(arrivals->mutex);
    arrivals->cv.wait_for(lock, kLongest, [&] { return arrivals->arrived >= threads; });
    arrivals->released = true;
    arrivals->cv.notify_all();
    return arrivals->arrived;
}

}  // namespace kolba::workspace
