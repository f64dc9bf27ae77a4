// Pages converted while their job is still being spooled. A worker thread reads
// the spool file as the data arrives and writes each finished page into a staging
// folder beside the page files, numbered from the job's first page number;
// EndDocPort then moves the staged pages to their names one by one, counting, reporting and
// honouring a cancel per page as the conversion itself does. Whatever the worker
// cannot do (a write that fails, a full disk, a bound) makes EndDocPort convert
// the spool file itself, so the outcome is always the one of that conversion.
#pragma once

#include "printmon/JobStage.h"
#include "printmon/rpcl.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kolba::printmon {

// The growing spool file: how much of it is written, and whether it is complete.
class TSpoolFeed {
public:
    void Wrote(std::uint64_t bytes);
    void Close();  // no more data will come
    // Waits until the file holds more than `offset` bytes or the feed is closed;
    // the number of bytes written.
    std::uint64_t WaitBeyond(std::uint64_t offset);

private:
    std::mutex m_lock;
    std::condition_variable m_more;
    std::uint64_t m_written = 0;
    bool m_closed = false;
};

class TPagesAhead {
public:
    struct Setup {
        int spoolFd = -1;       // the job's spool file, open for writing (not taken over)
        std::string spoolFile;  // its name
        std::string base;       // output base name of the page files
        int format = 0;
        int compression = 0;
        int qjpg = 100;
        int firstPage = 1;  // number of the job's first page file
        // what the worker's interpreter starts from: the module's kept state and runs
        const TRasterInterpreter* kept = nullptr;
    };
    // Starts the worker; null when the job cannot be converted ahead (raw or one-file
    // jobs are not, and a staging folder or a reader of the spool file may fail).
    static std::unique_ptr<TPagesAhead> Start(const Setup& setup, bool onefile);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit TPagesAhead(Key) {}
    ~TPagesAhead();
    TPagesAhead(const TPagesAhead&) = delete;
    TPagesAhead& operator=(const TPagesAhead&) = delete;

    TSpoolFeed& Feed() { return m_feed; }
    // The pages ahead are those of this conversion: same spool file, base name,
    // format, quality and first page number, and no other conversion ran since.
    bool Matches(const std::string& spoolFile, const std::string& base, int format, int compression, int qjpg,
                 int firstPage, const TRasterInterpreter& module) const;

    // The conversion's pages at the end of the job (TRasterInterpreter::PagesFrom):
    // the staged pages move into the job's stage one by one, counting, reporting and
    // honouring a cancel per page as the conversion itself does; what the worker could
    // not do makes `interp` convert the spool file itself.
    void Publish(TRasterInterpreter& interp, TConvertJob& job, IConvertHost& host, int format, int compression,
                 const std::string& ext_app);

    // Stops the worker, waits for it and removes the staging folder with what is left in it.
    void Abandon();
    // The worker waits, kLimit pages staged, for EndDocPort to take them.
    bool HeldAtLimit();

    // Staged pages the worker may write before EndDocPort takes them.
    static constexpr int kLimit = 16;
    // Prefix of the staging folders' names (in the folder of the page files).
    static constexpr const char* kStagingPrefix = TJobStage::kPrefix;

private:
    // One step of the job as the worker saw it: a form feed (with the page file it
    // wrote, or none), the end of the data, or the worker gave up.
    struct Step {
        enum Kind { Page, Done, GaveUp } kind = Done;
        bool written = false;
        int encoded = -1;  // the page's number among the encoders' pages, -1: written already
    };
    // Lifts the limit on pages staged ahead; from now on the steps are taken.
    void BeginPublishing();
    Step Next();  // waits for the worker's next step (a page: until its file is written)
    // The staged file of page `pageNo`.
    std::string StagedPage(int pageNo) const;
    // The worker's interpreter: its state after the Done step.
    const TRasterInterpreter& Worker() const { return m_interp; }
    class WorkerHost;
    void run(int readFd);
    void push(Step step);

    TSpoolFeed m_feed;
    TRasterInterpreter m_interp;
    std::string m_spoolFile, m_base, m_staging, m_stagedBase, m_ext;
    int m_format = 0, m_compression = 0, m_qjpg = 100, m_firstPage = 1;
    std::uint64_t m_keptRuns = 0;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    int m_staged = 0;  // written pages pushed and not yet taken
    bool m_publishing = false;
    bool m_held = false;  // the worker waits at the limit
    std::atomic<bool> m_stop{false};
    std::unique_ptr<TPageEncoders> m_encoders;  // null: the worker writes its pages itself
    std::thread m_thread;
    bool m_abandoned = false;
};

}  // namespace kolba::printmon
