// Written page files put in place on threads of their own while the next pages render.
#pragma once

#include "platform/CheckedFile.h"
#include "workspace/opening/PrintedPages.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kolba::workspace {

// Puts written page files in place on threads of their own (TCheckedFile::Commit:
// the sync where the file asks for one, the size check, the close and the rename),
// so that a renderer goes on with its next page while a slow file system takes
// the last one. At most `pending` files wait; without a thread of its own a file
// is committed by the one that hands it over.
class TPageCommits {
public:
    TPageCommits(int threads, int pending) : m_pending(size_t(std::max(pending, 1)))
    {
        for (int t = 0; t < threads; ++t) {
            try {
                m_threads.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~TPageCommits() { Finish(); }
    TPageCommits(const TPageCommits&) = delete;
    TPageCommits& operator=(const TPageCommits&) = delete;

    // Takes a written, uncommitted file.
    void Add(std::unique_ptr<kolba::platform::TCheckedFile> file)
    {
        std::unique_lock lock(m_mutex);
        if (m_threads.empty()) {
            lock.unlock();
            commit(*file);
            return;
        }
        m_roomCv.wait(lock, [this] { return m_queue.size() < m_pending; });
        m_queue.push_back(std::move(file));
        m_workCv.notify_one();
    }
    // Waits until every file handed over is committed or failed. The errno of the
    // first failure (0: none) and its file in *failed.
    int Finish(std::string* failed = nullptr)
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_workCv.notify_all();
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
        if (failed)
            *failed = m_failed;
        return m_error;
    }
    // The files put in place.
    const std::vector<std::string>& Committed() const { return m_committed; }

private:
    void commit(kolba::platform::TCheckedFile& file)
    {
        const bool ok = file.Commit();
        // On its way to the disk while the next pages are rendered: the gallery's
        // record syncs it before it names it.
        if (ok)
            StartSyncToDisk(QFile::encodeName(QString::fromStdString(file.Target())));
        std::lock_guard lock(m_mutex);
        if (ok) {
            m_committed.push_back(file.Target());
        } else if (!m_error) {
            m_error = file.Error() ? file.Error() : EIO;
            m_failed = file.Target();
        }
    }
    void loop()
    {
        for (;;) {
            std::unique_ptr<kolba::platform::TCheckedFile> file;
            {
                std::unique_lock lock(m_mutex);
                m_workCv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                file = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_roomCv.notify_one();
            commit(*file);
        }
    }

    const size_t m_pending;
    std::mutex m_mutex;
    std::condition_variable m_workCv, m_roomCv;
    std::deque<std::unique_ptr<kolba::platform::TCheckedFile>> m_queue;
    std::vector<std::string> m_committed;
    std::string m_failed;
    int m_error = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;  // last: they stop before the rest goes
};

}  // namespace kolba::workspace
