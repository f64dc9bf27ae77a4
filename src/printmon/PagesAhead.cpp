// Pages converted while their job is still being spooled.
#include "printmon/PagesAhead.h"

#include "platform/spooler/SpoolerHost.h"
#include "printmon/PageFormat.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace kolba::printmon {

// ---- TSpoolFeed

void TSpoolFeed::Wrote(std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_lock);
        m_written += bytes;
    }
    m_more.notify_all();
}

void TSpoolFeed::Close()
{
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_more.notify_all();
}

std::uint64_t TSpoolFeed::WaitBeyond(std::uint64_t offset)
{
    std::unique_lock lock(m_lock);
    m_more.wait(lock, [&] { return m_closed || m_written > offset; });
    return m_written;
}

// ---- the worker's host: nothing reaches the user from it

class TPagesAhead::WorkerHost final : public IConvertHost {
public:
    explicit WorkerHost(TPagesAhead& ahead) : m_ahead(ahead) {}
    void ProgressBegin(int) override {}
    void ProgressStep(int, int) override {}
    void ProgressEnd() override {}
    // The job's cancel stops the work ahead too, at the page in hand.
    bool IsCancelled() override { return m_ahead.m_stop.load() || spooler::IsCancelled(); }
    // An error or a notice ends the work ahead: the conversion at the end of the
    // job meets it again and shows it.
    void MessageBox(const std::string&, const std::string&) override { gaveUp = true; }
    void Inform(const std::string&, const std::string&) override { gaveUp = true; }
    void PagesDone(int) override {}
    bool StartProgram(const std::string&, const std::vector<std::string>&) override { return false; }
    void PageFinished(bool written) override
    {
        m_ahead.push({Step::Page, written, written ? m_ahead.m_interp.lastEncoded() : -1});
    }

    bool gaveUp = false;

private:
    TPagesAhead& m_ahead;
};

// ---- TPagesAhead

std::unique_ptr<TPagesAhead> TPagesAhead::Start(const Setup& setup, bool onefile)
{
    if (onefile || setup.format == kFormatRaw || setup.spoolFd < 0 || !setup.kept)
        return nullptr;
    const std::size_t slash = setup.base.rfind('/');
    if (slash == std::string::npos || slash + 1 == setup.base.size())
        return nullptr;
    const std::string folder = setup.base.substr(0, slash + 1);

    RemoveStaleStages(folder);
    std::string staging = folder + kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(staging.data()))
        return nullptr;
    // The worker reads the very file being written, through a descriptor of its own.
    const int readFd = ::open(("/proc/self/fd/" + std::to_string(setup.spoolFd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0) {
        ::rmdir(staging.c_str());
        return nullptr;
    }

    auto ahead = std::make_unique<TPagesAhead>(Key{});
    ahead->m_spoolFile = setup.spoolFile;
    ahead->m_base = setup.base;
    ahead->m_staging = staging;
    ahead->m_stagedBase = staging + "/" + setup.base.substr(slash + 1);
    ahead->m_ext = PageExtension(setup.format);
    ahead->m_format = setup.format;
    ahead->m_compression = setup.compression;
    ahead->m_qjpg = setup.qjpg;
    ahead->m_firstPage = setup.firstPage;
    ahead->m_keptRuns = setup.kept->runs();
    ahead->m_interp.keepFrom(*setup.kept);
    // Pages encoded on every core while the worker draws the next ones.
    if (const int encoders = PageEncoderCount();
        encoders > 1 && TPageEncoders::Takes(setup.format, setup.compression)) {
        try {
            ahead->m_encoders = std::make_unique<TPageEncoders>(encoders);
            ahead->m_interp.encodeWith(ahead->m_encoders.get());
        } catch (const std::system_error&) {
            ahead->m_encoders.reset();  // the worker writes its pages itself
        }
    }
    try {
        ahead->m_thread = std::thread([a = ahead.get(), readFd] { a->run(readFd); });
    } catch (const std::system_error&) {
        ::close(readFd);
        ::rmdir(staging.c_str());
        return nullptr;
    }
    return ahead;
}

TPagesAhead::~TPagesAhead()
{
    Abandon();
}

bool TPagesAhead::Matches(const std::string& spoolFile, const std::string& base, int format, int compression, int qjpg,
                          int firstPage, const TRasterInterpreter& module) const
{
    return !m_abandoned && spoolFile == m_spoolFile && base == m_base && format == m_format &&
           compression == m_compression && qjpg == m_qjpg && firstPage == m_firstPage && module.runs() == m_keptRuns;
}

void TPagesAhead::run(int readFd)
{
    WorkerHost host(*this);
    bool ok = false;
    try {
        IfStream in(readFd, [this](std::uint64_t offset) { return m_feed.WaitBeyond(offset); });
        TConvertJob job;
        job.NameTempFile = m_spoolFile;
        job.NamePrintFile = m_stagedBase;
        job.qjpg = m_qjpg;
        job.PageNo = m_firstPage;
        job.FirstPageNo = m_firstPage;
        ok = m_interp.convert_pages(job, host, m_format, m_compression, in);
    } catch (...) {
        ok = false;
    }
    push({ok && !host.gaveUp ? Step::Done : Step::GaveUp, false});
}

void TPagesAhead::push(Step step)
{
    std::unique_lock lock(m_lock);
    m_steps.push_back(step);
    if (step.written)
        ++m_staged;
    m_changed.notify_all();
    // Before EndDocPort takes them, only so many pages wait staged.
    if (step.kind == Step::Page) {
        m_changed.wait(lock, [&] {
            m_held = !(m_publishing || m_stop.load() || m_staged < kLimit);
            return !m_held;
        });
    }
}

bool TPagesAhead::HeldAtLimit()
{
    std::lock_guard lock(m_lock);
    return m_held;
}

void TPagesAhead::BeginPublishing()
{
    {
        std::lock_guard lock(m_lock);
        m_publishing = true;
    }
    m_changed.notify_all();
}

TPagesAhead::Step TPagesAhead::Next()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return !m_steps.empty(); });
    Step step = m_steps.front();
    m_steps.pop_front();
    if (step.written)
        --m_staged;
    m_changed.notify_all();
    lock.unlock();
    // a page that could not be written: the conversion at the end does it all again
    if (step.encoded >= 0 && !m_encoders->Wait(step.encoded))
        step = {Step::GaveUp, false, -1};
    return step;
}

void TPagesAhead::Publish(TRasterInterpreter& interp, TConvertJob& job, IConvertHost& host, int format, int compression,
                          const std::string& ext_app)
{
    const int firstPage = job.PageNo;
    BeginPublishing();
    // What the worker could not do is done here after all: the spool file is
    // converted from its start, and the pages already in place are written again
    // as they are.
    auto convertHere = [&] {
        Abandon();
        interp.convertFromStart(job, host, firstPage, format, compression, ext_app);
    };
    for (;;) {
        const Step step = Next();
        if (step.kind == Step::Done)
            break;
        if (step.kind == Step::GaveUp) {
            // A worker stopped by the cancel: nothing is converted again.
            if (host.IsCancelled()) {
                interp.isAbort = true;
                Abandon();
                interp.dropPages(job, format);
                return;
            }
            return convertHere();
        }
        if (interp.i_count == std::numeric_limits<int>::max())
            continue;
        interp.countPage(host);
        if (host.IsCancelled())
            interp.isAbort = true;
        if (interp.isAbort) {
            Abandon();
            interp.dropPages(job, format);
            return;
        }
        if (!step.written)
            continue;
        // into the job's stage: the names come at the job's end
        if (::rename(StagedPage(job.PageNo).c_str(),
                     (job.NamePrintFile + std::to_string(job.PageNo) + PageExtension(format)).c_str()) != 0)
            return convertHere();
        ++job.PageNo;
    }
    Abandon();  // the worker is done: its folder goes
    interp.finishAfter(Worker(), job, host, format, ext_app);
}

std::string TPagesAhead::StagedPage(int pageNo) const
{
    return m_stagedBase + std::to_string(pageNo) + m_ext;
}

void TPagesAhead::Abandon()
{
    if (m_abandoned)
        return;
    m_abandoned = true;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_feed.Close();
    if (m_encoders)
        m_encoders->Stop();
    if (m_thread.joinable())
        m_thread.join();
    m_encoders.reset();  // waits for the pages being encoded
    RemoveStageFolder(m_staging);
}

}  // namespace kolba::printmon
