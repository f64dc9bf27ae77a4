// The number of workers for page work.
#include "workspace/uPageJobs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <malloc.h>
#include <pthread.h>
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
// The stack of Qt's pool threads where one of the usual size cannot be had: its
// image parts need little.
constexpr int kSmallStack = 512 * 1024;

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
        return okMax && okNow ? std::max(0LL, max - now) : -1;  // "max": no limit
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

// The threads of Qt's global pool now (they carry its name).
int poolThreadsNow()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += firstLine(tasks.filePath(task) + QStringLiteral("/comm")) == "Thread (pooled)";
    return n;
}

// Whether a thread of `stack` bytes of stack (0: the usual) can be made now. The
// thread ends at once; the C library keeps its stack for the next thread made.
bool threadCanBeMade(size_t stack)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (stack > 0)
        pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace

void LimitAllocatorArenas()
{
    if (addressSpaceLeft() < 0)
        return;
    mallopt(M_ARENA_MAX, 1);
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
    constexpr long long kFixed = 32LL << 20;  // decoder, thumbnail and writer buffers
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
    // A pool thread that fails to start loses its task and counts as busy for ever
    // (its image waits for the part, the application's end for the thread). So a
    // new one is started only where a thread of its stack can be made now; where
    // not even one of the usual stack can, the pool's threads get a small one.
    const int existing = poolThreadsNow();
    if (existing == 0 && pool->stackSize() == 0 && !threadCanBeMade(0) && threadCanBeMade(kSmallStack))
        pool->setStackSize(kSmallStack);
    // Each task waits until all have started, so that every one has a thread of its
    // own. A task whose thread cannot be started never runs: the wait is bounded.
    struct TArrivals {
        std::mutex mutex;
        std::condition_variable cv;
        int arrived = 0;
        int expected;
        bool released = false;
    };
    const auto arrivals = std::make_shared<TArrivals>();
    arrivals->expected = threads;
    int started = 0;
    for (; started < threads; ++started) {
        if (started >= existing && !threadCanBeMade(size_t(pool->stackSize())))
            break;
        pool->start([arrivals] {
            std::unique_lock lock(arrivals->mutex);
            ++arrivals->arrived;
            arrivals->cv.notify_all();
            arrivals->cv.wait_for(lock, kLongest,
                                  [&] { return arrivals->released || arrivals->arrived >= arrivals->expected; });
        });
    }
    std::unique_lock lock(arrivals->mutex);
    arrivals->expected = started;
    arrivals->cv.notify_all();
    arrivals->cv.wait_for(lock, kLongest, [&] { return arrivals->arrived >= started; });
    arrivals->released = true;
    arrivals->cv.notify_all();
    // No thread beyond those there is started later for an image's part: the parts
    // queue for them.
    if (started < threads)
        pool->setMaxThreadCount(std::max(started, 1));
    return arrivals->arrived;
}

}  // namespace kolba::workspace
