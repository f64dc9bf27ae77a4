// Page files encoded on several threads: the interpreter hands a finished page
// over with its buffer and draws the next page into another buffer, so the slow
// encoders (PNG's deflate, TIFF's LZW) of several pages run at once. Each page is
// encoded exactly as the interpreter would encode it itself, into its own file;
// results are asked for in page order.
#pragma once

#include "printmon/bmpf.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kolba::printmon {

struct PageMemoryFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using PageMemory = std::unique_ptr<std::uint8_t, PageMemoryFree>;

// A page buffer of `bytes`, in huge pages where the system gives them; its bytes
// are not set. Throws std::bad_alloc.
PageMemory AllocatePageMemory(std::size_t bytes);

// Encoder threads for the page files of one job: the environment's
// KOLBA_PAGE_WORKERS when set (1 or more), else one per core the process may use.
int PageEncoderCount();

class TPageEncoders {
public:
    explicit TPageEncoders(int threads);
    ~TPageEncoders();  // waits for the page in hand of each thread; pages not begun are dropped
    TPageEncoders(const TPageEncoders&) = delete;
    TPageEncoders& operator=(const TPageEncoders&) = delete;

    // The formats handed over: PNG pages and LZW TIFF pages.
    static bool Takes(int format, int compression);

    // A finished page: `pixels` (height rows of 3 * width bytes) is encoded into
    // `file`; rows with `drawn` not 0 are drawn on up to `extent` bytes, the others
    // white. Afterwards the buffer is made white again for later pages.
    struct Page {
        std::string file;
        int format = 0, compression = 0, dpi = 0;
        std::int32_t width = 0, height = 0;
        PageMemory pixels;
        std::size_t bytes = 0;
        std::vector<std::uint8_t> drawn;
        std::vector<std::uint32_t> extent;
    };
    // Queues the page; its number in the job's order (from 0).
    int Submit(Page page);
    // A white buffer of `bytes` for the next page: one that an encoded page gave
    // back, or a new one while fewer than the limit exist; waits for one otherwise.
    // Throws std::bad_alloc, also once stopped.
    PageMemory Take(std::size_t bytes);
    // Waits until page `n` is encoded; true when its file was written.
    bool Wait(int n);
    // Pages not begun are dropped and pages being encoded are given up at their
    // next piece of output (they count as not written, their files are removed).
    void Stop();

    int threads() const { return int(m_threads.size()); }

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<int, Page>> m_queue;
    std::vector<PageMemory> m_free;
    std::size_t m_bufferBytes = 0;
    int m_buffers = 0;  // buffers of m_bufferBytes in existence
    int m_bufferLimit = 0;
    int m_encoding = 0;               // pages being encoded
    std::vector<signed char> m_done;  // per page: -1 pending, 0 failed, 1 written
    int m_submitted = 0;
    bool m_stop = false;
    std::atomic<bool> m_abandon{false};  // m_stop, for the encoders at work
    std::vector<std::thread> m_threads;
};

}  // namespace kolba::printmon
