// Page jobs on every core: a fixed set of worker threads runs the jobs 0..count-1
// of one run, at most a window of them ahead of the caller, and the caller takes
// the results back in job order.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace kolba::workspace {

// The number of workers for page work: the environment's KOLBA_PAGE_WORKERS when
// set (1 or more), else one per core, fewer when the available memory does not hold
// pageBytes for each of them (at least one).
int PageWorkerCount(long long pageBytes);

// Runs work(job, worker) for the jobs 0..count-1 on `workers` threads; worker is
// 0..workers-1, so a worker can keep its own buffers or engine in slot `worker`.
// At most `window` jobs are started past the last result taken. Results are taken
// in job order with Take; an exception of a job is rethrown by its Take.
template <class R>
class TOrderedPool {
public:
    using Work = std::function<R(int job, int worker)>;

    TOrderedPool(int workers, int window, int count, Work work)
        : m_count(count), m_window(std::max(window, 1)), m_work(std::move(work))
    {
        workers = std::max(1, std::min(workers, std::max(count, 1)));
        m_threads.reserve(size_t(workers));
        for (int w = 0; w < workers; ++w)
            m_threads.emplace_back([this, w] { loop(w); });
    }
    ~TOrderedPool()
    {
        Cancel();
        for (std::thread& t : m_threads)
            t.join();
    }
    TOrderedPool(const TOrderedPool&) = delete;
    TOrderedPool& operator=(const TOrderedPool&) = delete;

    // The result of the next job in order, waiting for it; nothing once all are
    // taken or the pool was cancelled before that job started. Rethrows the job's
    // exception.
    std::optional<R> Take()
    {
        std::unique_lock lock(m_mutex);
        m_doneCv.wait(lock, [this] { return ready() || m_taken >= m_count || cancelledBefore(); });
        if (!ready())
            return std::nullopt;
        return pop(lock);
    }
    // The same, calling tick (without the lock) every interval while it waits:
    // the caller's chance to repaint.
    std::optional<R> Take(std::chrono::milliseconds interval, const std::function<void()>& tick)
    {
        std::unique_lock lock(m_mutex);
        while (!ready()) {
            if (m_taken >= m_count || cancelledBefore())
                return std::nullopt;
            lock.unlock();
            tick();
            lock.lock();
            m_doneCv.wait_for(lock, interval, [this] { return ready() || m_taken >= m_count || cancelledBefore(); });
        }
        return pop(lock);
    }
    // The job the next Take answers.
    int NextJob() const
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }
    // No job starts any more; running ones finish.
    void Cancel()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_startCv.notify_all();
        m_doneCv.notify_all();
    }
    // After Cancel: waits for the running jobs and hands every result not taken to
    // `drop` (so the caller can undo what they did).
    void Drain(const std::function<void(R&)>& drop)
    {
        Cancel();
        std::unique_lock lock(m_mutex);
        m_doneCv.wait(lock, [this] { return m_running.empty(); });
        for (auto& [job, slot] : m_done)
            if (slot.result)
                drop(*slot.result);
        m_done.clear();
    }

private:
    struct Slot {
        std::optional<R> result;
        std::exception_ptr error;
    };

    bool ready() const { return m_done.count(m_taken) != 0; }
    bool cancelledBefore() const { return m_cancelled && !m_running.count(m_taken) && !ready(); }

    std::optional<R> pop(std::unique_lock<std::mutex>& lock)
    {
        auto it = m_done.find(m_taken);
        Slot slot = std::move(it->second);
        m_done.erase(it);
        ++m_taken;
        lock.unlock();
        m_startCv.notify_all();
        if (slot.error)
            std::rethrow_exception(slot.error);
        return std::move(slot.result);
    }
    void loop(int worker)
    {
        for (;;) {
            int job;
            {
                std::unique_lock lock(m_mutex);
                m_startCv.wait(lock, [this] {
                    return m_cancelled || m_next >= m_count || m_next < m_taken + m_window;
                });
                if (m_cancelled || m_next >= m_count)
                    return;
                job = m_next++;
                m_running.insert(job);
            }
            Slot slot;
            try {
                slot.result.emplace(m_work(job, worker));
            } catch (...) {
                slot.error = std::current_exception();
            }
            {
                std::lock_guard lock(m_mutex);
                m_running.erase(job);
                m_done.emplace(job, std::move(slot));
            }
            m_doneCv.notify_all();
        }
    }

    const int m_count;
    const int m_window;
    const Work m_work;
    mutable std::mutex m_mutex;
    std::condition_variable m_startCv;
    std::condition_variable m_doneCv;
    int m_next = 0;   // the next job to start
    int m_taken = 0;  // the next job to take
    bool m_cancelled = false;
    std::set<int> m_running;
    std::map<int, Slot> m_done;
    std::vector<std::thread> m_threads;
};

}  // namespace kolba::workspace
