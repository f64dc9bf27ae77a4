// Page jobs on every core: a fixed set of worker threads runs the jobs 0..count-1
// of one run, at most a window of them ahead of the caller, and the caller takes
// the results back in job order.
#pragma once

#include "platform/Failure.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace kolba::workspace {

// The number of workers for page work: the environment's KOLBA_PAGE_WORKERS when
// set (1 or more), else one per core, fewer when half the available memory does not
// hold pageBytes for each of them (at least one). pageBytes is what the largest page
// of the run needs (PageWorkBytes). Qt's pool threads are made first
// (KeepImagePoolThreads), so the memory counted is what they leave.
int PageWorkerCount(long long pageBytes);

// The memory the process may still take: the system's available memory, less where
// the process's address-space limit or its control group's memory limit is nearer.
// 0 when unknown.
long long AvailableMemory();

// What the work on one page of width x height pixels takes at most: the decoded
// 32-bit page and a turned copy of it, and a page of outPixels made from it with
// the bitmap it is written from; `extra` more for what the worker keeps (an engine).
long long PageWorkBytes(long long width, long long height, long long outPixels, long long extra = 0);

// Under an address-space limit the allocator's arena of each thread (64 MB of address
// space on 64-bit systems, reserved whenever 128 MB are free) and the buffers it keeps
// after they are freed would take the room of the pages, so that more room could open
// fewer pages: every thread shares the main arena then, and big blocks are mapped on
// their own. Without a limit nothing changes. Call it early: the allocator fixes its
// arena count once it has made nine.
void LimitAllocatorArenas();

// Runs release (which frees what a long run left, e.g. a cleared gallery) so that
// the allocator gives the freed memory back to the system, also the memory kept at
// the top of the page workers' arenas, which a plain trim leaves. Afterwards freed
// page buffers are kept for reuse again as before (or, under an address-space
// limit, mapped on their own as LimitAllocatorArenas sets it).
void ReturnFreedMemory(const std::function<void()>& release);

// Qt's image code (smooth scaling, format conversion, fills) splits a big image over
// Qt's global thread pool and waits for the parts. A part whose pool thread cannot
// be started (memory short, an address-space limit) is lost, and its image waits for
// ever. Makes every thread of that pool now, before a run's pages take the memory,
// and keeps them from then on, so that no later part needs a new thread. Where not
// all can be made, the pool's count comes down to those made, so that later parts
// wait for them rather than for a thread that cannot start. Returns the number of
// pool threads that are there. Limits the allocator's arenas first (LimitAllocatorArenas).
int KeepImagePoolThreads();

// The error a page job throws when memory runs out: std::bad_alloc, or the
// failure of kind NoMemory of the image code.
inline bool IsOutOfMemory(const std::exception& e)
{
    return kolba::IsOutOfMemory(e);
}

// Runs work(job, worker) for the jobs 0..count-1 on `workers` threads; worker is
// 0..workers-1, so a worker can keep its own buffers or engine in slot `worker`.
// At most `window` jobs are started past the last result taken. Results are taken
// in job order with Take; an exception of a job is rethrown by its Take. A job that
// runs out of memory (IsOutOfMemory) after other jobs ran beside it runs again
// later, and from then on one job fewer than are in flight runs at a time; out of
// memory while it ran alone is its error. From the first such run again, a worker
// that has to wait, or whose job ran out of memory, first hands its slot to `release`
// (without the lock), so that what it keeps from job to job (buffers, an engine)
// leaves the memory to the jobs in flight; a worker with no job left always does.
// A job runs alone once no other runs and no other worker keeps anything.
// Where no worker thread can be made at all, each Take runs its job on the caller's
// thread, as the one worker 0.
template <class R> class TOrderedPool {
public:
    using Work = std::function<R(int job, int worker)>;
    using Release = std::function<void(int worker)>;

    TOrderedPool(int workers, int window, int count, Work work, Release release = {})
        : m_count(count), m_window(std::max(window, 1)), m_work(std::move(work)), m_release(std::move(release))
    {
        workers = std::max(1, std::min(workers, std::max(count, 1)));
        KeepImagePoolThreads();
        m_threads.reserve(size_t(workers));
        // A thread that cannot be made (memory short, an address-space limit) leaves
        // the work to the ones made; with none the caller runs the jobs (Take).
        for (int w = 0; w < workers; ++w) {
            try {
                m_threads.emplace_back([this, w] { loop(w); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~TOrderedPool()
    {
        Cancel();
        for (std::thread& t : m_threads)
            t.join();
        releaseHere();
    }
    TOrderedPool(const TOrderedPool&) = delete;
    TOrderedPool& operator=(const TOrderedPool&) = delete;

    // The result of the next job in order, waiting for it; nothing once all are
    // taken or the pool was cancelled before that job started. Rethrows the job's
    // exception.
    std::optional<R> Take()
    {
        if (m_threads.empty())
            return runHere();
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
        if (m_threads.empty()) {
            tick();
            return runHere();
        }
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
    // Every job started and none waits to run again.
    bool finished() const { return m_next >= m_count && m_retry.empty(); }
    // A job may start: one waits to run again or the next is inside the window, and
    // fewer jobs run than the limit.
    bool startable() const
    {
        if (int(m_running.size()) >= m_limit)
            return false;
        return !m_retry.empty() || (m_next < m_count && m_next < m_taken + m_window);
    }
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
    // The next job on the caller's thread; after the last one what worker 0 keeps goes.
    std::optional<R> runHere()
    {
        int job;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled || m_taken >= m_count)
                return std::nullopt;
            job = m_taken;
            m_next = job + 1;
        }
        Slot slot;
        try {
            slot.result.emplace(m_work(job, 0));
        } catch (...) {
            slot.error = std::current_exception();
        }
        m_keepsHere = true;
        if (job + 1 >= m_count)
            releaseHere();
        std::unique_lock lock(m_mutex);
        m_done.emplace(job, std::move(slot));
        return pop(lock);
    }
    void releaseHere()
    {
        if (m_keepsHere && m_release)
            m_release(0);
        m_keepsHere = false;
    }
    void loop(int worker)
    {
        bool keeps = false;  // the worker's slot holds what its last job left
        for (;;) {
            int job;
            {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    if (m_cancelled || finished()) {
                        // No job left for it: what it keeps goes, and jobs run again
                        // later no longer count it as keeping memory.
                        if (keeps && m_release) {
                            keeps = false;
                            lock.unlock();
                            m_release(worker);
                            lock.lock();
                            continue;
                        }
                        m_keeping.erase(worker);
                        return;
                    }
                    if (startable())
                        break;
                    if (m_short && keeps && m_release) {
                        keeps = false;
                        lock.unlock();
                        m_release(worker);
                        lock.lock();
                        m_keeping.erase(worker);
                        continue;
                    }
                    m_startCv.wait(lock);
                }
                if (!m_retry.empty()) {
                    job = *m_retry.begin();
                    m_retry.erase(m_retry.begin());
                } else {
                    job = m_next++;
                }
                // Others in flight, or other workers still keeping what their jobs
                // left: the job does not run alone.
                const bool othersKeep =
                    m_release && (m_keeping.size() > 1 || (m_keeping.size() == 1 && !m_keeping.count(worker)));
                if (!m_running.empty() || othersKeep) {
                    m_shared.insert(m_running.begin(), m_running.end());
                    m_shared.insert(job);
                }
                m_running.insert(job);
                m_keeping.insert(worker);
            }
            keeps = true;
            Slot slot;
            bool again = false;
            try {
                slot.result.emplace(m_work(job, worker));
            } catch (const std::exception& e) {
                slot.error = std::current_exception();
                std::lock_guard lock(m_mutex);
                // Others ran beside it: it runs again, with one job fewer at a time.
                if (IsOutOfMemory(e) && m_shared.count(job)) {
                    m_limit = std::max(1, std::min(m_limit, int(m_running.size())) - 1);
                    m_short = true;
                    again = true;
                }
            } catch (...) {
                slot.error = std::current_exception();
            }
            // A job that ran out of memory leaves nothing of its own behind either.
            if (again && m_release) {
                keeps = false;
                m_release(worker);
            }
            {
                std::lock_guard lock(m_mutex);
                m_running.erase(job);
                m_shared.erase(job);
                if (!keeps)
                    m_keeping.erase(worker);
                if (again)
                    m_retry.insert(job);
                else
                    m_done.emplace(job, std::move(slot));
            }
            m_doneCv.notify_all();
            m_startCv.notify_all();
        }
    }

    const int m_count;
    const int m_window;
    const Work m_work;
    const Release m_release;
    mutable std::mutex m_mutex;
    std::condition_variable m_startCv;
    std::condition_variable m_doneCv;
    int m_next = 0;   // the next job to start
    int m_taken = 0;  // the next job to take
    bool m_cancelled = false;
    int m_limit = 1 << 30;  // jobs that may run at once
    bool m_short = false;   // a job ran out of memory beside others
    std::set<int> m_running;
    std::set<int> m_retry;    // jobs to run again
    std::set<int> m_shared;   // running jobs that have had others beside them
    std::set<int> m_keeping;  // workers whose slot holds what their last job left
    std::map<int, Slot> m_done;
    std::vector<std::thread> m_threads;
    bool m_keepsHere = false;  // worker 0 on the caller's thread keeps what its last job left
};

}  // namespace kolba::workspace
