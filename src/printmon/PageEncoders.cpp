// Page files encoded on several threads.
#include "printmon/PageEncoders.h"

#include "printmon/PageFormat.h"
#include "printmon/p2png.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>

namespace kolba::printmon {

namespace {

// MemAvailable of /proc/meminfo in bytes; 0 when unknown.
std::uint64_t availableMemory()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    // Each line is read as a name and a number, and getline drops the rest of the line (the " kB"
    // unit). A line that does not parse ends the scan, and the result is 0.
    while (in >> key >> kb) {
        std::getline(in, unit);
        if (key == "MemAvailable:")
            return kb * 1024;
    }
    return 0;
}

}  // namespace

PageMemory AllocatePageMemory(std::size_t bytes)
{
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    void* p = nullptr;
    if (bytes >= kHuge) {
        // aligned_alloc needs a size that is a multiple of the 2 MiB alignment: a 5 MiB page gets
        // 6 MiB.
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        p = std::aligned_alloc(kHuge, rounded);
        if (p)
            ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused, the buffer still serves
    } else {
        p = std::malloc(bytes);
    }
    if (!p)
        throw std::bad_alloc();
    // PageMemoryFree calls std::free, which releases memory from both aligned_alloc and malloc.
    return PageMemory(static_cast<std::uint8_t*>(p));
}

int PageEncoderCount()
{
    if (const char* forced = std::getenv("KOLBA_PAGE_WORKERS")) {
        char* end = nullptr;
        const long n = std::strtol(forced, &end, 10);
        // Only a whole decimal number of 1 or more counts, capped at 256; "4x" or "0" falls back
        // to the core count.
        if (end != forced && *end == '\0' && n >= 1)
            return int(std::min(n, 256L));
    }
    // the cores this process may run on
    cpu_set_t set;
    CPU_ZERO(&set);
    long cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : ::sysconf(_SC_NPROCESSORS_ONLN);
    // The clamp also covers sysconf returning -1.
    return int(std::clamp(cores, 1L, 256L));
}

bool TPageEncoders::Takes(int format, int compression)
{
    return format == kFormatPng || (format == kFormatTiff && compression == 5);
}

TPageEncoders::TPageEncoders(int threads)
{
    try {
        // If creating a thread fails after others already exist, the pool keeps the ones it has;
        // with none, the error propagates.
        for (int i = 0; i < std::max(threads, 1); ++i)
            m_threads.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        if (m_threads.empty())
            throw;  // fewer threads serve as well
    }
}

TPageEncoders::~TPageEncoders()
{
    // Stop comes first so that every idle thread wakes and returns; otherwise join would wait
    // forever.
    Stop();
    for (std::thread& t : m_threads)
        t.join();
}

void TPageEncoders::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_abandon = true;
        for (auto& [n, page] : m_queue)
            m_done[std::size_t(n)] = 0;
        m_queue.clear();
    }
    m_changed.notify_all();
}

int TPageEncoders::Submit(Page page)
{
    std::lock_guard lock(m_lock);
    const int n = m_submitted++;
    // After Stop a page is numbered but recorded as failed at once, and its buffer is freed with
    // the Page; numbers stay dense for Wait.
    m_done.push_back(m_stop ? 0 : -1);
    if (!m_stop)
        m_queue.emplace_back(n, std::move(page));
    m_changed.notify_all();
    return n;
}

PageMemory TPageEncoders::Take(std::size_t bytes)
{
    std::unique_lock lock(m_lock);
    if (bytes != m_bufferBytes) {
        // another page size: the buffers kept are of no use
        m_free.clear();
        m_bufferBytes = bytes;
        // the pages in flight and the one drawn on: half the available memory at most
        const std::uint64_t available = availableMemory();
        // Example: 8 threads, 100 MB pages and 1 GB available give fit 5, a clamp to 5 and a limit
        // of 4 pages in flight beside the one being drawn. When memory is unknown the limit is the
        // thread count, and it is never below 1.
        const std::uint64_t fit = available > 0 && bytes > 0 ? available / 2 / bytes : std::uint64_t(threads()) + 1;
        m_bufferLimit = int(std::clamp<std::uint64_t>(fit, 2, std::uint64_t(threads()) + 1)) - 1;
    }
    for (;;) {
        if (!m_free.empty()) {
            PageMemory p = std::move(m_free.back());
            m_free.pop_back();
            return p;
        }
        // buffers of this size that are queued, being encoded or free
        int outstanding = 0;
        for (const auto& [n, page] : m_queue)
            outstanding += page.bytes == bytes;
        // Pages being encoded are counted whatever their size, along with queued pages of this
        // size.
        outstanding += m_encoding;
        // Checked before waiting, so a Take blocked here ends with bad_alloc once Stop notifies.
        if (m_stop)
            throw std::bad_alloc();  // the job's pages are not wanted any more
        if (outstanding < m_bufferLimit)
            break;
        m_changed.wait(lock);
    }
    lock.unlock();
    // Allocation and whitening run outside the lock; 0xFF in every byte is a white RGB page.
    PageMemory p = AllocatePageMemory(bytes);
    std::memset(p.get(), 0xFF, bytes);
    return p;
}

bool TPageEncoders::Wait(int n)
{
    std::unique_lock lock(m_lock);
    if (n < 0 || n >= m_submitted)
        return false;
    m_changed.wait(lock, [&] { return m_done[std::size_t(n)] >= 0; });
    return m_done[std::size_t(n)] == 1;
}

void TPageEncoders::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // A thread returns only when the queue is empty; since Stop empties the queue, that
        // happens after the page in hand.
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        auto [n, page] = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_encoding;
        lock.unlock();

        BMPINFO bmp;
        bmp.data = page.pixels.get();
        bmp.width = page.width;
        bmp.height = page.height;
        bool ok = false;
        try {
            // m_abandon lets an encoder give up partway after Stop. WritePageTiff reports success
            // as 0.
            ok = page.format == kFormatPng ? WritePagePng(page.file, bmp, page.dpi, &m_abandon)
                                           : WritePageTiff(page.file, bmp, page.dpi, page.compression,
                                                           page.drawn.data(), nullptr, &m_abandon) == 0;
        } catch (...) {
            ok = false;
        }
        // white again, only where the page was drawn on
        const std::size_t stride = std::size_t(page.width) * 3;
        // Only drawn rows need whitening, since the others are still white. Example: at width 1000
        // the stride is 3000, and an extent of 5000 is clamped to 3000.
        for (std::size_t r = 0; r < page.drawn.size(); ++r)
            if (page.drawn[r])
                std::memset(page.pixels.get() + r * stride, 0xFF, std::min<std::size_t>(page.extent[r], stride));

        lock.lock();
        --m_encoding;
        m_done[std::size_t(n)] = ok ? 1 : 0;
        // A buffer goes back to the free list only while its size is current and the pool runs;
        // otherwise it is freed with the page.
        if (page.bytes == m_bufferBytes && !m_stop)
            m_free.push_back(std::move(page.pixels));
        // This wakes Wait for this page and any Take waiting for a buffer.
        m_changed.notify_all();
    }
}

}  // namespace kolba::printmon
